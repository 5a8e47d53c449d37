/*
 * Puts named allocators in and out of the registry, implements the heap-backed and the
 * always-refusing allocator, and builds realloc from allocate, copy and deallocate. The heap
 * allocator stores no sizes of its own: it asks the C library for a block's usable size both when
 * counting it and when releasing it, so the total balances.
 */
#include "foundation/memory/allocator.h"

#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace kelvaron {

namespace allocator_internal {

void fill_new_block(void* p, size_t size)
{
	if (p)
		memset(p, 0x66, size);
}

}  // namespace allocator_internal

void Allocator::register_named()
{
	// Without a registry the allocator simply stays unlisted, so allocators can be built before it
	// exists.
	if (_name && memory_globals::has_allocator_registry())
		memory_globals::allocator_registry().add(this);
}

void Allocator::unregister_named()
{
	if (_name && memory_globals::has_allocator_registry())
		memory_globals::allocator_registry().remove(this);
}

SystemAllocator::SystemAllocator(const char* name) : Allocator(name), _total(0) { register_named(); }
SystemAllocator::~SystemAllocator() { unregister_named(); }

AllocateResult SystemAllocator::allocate_with_result(size_t size, unsigned)
{
	void* p = malloc(size);
	// May exceed the request, since the heap rounds up; this is the size the caller gets reported.
	size_t usable = p ? allocated_size(p) : 0;
	_total += usable;
	return allocate_result(p, usable);
}

size_t SystemAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	// Has to be read before free, after which the block may no longer be queried.
	size_t size = allocated_size(p);
	_total -= size;
	free(p);
	return size;
}

size_t SystemAllocator::allocated_size(void* p) { return p ? malloc_usable_size(p) : 0; }

NoneAllocator::NoneAllocator() : Allocator("no_allocator") { register_named(); }
NoneAllocator::~NoneAllocator() { unregister_named(); }

AllocateResult NoneAllocator::allocate_with_result(size_t, unsigned)
{
	KV_ASSERT(false, "");
	// Reached only if the assertion returns; the caller then sees an ordinary failed allocation.
	return AllocateResult{nullptr, 0};
}

size_t NoneAllocator::deallocate(void*)
{
	KV_ASSERT(false, "");
	return 0;
}

size_t NoneAllocator::allocated_size(void*)
{
	KV_ASSERT(false, "");
	return 0;
}

namespace malloc_adapter {

void* realloc(Allocator& allocator, void* p, size_t oldsize, size_t size, unsigned align)
{
	// Comes first, so oldsize is ignored when there is no old block.
	if (!p)
		return allocator.allocate(size, align);
	if (size == oldsize)
		return p;
	void* q = allocator.allocate(size, align);
	// Like realloc, a failed allocation leaves the old block to the caller.
	if (!q)
		return nullptr;
	// Copies the smaller size: from 100 to 40 bytes it takes 40, from 40 to 100 also 40, leaving
	// the last 60 without old content. The old block is released only after the copy.
	memmove(q, p, oldsize < size ? oldsize : size);
	allocator.deallocate(p);
	return q;
}

void* realloc(Allocator& allocator, void* p, size_t size, unsigned align)
{
	if (!p)
		return allocator.allocate(size, align);
	// The counted size may be larger than what was once requested: if a block requested as 10
	// bytes counts 24, asking for 24 returns p unchanged.
	return realloc(allocator, p, allocator.allocated_size(p), size, align);
}

}  // namespace malloc_adapter

}  // namespace kelvaron
