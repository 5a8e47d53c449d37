/*
 * Runs zlib's deflate and inflate over whole memory blocks, with one call for the entire stream.
 * Both directions draw zlib's state through hooks from a temporary allocator local to the
 * function, so nothing is kept between calls.
 */
#include "foundation/compression/compression.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/temp_allocator.h"

#include <zlib.h>

namespace kelvaron::compression {

void* zalloc(void* allocator, unsigned items, unsigned size)
{
	return static_cast<Allocator*>(allocator)->allocate(static_cast<size_t>(items * size), 4);
}

void zfree(void* allocator, void* address) { static_cast<Allocator*>(allocator)->deallocate(address); }

namespace compression_internal {
voidpf z_alloc(voidpf opaque, uInt items, uInt size) { return zalloc(opaque, items, size); }
void z_free(voidpf opaque, voidpf address) { zfree(opaque, address); }

// The init functions allocate through these fields, so they are set beforehand. Only the address
// of a is stored: it must outlive the matching End call.
z_stream make_stream(Allocator& a)
{
	z_stream s{};
	s.zalloc = &z_alloc;
	s.zfree = &z_free;
	s.opaque = &a;
	return s;
}
}  // namespace compression_internal

using namespace compression_internal;

unsigned compress_bound(unsigned src_len) { return static_cast<unsigned>(compressBound(src_len)); }

unsigned compress(char* dest, unsigned dest_len, const char* src, unsigned src_len)
{
	TempAllocatorWithStackBuffer<256> a(memory_globals::thread_pool());
	z_stream s = make_stream(a);
	int err = deflateInit(&s, Z_DEFAULT_COMPRESSION);
	KV_ASSERT(err == Z_OK, "");
	if (err != Z_OK)
		return 0;
	s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
	s.avail_in = src_len;
	s.next_out = reinterpret_cast<Bytef*>(dest);
	s.avail_out = dest_len;
	// Z_FINISH asks for the whole stream in this one call, which is certain to fit only when
	// dest_len is at least compress_bound(src_len).
	err = deflate(&s, Z_FINISH);
	KV_ASSERT(err == Z_STREAM_END, "");
	unsigned written = static_cast<unsigned>(s.total_out);
	// Returns zlib's state to a, so it must run before a goes out of scope.
	err = deflateEnd(&s);
	KV_ASSERT(err == Z_OK, "");
	return written;
}

void uncompress(char* dest, unsigned dest_len, const char* src, unsigned src_len)
{
	TempAllocatorWithStackBuffer<256> a(memory_globals::thread_pool());
	z_stream s = make_stream(a);
	int err = inflateInit(&s);
	KV_ASSERT(err == Z_OK, "");
	if (err != Z_OK)
		return;
	s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
	s.avail_in = src_len;
	s.next_out = reinterpret_cast<Bytef*>(dest);
	s.avail_out = dest_len;
	// A damaged or cut stream, or one larger than dest_len, does not reach Z_STREAM_END here.
	err = inflate(&s, Z_FINISH);
	KV_ASSERT(err == Z_STREAM_END, "");
	err = inflateEnd(&s);
	KV_ASSERT(err == Z_OK, "");
}

}  // namespace kelvaron::compression
