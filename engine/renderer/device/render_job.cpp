/*
 * Builds and edits the flat job package, a single block holding a header and its resource entries.
 * The entry count says how much is in use and the byte size how much is allocated, so the
 * difference is spare capacity. Removing entries creates that spare room and adding uses it up
 * before moving to a larger block, which is why callers must continue with the returned pointer.
 */
#include "engine/renderer/device/render_job.h"

#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron::render_job {

namespace render_job_internal {

// The header raised to a multiple of 4, where the entries start.
constexpr unsigned HEADER_SIZE = (sizeof(RenderJobPackage) + 3) / 4 * 4;
constexpr unsigned ENTRY_SIZE = sizeof(RenderResource);

// The header holds 64-bit fields and a pointer: blocks are 8-aligned.
RenderJobPackage* allocate_zeroed(Allocator& allocator, unsigned total)
{
	void* p = allocator.allocate(total, alignof(RenderJobPackage));
	memset(p, 0, total);
	return static_cast<RenderJobPackage*>(p);
}

}  // namespace render_job_internal

using namespace render_job_internal;

RenderJobPackage* create(Allocator& allocator, const BatchInfo& batch_info, RenderResource* resources, unsigned n)
{
	unsigned total = HEADER_SIZE + ENTRY_SIZE * n;
	RenderJobPackage* p = allocate_zeroed(allocator, total);
	if (n)
		memcpy(reinterpret_cast<char*>(p) + HEADER_SIZE, resources, ENTRY_SIZE * n);
	p->batch_info = batch_info;
	p->n_resources = n;
	p->resource_offset = HEADER_SIZE;
	p->size = total;
	return p;
}

void destroy(Allocator& allocator, RenderJobPackage* package) { allocator.deallocate(package); }

RenderJobPackage* add_resource(Allocator& allocator, RenderJobPackage* package, const RenderResource& resource)
{
	unsigned used = package->resource_offset + ENTRY_SIZE * package->n_resources;
	// A package fresh from create() has no spare bytes, so its first addition always moves it.
	// Growing from three entries allocates five: the new one is the fourth, and the next addition
	// stays in place.
	if (package->size - used >= ENTRY_SIZE) {
		resources(package)[package->n_resources++] = resource;
		return package;
	}
	unsigned total = HEADER_SIZE + ENTRY_SIZE * (package->n_resources + 2);
	RenderJobPackage* p = allocate_zeroed(allocator, total);
	// Header and entries are copied as one span, which relies on the entries starting right behind
	// the header. The old size comes along and is replaced below.
	memcpy(static_cast<void*>(p), package, HEADER_SIZE + ENTRY_SIZE * package->n_resources);
	p->resource_offset = HEADER_SIZE;
	resources(p)[p->n_resources++] = resource;
	p->size = total;
	// Freed last, since the resource reference may point at an entry of the old block.
	allocator.deallocate(package);
	return p;
}

RenderJobPackage* remove_resource(RenderJobPackage* package, const RenderResource& resource)
{
	RenderResource* entries = resources(package);
	unsigned i = 0;
	while (i < package->n_resources) {
		// The index stays put after a removal because the next entry has slid into its place.
		// Removing 7 from 5, 7, 7, 9 deletes twice at index 1 and leaves 5, 9.
		if (entries[i].render_resource_handle == resource.render_resource_handle) {
			memmove(static_cast<void*>(entries + i), entries + i + 1, ENTRY_SIZE * (package->n_resources - i - 1));
			--package->n_resources;
		} else {
			++i;
		}
	}
	return package;
}

void set_debug_info(RenderJobPackage* package, IdString64 resource_tag, IdString32 object_tag, IdString32 batch_tag)
{
	package->resource_tag = resource_tag;
	package->object_tag = object_tag;
	package->batch_tag = batch_tag;
}

}  // namespace kelvaron::render_job
