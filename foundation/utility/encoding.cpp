/*
 * Converts between UTF-8 text, lists of code points and 16-bit wide strings, and maps character
 * positions to byte positions. Encoding goes through the single-character utf8_encode and decoding
 * through the single-character utf8_decode; the list and wide-string forms loop over them. Input
 * strings end at a zero byte or unit, and the loops stop there even when a lead byte promises more
 * bytes than the text holds. Sizing a wide conversion and writing it are separate passes that must
 * count alike.
 */
#include "foundation/utility/encoding.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace encoding_internal {

// Replaces a sequence that was reported as malformed, so callers that go on
// after the report see a visible character instead of garbage.
constexpr int REPLACEMENT = 0xFFFD;

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length from the lead byte alone, 0 for a byte that cannot start a sequence.
inline unsigned lead_length(unsigned char c)
{
	if (c < 0x80)
		return 1;
	if ((c & 0xE0) == 0xC0)
		return 2;
	if ((c & 0xF0) == 0xE0)
		return 3;
	if ((c & 0xF8) == 0xF0)
		return 4;
	return 0;
}

// The limits must match the branches of utf8_encode: wstr_to_utf8_bytes sizes buffers with this
// function and utf8_encode then produces the bytes.
inline unsigned encoded_length(unsigned codepoint)
{
	return codepoint < 0x80 ? 1 : codepoint < 0x800 ? 2 : codepoint < 0x10000 ? 3 : 4;
}

}  // namespace encoding_internal

using namespace encoding_internal;

