#pragma once
// InputArchive: the binary reader of the engine, a cursor over a shared input
// buffer that reads raw bytes, primitive values and objects through `&`.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"
#include "foundation/memory/allocator.h"

#include <cstdint>
#include <type_traits>

namespace kelvaron {

class DynamicString;

// Reverses the order of n bytes in place.
void endian_swap(void* p, unsigned n);

class InputArchive {
public:
	// Without a buffer: size 0, every read is past its range.
	InputArchive();
	// Over the whole buffer, from its start.
	explicit InputArchive(const SharedPtr<InputBuffer>& buffer);
	// A sub-archive over the parent's buffer; `start` is an absolute buffer position.
	InputArchive(InputArchive& parent, int64_t start, int64_t size);
	// Copies share the buffer; each keeps its own position.
	InputArchive(const InputArchive& o);
	InputArchive& operator=(const InputArchive& o);

	// The range's size, and the position in it (0 at its start).
	int64_t size() const { return _size; }
	int64_t position() const { return _position; }
	void set_position(int64_t p) { _position = p; }

	// Copies the next n bytes. Reading past the archive's range is broken data:
	// it is reported and fills the destination with zeros instead.
	void read(void* destination, unsigned n);
	// s becomes the rest of the archive.
	void read_all(DynamicString& s);
	// read, then the bytes reversed when the archive swaps byte order.
	void read_with_endian(void* p, unsigned n);
	// Moves the buffer to this archive's position and returns it.
	SharedPtr<InputBuffer>& buffer();

	bool is_output() const { return false; }
	bool endian_swap() const { return _endian_swap; }
	void set_endian_swap(bool swap) { _endian_swap = swap; }

	// Pointers stored by index: remember notes an object read, recall gives back
	// the one noted at index (0 is null); an index never noted is an assertion.
	void remember(void* p);
	void refer(void*, unsigned) {}
	void recall(void*& p, unsigned index);

	// Asserts that `count` elements of at least `element_size` bytes each can
	// still follow in this archive; a count read from data is checked with it
	// before anything is allocated. False (after the report) when they cannot.
	bool check_count(unsigned count, unsigned element_size);

private:
	void seek_buffer();

	SharedPtr<InputBuffer> _buffer;
	int64_t _start;
	int64_t _size;
	int64_t _position;
	Array<void*> _pointers;
	bool _endian_swap;
};

// Primitive values are read as their raw bytes; a bool is one byte that must
// be 0 or 1; any other type reads itself through its serialize member.
template <class T>
InputArchive& operator&(InputArchive& a, T& v)
{
	if constexpr (std::is_same_v<T, bool>) {
		unsigned char byte = 0;
		a.read(&byte, 1);
		KV_ASSERT(byte <= 1, "Invalid bool value %u", byte);
		v = byte != 0;
	} else if constexpr (std::is_arithmetic_v<T>) {
		a.read_with_endian(&v, sizeof(T));
	} else {
		v.serialize(a);
	}
	return a;
}

}  // namespace kelvaron
