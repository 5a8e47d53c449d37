#pragma once
// The chunk allocator inside every heap: an independent heap whose state sits at
// the start of its own memory, with boundary tags, binned free chunks and memory
// regions taken and given back through the owner's callbacks. It has no lock.

#include <cstddef>

namespace kelvaron {

typedef void* mspace;
// Takes a region of `size` bytes; all ones (MSPACE_MFAIL) on failure.
typedef void* (*mspace_mmap_fn)(size_t size, void* userdata);
// Gives a region back; 0 on success.
typedef int (*mspace_munmap_fn)(void* p, size_t size, void* userdata);
typedef void (*dlenumblocks_cb)(void* begin, size_t size, int used, void* userdata);

extern void* const MSPACE_MFAIL;

// An mspace whose state sits at the start of base, which the caller keeps; null
// when capacity is too small for the state. locked has no effect.
mspace create_mspace_with_base(void* base, size_t capacity, int locked, mspace_mmap_fn mmap, mspace_munmap_fn munmap,
                               void* userdata);
// Gives back every region taken through mmap; returns the bytes given back.
size_t destroy_mspace(mspace msp);
// Null when no region can be had.
void* dl_mspace_malloc(mspace msp, size_t bytes);
// As dl_mspace_malloc, aligned to alignment (rounded up to a power of two).
void* dl_mspace_memalign(mspace msp, size_t alignment, size_t bytes);
// Null is ignored.
void dl_mspace_free(mspace msp, void* mem);
// The bytes usable in a live chunk; 0 for null or a free chunk.
size_t mspace_usable_size(const void* mem);
// The bytes usable in a live chunk that has no region of its own, read from
// the chunk's size word alone: its owner may ask without the mspace's lock.
// A chunk of a region of its own (requests of 256 KiB and more) answers 8
// bytes more than its usable size.
size_t mspace_inuse_size(const void* mem);
// Calls callback(begin, size, used, userdata) for every chunk, the top chunk last.
void mspace_enumblocks(const mspace msp, dlenumblocks_cb callback, void* userdata);

}  // namespace kelvaron
