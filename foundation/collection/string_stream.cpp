/*
 * Appends text to one growing char buffer, whose size between calls counts no terminating zero.
 * Numbers are formatted into small local arrays and reach push through the string overload, while
 * printf writes straight into the buffer. No line state is kept: indent finds the current line by
 * searching back for a line end.
 */
#include "foundation/collection/string_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace string_stream_internal {

inline bool is_newline(char c) { return c == '\r' || c == '\n'; }
inline bool is_ws(char c) { return c == ' ' || c == '\t'; }

}  // namespace string_stream_internal

using namespace string_stream_internal;

const char* StringStream::c_str()
{
	// The pop takes the zero out of the size but leaves its byte behind the text; begin() is read
	// last because the push may move the buffer.
	_buffer.push_back(0);
	_buffer.pop_back();
	return _buffer.begin();
}

StringStream& StringStream::operator<<(char c)
{
	_buffer.push_back(c);
	return *this;
}

StringStream& StringStream::operator<<(const char* s)
{
	unsigned n = static_cast<unsigned>(strlen(s));
	if (n)
		push(s, n);
	return *this;
}

StringStream& StringStream::operator<<(int v)
{
	char text[16];
	snprintf(text, sizeof(text), "%i", v);
	return *this << text;
}

StringStream& StringStream::operator<<(unsigned v)
{
	char text[16];
	snprintf(text, sizeof(text), "%u", v);
	return *this << text;
}

StringStream& StringStream::operator<<(unsigned long long v)
{
	char text[20];
	snprintf(text, sizeof(text), "%016llx", v);
	return *this << text;
}

StringStream& StringStream::operator<<(float v)
{
	char text[32];
	snprintf(text, sizeof(text), "%g", static_cast<double>(v));
	return *this << text;
}

StringStream& StringStream::push(const char* data, unsigned size)
{
	unsigned n = _buffer.size();
	_buffer.resize(n + size);
	if (size)
		memcpy(_buffer.begin() + n, data, size);
	return *this;
}

StringStream& StringStream::printf(const char* format, ...)
{
	unsigned n = _buffer.size();
	va_list args;
	va_start(args, format);
	// Measuring uses up args, so the second vsnprintf needs its own copy.
	va_list again;
	va_copy(again, args);
	int length = vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (length > 0) {
		_buffer.resize(n + length + 1);
		vsnprintf(_buffer.begin() + n, length + 1, format, again);
		_buffer.resize(n + length);
	}
	va_end(again);
	return *this;
}

StringStream& StringStream::add_spaces(unsigned count)
{
	unsigned n = _buffer.size();
	_buffer.resize(n + count);
	memset(_buffer.begin() + n, ' ', count);
	return *this;
}

StringStream& StringStream::indent(unsigned column)
{
	unsigned n = _buffer.size();
	unsigned line_start = 0;
	// For "ab\ncd" the search stops at i = 3, so current is 2 and indent(6) adds 4 spaces. A tab
	// counts as one column.
	for (unsigned i = n; i > 0; --i) {
		if (is_newline(_buffer[i - 1])) {
			line_start = i;
			break;
		}
	}
	unsigned current = n - line_start;
	if (current < column)
		add_spaces(column - current);
	return *this;
}

unsigned StringStream::add_indented_lines(unsigned column, const char* lines)
{
	const char* p = lines;
	unsigned base = 0;
	// Each line end restarts the count, so base is the indentation of the first line with text: 2
	// for "\n \n\t\tx".
	while (*p && (is_ws(*p) || is_newline(*p))) {
		if (is_newline(*p))
			base = 0;
		else
			++base;
		++p;
	}
	unsigned count = 0;
	while (*p) {
		// At most base blanks go, so deeper lines keep their extra indentation.
		for (unsigned skipped = 0; skipped < base && is_ws(*p); ++skipped)
			++p;
		const char* start = p;
		while (*p && !is_newline(*p))
			++p;
		if (*p) {
			++p;
			if (is_newline(*p))
				++p;
		}
		indent(column);
		// The range includes the line end, which lets the next indent start from column 0.
		push(start, static_cast<unsigned>(p - start));
		++count;
	}
	return count;
}

}  // namespace kelvaron
