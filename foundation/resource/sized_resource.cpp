/*
 * Reads a whole archive into one block, header first and bytes behind it, so a single deallocate
 * frees both.
 */
#include "foundation/resource/sized_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

namespace kelvaron::sized_resource {

void* load(void*, const ResourceID&, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	const int64_t size = archive.size();
	// The header counts towards the limit, so the whole block's size fits in 32 bits: the largest
	// size accepted is 4294967295 - 16 = 4294967279.
	if (size < 0 || size > int64_t(0xFFFFFFFF) - int64_t(sizeof(SizedResource)))
		return nullptr;
	void* block = allocator.allocate(sizeof(SizedResource) + size_t(size), 16);
	SizedResource* resource = static_cast<SizedResource*>(block);
	resource->size = uint32_t(size);
	resource->reserved[0] = resource->reserved[1] = resource->reserved[2] = 0;
	// An empty archive gives a bare header with size 0.
	if (size)
		archive.read(resource->data(), unsigned(size));
	return resource;
}

void destroy(void*, void* object, Allocator& allocator, RenderResourceContext*)
{
	if (object)
		allocator.deallocate(object);
}

}  // namespace kelvaron::sized_resource
