#pragma once
// A level's volumes, read in place in its blob: a closed outline in the x-y
// plane of the volume's own frame, extruded over the z range of its box and
// placed in level space by the box's pose. Questions about them: which carry
// a name, whether a point lies inside one, and a random point inside one,
// uniform over the outline's area and the height.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"
#include "foundation/math/random.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

// One triangle of the outline's triangulation: its area and three point indices.
struct CapTriangle {
	float area;
	uint32_t a_index;
	uint32_t b_index;
	uint32_t c_index;
};
static_assert(sizeof(CapTriangle) == 16);

// The 172-byte head of a volume record; the outline's points follow it and
// the cap triangles lie `cap_triangle_offset` bytes from its start.
struct LevelVolume {
	struct Header {
		// The box in volume space, carried to level space by its pose.
		OOBB oobb;
		Matrix4x4 inverse_tm;
		uint32_t name;
		float cap_area;
		uint32_t num_cap_triangles;
		uint32_t cap_triangle_offset;
		uint32_t num_points;
	};
	Header header;

	const Vector2* points() const { return reinterpret_cast<const Vector2*>(this + 1); }
};
static_assert(sizeof(LevelVolume) == 172);

namespace level_volume {

// The bytes of the record: its head, its points and its cap triangles.
inline uint32_t byte_size(const LevelVolume& v)
{
	return 172 + 8 * v.header.num_points + 16 * v.header.num_cap_triangles;
}

// `point` in world space; `inverse_level_tm` carries it to level space.
bool is_point_inside(const LevelVolume& volume, const Vector3& point, const Matrix4x4& inverse_level_tm);
// A world-space point; `gen` advances by exactly four draws. A volume without
// cap triangles is reported broken and gives its origin.
Vector3 random_point(const LevelVolume& volume, const Matrix4x4& level_tm, Random& gen);
// The point of the triangle a, b, c for the draws u and v: a + u·(b - a) +
// v·(c - a), folded back across the diagonal when u + v passes 1.
Vector2 point_in_triangle(const Vector2& a, const Vector2& b, const Vector2& c, float u, float v);
// The volume's box in level space.
inline OOBB oobb(const LevelVolume& volume) { return volume.header.oobb; }

}  // namespace level_volume

}  // namespace kelvaron
