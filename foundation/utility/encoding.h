#pragma once
// UTF-8 conversions: code points, 16-bit wide strings (one unit per code point),
// measuring and validating text, and mapping characters to byte positions.

#include "foundation/collection/array.h"

namespace kelvaron {

class Allocator;

namespace encoding {

// Writes 1 to 4 bytes, no terminator; returns the byte after them.
char* utf8_encode(int codepoint, char* out);
// Appends the encoded code points, no terminator.
void utf8_encode(const unsigned* codepoints, unsigned n, Array<char>& out);
void utf8_encode(const Array<unsigned>& codepoints, Array<char>& out);

// Decodes the sequence at s; returns the byte after it. A broken sequence is an
// assertion; if the report returns, it gives U+FFFD and one byte is skipped.
const char* utf8_decode(const char* s, int& codepoint);
// Appends every code point of s.
void utf8_decode(const char* s, Array<unsigned>& out);

// The length of the sequence s starts, from its lead byte; a continuation byte is
// an error and counts 1.
unsigned utf8_codepoint_bytes(const char* s);
// The byte after a well-formed first sequence, or null; nothing reports.
const char* utf8_valid_first(const char* s);
bool utf8_valid_all(const char* s);

// The bytes [start, end) of the character holding byte index (below the length).
void utf8_location(const char* s, unsigned index, unsigned& start, unsigned& end);
// The byte offset of character char_index; past the text, the last byte's.
unsigned utf8_byte_location(const char* s, unsigned char_index);
// The character index where sub first starts, or -1.
int utf8_find(const char* s, const char* sub);

// Wide strings are 16-bit units ending in a zero unit; surrogates are not paired.
// The bytes of ws in UTF-8, terminator included.
unsigned wstr_to_utf8_bytes(const char16_t* ws);
// Into size bytes, always terminated; text that does not fit is an assertion
// and is cut at a whole sequence.
void wstr_to_utf8(const char16_t* ws, char* out, unsigned size);
// out becomes the text with its terminator.
void wstr_to_utf8(const char16_t* ws, Array<char>& out);
// The units of s as a wide string, terminator included.
unsigned utf8_to_wstr_tokens(const char* s);
// Into tokens units, always terminated; code points above U+FFFF keep their
// low 16 bits.
void utf8_to_wstr(const char* s, char16_t* out, unsigned tokens);
// A new wide string on a, which the caller frees; null when a fails.
char16_t* utf8_to_wstr(const char* s, Allocator& a);

}  // namespace encoding

}  // namespace kelvaron
