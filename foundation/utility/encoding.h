#pragma once
// UTF-8 conversions: code points, 16-bit wide strings (one unit per code point),
// measuring and validating text, and mapping characters to byte positions.

#include "foundation/collection/array.h"

namespace kelvaron {

class Allocator;

namespace encoding {

char* utf8_encode(int codepoint, char* out);
void utf8_encode(const unsigned* codepoints, unsigned n, Array<char>& out);
void utf8_encode(const Array<unsigned>& codepoints, Array<char>& out);

const char* utf8_decode(const char* s, int& codepoint);
void utf8_decode(const char* s, Array<unsigned>& out);

unsigned utf8_codepoint_bytes(const char* s);
const char* utf8_valid_first(const char* s);
bool utf8_valid_all(const char* s);

void utf8_location(const char* s, unsigned index, unsigned& start, unsigned& end);
unsigned utf8_byte_location(const char* s, unsigned char_index);
int utf8_find(const char* s, const char* sub);

// Wide strings are 16-bit units ending in a zero unit; surrogates are not paired.
unsigned wstr_to_utf8_bytes(const char16_t* ws);
void wstr_to_utf8(const char16_t* ws, char* out, unsigned size);
void wstr_to_utf8(const char16_t* ws, Array<char>& out);
unsigned utf8_to_wstr_tokens(const char* s);
void utf8_to_wstr(const char* s, char16_t* out, unsigned tokens);
char16_t* utf8_to_wstr(const char* s, Allocator& a);

}  // namespace encoding

}  // namespace kelvaron
