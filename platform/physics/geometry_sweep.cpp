/*
 * Sweeps a sphere or capsule by conservative advancement: the swept shape becomes a segment with a
 * radius, and advance moves it by the remaining gap until the gap is within tolerance.
 * sweep_geometry and sweep_triangles differ in the closest-pair function they pass to advance,
 * which comes from the geometry utilities. Both work on local hits and write the caller's hit only
 * on success. The direction must have unit length, because the gap is used directly as a travel
 * distance.
 */
#include "platform/physics/geometry_sweep.h"

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace geometry_sweep_internal {

// Closer than this counts as touching.
constexpr float TOUCH = 1e-5f;
// Advancing steps before a sweep that has not touched gives up: only a path
// that stays within about distance / 256 of a surface without touching it
// needs that many.
constexpr int MAX_STEPS = 256;

// A swept shape in world space: the points within radius of the line from a0 to a1. For a sphere
// the two ends are the same point.
struct Segment {
	Vec3 a0, a1;
	float radius;
};

bool swept_segment(const Geometry& g, const Transform& pose, Segment& s)
{
	if (g.get_type() == GeometryType::SPHERE) {
		s = {pose.p, pose.p, static_cast<const SphereGeometry&>(g).radius};
		return true;
	}
	if (g.get_type() == GeometryType::CAPSULE) {
		const auto& c = static_cast<const CapsuleGeometry&>(g);
		// The capsule lies along its local x axis, so half_height 2 under an unrotated pose puts
		// the ends 2 to either side of pose.p in x.
		Vec3 axis = pose.q.rotate(Vec3(c.half_height, 0, 0));
		s = {pose.p - axis, pose.p + axis, c.radius};
		return true;
	}
	return false;
}

// Moves the segment along dir by the gap between it and the target (which no
// point of it can close faster) until they touch. closest(a0, a1, on_swept,
// on_target) answers their squared distance and a closest pair.
template <class Closest>
bool advance(const Segment& s, const Vec3& dir, float max_distance, float target_radius, Closest closest,
             SweepHit& hit, SceneQueryFlags flags)
{
	// Both radii are taken off the distance between the core shapes, so closest can work on bare
	// points, segments, boxes and triangles.
	const float radii = s.radius + target_radius;
	float t = 0;
	for (int step = 0; step < MAX_STEPS; ++step) {
		Vec3 offset = dir * t;
		Vec3 on_swept, on_target;
		float gap = std::sqrt(closest(s.a0 + offset, s.a1 + offset, on_swept, on_target)) - radii;
		// Written as a negated comparison so that a NaN gap enters the branch too, where it ends
		// the sweep as a miss.
		if (!(gap > TOUCH)) {
			if (gap != gap)
				return false;
			Vec3 n = (on_swept - on_target).get_normalized();
			// Shapes that already overlap have no useful separating direction, so the normal is
			// cleared and the next line substitutes the reversed sweep direction.
			if (t == 0 && gap <= 0)
				n = Vec3();
			hit.normal = n.is_zero() ? -dir : n;
			// on_target lies on the target's core, so the impact is moved out by target_radius to
			// reach its surface; for an initial overlap the core point itself is given.
			hit.impact = t == 0 && gap <= 0 ? on_target : on_target + hit.normal * target_radius;
			hit.distance = t;
			hit.flags = flags & (SceneQueryFlag::IMPACT | SceneQueryFlag::NORMAL | SceneQueryFlag::DISTANCE);
			return true;
		}
		// Stopping just short of the touch reports it strictly before a
		// surface lying exactly at the distance asked.
		t += gap - TOUCH * 0.5f;
		// Two unit spheres with centres 10 apart have a gap of 8, so t becomes 7.999995. A sweep
		// asked to go 8 continues and reports the touch on the next step; one asked to go 7 ends
		// here.
		if (t > max_distance)
			return false;
	}
	return false;
}

// A distance of 0 is allowed and tests just the starting pose.
bool usable(const Vec3& dir, float distance) { return dir.is_finite() && std::isfinite(distance) && distance >= 0; }

}  // namespace geometry_sweep_internal

using namespace geometry_sweep_internal;

