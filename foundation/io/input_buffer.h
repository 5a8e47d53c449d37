#pragma once
// InputBuffer: a window of contiguous readable bytes over a larger stream,
// refilled on demand. Every reader of compiled data sits on one.

#include <cstdint>

namespace kelvaron {

class InputBuffer {
public:
	explicit InputBuffer(int64_t size);
	virtual ~InputBuffer();

	virtual void set_position(int64_t position);
	virtual void set_read_chunk(unsigned bytes);
	// Makes at least `ensure` bytes available if the stream holds them; may
	// start reading ahead and return before that read completes.
	virtual void flush(unsigned ensure) = 0;
	virtual bool can_flush_without_stalling() = 0;

	int64_t size() const { return _size; }
	void set_size(int64_t size) { _size = size; }
	unsigned consumed() const { return static_cast<unsigned>(_p - _buffer); }
	unsigned available() const { return _buffer_size - consumed(); }
	int64_t position() const { return _buffer_start_pos + consumed(); }
	int64_t buffer_start_pos() const { return _buffer_start_pos; }
	char* ptr() const { return _p; }

	// Afterwards ptr() points at `bytes` or more contiguous readable bytes.
	void ensure(unsigned bytes);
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
