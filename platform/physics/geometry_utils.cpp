/*
 * Supplies the closest-distance, overlap and frame helpers that sweeps and mesh queries build on.
 * The distance functions return squared distances and can also give the closest point or the
 * parameter along a segment, from 0 to 1; the segment versions are built from the point versions.
 * OverlapTriangles narrows a mesh or height field to candidates, fetches their world-space corners
 * with get_triangle and keeps those that pass intersect_triangle_box. In the overlap tests,
 * touching counts as overlapping.
 */
#include "platform/physics/geometry_utils.h"

#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/triangle_mesh.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace geometry_utils_internal {

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Is p inside the triangle's prism, given it lies on its plane: barycentric test.
bool on_triangle(const Vec3& p, const Triangle& tri)
{
	const Vec3& a = tri.verts[0];
	Vec3 v0 = tri.verts[1] - a, v1 = tri.verts[2] - a, v2 = p - a;
	float d00 = v0.dot(v0), d01 = v0.dot(v1), d11 = v1.dot(v1), d20 = v2.dot(v0), d21 = v2.dot(v1);
	// The denominator is the squared length of the edges' cross product, so a triangle without
	// area gives 0 and contains no point.
	float denom = d00 * d11 - d01 * d01;
	if (!(denom > 0))
		return false;
	// v and w are the weights of the second and third corners; the first has 1 - v - w, so the sum
	// test keeps that weight from going negative.
	float v = (d11 * d20 - d01 * d21) / denom;
	float w = (d00 * d21 - d01 * d20) / denom;
	return v >= 0 && w >= 0 && v + w <= 1;
}

// Separation test of one axis: the box's projection radius against the
// triangle's projected interval, all in the box's frame.
bool separated_on(const Vec3& axis, const Vec3 v[3], const Vec3& e)
{
	// The axis need not have unit length: the projections and the radius grow by the same factor.
	float p0 = v[0].dot(axis), p1 = v[1].dot(axis), p2 = v[2].dot(axis);
	float r = e.x * std::fabs(axis.x) + e.y * std::fabs(axis.y) + e.z * std::fabs(axis.z);
	float lo = std::min(p0, std::min(p1, p2)), hi = std::max(p0, std::max(p1, p2));
	return lo > r || hi < -r;
}

// Receives candidates from the mesh's tree and appends the indices of triangles that really meet
// the box. It holds references, so the box, geometry, pose and output array must outlive the walk.
class IndexCollector final : public btTriangleCallback {
public:
	IndexCollector(const Box& box, const Geometry& geometry, const Transform& pose, detail::KitArray<uint32_t>& out)
	    : _box(box), _geometry(geometry), _pose(pose), _out(out)
	{
	}
	void processTriangle(btVector3*, int, int index) override
	{
		// The corners handed in are ignored; they are fetched again by index so that the mesh
		// scale and pose are applied and the test happens in world space.
		Triangle t;
		if (get_triangle(_geometry, _pose, uint32_t(index), t) && intersect_triangle_box(t, _box))
			_out.push_back(uint32_t(index));
	}

private:
	const Box& _box;
	const Geometry& _geometry;
	const Transform& _pose;
	detail::KitArray<uint32_t>& _out;
};

// The corners of box, carried into a frame by to_local, as an axis-aligned box.
template <class ToLocal>
Bounds3 local_bounds(const Box& box, ToLocal to_local)
{
	// Starts inside out, so the first corner replaces both limits.
	Bounds3 b{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)};
	for (int i = 0; i < 8; ++i) {
		// The three low bits of i choose the signs: i = 5 is binary 101 and gives the corner at
		// +x, -y, +z.
		Vec3 corner = box.center + box.rot.column0 * (i & 1 ? box.extents.x : -box.extents.x) +
		              box.rot.column1 * (i & 2 ? box.extents.y : -box.extents.y) +
		              box.rot.column2 * (i & 4 ? box.extents.z : -box.extents.z);
		Vec3 l = to_local(corner);
		for (int k = 0; k < 3; ++k) {
			b.minimum[k] = std::min(b.minimum[k], l[k]);
			b.maximum[k] = std::max(b.maximum[k], l[k]);
		}
	}
	return b;
}

