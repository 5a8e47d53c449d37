/*
 * Copies raw bytes into a shared buffer, one window at a time, and numbers object pointers so that
 * weak references can be written as indices. An object must pass through remember before refer
 * asks for it, since its index comes from the order of those calls. Moving an archive hands over
 * buffer and table and leaves the source with neither.
 */
#include "foundation/io/output_archive.h"

#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

OutputArchive::OutputArchive() : _buffer(), _pointers(memory_globals::default_allocator()), _endian_swap(false) {}

OutputArchive::OutputArchive(const SharedPtr<OutputBuffer>& buffer)
    : _buffer(buffer), _pointers(memory_globals::default_allocator()), _endian_swap(false)
{
	// Null takes index 0, so a null weak pointer can be written and the first object gets 1.
	remember(nullptr);
}

OutputArchive::OutputArchive(OutputArchive&& o)
    : _buffer(o._buffer), _pointers(memory_globals::default_allocator()), _endian_swap(o._endian_swap)
{
	_pointers.swap(o._pointers);
	o._buffer.reset();
}

OutputArchive& OutputArchive::operator=(OutputArchive&& o)
{
	// Without this test a self-move would drop its own buffer in the reset below.
	if (this == &o)
		return *this;
	_buffer = o._buffer;
	o._buffer.reset();
	_pointers.swap(o._pointers);
	o._pointers.clear();
	_endian_swap = o._endian_swap;
	return *this;
}

OutputArchive& OutputArchive::operator=(const SharedPtr<OutputBuffer>& buffer)
{
	_buffer = buffer;
	return *this;
}

void OutputArchive::write(const void* source, unsigned n)
{
	const char* in = static_cast<const char*>(source);
	OutputBuffer& b = *_buffer;
	// With 4 bytes free and n = 10, 4 are copied first; the next ensure(1) flushes and the rest
	// follows.
	while (n > 0) {
		b.ensure(1);
		unsigned chunk = b.available();
		if (chunk == 0)
			return;
		if (chunk > n)
			chunk = n;
		memcpy(b.ptr(), in, chunk);
		b.produce(chunk);
		in += chunk;
		n -= chunk;
	}
}

void OutputArchive::remember(void* p)
{
	unsigned count = _pointers.size();
	_pointers[p] = count;
}

void OutputArchive::refer(void* p, unsigned& index)
{
	unsigned missing = 0xFFFFFFFFu;
	index = _pointers.get(p, missing);
	KV_ASSERT(index != missing, "Weak pointer to an object that was not written before it");
	if (index == missing)
		index = 0;
}

}  // namespace kelvaron
