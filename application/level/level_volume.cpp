/*
 * Tests points against a level's volumes and draws random points in them. A test carries the world
 * point down into the volume's own frame, rejects it by the box and then counts outline crossings.
 * A draw runs the other way: a cap triangle, a point in it, a height, then up through the box's
 * pose and the level's. Nothing is kept between calls except the state of the caller's Random, so
 * the order and number of draws are part of the behaviour.
 */
#include "application/level/level_volume.h"

#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "foundation/error/error.h"

#include <cmath>

namespace kelvaron {

namespace level_volume_internal {

const CapTriangle& cap_triangle(const LevelVolume& volume, unsigned cap_triangle_index)
{
	KV_ASSERT_TEXT(cap_triangle_index < volume.header.num_cap_triangles,
	               "cap_triangle_index < volume.header.num_cap_triangles", "");
	// The offset counts bytes from the start of the record, hence the char pointer before the
	// indexing.
	return reinterpret_cast<const CapTriangle*>(reinterpret_cast<const char*>(&volume) +
	                                            volume.header.cap_triangle_offset)[cap_triangle_index];
}

void get_triangle_points(const LevelVolume& volume, unsigned triangle_index, Vector2& a, Vector2& b, Vector2& c)
{
	const CapTriangle& t = cap_triangle(volume, triangle_index);
	a = volume.points()[t.a_index];
	b = volume.points()[t.b_index];
	c = volume.points()[t.c_index];
}

// By area: the running share of the areas passes the draw at the triangle taken.
unsigned pick_triangle(const LevelVolume& volume, Random& gen)
{
	// Takes one draw. With areas 1 and 3 and cap_area 4, a draw of 0.2 takes triangle 0 and 0.25
	// takes triangle 1. The loop leaves out the last triangle, which receives whatever remains, so
	// rounding in the sum cannot run past the end. Needs at least one triangle, since n - 1 would
	// wrap at zero.
	const float r = gen.rand_float();
	const unsigned n = volume.header.num_cap_triangles;
	float sum = 0.0f;
	for (unsigned i = 0; i + 1 < n; ++i) {
		sum += cap_triangle(volume, i).area / volume.header.cap_area;
		if (sum > r)
			return i;
	}
	return n - 1;
}

Vector2 random_point_in_triangle(const Vector2& a, const Vector2& b, const Vector2& c, Random& gen)
{
	// Two statements fix u as the first draw and v as the second; as call arguments their order
	// would be unspecified.
	const float u = gen.rand_float();
	const float v = gen.rand_float();
	return level_volume::point_in_triangle(a, b, c, u, v);
}

bool is_point_inside_aabb(const Vector3& p, const Vector3& min, const Vector3& max)
{
	return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
}

bool is_ray_intersecting_segment(const Vector2& o, const Vector2& d, const Vector2& a, const Vector2& b)
{
	// Solves o + t·d = a + s·e. For o = (0, 0), d = (0, 1), a = (-1, 2), b = (1, 2), den is -2, t
	// is 2 and s is 0.5: a hit halfway along the segment. A near-zero den means parallel lines and
	// counts as no hit.
	const Vector2 e = b - a;
	const Vector2 n = vector2(e.y, -e.x);
	const float den = dot(n, d);
	if (std::fabs(den) < 1e-6f)
		return false;
	const Vector2 w = a - o;
	const float t = dot(n, w) / den;
	const Vector2 m = vector2(d.y, -d.x);
	const float s = dot(m, w) / den;
	return t >= 0.0f && s >= 0.0f && s <= 1.0f;
}

// Even-odd crossings of one fixed ray, chosen off the volume's axes.
bool is_point_inside_polygon(const Vector2& p, const Vector2* points, unsigned num_points)
{
	const Vector2 d = vector2(std::sin(3.0f), std::cos(3.0f));
	unsigned hits = 0;
	for (unsigned i = 0; i < num_points; ++i)
		if (is_ray_intersecting_segment(p, d, points[i], points[i + 1 == num_points ? 0 : i + 1]))
			++hits;
	return hits % 2 == 1;
}

}  // namespace level_volume_internal

using namespace level_volume_internal;

namespace level_volume {

// Uniform over the triangle: a draw beyond the diagonal is folded back across it.
Vector2 point_in_triangle(const Vector2& a, const Vector2& b, const Vector2& c, float u, float v)
{
	const Vector2 e1 = b - a, e2 = c - a;
	const Vector2 q = u * e1 + v * e2;
	// With u = 0.8 and v = 0.6 the point becomes a + 0.2·e1 + 0.4·e2, back inside the triangle.
	if (static_cast<double>(u + v) > 1.0)
		return a + e1 + e2 - q;
	return a + q;
}

bool is_point_inside(const LevelVolume& volume, const Vector3& point, const Matrix4x4& inverse_level_tm)
{
	const Vector3 l = transform(volume.header.inverse_tm, transform(inverse_level_tm, point));
	if (!is_point_inside_aabb(l, volume.header.oobb.min, volume.header.oobb.max))
		return false;
	return is_point_inside_polygon(vector2(l.x, l.y), volume.points(), volume.header.num_points);
}

Vector3 random_point(const LevelVolume& volume, const Matrix4x4& level_tm, Random& gen)
{
	// This path burns the same four draws as the normal one (triangle, u, v, height), so later
	// users of gen see the same sequence either way.
	if (volume.header.num_cap_triangles == 0) {
		KV_ASSERT_TEXT(false, "cap_triangle_index < volume.header.num_cap_triangles", "");
		for (int i = 0; i < 4; ++i)
			gen.rand_float();
		return transform(level_tm, transform(volume.header.oobb.tm, Vector3{0, 0, 0}));
	}
	const unsigned t = pick_triangle(volume, gen);
	Vector2 a, b, c;
	get_triangle_points(volume, t, a, b, c);
	const Vector2 xy = random_point_in_triangle(a, b, c, gen);
	const float z = gen.rand_float() * (volume.header.oobb.max.z - volume.header.oobb.min.z);
	return transform(level_tm, transform(volume.header.oobb.tm, Vector3{xy.x, xy.y, z}));
}

}  // namespace level_volume

// Records vary in length, so they can only be reached by walking from the first. Matches are
// appended without clearing the array, several volumes may share a name, and the pointers lead
// into the blob and last no longer than it does.
void Level::volumes(IdString32 name, Array<const LevelVolume*>& volumes) const
{
	const char* p = level_resource::blob(_resource) + _resource.volume_offset;
	for (unsigned i = 0; i < _resource.num_volumes; ++i) {
		const LevelVolume& v = *reinterpret_cast<const LevelVolume*>(p);
		if (v.header.name == name.id())
			volumes.push_back(&v);
		p += level_volume::byte_size(v);
	}
}

}  // namespace kelvaron