bool invertible(const Vec3& s) { return s.x != 0 && s.y != 0 && s.z != 0; }

}  // namespace geometry_utils_internal

using namespace geometry_utils_internal;

// Finds the closest points of two segments, each an origin plus an extent, by solving for both
// lines and clamping the parameters to 0..1. Lengths below the epsilon are treated as points,
// which keeps the divisions away from zero.
float distance_segment_segment_squared(const Vec3& origin0, const Vec3& extent0, const Vec3& origin1,
                                       const Vec3& extent1, float* s_out, float* t_out)
{
	const float eps = 1e-12f;
	Vec3 r = origin0 - origin1;
	float a = extent0.dot(extent0), e = extent1.dot(extent1), f = extent1.dot(r);
	float s = 0, t = 0;
	if (a <= eps && e <= eps) {
		s = t = 0;
	} else if (a <= eps) {
		t = clamp01(f / e);
	} else {
		float c = extent0.dot(r);
		if (e <= eps) {
			s = clamp01(-c / a);
		} else {
			float b = extent0.dot(extent1);
			float denom = a * e - b * b;
			// Parallel segments give a denominator of 0; any s would do for the lines, so 0 is
			// taken and t is worked out from it.
			s = denom > 0 ? clamp01((b * f - c * e) / denom) : 0;
			t = (b * s + f) / e;
			// Once t is clamped, s has to be solved again for that end. For (0,0,0) to (4,0,0)
			// against (1,1,0) to (2,2,0), s is first 0 and t is -1; clamping t to 0 moves s to
			// 4/16 = 0.25, the point (1,0,0), at squared distance 1.
			if (t < 0) {
				t = 0;
				s = clamp01(-c / a);
			} else if (t > 1) {
				t = 1;
				s = clamp01((b - c) / a);
			}
		}
	}
	if (s_out)
		*s_out = s;
	if (t_out)
		*t_out = t;
	return ((origin0 + extent0 * s) - (origin1 + extent1 * t)).magnitude_squared();
}

float distance_point_segment_squared(const Vec3& p0, const Vec3& p1, const Vec3& point, float* t_out)
{
	Vec3 d = p1 - p0;
	float dd = d.magnitude_squared();
	// Coincident ends would divide by zero, so t stays 0 and the distance is to p0.
	float t = dd > 0 ? clamp01((point - p0).dot(d) / dd) : 0;
	if (t_out)
		*t_out = t;
	return (p0 + d * t - point).magnitude_squared();
}

float distance_point_triangle_squared(const Vec3& p, const Triangle& tri, Vec3* closest)
{
	// By the Voronoi regions of the triangle's corners, edges and face.
	const Vec3 &a = tri.verts[0], &b = tri.verts[1], &c = tri.verts[2];
	Vec3 ab = b - a, ac = c - a, ap = p - a;
	Vec3 q;
	float d1 = ab.dot(ap), d2 = ac.dot(ap);
	Vec3 bp = p - b;
	float d3 = ab.dot(bp), d4 = ac.dot(bp);
	Vec3 cp = p - c;
	float d5 = ab.dot(cp), d6 = ac.dot(cp);
	// These are the unnormalised weights of c, b and a for p's projection; one that is zero or
	// negative puts the projection on or beyond the opposite edge.
	float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
	if (d1 <= 0 && d2 <= 0) {
		q = a;
	} else if (d3 >= 0 && d4 <= d3) {
		q = b;
	} else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
		// d1 - d3 is the squared length of ab, so the quotient is how far along the edge p
		// projects.
		q = a + ab * (d1 / (d1 - d3));
	} else if (d6 >= 0 && d5 <= d6) {
		q = c;
	} else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
		q = a + ac * (d2 / (d2 - d6));
	} else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
		q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
	} else {
		float sum = va + vb + vc;
		if (!(sum > 0)) {
			// A degenerate triangle: its nearest edge.
			float t;
			q = a;
			float best = (p - a).magnitude_squared();
			const Vec3* ends[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
			for (auto& e : ends) {
				float dsq = distance_point_segment_squared(*e[0], *e[1], p, &t);
				if (dsq < best) {
					best = dsq;
					q = *e[0] + (*e[1] - *e[0]) * t;
				}
			}
		} else {
			// For corners (0,0,0), (1,0,0), (0,1,0) and p (0.25, 0.25, 1), va, vb and vc are 0.5,
			// 0.25 and 0.25, so v and w are 0.25 and q is p dropped onto the face.
			float v = vb / sum, w = vc / sum;
			q = a + ab * v + ac * w;
		}
	}
	if (closest)
		*closest = q;
	return (p - q).magnitude_squared();
}

