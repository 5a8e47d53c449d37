#pragma once
// A byte ring of fixed capacity with ever-growing 64-bit positions: the byte
// at position p lives at p modulo the capacity. Reads and writes are whole or
// nothing; one that does not fit sets an error flag that is never cleared.

#include <cstdint>

namespace kelvaron {

class Allocator;

class RingBuffer {
public:
	// Any capacity above 0.
	RingBuffer(Allocator& a, unsigned capacity);
	~RingBuffer();

	// Copies n bytes in; without room for all of them nothing is written and
	// the error flag is set.
	void write(const void* data, unsigned n);
	// Two pieces as one record: both or neither.
	void write(const void* a, unsigned na, const void* b, unsigned nb);
	// Copies n bytes out; with fewer held nothing is read and the error flag is set.
	void read(void* out, unsigned n);
	// Moves the read position without checks: skips a record's bytes, or steps
	// back after peeking at its first field.
	void consume(unsigned n) { _read_pos += n; }
	void unconsume(unsigned n) { _read_pos -= n; }

	unsigned size() const { return static_cast<unsigned>(_write_pos - _read_pos); }
	unsigned capacity() const { return _capacity; }
	unsigned space() const { return _capacity - size(); }
	bool error() const { return _error; }
	int64_t read_position() const { return _read_pos; }
	void set_read_position(int64_t p) { _read_pos = p; }

	// Writes n bytes at an absolute position already written (a flag in place).
	void overwrite(int64_t position, const void* data, unsigned n);

	RingBuffer(const RingBuffer&) = delete;
	RingBuffer& operator=(const RingBuffer&) = delete;

private:
	void copy_in(int64_t position, const void* data, unsigned n);
	void copy_out(int64_t position, void* out, unsigned n) const;

	int64_t _read_pos;
	int64_t _write_pos;
	Allocator& _allocator;
	char* _data;
	unsigned _capacity;
	bool _error;
};

}  // namespace kelvaron
