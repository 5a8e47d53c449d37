#pragma once
// Functions over zero-terminated byte strings and 16-bit wide strings:
// searching, splitting, replacing, trimming, case changes, bounded copies into
// fixed buffers, number parsing and hex dumps.

#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;
class DynamicString;

unsigned strlen32(const char* s);
// Lengths in 16-bit units; the two are the same.
unsigned strlenw32(const char16_t* s);
unsigned wstrlen(const char16_t* s);
bool strempty(const char* s);
// Equal but for the case of ASCII letters.
bool strequali(const char* a, const char* b);
// Decimal numbers read as far as they go: text that is no number gives 0.
int to_int(const char* s);
unsigned to_unsigned(const char* s);
float to_float(const char* s);

namespace string {

constexpr unsigned NOT_FOUND = 0xffffffffu;
constexpr unsigned MAX_COLUMNS = 48;

enum SkipEmpty { SKIP_EMPTY = 0, DONT_SKIP_EMPTY = 1 };

// The byte index of the first (last) occurrence of sub, or NOT_FOUND. An empty
// sub is found at 0 (at the end).
unsigned find(const char* s, const char* sub);
unsigned find_last(const char* s, const char* sub);
bool contains(const char* s, const char* sub);
bool in_string(const char* s, char c);
// Whether every byte of s is in set; true for an empty s.
bool consists_of(const char* s, const char* set);
bool begins_with(const char* s, const char* prefix);
bool ends_with(const char* s, const char* suffix);
bool ends_with(const char16_t* s, const char16_t* suffix);
// Case questions and changes touch ASCII letters only.
bool is_lowercase(const char* s);
void to_lower_case(char* s);
void to_upper_case(char* s);

// head gets the text before the first sep, tail the text after it; without a sep
// head gets all of s and tail nothing. s may be head's or tail's own text.
void split(const char* s, const char* sep, DynamicString& head, DynamicString& tail);
// Appends the texts between the seps to out, stopping at the first empty one.
void split(const char* s, const char* sep, Vector<DynamicString>& out);
// Appends the items to out with sep between them; SKIP_EMPTY leaves empty ones out.
void join(const DynamicString* items, unsigned n, const char* sep, DynamicString& out, SkipEmpty skip);
// Replaces count bytes from start, which lie inside s, with the text with.
void replace(DynamicString& s, unsigned start, unsigned count, const char* with);
// Replaces the first occurrence until none is left, searching from the start
// each time, so that text a replacement forms with its neighbours is matched
// again; returns how many. Those searches would never end for an empty pattern,
// which replaces nothing, or for a replacement holding the pattern, for which
// each search goes on behind the last replacement.
unsigned replace_all(DynamicString& s, const char* pattern, const char* with);

// "CamelCase" as "camel_case".
DynamicString from_camel_case(const char* s, Allocator& a);
// s without any byte c.
DynamicString strip(const char* s, char c, Allocator& a);
// s without leading and trailing blanks, tabs and line ends.
DynamicString trim(const char* s, Allocator& a);
// At most count bytes from start, both cut to the text's end.
DynamicString substring(const char* s, unsigned start, unsigned count, Allocator& a);
// size bytes as lines of columns (at most MAX_COLUMNS) two-digit hex numbers,
// each line optionally followed by its printable ASCII ('.' for the rest).
DynamicString hex_view(Allocator& a, const char* data_in, unsigned size, unsigned columns, bool ascii_column);

// A new zero-terminated copy on a; the caller deallocates it there.
char* copy(const char* s, Allocator& a);
// Bounded copies: never cut a UTF-8 sequence, always zero-terminated.
void copy(char* dest, const char* src, unsigned dest_size);
void copy(char16_t* dest, const char16_t* src, unsigned dest_size);
// dest already holds a zero-terminated text within dest_size.
void append(char* dest, const char* src, unsigned dest_size);
void append(char16_t* dest, const char16_t* src, unsigned dest_size);

// A run of min(n, 200) spaces; no allocation.
const char* spaces(int n);

}  // namespace string

}  // namespace kelvaron