// Tests for a crossing first, then takes the least of the two end distances and the three edge
// distances. s_out and closest describe the pair that won.
float distance_segment_triangle_squared(const Vec3& p0, const Vec3& p1, const Triangle& tri, float* s_out,
                                        Vec3* closest)
{
	const Vec3 &a = tri.verts[0], &b = tri.verts[1], &c = tri.verts[2];
	Vec3 n = (b - a).cross(c - a);
	float da = n.dot(p0 - a), db = n.dot(p1 - a);
	// The ends must lie on opposite sides of the plane or on it. A segment lying in the plane has
	// da equal to db and is left to the end and edge tests, as dividing by their difference would
	// fail.
	if (n.magnitude_squared() > 0 && ((da <= 0 && db >= 0) || (da >= 0 && db <= 0)) && da != db) {
		// With da = 3 and db = -1 the plane is crossed at s = 3/4 of the way from p0.
		float s = da / (da - db);
		Vec3 q = p0 + (p1 - p0) * s;
		if (on_triangle(q, tri)) {
			if (s_out)
				*s_out = s;
			if (closest)
				*closest = q;
			return 0;
		}
	}
	// Not crossing: the closest pair has an end of the segment or lies on an edge.
	Vec3 q;
	float best = distance_point_triangle_squared(p0, tri, &q), s = 0;
	Vec3 q1;
	float d = distance_point_triangle_squared(p1, tri, &q1);
	if (d < best) {
		best = d;
		s = 1;
		q = q1;
	}
	for (int i = 0; i < 3; ++i) {
		const Vec3& e0 = tri.verts[i];
		Vec3 e = tri.verts[(i + 1) % 3] - e0;
		float si, ti;
		d = distance_segment_segment_squared(p0, p1 - p0, e0, e, &si, &ti);
		if (d < best) {
			best = d;
			s = si;
			q = e0 + e * ti;
		}
	}
	if (s_out)
		*s_out = s;
	if (closest)
		*closest = q;
	return best;
}

// Clamps the point to the box along each box axis and adds up the squared excess. An offset of 3
// against an extent of 1 adds 4; a point inside the box adds nothing and is its own closest point.
float distance_point_box_squared(const Vec3& point, const Vec3& center, const Vec3& extents, const Mat33& rot,
                                 Vec3* closest)
{
	Vec3 d = point - center;
	Vec3 q = center;
	float sq = 0;
	for (int k = 0; k < 3; ++k) {
		const Vec3& axis = rot[k];
		float e = d.dot(axis);
		float c = std::max(-extents[k], std::min(extents[k], e));
		sq += (e - c) * (e - c);
		q += axis * c;
	}
	if (closest)
		*closest = q;
	return sq;
}

