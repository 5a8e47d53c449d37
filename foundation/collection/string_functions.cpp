/*
 * Searches, compares, splits, joins, edits and converts null-terminated strings, using
 * DynamicString where a result has to grow. Most searching goes through find, on which contains,
 * replace_all and both split forms build. Letter case is handled for ASCII alone. Functions that
 * take an Allocator build their result with it, while the fixed-buffer copy and append take the
 * full size of the destination, terminator included, and cut the text to fit.
 */
#include "foundation/collection/string_functions.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace string_functions_internal {

constexpr unsigned SPACES_LENGTH = 200;
const char _spaces[SPACES_LENGTH + 1] =
    "                                                                                                    "
    "                                                                                                    ";

// Bytes outside ASCII fall in neither letter range, so the case functions leave multi-byte UTF-8
// text as it is.
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Never reads past the end of s: its terminator differs from any remaining character of sub. An
// empty sub matches.
bool matches_at(const char* s, const char* sub)
{
	for (; *sub; ++s, ++sub)
		if (*s != *sub)
			return false;
	return true;
}

}  // namespace string_functions_internal

using namespace string_functions_internal;

unsigned strlen32(const char* s) { return static_cast<unsigned>(strlen(s)); }

// Counts 16-bit units, so a surrogate pair counts as two.
unsigned strlenw32(const char16_t* s)
{
	unsigned n = 0;
	while (s[n])
		++n;
	return n;
}

unsigned wstrlen(const char16_t* s) { return strlenw32(s); }
bool strempty(const char* s) { return s[0] == 0; }

bool strequali(const char* a, const char* b)
{
	for (; *a && *b; ++a, ++b)
		if (*a != *b && lower(*a) != lower(*b))
			return false;
	// The loop ends with the shorter string; both must have ended, or one is just a prefix of the
	// other.
	return *a == 0 && *b == 0;
}

// These conversions ignore text after the number and give 0 when there is none: "12px" is 12, "px"
// is 0.
int to_int(const char* s) { return static_cast<int>(strtol(s, nullptr, 10)); }
unsigned to_unsigned(const char* s) { return static_cast<unsigned>(strtoul(s, nullptr, 10)); }
float to_float(const char* s) { return static_cast<float>(strtod(s, nullptr)); }

