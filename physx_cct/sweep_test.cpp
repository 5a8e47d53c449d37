/*
 * Sweeps a capsule through the records of a SceneCache and reports the nearest hit. collide_geoms
 * walks the word stream, picks a sweep function by the record's type and shortens the sweep each
 * time a nearer hit turns up. The sweeps run relative to the cached region's centre, and the
 * contact point is moved back afterwards. The contact keeps a pointer into the stream, so it goes
 * stale once the cache is rebuilt.
 */
#include "physx_cct/controller.h"

#include "platform/physics/geometry_sweep.h"

namespace kelvaron::cct {

namespace sweep_test_internal {

const px::SceneQueryFlags SWEEP_HINT_FLAGS = px::SceneQueryFlag::DISTANCE | px::SceneQueryFlag::IMPACT |
                                             px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::INITIAL_OVERLAP;

// Holds references, so it must not outlive the call that fills it. The distance is that of the
// nearest hit so far, not the length of the whole motion.
struct SweepParameters {
	const SceneCache& cache;
	const px::CapsuleGeometry& capsule_geom;
	const px::Transform& capsule_pose;
	const px::Vec3& dir;
	float distance;
	const CachedGeom* geom;
	uint32_t cached_index;
};

// The index starts at 0 and sweep_capsule_mesh is the one that sets it, so a nearest hit on
// another kind puts the caller's hint back to 0.
struct SweepResult {
	px::SweepHit sweep_hit;
	uint32_t cached_index = 0;
};

bool sweep_capsule_user_box(const SweepParameters& p, SweepResult& r)
{
	const auto& b = static_cast<const CachedUserBox&>(*p.geom);
	// Obstacles are stored in world space, so the offset comes off here; records of scene shapes
	// had it taken off when they were written.
	const px::Transform pose(b.box.center - b.offset, px::quat_from_mat33(b.box.rot));
	return px::sweep_geometry(p.dir, p.distance, p.capsule_geom, p.capsule_pose, px::BoxGeometry(b.box.extents), pose,
	                          r.sweep_hit, SWEEP_HINT_FLAGS);
}

bool sweep_capsule_user_capsule(const SweepParameters& p, SweepResult& r)
{
	const auto& c = static_cast<const CachedUserCapsule&>(*p.geom);
	float half_height;
	const px::Transform pose = px::transform_from_segment(c.capsule.p0 - c.offset, c.capsule.p1 - c.offset, &half_height);
	return px::sweep_geometry(p.dir, p.distance, p.capsule_geom, p.capsule_pose,
	                          px::CapsuleGeometry(c.capsule.radius, half_height), pose, r.sweep_hit, SWEEP_HINT_FLAGS);
}

bool sweep_capsule_mesh(const SweepParameters& p, SweepResult& r)
{
	const auto& m = static_cast<const CachedMesh&>(*p.geom);
	if (m.num_tris == 0)
		return false;
	// The hint may come from another mesh or an older cache. An index of 7 against a mesh of 5
	// triangles falls back to 0, which exists because empty meshes returned above.
	r.cached_index = p.cached_index < m.num_tris ? p.cached_index : 0;
	return px::sweep_triangles(p.dir, p.distance, p.capsule_geom, p.capsule_pose, m.num_tris,
	                           &p.cache.world_triangles[m.index_world_triangles], r.sweep_hit, SWEEP_HINT_FLAGS,
	                           &r.cached_index);
}

bool sweep_capsule_box(const SweepParameters& p, SweepResult& r)
{
	const auto& b = static_cast<const CachedBox&>(*p.geom);
	return px::sweep_geometry(p.dir, p.distance, p.capsule_geom, p.capsule_pose, px::BoxGeometry(b.extents),
	                          px::Transform(b.center, b.rot), r.sweep_hit, SWEEP_HINT_FLAGS);
}

// The sphere is swept back against the capsule; its hit is taken as it comes.
bool sweep_capsule_sphere(const SweepParameters& p, SweepResult& r)
{
	const auto& s = static_cast<const CachedSphere&>(*p.geom);
	return px::sweep_geometry(-p.dir, p.distance, px::SphereGeometry(s.radius), px::Transform(s.center),
	                          p.capsule_geom, p.capsule_pose, r.sweep_hit, SWEEP_HINT_FLAGS);
}

bool sweep_capsule_capsule(const SweepParameters& p, SweepResult& r)
{
	const auto& c = static_cast<const CachedCapsule&>(*p.geom);
	float half_height;
	const px::Transform pose = px::transform_from_segment(c.p0, c.p1, &half_height);
	return px::sweep_geometry(p.dir, p.distance, p.capsule_geom, p.capsule_pose, px::CapsuleGeometry(c.radius, half_height),
	                          pose, r.sweep_hit, SWEEP_HINT_FLAGS);
}

using SweepFunction = bool (*)(const SweepParameters&, SweepResult&);
// Indexed by CachedGeomType, so the order must follow that enum: each function casts the record to
// its own type unchecked.
const SweepFunction SWEEP_MAP[LAST] = {sweep_capsule_user_box, sweep_capsule_user_capsule, sweep_capsule_mesh,
                                       sweep_capsule_box,      sweep_capsule_sphere,       sweep_capsule_capsule};

}  // namespace sweep_test_internal

using namespace sweep_test_internal;

// On entry impact.distance must hold the length to sweep; on a hit it becomes the distance found.
// Without a hit it stays as it was, geom is null and the result is false.
bool collide_geoms(const SceneCache& cache, const ControllerParameters& cc, const SweptCapsule& volume,
                   const IntArray& geom_stream, const px::Vec3& center, const px::Vec3& dir, SweptContact& impact,
                   uint32_t& cache_index)
{
	impact.geom = nullptr;
	// Capsule geometry lies along x, so this turns it to stand along the up direction.
	const px::Quat quat_from_up = px::shortest_rotation(px::Vec3(1, 0, 0), cc.up_direction);
	const px::CapsuleGeometry capsule(volume.radius, volume.height * 0.5f);
	bool found = false;
	const uint32_t end = geom_stream.size();
	for (uint32_t at = 0; at < end;) {
		const CachedGeom* geom = reinterpret_cast<const CachedGeom*>(&geom_stream[at]);
		// An unknown type has no size to step by, so the walk ends here.
		if (geom->type >= LAST)
			break;
		at += geom_sizes[geom->type];
		const px::Transform pose(center - geom->offset, quat_from_up);
		const SweepParameters params{cache, capsule, pose, dir, impact.distance, geom, cache_index};
		SweepResult result;
		if (!SWEEP_MAP[geom->type](params, result))
			continue;
		const float d = result.sweep_hit.distance;
		// The negated comparison also turns away a NaN. On a tie the earlier record keeps its
		// place.
		if (!(d < impact.distance) || d == 0)
			continue;
		impact.distance = d;
		impact.world_normal = result.sweep_hit.normal;
		impact.world_pos = result.sweep_hit.impact + geom->offset;
		impact.geom = geom;
		cache_index = result.cached_index;
		found = true;
		// As an exact 0 was passed over above, this ends the walk on a negative distance, without
		// looking at later records.
		if (!(d > 0))
			break;
	}
	return found;
}

}  // namespace kelvaron::cct