float distance_segment_box_squared(const Vec3& p0, const Vec3& p1, const Vec3& center, const Vec3& extents,
                                   const Mat33& rot, float* s_out, Vec3* closest)
{
	// The squared distance to a convex set is convex along the segment: a
	// golden-section search finds its least value; a segment through the box
	// is found by its slabs first.
	Vec3 o = p0 - center, dir = p1 - p0;
	Vec3 lo(o.dot(rot.column0), o.dot(rot.column1), o.dot(rot.column2));
	Vec3 ld(dir.dot(rot.column0), dir.dot(rot.column1), dir.dot(rot.column2));
	float t0 = 0, t1 = 1;
	bool crosses = true;
	for (int k = 0; k < 3 && crosses; ++k) {
		// A segment with no movement along this axis has no slab times to compute, so it either
		// lies between the two faces or misses the box.
		if (ld[k] == 0) {
			crosses = lo[k] >= -extents[k] && lo[k] <= extents[k];
		} else {
			// Parameters at which the segment meets the two faces. From -3, moving 4, against an
			// extent of 1 they are 0.5 and 1; a negative direction yields them in reverse, hence
			// the swap.
			float a = (-extents[k] - lo[k]) / ld[k], b = (extents[k] - lo[k]) / ld[k];
			if (a > b)
				std::swap(a, b);
			t0 = std::max(t0, a);
			t1 = std::min(t1, b);
			crosses = t0 <= t1;
		}
	}
	// t0 is the point of entry, or 0 when the segment starts inside the box, so the pair reported
	// is the first contact and not the deepest.
	if (crosses) {
		if (s_out)
			*s_out = t0;
		if (closest)
			*closest = p0 + dir * t0;
		return 0;
	}
	auto f = [&](float t) { return distance_point_box_squared(p0 + dir * t, center, extents, rot); };
	const float g = 0.6180339887f;
	float a = 0, b = 1;
	float x1 = b - g * (b - a), x2 = a + g * (b - a);
	float f1 = f(x1), f2 = f(x2);
	// Each round keeps 0.618 of the interval and reuses one of the two samples, so it costs one
	// new evaluation; after 40 rounds the interval is about 4e-9 of the segment.
	for (int i = 0; i < 40; ++i) {
		if (f1 <= f2) {
			b = x2;
			x2 = x1;
			f2 = f1;
			x1 = b - g * (b - a);
			f1 = f(x1);
		} else {
			a = x1;
			x1 = x2;
			f1 = f2;
			x2 = a + g * (b - a);
			f2 = f(x2);
		}
	}
	float s = 0.5f * (a + b);
	float best = f(s);
	// The search closes in on an end without sampling it, so both ends are compared explicitly;
	// equal distances favour p0.
	float f0 = f(0), fe = f(1);
	if (f0 <= best) {
		best = f0;
		s = 0;
	}
	if (fe < best) {
		best = fe;
		s = 1;
	}
	if (s_out)
		*s_out = s;
	return distance_point_box_squared(p0 + dir * s, center, extents, rot, closest);
}

bool intersect_obb_aabb(const Box& box, const Bounds3& bounds)
{
	// Separating axes: the three of each box and their nine cross products.
	Vec3 bc = (bounds.minimum + bounds.maximum) * 0.5f, be = (bounds.maximum - bounds.minimum) * 0.5f;
	Vec3 t = box.center - bc;
	const Vec3* a = &box.rot.column0;
	float r[3][3], ar[3][3];
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j) {
			r[i][j] = a[j][i];  // world axis i against box axis j
			// When edges are nearly parallel their cross product is close to zero and rounding
			// could feign a gap; the small addition makes such cases count as overlapping.
			ar[i][j] = std::fabs(r[i][j]) + 1e-6f;
		}
	const Vec3& e = box.extents;
	for (int i = 0; i < 3; ++i) {
		float rb = e.x * ar[i][0] + e.y * ar[i][1] + e.z * ar[i][2];
		if (std::fabs(t[i]) > be[i] + rb)
			return false;
	}
	for (int j = 0; j < 3; ++j) {
		float ra = be.x * ar[0][j] + be.y * ar[1][j] + be.z * ar[2][j];
		if (std::fabs(t.dot(a[j])) > ra + e[j])
			return false;
	}
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j) {
			// The axis is world axis i crossed with box axis j. It has no component along i, and
			// box axis j projects to nothing on it, so two extents of each box enter the sums.
			int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
			float ra = be[i1] * ar[i2][j] + be[i2] * ar[i1][j];
			float rb = e[j1] * ar[i][j2] + e[j2] * ar[i][j1];
			float d = std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]);
			if (d > ra + rb)
				return false;
		}
	return true;
}

