#pragma once
// The line protocol between the matching stand-in and the loopback matching
// server: one message a line, words separated by one space, numbers in
// decimal, binary attributes in lowercase hexadecimal ("-" when empty). Both
// ends read what the other sends as untrusted: every read is bounded and a
// malformed line is refused whole.

#include "platform/kernel/system_allocator.h"

#include <cstddef>
#include <cstdint>

namespace platform::np_matching2::wire {

// Longer lines end the connection: no message of the protocol comes near.
constexpr size_t MAX_LINE = 64 * 1024;
// The largest binary attribute either end keeps.
constexpr size_t MAX_BLOB = 256;
// The secret the server gives a user at sign-in, which later connections of
// the same user show while the user is connected.
constexpr size_t TOKEN_BYTES = 16;

// Reads the words of one line (without its newline).
class Reader {
public:
	Reader(const char* line, size_t size) : _p(line), _end(line + size) {}
	// The next word; false (and the reader failed) when none is left.
	bool word(const char*& start, size_t& size);
	// True when the next word equals text (and takes it).
	bool keyword(const char* text);
	// A decimal number not above max; 0 and failed otherwise.
	uint64_t number(uint64_t max);
	// A hexadecimal blob of at most capacity bytes into out; its size.
	size_t blob(void* out, size_t capacity);
	bool ok() const { return _ok; }
	// Every word taken and none malformed.
	bool done() const { return _ok && _p >= _end; }
	void fail() { _ok = false; }

private:
	const char* _p;
	const char* _end;
	bool _ok = true;
};

class Writer {
public:
	void word(const char* text);
	void number(uint64_t value);
	void blob(const void* data, size_t size);
	// Words another writer wrote (its text before finish()), as they are.
	void words(const Writer& other);
	// The bytes written so far, and back to the first n of them: a writer
	// can take back words that would make its line too long.
	size_t size() const { return _line.size(); }
	void truncate(size_t n) { _line.resize(n < _line.size() ? n : _line.size()); }
	// The line with its newline.
	const SystemString& finish();

private:
	void separate();
	SystemString _line;
};

// Bytes from a stream socket cut into lines.
class LineBuffer {
public:
	// False once a line grew past MAX_LINE (the buffer is then useless).
	bool append(const char* data, size_t size);
	// The next whole line, without its newline, into out.
	bool next_line(SystemString& out);
	// A line grew past MAX_LINE: the stream can no longer be read.
	bool overflowed() const { return _overflow; }

private:
	SystemString _bytes;
	size_t _start = 0;
	bool _overflow = false;
};

}  // namespace platform::np_matching2::wire