namespace string {

unsigned find(const char* s, const char* sub)
{
	// When sub is longer than s the difference wraps to a huge number, which the next test
	// catches: 2 - 5 becomes 4294967293, more than 2. An empty sub gives d equal to the length of
	// s and is found at 0.
	unsigned d = strlen32(s) - strlen32(sub);
	if (d > strlen32(s))
		return NOT_FOUND;
	for (unsigned i = 0; i <= d; ++i)
		if (matches_at(s + i, sub))
			return i;
	return NOT_FOUND;
}

// Keeps scanning after a match, so the last one wins; an empty sub is found at the length of s.
unsigned find_last(const char* s, const char* sub)
{
	unsigned d = strlen32(s) - strlen32(sub);
	if (d > strlen32(s))
		return NOT_FOUND;
	unsigned found = NOT_FOUND;
	for (unsigned i = 0; i <= d; ++i)
		if (matches_at(s + i, sub))
			found = i;
	return found;
}

bool contains(const char* s, const char* sub) { return find(s, sub) != NOT_FOUND; }

bool in_string(const char* s, char c)
{
	// A c of 0 makes text empty, which is found in every string.
	char text[2] = {c, 0};
	return contains(s, text);
}

bool consists_of(const char* s, const char* set)
{
	for (; *s; ++s)
		if (!in_string(set, *s))
			return false;
	return true;
}

bool begins_with(const char* s, const char* prefix)
{
	for (; *prefix; ++s, ++prefix)
		if (*s != *prefix)
			return false;
	return true;
}

bool ends_with(const char* s, const char* suffix)
{
	unsigned n = strlen32(s), m = strlen32(suffix);
	// Must come before n - m is used, which would wrap for a longer suffix.
	if (m > n)
		return false;
	return memcmp(s + n - m, suffix, m) == 0;
}

bool ends_with(const char16_t* s, const char16_t* suffix)
{
	unsigned n = strlenw32(s), m = strlenw32(suffix);
	if (m > n)
		return false;
	for (unsigned i = 0; i < m; ++i)
		if (s[n - m + i] != suffix[i])
			return false;
	return true;
}

// Only an upper-case letter fails: digits, signs and the empty string pass.
bool is_lowercase(const char* s)
{
	for (; *s; ++s)
		if (is_upper(*s))
			return false;
	return true;
}

void to_lower_case(char* s)
{
	for (; *s; ++s)
		*s = lower(*s);
}

void to_upper_case(char* s)
{
	for (; *s; ++s)
		*s = upper(*s);
}

// Cuts at the first separator, which goes to neither side: "a,b,c" gives "a" and "b,c". Without a
// separator all of s is the head.
void split(const char* s, const char* sep, DynamicString& head, DynamicString& tail)
{
	unsigned i = find(s, sep);
	if (i == NOT_FOUND) {
		head = s;
		tail.clear();
		return;
	}
	// Copy the tail out first: s may be the text of head or tail.
	DynamicString rest(tail.allocator(), s + i + strlen32(sep));
	DynamicString first(head.allocator(), s, i);
	head = first;
	tail = rest;
}

// Appends to out without clearing it and stops at the first empty piece: "a,b,,c" adds "a" and
// "b".
void split(const char* s, const char* sep, Vector<DynamicString>& out)
{
	// The working strings live on the thread's temporary memory: only the pieces
	// appended to out take memory from its allocator.
	TempAllocatorWithStackBuffer<256> a(memory_globals::thread_pool());
	// Declared after a, so they are destroyed before the memory they use.
	DynamicString head(a), tail(a);
	split(s, sep, head, tail);
	while (!head.empty()) {
		out.push_back(head);
		if (tail.empty())
			break;
		DynamicString rest(tail);
		split(rest.c_str(), sep, head, tail);
	}
}

// Appends to whatever out already holds.
void join(const DynamicString* items, unsigned n, const char* sep, DynamicString& out, SkipEmpty skip)
{
	bool first = true;
	for (unsigned i = 0; i < n; ++i) {
		if (skip == SKIP_EMPTY && items[i].empty())
			continue;
		if (!first)
			kelvaron::append(out, sep);
		kelvaron::append(out, items[i].c_str());
		// Cleared only after an item is written, so skipped items at the front leave no separator.
		// "", "a", "b" joined with "," and SKIP_EMPTY give "a,b".
		first = false;
	}
}

// start + count must not exceed the size, or tail wraps. with must not point into s, because the
// text behind the gap is moved before with is read.
void replace(DynamicString& s, unsigned start, unsigned count, const char* with)
{
	unsigned old_size = s.size();
	unsigned n = strlen32(with);
	unsigned tail = old_size - start - count;
	// Growing needs the room before the tail moves up; shrinking has to move the tail down before
	// the resize cuts it off. Putting 4 characters in place of 2 at index 1 of "abcde" resizes 5
	// to 7 and moves the 2 bytes "de" from index 3 to 5.
	if (n >= count) {
		s.resize(old_size - count + n);
		memmove(s.c_str() + start + n, s.c_str() + start + count, tail);
	} else {
		memmove(s.c_str() + start + n, s.c_str() + start + count, tail);
		s.resize(old_size - count + n);
	}
	memcpy(s.c_str() + start, with, n);
}

unsigned replace_all(DynamicString& s, const char* pattern, const char* with)
{
	// An empty pattern matches everywhere for ever.
	if (strempty(pattern))
		return 0;
	unsigned count = 0;
	if (contains(with, pattern)) {
		// Searching from the start again would find the replacement itself for
		// ever: go on behind each replacement instead.
		unsigned from = 0;
		unsigned n = strlen32(with);
		for (;;) {
			unsigned i = find(s.c_str() + from, pattern);
			if (i == NOT_FOUND)
				return count;
			replace(s, from + i, strlen32(pattern), with);
			from += i + n;
			++count;
		}
	}
	// Starting over also catches matches formed by a replacement: removing "ab" from "aabb" leaves
	// "ab", which is removed too, for a count of 2.
	for (;;) {
		unsigned i = find(s.c_str(), pattern);
		if (i == NOT_FOUND)
			return count;
		replace(s, i, strlen32(pattern), with);
		++count;
	}
}

DynamicString from_camel_case(const char* s, Allocator& a)
{
	unsigned n = strlen32(s);
	// An upper-case letter adds at most one underscore, so n + uppers has room for the longest
	// result.
	unsigned uppers = 0;
	for (unsigned i = 0; i < n; ++i)
		uppers += is_upper(s[i]);
	DynamicString result(a);
	result.resize(n + uppers);
	char* out = result.c_str();
	for (unsigned i = 0; i < n; ++i) {
		// Only the last capital of a run starts a new word: "HTTPServer" becomes "http_server". At
		// the last letter, s[i + 1] is the terminator, which is not upper case.
		if (is_upper(s[i]) && i > 0 && !is_upper(s[i + 1]))
			*out++ = '_';
		*out++ = lower(s[i]);
	}
	*out = 0;
	return result;
}

// Drops c wherever it occurs, not just at the ends.
DynamicString strip(const char* s, char c, Allocator& a)
{
	unsigned n = strlen32(s);
	DynamicString result(a);
	result.resize(n);
	char* out = result.c_str();
	for (unsigned i = 0; i < n; ++i)
		if (s[i] != c)
			*out++ = s[i];
	*out = 0;
	return result;
}

DynamicString trim(const char* s, Allocator& a)
{
	unsigned n = strlen32(s);
	unsigned lead = 0;
	while (lead < n && is_white(s[lead]))
		++lead;
	// All white or empty: without this return the loop below would run past the front of s.
	// Otherwise the character at lead stops it.
	if (lead == n)
		return DynamicString(a);
	unsigned trail = 0;
	while (is_white(s[n - 1 - trail]))
		++trail;
	// "  ab " has n = 5, lead = 2 and trail = 1, which leaves 2 characters from index 2.
	return substring(s, lead, n - lead - trail, a);
}

DynamicString substring(const char* s, unsigned start, unsigned count, Allocator& a)
{
	unsigned n = strlen32(s);
	if (start > n)
		start = n;
	// The sum is taken in 64 bits so that a huge count means "to the end": 2 + 4294967295 would
	// wrap to 1 in 32 bits.
	if (static_cast<unsigned long long>(start) + count > n)
		count = n - start;
	return DynamicString(a, s + start, count);
}

DynamicString hex_view(Allocator& a, const char* data_in, unsigned size, unsigned columns, bool ascii_column)
{
	KV_ASSERT(columns <= MAX_COLUMNS, "");
	DynamicString result(a);
	// Rows of no bytes would never reach the end of the data.
	if (columns == 0)
		return result;
	if (columns > MAX_COLUMNS)
		columns = MAX_COLUMNS;
	const unsigned char* data = reinterpret_cast<const unsigned char*>(data_in);
	char cell[4];
	for (unsigned row = 0; row < size; row += columns) {
		// The last row may be short: 5 bytes in 4 columns leave 1 for the second row. Its missing
		// cells are filled with blanks to keep the ASCII column in line.
		unsigned present = size - row < columns ? size - row : columns;
		for (unsigned c = 0; c < columns; ++c) {
			if (c < present) {
				// Two digits, a space and the terminator fill cell exactly.
				snprintf(cell, sizeof(cell), "%02x ", data[row + c]);
				kelvaron::append(result, cell);
			} else {
				kelvaron::append(result, "   ");
			}
		}
		if (ascii_column) {
			kelvaron::append(result, "   ");
			for (unsigned c = 0; c < present; ++c) {
				unsigned char b = data[row + c];
				kelvaron::append(result, b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.');
			}
		}
		kelvaron::append(result, '\n');
	}
	return result;
}

// The caller owns the copy and frees it through a; null when the allocation gives null.
char* copy(const char* s, Allocator& a)
{
	unsigned n = strlen32(s) + 1;
	char* p = static_cast<char*>(a.allocate(n, 4));
	if (p)
		memcpy(p, s, n);
	return p;
}

void copy(char* dest, const char* src, unsigned dest_size)
{
	if (dest_size == 0)
		return;
	strncpy(dest, src, dest_size);
	// strncpy zero-fills behind a short src, so the loop stops at once on a zero. When src fills
	// dest, the last UTF-8 character is removed whole: continuation bytes are cleared back to and
	// including the lead byte. With dest_size 4, the bytes 61 62 c3 a9 become "ab".
	for (int i = static_cast<int>(dest_size) - 1; i >= 0; --i) {
		unsigned char b = static_cast<unsigned char>(dest[i]);
		dest[i] = 0;
		if ((b & 0xc0) != 0x80)
			break;
	}
}

void copy(char16_t* dest, const char16_t* src, unsigned dest_size)
{
	if (dest_size == 0)
		return;
	for (unsigned i = 0; i < dest_size; ++i) {
		dest[i] = src[i];
		if (src[i] == 0)
			return;
	}
	// Reached when src did not end within dest_size units; the last one copied gives way to the
	// terminator.
	dest[dest_size - 1] = 0;
}

void append(char* dest, const char* src, unsigned dest_size)
{
	unsigned size = strlen32(dest);
	KV_ASSERT_TEXT(size < dest_size, "size < dest_size", "Target string is too long.");
	if (size >= dest_size)
		return;
	// The terminator of dest is overwritten and counts as free room: "abc" in a buffer of 6 leaves
	// 3, so appending "defg" gives "abcde".
	copy(dest + size, src, dest_size - size);
}

void append(char16_t* dest, const char16_t* src, unsigned dest_size)
{
	unsigned size = strlenw32(dest);
	KV_ASSERT_TEXT(size < dest_size, "size < dest_size", "Target string is too long.");
	if (size >= dest_size)
		return;
	copy(dest + size, src, dest_size - size);
}

const char* spaces(int n)
{
	// A negative count gets no spaces rather than text from before the run.
	if (n < 0)
		n = 0;
	if (n > static_cast<int>(SPACES_LENGTH))
		n = SPACES_LENGTH;
	// Points into the tail of the shared run, so its terminator ends the result: 3 spaces start at
	// index 197. The text is static and must not be freed.
	return _spaces + SPACES_LENGTH - n;
}

}  // namespace string

}  // namespace kelvaron
