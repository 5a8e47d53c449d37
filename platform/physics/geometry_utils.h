#pragma once
// Geometry helpers of the kit for callers that run their own queries over
// copies of scene geometry: closest distances between points, segments,
// triangles and boxes, box tests, plane equations and bases, the pairs of
// overlapping boxes of a set (a sort and sweep), and the triangles of meshes,
// height fields and convex hulls.

#include "platform/physics/geometry.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/math.h"

namespace platform::physics {

class Shape;

struct Triangle {
	Vec3 verts[3];
};

// An oriented box: rot's columns are its axes, extents its half sizes.
struct Box {
	Mat33 rot;
	Vec3 center;
	Vec3 extents;
};

// The segment p0-p1 widened by radius.
struct Capsule {
	Vec3 p0, p1;
	float radius = 0;
};

// n · x + d = 0.
struct Plane {
	Vec3 n;
	float d = 0;
};

// The squared distance of the segments origin0 + s extent0 and origin1 + t
// extent1 (s, t in [0, 1]), with the parameters of the closest points.
float distance_segment_segment_squared(const Vec3& origin0, const Vec3& extent0, const Vec3& origin1,
                                       const Vec3& extent1, float* s = nullptr, float* t = nullptr);
// The squared distance of point and segment p0-p1, with the parameter of the closest point.
float distance_point_segment_squared(const Vec3& p0, const Vec3& p1, const Vec3& point, float* t = nullptr);
// The squared distance of point and triangle, with the triangle's closest point.
float distance_point_triangle_squared(const Vec3& point, const Triangle& triangle, Vec3* closest = nullptr);
// The squared distance of segment p0-p1 and triangle; s is the segment's
// parameter and closest the triangle's point of a closest pair (0 where they cross).
float distance_segment_triangle_squared(const Vec3& p0, const Vec3& p1, const Triangle& triangle, float* s = nullptr,
                                        Vec3* closest = nullptr);
// The squared distance of point and oriented box, with the box's closest point.
float distance_point_box_squared(const Vec3& point, const Vec3& center, const Vec3& extents, const Mat33& rot,
                                 Vec3* closest = nullptr);
// The squared distance of segment p0-p1 and oriented box, with the segment's
// parameter and the box's point of a closest pair.
float distance_segment_box_squared(const Vec3& p0, const Vec3& p1, const Vec3& center, const Vec3& extents,
                                   const Mat33& rot, float* s = nullptr, Vec3* closest = nullptr);

// Whether the oriented box and the axis-aligned one overlap (touching counts).
bool intersect_obb_aabb(const Box& box, const Bounds3& bounds);
// Whether the triangle and the oriented box overlap (touching counts).
bool intersect_triangle_box(const Triangle& triangle, const Box& box);

// Two unit vectors perpendicular to the unit vector n and to each other, so
// that right × up = n.
void compute_basis(const Vec3& n, Vec3& right, Vec3& up);
// The plane of a plane shape at pose: its normal is the pose's x axis and it
// passes through the pose's position.
Plane plane_equation_from_transform(const Transform& pose);
// The shortest rotation that turns the unit vector from onto the unit vector to.
Quat shortest_rotation(const Vec3& from, const Vec3& to);
// The pose of a capsule whose axis runs from p0 to p1 (capsules lie along
// their local x), and half the distance between them.
Transform transform_from_segment(const Vec3& p0, const Vec3& p1, float* half_height = nullptr);

// The index pairs of boxes that overlap on all three axes (touching counts),
// each once; the first of a pair is the one earlier in the order of minimum
// along axis0, and the pairs come in that order.
class BoxPairs {
public:
	uint32_t size() const { return _pairs.size() / 2; }
	uint32_t first(uint32_t i) const { return _pairs[2 * i]; }
	uint32_t second(uint32_t i) const { return _pairs[2 * i + 1]; }
	void clear() { _pairs.clear(); }
	void add(uint32_t a, uint32_t b)
	{
		_pairs.push_back(a);
		_pairs.push_back(b);
	}

private:
	detail::KitArray<uint32_t> _pairs;
};
void complete_box_pruning(const Bounds3* boxes, uint32_t count, BoxPairs& pairs, int axis0 = 0, int axis1 = 2,
                          int axis2 = 1);

// The triangles of a triangle mesh or height field shape at pose that overlap
// the oriented box, by index; the answer is their count. Other geometries have none.
class OverlapTriangles {
public:
	uint32_t find_overlap(const Box& box, const Geometry& geometry, const Transform& pose);
	uint32_t size() const { return _indices.size(); }
	const uint32_t* indices() const { return _indices.begin(); }

private:
	detail::KitArray<uint32_t> _indices;
};
// Triangle index of a triangle mesh or height field at pose, in world space
// with the geometry's scales applied; false for a hole, an index out of range
// or another geometry.
bool get_triangle(const Geometry& geometry, const Transform& pose, uint32_t index, Triangle& triangle);

}  // namespace platform::physics
