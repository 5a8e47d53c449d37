#include "engine/physics/physics_scene_data.h"

#include "foundation/math/matrix4x4.h"

#include <cstring>

namespace kelvaron {

namespace physics_scene_data_internal {

unsigned u32_at(const char* data, unsigned offset)
{
	unsigned v;
	memcpy(&v, data + offset, 4);
	return v;
}

unsigned field(const char* data, unsigned i, unsigned f)
{
	return u32_at(data, physics_scene_data::HEADER_BYTES + i * physics_scene_data::ACTOR_BYTES + 4 * f);
}

}  // namespace physics_scene_data_internal

namespace physics_scene_data {

using physics_scene_data_internal::field;

bool is_valid(const char* data, unsigned size)
{
	if (size < HEADER_BYTES)
		return false;
	const unsigned n = physics_scene_data_internal::u32_at(data, 0);
	return n <= (size - HEADER_BYTES) / ACTOR_BYTES && HEADER_BYTES + n * ACTOR_BYTES == size;
}

unsigned actor_count(const char* data) { return physics_scene_data_internal::u32_at(data, 0); }
IdString32 actor_name(const char* data, unsigned i) { return IdString32(field(data, i, 0)); }
IdString32 actor_node_name(const char* data, unsigned i) { return IdString32(field(data, i, 1)); }
unsigned actor_flags(const char* data, unsigned i) { return field(data, i, 2); }
bool is_actor_enabled(const char* data, unsigned i) { return (actor_flags(data, i) & ENABLED) != 0; }

}  // namespace physics_scene_data

namespace physics_scene_objects {

unsigned Instance::actor_index(IdString32 name) const
{
	for (unsigned i = 0, n = actor_count(); i < n; ++i)
		if (physics_scene_data::actor_name(collection, i) == name)
			return i;
	return 0xFFFFFFFFu;
}

Matrix4x4 Instance::scene_to_root_point_tm() const { return matrix4x4_identity(); }

}  // namespace physics_scene_objects

}  // namespace kelvaron