bool sweep_geometry(const Vec3& unit_dir, float distance, const Geometry& swept, const Transform& swept_pose,
                    const Geometry& other, const Transform& other_pose, SweepHit& hit, SceneQueryFlags flags)
{
	Segment s;
	if (!usable(unit_dir, distance) || !swept_segment(swept, swept_pose, s))
		return false;
	SweepHit h;
	bool found = false;
	switch (other.get_type()) {
	case GeometryType::SPHERE: {
		const Vec3 c = other_pose.p;
		found = advance(s, unit_dir, distance, static_cast<const SphereGeometry&>(other).radius,
		                [&](const Vec3& a0, const Vec3& a1, Vec3& on_swept, Vec3& on_target) {
			                float t;
			                float d = distance_point_segment_squared(a0, a1, c, &t);
			                on_swept = a0 + (a1 - a0) * t;
			                // The centre stands in for the sphere; its radius has gone to advance
			                // as target_radius.
			                on_target = c;
			                return d;
		                },
		                h, flags);
		break;
	}
	case GeometryType::CAPSULE: {
		Segment o;
		swept_segment(other, other_pose, o);
		found = advance(s, unit_dir, distance, o.radius,
		                [&](const Vec3& a0, const Vec3& a1, Vec3& on_swept, Vec3& on_target) {
			                float si, ti;
			                // This helper takes an origin and an extent for each segment, not two
			                // end points, hence the differences.
			                float d = distance_segment_segment_squared(a0, a1 - a0, o.a0, o.a1 - o.a0, &si, &ti);
			                on_swept = a0 + (a1 - a0) * si;
			                on_target = o.a0 + (o.a1 - o.a0) * ti;
			                return d;
		                },
		                h, flags);
		break;
	}
	case GeometryType::BOX: {
		const Vec3 extents = static_cast<const BoxGeometry&>(other).half_extents;
		const Mat33 rot(other_pose.q);
		// Box extents already describe the surface, so the target radius is 0 and on_target is the
		// impact.
		found = advance(s, unit_dir, distance, 0,
		                [&](const Vec3& a0, const Vec3& a1, Vec3& on_swept, Vec3& on_target) {
			                float si;
			                float d = distance_segment_box_squared(a0, a1, other_pose.p, extents, rot, &si, &on_target);
			                on_swept = a0 + (a1 - a0) * si;
			                return d;
		                },
		                h, flags);
		break;
	}
	default:
		return false;
	}
	if (found)
		hit = h;
	return found;
}

bool sweep_triangles(const Vec3& unit_dir, float distance, const Geometry& swept, const Transform& swept_pose,
                     uint32_t count, const Triangle* triangles, SweepHit& hit, SceneQueryFlags flags,
                     uint32_t* first_index)
{
	Segment s;
	if (!usable(unit_dir, distance) || !swept_segment(swept, swept_pose, s) || count == 0)
		return false;
	// best starts at the full distance and shrinks with each nearer hit, which tightens both the
	// bounds test and the limit given to advance.
	float best = distance;
	bool found = false;
	SweepHit best_hit;
	auto try_triangle = [&](uint32_t i) {
		const Triangle& tri = triangles[i];
		// The box the capsule passes through up to the best hit so far.
		Vec3 end = unit_dir * best;
		for (int k = 0; k < 3; ++k) {
			// A sphere of radius 0.5 starting at x = 0 with best 4 along +x covers -0.5 to 4.5 in
			// x, so a triangle whose least x is 4.6 is skipped without advancing.
			float lo = std::min(std::min(s.a0[k], s.a1[k]), std::min(s.a0[k], s.a1[k]) + end[k]) - s.radius;
			float hi = std::max(std::max(s.a0[k], s.a1[k]), std::max(s.a0[k], s.a1[k]) + end[k]) + s.radius;
			float tlo = std::min(tri.verts[0][k], std::min(tri.verts[1][k], tri.verts[2][k]));
			float thi = std::max(tri.verts[0][k], std::max(tri.verts[1][k], tri.verts[2][k]));
			if (tlo > hi + TOUCH || thi < lo - TOUCH)
				return;
		}
		SweepHit h;
		bool met = advance(s, unit_dir, best, 0,
		                   [&](const Vec3& a0, const Vec3& a1, Vec3& on_swept, Vec3& on_target) {
			                   float si;
			                   float d = distance_segment_triangle_squared(a0, a1, tri, &si, &on_target);
			                   on_swept = a0 + (a1 - a0) * si;
			                   return d;
		                   },
		                   h, flags);
		// The first hit is taken even at exactly the full distance; after that a hit must be
		// strictly nearer, so on a tie the triangle tried earlier stays.
		if (met && (!found || h.distance < best)) {
			h.face_index = i;
			best_hit = h;
			best = h.distance;
			found = true;
		}
	};
	// count serves as the mark for no usable guess: no index in the loop below equals it, so
	// nothing is left out.
	uint32_t first = first_index && *first_index < count ? *first_index : count;
	if (first < count)
		try_triangle(first);
	for (uint32_t i = 0; i < count; ++i)
		if (i != first)
			try_triangle(i);
	if (!found)
		return false;
	hit = best_hit;
	if (first_index)
		*first_index = hit.face_index;
	return true;
}

}  // namespace platform::physics
