#pragma once
// InputBuffer: a window of contiguous readable bytes over a larger stream,
// refilled on demand. Every reader of compiled data sits on one.

#include <cstdint>

namespace kelvaron {

// Used by one thread at a time.
class InputBuffer {
public:
	// size is the whole stream's length.
	explicit InputBuffer(int64_t size);
	virtual ~InputBuffer();

	// Moves the stream position; the base cannot (an error report).
	virtual void set_position(int64_t position);
	// How much to read at a time, where the buffer reads; the base ignores it.
	virtual void set_read_chunk(unsigned bytes);
	// Makes at least `ensure` bytes available if the stream holds them; may
	// start reading ahead and return before that read completes.
	virtual void flush(unsigned ensure) = 0;
	// Whether a flush would not wait for a read.
	virtual bool can_flush_without_stalling() = 0;

	int64_t size() const { return _size; }
	void set_size(int64_t size) { _size = size; }
	// Bytes of the window read and left; the stream position of the cursor and of
	// the window's start.
	unsigned consumed() const { return static_cast<unsigned>(_p - _buffer); }
	unsigned available() const { return _buffer_size - consumed(); }
	int64_t position() const { return _buffer_start_pos + consumed(); }
	int64_t buffer_start_pos() const { return _buffer_start_pos; }
	char* ptr() const { return _p; }

	// Afterwards ptr() points at `bytes` or more contiguous readable bytes; when
	// the stream does not hold them it is an assertion.
	void ensure(unsigned bytes);
	// Moves the cursor; more than available() is an assertion.
	void consume(unsigned bytes);
	// Installs a new window and returns the previous one.
	char* set_buffer(char* buffer, unsigned size, int64_t start_pos);

	InputBuffer(const InputBuffer&) = delete;
	InputBuffer& operator=(const InputBuffer&) = delete;

private:
	int64_t _size;
	int64_t _buffer_start_pos;
	char* _buffer;
	char* _p;
	unsigned _buffer_size;
};

}  // namespace kelvaron