// Moves the triangle into the box's frame and looks for a separating axis among the three box
// axes, the triangle's normal and the nine products of box axes and edges. Finding none means they
// meet.
bool intersect_triangle_box(const Triangle& triangle, const Box& box)
{
	Vec3 v[3];
	for (int i = 0; i < 3; ++i) {
		Vec3 d = triangle.verts[i] - box.center;
		v[i] = Vec3(d.dot(box.rot.column0), d.dot(box.rot.column1), d.dot(box.rot.column2));
	}
	const Vec3& e = box.extents;
	const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	for (const Vec3& axis : axes)
		if (separated_on(axis, v, e))
			return false;
	Vec3 edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
	Vec3 n = edges[0].cross(edges[1]);
	// A triangle without area has a zero normal, which can separate nothing; its edges are still
	// tested below.
	if (!n.is_zero() && separated_on(n, v, e))
		return false;
	for (const Vec3& edge : edges)
		for (const Vec3& axis : axes) {
			Vec3 c = axis.cross(edge);
			if (!c.is_zero() && separated_on(c, v, e))
				return false;
		}
	return true;
}

// n must have unit length; right and up then complete it to a perpendicular set. For n = (1,0,0)
// they are (0,-1,0) and (0,0,-1).
void compute_basis(const Vec3& n, Vec3& right, Vec3& up)
{
	// Picks the branch whose vector cannot vanish: with |n.x| below 0.57735, y and z together hold
	// at least two thirds of the squared length.
	if (std::fabs(n.x) >= 0.57735f)
		right = Vec3(n.y, -n.x, 0).get_normalized();
	else
		right = Vec3(0, n.z, -n.y).get_normalized();
	up = n.cross(right);
}

Plane plane_equation_from_transform(const Transform& pose)
{
	Plane p;
	p.n = pose.q.rotate(Vec3(1, 0, 0));
	// Points on the plane satisfy n.x + d = 0: an unrotated pose at (2,0,0) gives n = (1,0,0) and
	// d = -2.
	p.d = -p.n.dot(pose.p);
	return p;
}

// Both vectors must have unit length, since their dot product is read as the cosine of the angle
// between them.
Quat shortest_rotation(const Vec3& from, const Vec3& to)
{
	float d = from.dot(to);
	if (d > 1 - 1e-6f)
		return Quat();
	if (d < -1 + 1e-6f) {
		// Half a turn about any axis perpendicular to from.
		Vec3 axis = Vec3(1, 0, 0).cross(from);
		// from lies almost along x, so the first cross product is too short to normalise; y is
		// then well away from it.
		if (axis.magnitude_squared() < 1e-6f)
			axis = Vec3(0, 1, 0).cross(from);
		axis = axis.get_normalized();
		return Quat(axis.x, axis.y, axis.z, 0);
	}
	Vec3 c = from.cross(to);
	// Normalising (cross, 1 + cosine) gives the half-angle form without trigonometry: x onto y
	// yields (0,0,1,1) over the root of 2, a quarter turn about z. The opposite case had to go
	// earlier because all four parts approach 0.
	return Quat(c.x, c.y, c.z, 1 + d).get_normalized();
}