namespace encoding {

char* utf8_encode(int codepoint, char* out)
{
	// A negative code point becomes a huge unsigned value here, so it lands in the error branch
	// with everything from 0x110000 up. That branch writes nothing and out comes back unchanged.
	unsigned c = static_cast<unsigned>(codepoint);
	if (c < 0x80) {
		*out++ = static_cast<char>(c);
	} else if (c < 0x800) {
		*out++ = static_cast<char>(0xC0 | (c >> 6));
		*out++ = static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		*out++ = static_cast<char>(0xE0 | (c >> 12));
		*out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		*out++ = static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x110000) {
		*out++ = static_cast<char>(0xF0 | (c >> 18));
		*out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
		*out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		*out++ = static_cast<char>(0x80 | (c & 0x3F));
	} else {
		KV_ERROR("Cannot encode character");
	}
	return out;
}

void utf8_encode(const unsigned* codepoints, unsigned n, Array<char>& out)
{
	for (unsigned i = 0; i < n; ++i) {
		// Makes room for the longest sequence, encodes in place, then trims to what was written:
		// with 10 chars held and U+20AC to add, the size goes 10, 14, 13. A rejected code point
		// writes nothing, so the trim restores the old size.
		unsigned at = out.size();
		out.reserve(at + 4);
		out.resize(at + 4);
		char* end = utf8_encode(static_cast<int>(codepoints[i]), out.begin() + at);
		out.resize(static_cast<unsigned>(end - out.begin()));
	}
}

void utf8_encode(const Array<unsigned>& codepoints, Array<char>& out)
{
	utf8_encode(codepoints.begin(), codepoints.size(), out);
}

const char* utf8_decode(const char* s, int& codepoint)
{
	const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
	const unsigned char* d = u + 1;
	unsigned n = lead_length(u[0]);
	switch (n) {
	case 1:
		codepoint = u[0];
		return s + 1;
	case 2:
		if (!is_continuation(d[0])) {
			KV_ASSERT_TEXT(false, "(d&0xC0)==0x80", "Archive not utf-8 encoded %s", s);
			break;
		}
		codepoint = ((u[0] & 0x1F) << 6) | (d[0] & 0x3F);
		return s + 2;
	case 3:
		// && stops at the first failing byte, so a terminator is never passed.
		if (!(is_continuation(d[0]) && is_continuation(d[1]))) {
			KV_ASSERT_TEXT(false, "((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80)", "Archive not utf-8 encoded %s", s);
			break;
		}
		// The lead byte gives the top 4 bits and each continuation byte 6 more: E2 82 AC gives
		// 0x2000 | 0x80 | 0x2C = 0x20AC.
		codepoint = ((u[0] & 0x0F) << 12) | ((d[0] & 0x3F) << 6) | (d[1] & 0x3F);
		return s + 3;
	case 4:
		if (!(is_continuation(d[0]) && is_continuation(d[1]) && is_continuation(d[2]))) {
			KV_ASSERT_TEXT(false, "((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80)",
			               "Archive not utf-8 encoded %s", s);
			break;
		}
		codepoint = ((u[0] & 0x07) << 18) | ((d[0] & 0x3F) << 12) | ((d[1] & 0x3F) << 6) | (d[2] & 0x3F);
		return s + 4;
	// Reached for a stray continuation byte and for lead bytes from 0xF8 up, where lead_length
	// gives 0.
	default:
		KV_ERROR("Archive not utf-8 encoded %s", s);
		break;
	}
	// Going on after a report: skip the lead byte only, so decoding moves forward
	// and never steps over a terminator.
	codepoint = REPLACEMENT;
	return s + 1;
}

void utf8_decode(const char* s, Array<unsigned>& out)
{
	while (*s) {
		int c = 0;
		s = utf8_decode(s, c);
		out.push_back(static_cast<unsigned>(c));
	}
}

unsigned utf8_codepoint_bytes(const char* s)
{
	// The terminator counts as 1 like any byte below 0x80, so callers must test for the end of the
	// text first.
	unsigned n = lead_length(static_cast<unsigned char>(*s));
	if (n == 0) {
		KV_ERROR("Length on part of utf-8 character");
		return 1;
	}
	return n;
}

const char* utf8_valid_first(const char* s)
{
	// On an empty string the result is s + 1, past the terminator, which is why utf8_valid_all
	// checks for the end before each call.
	unsigned n = lead_length(static_cast<unsigned char>(*s));
	if (n == 0)
		return nullptr;
	for (unsigned i = 1; i < n; ++i)
		if (!is_continuation(static_cast<unsigned char>(s[i])))
			return nullptr;
	return s + n;
}

bool utf8_valid_all(const char* s)
{
	while (*s) {
		s = utf8_valid_first(s);
		if (!s)
			return false;
	}
	return true;
}

void utf8_location(const char* s, unsigned index, unsigned& start, unsigned& end)
{
	unsigned length = static_cast<unsigned>(strlen(s));
	if (!(index < length)) {
		KV_ASSERT_TEXT(false, "index < strlen(utf8)", "Index out of string");
		start = end = length;
		return;
	}
	start = index;
	// Steps back from a continuation byte to its lead byte: in the bytes 61 C3 A9, index 2 moves
	// to start 1 and end becomes 3.
	while (start > 0 && is_continuation(static_cast<unsigned char>(s[start])))
		--start;
	end = start + utf8_codepoint_bytes(s + start);
	// A sequence cut by the terminator ends at the terminator.
	if (end > length)
		end = length;
}

unsigned utf8_byte_location(const char* s, unsigned char_index)
{
	unsigned offset = 0;
	for (unsigned i = 0; i < char_index && s[offset]; ++i) {
		unsigned n = utf8_codepoint_bytes(s + offset);
		// Advances byte by byte instead of adding n, so a sequence cut short cannot carry offset
		// past the terminator.
		for (unsigned k = 0; k < n && s[offset]; ++k)
			++offset;
	}
	if (s[offset])
		return offset;
	return static_cast<unsigned>(strlen(s)) - 1;
}

int utf8_find(const char* s, const char* sub)
{
	size_t sub_length = strlen(sub);
	int index = 0;
	unsigned offset = 0;
	while (s[offset]) {
		// Compared only where a character starts, so index counts characters, not bytes: in the
		// bytes C3 A9 62, "b" is found at 1 although its offset is 2.
		if (strncmp(s + offset, sub, sub_length) == 0)
			return index;
		unsigned n = utf8_codepoint_bytes(s + offset);
		for (unsigned k = 0; k < n && s[offset]; ++k)
			++offset;
		++index;
	}
	return -1;
}

unsigned wstr_to_utf8_bytes(const char16_t* ws)
{
	// Starts at 1 for the terminator; units U+00E9 and U+20AC then give 1 + 2 + 3 = 6.
	unsigned bytes = 1;
	for (; *ws; ++ws)
		bytes += encoded_length(*ws);
	return bytes;
}

void wstr_to_utf8(const char16_t* ws, char* out, unsigned size)
{
	char* b = out;
	for (; *ws; ++ws) {
		char sequence[4];
		// Encoded into a scratch buffer first, so a sequence is copied whole or not at all. With
		// size 4 and one byte written, a 3-byte sequence is refused because 1 + 3 is not below 4.
		unsigned n = static_cast<unsigned>(utf8_encode(*ws, sequence) - sequence);
		// The terminator must still fit after the sequence.
		if (!(static_cast<unsigned>(b - out) + n < size)) {
			KV_ASSERT_TEXT(false, "unsigned(b - utf8) < size", "");
			break;
		}
		memcpy(b, sequence, n);
		b += n;
	}
	if (static_cast<unsigned>(b - out) < size)
		*b = 0;
}

void wstr_to_utf8(const char16_t* ws, Array<char>& out)
{
	// The measured size is exact, so the fit check in the call below holds for each sequence and
	// the array ends with the terminator.
	out.resize(wstr_to_utf8_bytes(ws));
	wstr_to_utf8(ws, out.begin(), out.size());
}

unsigned utf8_to_wstr_tokens(const char* s)
{
	unsigned tokens = 1;
	while (*s) {
		int c = 0;
		// Counts by decoding, so a malformed byte takes one unit here just as it does in
		// utf8_to_wstr.
		s = utf8_decode(s, c);
		++tokens;
	}
	return tokens;
}

void utf8_to_wstr(const char* s, char16_t* out, unsigned tokens)
{
	char16_t* b = out;
	while (*s) {
		// The extra 1 keeps a unit free for the terminator: tokens of 3 takes two characters.
		if (!(static_cast<unsigned>(b - out) + 1 < tokens)) {
			KV_ASSERT_TEXT(false, "unsigned(b - ucs2) < tokens", "");
			break;
		}
		int c = 0;
		s = utf8_decode(s, c);
		*b++ = static_cast<char16_t>(c & 0xFFFF);
	}
	if (static_cast<unsigned>(b - out) < tokens)
		*b = 0;
}

char16_t* utf8_to_wstr(const char* s, Allocator& a)
{
	unsigned tokens = utf8_to_wstr_tokens(s);
	char16_t* out = static_cast<char16_t*>(a.allocate(tokens * sizeof(char16_t), 4));
	if (!out)
		return nullptr;
	utf8_to_wstr(s, out, tokens);
	return out;
}

}  // namespace encoding

}  // namespace kelvaron
