#pragma once
// Functions over zero-terminated byte strings and 16-bit wide strings:
// searching, splitting, replacing, trimming, case changes, bounded copies into
// fixed buffers, number parsing and hex dumps.

#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;
class DynamicString;

unsigned strlen32(const char* s);
unsigned strlenw32(const char16_t* s);
unsigned wstrlen(const char16_t* s);
bool strempty(const char* s);
bool strequali(const char* a, const char* b);
int to_int(const char* s);
unsigned to_unsigned(const char* s);
float to_float(const char* s);

namespace string {

constexpr unsigned NOT_FOUND = 0xffffffffu;
constexpr unsigned MAX_COLUMNS = 48;

enum SkipEmpty { SKIP_EMPTY = 0, DONT_SKIP_EMPTY = 1 };

unsigned find(const char* s, const char* sub);
unsigned find_last(const char* s, const char* sub);
bool contains(const char* s, const char* sub);
bool in_string(const char* s, char c);
bool consists_of(const char* s, const char* set);
bool begins_with(const char* s, const char* prefix);
bool ends_with(const char* s, const char* suffix);
bool ends_with(const char16_t* s, const char16_t* suffix);
bool is_lowercase(const char* s);
void to_lower_case(char* s);
void to_upper_case(char* s);

void split(const char* s, const char* sep, DynamicString& head, DynamicString& tail);
void split(const char* s, const char* sep, Vector<DynamicString>& out);
void join(const DynamicString* items, unsigned n, const char* sep, DynamicString& out, SkipEmpty skip);
void replace(DynamicString& s, unsigned start, unsigned count, const char* with);
unsigned replace_all(DynamicString& s, const char* pattern, const char* with);

DynamicString from_camel_case(const char* s, Allocator& a);
DynamicString strip(const char* s, char c, Allocator& a);
DynamicString trim(const char* s, Allocator& a);
DynamicString substring(const char* s, unsigned start, unsigned count, Allocator& a);
DynamicString hex_view(Allocator& a, const char* data_in, unsigned size, unsigned columns, bool ascii_column);

// A new zero-terminated copy on a; the caller deallocates it there.
char* copy(const char* s, Allocator& a);
// Bounded copies: never cut a UTF-8 sequence, always zero-terminated.
void copy(char* dest, const char* src, unsigned dest_size);
void copy(char16_t* dest, const char16_t* src, unsigned dest_size);
void append(char* dest, const char* src, unsigned dest_size);
void append(char16_t* dest, const char16_t* src, unsigned dest_size);

// A run of min(n, 200) spaces; no allocation.
const char* spaces(int n);

}  // namespace string

}  // namespace kelvaron
