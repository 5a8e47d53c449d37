#pragma once
// The "bones" resource of a skeleton: the bone list with its level-of-detail
// table and bone names. The loaded bytes are the object and are read in place;
// fields may sit at any address, so they are read by copying.

#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

// u32 bone count, u32 level count, a 32-bit name id per bone, a bone count per
// level (the first n bones stay animated), then the bone names back to back,
// each ended by a zero byte. Only the loader makes one, from checked bytes.
class BonesResource {
public:
	unsigned num_bones() const { return u32_at(0); }
	unsigned num_lod_levels() const { return u32_at(4); }
	// The name ids, one u32 per bone.
	const char* bones() const { return bytes() + 8; }
	// One u32 bone count per level, after the ids.
	const char* lod_levels() const { return bones() + 4 * static_cast<uint64_t>(num_bones()); }
	// The first name, after the level table.
	const char* bone_names() const { return lod_levels() + 4 * static_cast<uint64_t>(num_lod_levels()); }

	BonesResource() = delete;

private:
	const char* bytes() const { return reinterpret_cast<const char*>(this); }
	unsigned u32_at(unsigned offset) const;
};

namespace bones_resource {

// What is wrong with size bytes as a bones resource, or null when they hold a
// whole one: every table and name inside the bytes, no level keeping more
// bones than there are.
const char* check(const void* data, uint64_t size);

// A resource that fails the check is reported and replaced by one of no bones
// and no levels, so that no reader goes past the data.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace bones_resource

}  // namespace kelvaron