// Gives the pose whose local x axis runs from p0 to p1, as a capsule needs. Points (0,0,0) and
// (0,4,0) give centre (0,2,0) and half_height 2; coincident points give no rotation and 0.
Transform transform_from_segment(const Vec3& p0, const Vec3& p1, float* half_height)
{
	Vec3 axis = p1 - p0;
	float length = axis.magnitude();
	if (half_height)
		*half_height = length * 0.5f;
	Quat q = length > 0 ? shortest_rotation(Vec3(1, 0, 0), axis / length) : Quat();
	return Transform((p0 + p1) * 0.5f, q);
}

// Sorts by the lower bound on axis0 and scans forward from each box, so an overlapping pair is
// added once. The three axes must differ, or one direction goes untested.
void complete_box_pruning(const Bounds3* boxes, uint32_t count, BoxPairs& pairs, int axis0, int axis1, int axis2)
{
	pairs.clear();
	if (count < 2)
		return;
	detail::KitArray<uint32_t> order;
	order.resize(count);
	for (uint32_t i = 0; i < count; ++i)
		order[i] = i;
	// Indices are sorted and the boxes stay in place, so pairs carry the caller's numbering; the
	// stable sort keeps boxes with equal lower bounds in that order.
	std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
		return boxes[a].minimum[axis0] < boxes[b].minimum[axis0];
	});
	for (uint32_t i = 0; i < count; ++i) {
		const Bounds3& a = boxes[order[i]];
		for (uint32_t j = i + 1; j < count; ++j) {
			const Bounds3& b = boxes[order[j]];
			// Later boxes start at least as far along, so none of them can reach this one. With
			// intervals 0-2, 1-3 and 5-6, the first box pairs with the second on this axis and
			// stops at the third.
			if (b.minimum[axis0] > a.maximum[axis0])
				break;
			if (b.minimum[axis1] <= a.maximum[axis1] && a.minimum[axis1] <= b.maximum[axis1] &&
			    b.minimum[axis2] <= a.maximum[axis2] && a.minimum[axis2] <= b.maximum[axis2])
				pairs.add(order[i], order[j]);
		}
	}
}

// Replaces the stored indices with those of the triangles that meet the box and returns their
// number. Geometry other than a triangle mesh or height field, or one without its data, gives 0.
uint32_t OverlapTriangles::find_overlap(const Box& box, const Geometry& geometry, const Transform& pose)
{
	_indices.clear();
	if (geometry.get_type() == GeometryType::TRIANGLE_MESH) {
		const auto& g = static_cast<const TriangleMeshGeometry&>(geometry);
		if (!g.triangle_mesh)
			return 0;
		// A scale with a zero component has no inverse to carry the box into the mesh's frame, and
		// without a library shape there is no tree, so every triangle is tested.
		if (!invertible(g.scale.scale) || !g.triangle_mesh->bullet_shape()) {
			Triangle t;
			for (uint32_t i = 0; i < g.triangle_mesh->get_nb_triangles(); ++i)
				if (get_triangle(geometry, pose, i, t) && intersect_triangle_box(t, box))
					_indices.push_back(i);
			return _indices.size();
		}
		// Candidates from the mesh's tree, over the box's bounds in the mesh's
		// unscaled frame; each then tested exactly in world space.
		MeshScale inverse(Vec3(1 / g.scale.scale.x, 1 / g.scale.scale.y, 1 / g.scale.scale.z), g.scale.rotation);
		Mat33 unscale = inverse.to_mat33();
		// Undoes the pose, then the scale, the reverse of get_triangle; under a uniform scale of
		// 2, a corner at 4 in the posed frame becomes 2 in the tree's.
		Bounds3 b = local_bounds(box, [&](const Vec3& p) { return unscale * pose.transform_inv(p); });
		IndexCollector collect(box, geometry, pose, _indices);
		g.triangle_mesh->bullet_shape()->processAllTriangles(&collect, btVector3(b.minimum.x, b.minimum.y, b.minimum.z),
		                                                     btVector3(b.maximum.x, b.maximum.y, b.maximum.z));
		return _indices.size();
	}
	if (geometry.get_type() == GeometryType::HEIGHT_FIELD) {
		const auto& g = static_cast<const HeightFieldGeometry&>(geometry);
		if (!g.height_field || g.row_scale == 0 || g.column_scale == 0)
			return 0;
		const HeightField& field = *g.height_field;
		Bounds3 b = local_bounds(box, [&](const Vec3& p) {
			Vec3 l = pose.transform_inv(p);
			// Dividing by the sample spacing turns positions into row and column numbers. Height
			// plays no part in choosing cells; the exact test below accounts for it.
			return Vec3(l.x / g.row_scale, 0, l.z / g.column_scale);
		});
		// n samples bound n - 1 cells, so the last cell is n - 2. With n = 5, a span of -0.5 to
		// 2.3 gives cells 0 to 2. A box wholly outside yields first greater than last, and the
		// loops do not run.
		auto cells = [](float lo, float hi, uint32_t n, int32_t& first, int32_t& last) {
			first = int32_t(std::max(0.0f, std::floor(lo)));
			last = int32_t(std::min(float(n) - 2, std::floor(hi)));
		};
		int32_t r0, r1, c0, c1;
		cells(b.minimum.x, b.maximum.x, field.get_nb_rows(), r0, r1);
		cells(b.minimum.z, b.maximum.z, field.get_nb_columns(), c0, c1);
		Triangle t;
		for (int32_t r = r0; r <= r1; ++r)
			for (int32_t c = c0; c <= c1; ++c)
				for (uint32_t k = 0; k < 2; ++k) {
					// Cells are numbered with the sample column count as the row stride, two
					// triangles to a cell: with 5 columns, row 1, column 2 and k = 1 give 2 * (5 +
					// 2) + 1 = 15.
					uint32_t index = 2 * (uint32_t(r) * field.get_nb_columns() + uint32_t(c)) + k;
					if (get_triangle(geometry, pose, index, t) && intersect_triangle_box(t, box))
						_indices.push_back(index);
				}
		return _indices.size();
	}
	return 0;
}

