#pragma once
// OutputArchive: the binary writer of the engine, writing raw bytes, primitive
// values and objects through `&` into a shared output buffer.

#include "foundation/collection/hash_map.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"

#include <cstdint>
#include <type_traits>

namespace kelvaron {

class OutputArchive {
public:
	// Without a buffer nothing may be written.
	OutputArchive();
	explicit OutputArchive(const SharedPtr<OutputBuffer>& buffer);
	OutputArchive(OutputArchive&& o);
	OutputArchive& operator=(OutputArchive&& o);
	// Replaces the buffer reference only; an empty pointer drops it.
	OutputArchive& operator=(const SharedPtr<OutputBuffer>& buffer);

	// The bytes as they are, through the buffer's window.
	void write(const void* source, unsigned n);
	int64_t position() const { return _buffer->position(); }
	SharedPtr<OutputBuffer>& buffer() { return _buffer; }

	bool is_output() const { return true; }
	bool endian_swap() const { return _endian_swap; }

	// Gives p the index equal to the number of pointers remembered before.
	void remember(void* p);
	// The index remembered for p; p not remembered before is an assertion (index 0).
	void refer(void* p, unsigned& index);
	void recall(void*&, unsigned) {}
	// Counts being written need no check against the data.
	bool check_count(unsigned, unsigned) { return true; }

	OutputArchive(const OutputArchive&) = delete;
	OutputArchive& operator=(const OutputArchive&) = delete;

private:
	SharedPtr<OutputBuffer> _buffer;
	HashMap<void*, unsigned> _pointers;
	bool _endian_swap;
};

template <class T>
OutputArchive& operator&(OutputArchive& a, T& v)
{
	if constexpr (std::is_same_v<T, bool>) {
		unsigned char byte = v ? 1 : 0;
		a.write(&byte, 1);
	} else if constexpr (std::is_arithmetic_v<T>) {
		a.write(&v, sizeof(T));
	} else {
		v.serialize(a);
	}
	return a;
}

}  // namespace kelvaron
