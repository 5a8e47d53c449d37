#pragma once
// Growable text with stream-style appends, printf formatting and column
// operations for aligned tables.

#include "foundation/collection/array.h"

namespace kelvaron {

class StringStream {
public:
	explicit StringStream(Allocator& a) : _buffer(a) {}

	void set_capacity(unsigned n) { _buffer.set_capacity(n); }
	unsigned size() const { return _buffer.size(); }
	// Zero-terminated without counting the zero; valid until the next change.
	const char* c_str();

	StringStream& operator<<(char c);
	StringStream& operator<<(const char* s);
	StringStream& operator<<(char* s) { return *this << static_cast<const char*>(s); }
	// Decimal.
	StringStream& operator<<(int v);
	StringStream& operator<<(unsigned v);
	// Always 16 lower-case hex digits.
	StringStream& operator<<(unsigned long long v);
	// "%g".
	StringStream& operator<<(float v);

	// size bytes as they are.
	StringStream& push(const char* data, unsigned size);
	StringStream& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
	StringStream& add_spaces(unsigned count);
	// Pads the current line with spaces up to column; nothing when it is past it.
	StringStream& indent(unsigned column);
	// Appends each line of lines starting at column, with the indentation of the
	// first line taken off every line; returns the number of lines.
	unsigned add_indented_lines(unsigned column, const char* lines);

private:
	Array<char> _buffer;
};

}  // namespace kelvaron