// Writes the world-space corners of one triangle, scale first and then pose. On false the output
// is left untouched, so a caller may reuse one Triangle across a loop.
bool get_triangle(const Geometry& geometry, const Transform& pose, uint32_t index, Triangle& triangle)
{
	if (geometry.get_type() == GeometryType::TRIANGLE_MESH) {
		const auto& g = static_cast<const TriangleMeshGeometry&>(geometry);
		const TriangleMesh* mesh = g.triangle_mesh;
		if (!mesh || index >= mesh->get_nb_triangles())
			return false;
		Mat33 scale = g.scale.to_mat33();
		for (int k = 0; k < 3; ++k) {
			// The mesh stores its indices in 16 or 32 bits, so the array has to be read at the
			// width the mesh reports.
			uint32_t vi = mesh->has_16bit_triangle_indices()
			                  ? static_cast<const uint16_t*>(mesh->get_triangles())[3 * index + k]
			                  : static_cast<const uint32_t*>(mesh->get_triangles())[3 * index + k];
			triangle.verts[k] = pose.transform(scale * mesh->get_vertices()[vi]);
		}
		// A mirroring scale turns the triangle's front around unless its order is too.
		if (scale.determinant() < 0)
			std::swap(triangle.verts[1], triangle.verts[2]);
		return true;
	}
	if (geometry.get_type() == GeometryType::HEIGHT_FIELD) {
		const auto& g = static_cast<const HeightFieldGeometry&>(geometry);
		Vec3 v[3];
		// The field can refuse an index, which find_overlap treats as a triangle to skip.
		if (!g.height_field || !g.height_field->triangle_vertices(index, v))
			return false;
		for (int k = 0; k < 3; ++k)
			triangle.verts[k] = pose.transform(Vec3(v[k].x * g.row_scale, v[k].y * g.height_scale, v[k].z * g.column_scale));
		return true;
	}
	return false;
}

}  // namespace platform::physics
