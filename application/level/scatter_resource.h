#pragma once
// A level's scatter section, read in place: a u32 brush count, 48-byte brush
// records back to back from offset 4, and each brush's 32-byte placements.
// Nothing in it is aligned, so every record is copied out before it is read.

#include "application/level/scatter_system.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron {

struct ScatterResource {
	uint32_t num_brushes;
};

// The first 40 bytes are a brush configuration.
struct ResourceBrush {
	uint64_t unit;
	float spawn_distance;
	float unspawn_distance;
	uint32_t fade_method;
	float fade_range;
	float fade_from;
	float fade_to;
	uint32_t pool_size;
	uint8_t preheat_pool;
	uint8_t user_setting_density;
	uint8_t unused[2];
	uint32_t num_units;
	// From the start of the section.
	uint32_t unit_offset;
};
static_assert(sizeof(ResourceBrush) == 48);

struct ResourceUnit {
	Vector3 pos;
	// The index of the level unit the placement goes with.
	uint32_t group;
	Quaternion rot;
};
static_assert(sizeof(ResourceUnit) == 32);

namespace scatter_resource {

inline const char* section(const ScatterResource* bsr) { return reinterpret_cast<const char*>(bsr); }
inline uint32_t num_brushes(const ScatterResource* bsr)
{
	uint32_t n;
	memcpy(&n, bsr, 4);
	return n;
}
// The address of brush record i, and a copy of it.
inline const char* resource_brushes(const ScatterResource* bsr) { return section(bsr) + 4; }
inline ResourceBrush brush(const ScatterResource* bsr, unsigned i)
{
	ResourceBrush b;
	memcpy(&b, resource_brushes(bsr) + sizeof(ResourceBrush) * i, sizeof(b));
	return b;
}
inline const char* resource_units(const ScatterResource* bsr, const ResourceBrush& rb)
{
	return section(bsr) + rb.unit_offset;
}
inline ResourceUnit unit(const char* units, unsigned i)
{
	ResourceUnit u;
	memcpy(&u, units + sizeof(ResourceUnit) * i, sizeof(u));
	return u;
}

// The configuration a brush record holds; flags are bit 0 of their byte.
ScatterSystem::ScatterBrushConfiguration configuration(const ResourceBrush& rb);

// Null when the section at `bsr`, with `size` bytes of the level after its
// start, holds only records inside them and brushes the scatter system can
// serve, else what is wrong. The text lives until the next check on the thread.
const char* check(const ScatterResource* bsr, size_t size);

}  // namespace scatter_resource

}  // namespace kelvaron
