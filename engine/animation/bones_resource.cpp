/*
 * Validates a skeleton's bone data once at load, so that the accessors can later walk the raw
 * bytes without bounds checks. load hands check and empty_resource to the shared checked loader;
 * the block that results is the object itself, and destroy frees it with one deallocate.
 */
#include "engine/animation/bones_resource.h"

#include "foundation/error/error_context.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/checked_resource.h"

#include <cstring>

namespace kelvaron {

namespace bones_resource_internal {

uint32_t read_u32(const char* p)
{
	uint32_t v = 0;
	memcpy(&v, p, 4);
	return v;
}

// The resource of no bones and no levels that stands in for a refused one.
void* empty_resource(Allocator& allocator)
{
	void* block = allocator.allocate(8, 4);
	memset(block, 0, 8);
	return block;
}

}  // namespace bones_resource_internal

using namespace bones_resource_internal;

unsigned BonesResource::u32_at(unsigned offset) const { return read_u32(bytes() + offset); }

namespace bones_resource {

const char* check(const void* data, uint64_t size)
{
	const char* p = static_cast<const char*>(data);
	if (size < 8)
		return "cut short before its counts";
	const uint64_t num_bones = read_u32(p);
	const uint64_t num_lod_levels = read_u32(p + 4);
	// Both counts are 32-bit: the sum cannot overflow 64 bits.
	const uint64_t names = 8 + 4 * num_bones + 4 * num_lod_levels;
	// One bone and two levels put the first name at 8 + 4 + 8 = 20, so data shorter than 20 bytes
	// is refused here, before the level table is read.
	if (names > size)
		return "bone ids or level table past the data";
	for (uint64_t i = 0; i < num_lod_levels; ++i)
		if (read_u32(p + 8 + 4 * num_bones + 4 * i) > num_bones)
			return "a level keeps more bones than the skeleton has";
	uint64_t at = names;
	for (uint64_t i = 0; i < num_bones; ++i) {
		// The at < size test comes first because size - at is unsigned and would wrap; after a
		// last name that exactly ends the data, at equals size.
		const void* end = at < size ? memchr(p + at, 0, size - at) : nullptr;
		if (!end)
			return "bone names past the data";
		at = static_cast<uint64_t>(static_cast<const char*>(end) - p) + 1;
	}
	return nullptr;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading bones:", name);
	return load_checked_resource({"Bones resource refused", 4, check, empty_resource}, archive, allocator);
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*) { allocator.deallocate(resource); }

}  // namespace bones_resource

}  // namespace kelvaron
