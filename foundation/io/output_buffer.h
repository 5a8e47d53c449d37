#pragma once
// OutputBuffer: a window of writable bytes that is handed to a sink when full.
// The engine's binary writers sit on one.

#include <cstdint>

namespace kelvaron {

// Used by one thread at a time.
class OutputBuffer {
public:
	explicit OutputBuffer(int64_t size);
	virtual ~OutputBuffer();

	// Moves the stream position; the base ignores it.
	virtual void set_position(int64_t position);
	// Hands the written bytes of the window to the sink, then reset_buffer(position()).
	virtual void flush() = 0;

	// The largest stream position that may be written.
	int64_t size() const { return _size; }
	// Bytes of the window written and still free; the stream position of the cursor.
	unsigned buffer_written() const { return static_cast<unsigned>(_p - _buffer); }
	unsigned available() const { return _buffer_size - buffer_written(); }
	int64_t position() const { return _buffer_start_pos + buffer_written(); }
	char* ptr() const { return _p; }
	char* buffer() const { return _buffer; }

	// Flushes when fewer than bytes are free; that they then are is asserted.
	void ensure(unsigned bytes);
	// Moves the cursor past bytes written at ptr(); more than available() is an
	// assertion.
	void produce(unsigned bytes);
	// Installs a new window and returns the previous one.
	char* set_buffer(char* buffer, unsigned size, int64_t start_pos);
	// Empties the window, which now starts at stream position start_pos.
	void reset_buffer(int64_t start_pos);

	OutputBuffer(const OutputBuffer&) = delete;
	OutputBuffer& operator=(const OutputBuffer&) = delete;

private:
	int64_t _size;
	int64_t _buffer_start_pos;
	char* _buffer;
	char* _p;
	unsigned _buffer_size;
};

}  // namespace kelvaron
