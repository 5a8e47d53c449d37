#pragma once
// One-call zlib wrappers for memory blocks, with zlib's working memory taken
// from engine allocators.

#include <cstdint>

namespace kelvaron::compression {

// The most bytes compress() can write for src_len bytes of input.
unsigned compress_bound(unsigned src_len);
// Deflates src into dest as one zlib stream; returns the bytes written.
unsigned compress(char* dest, unsigned dest_len, const char* src, unsigned src_len);
// Inflates one complete zlib stream; the caller knows the decompressed size.
// Data that is not such a stream is an assertion.
void uncompress(char* dest, unsigned dest_len, const char* src, unsigned src_len);

// zlib's allocation hooks; the opaque pointer is an Allocator.
void* zalloc(void* allocator, unsigned items, unsigned size);
void zfree(void* allocator, void* address);

}  // namespace kelvaron::compression
