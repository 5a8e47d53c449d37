/*
 * Moves an upright capsule through the scene by sweeping it, in an up, a side and a down pass,
 * with a slide added when the ground found is too steep. Each pass runs through sweep, which
 * refreshes the scene cache, asks collide_geoms for the closest contact, records a hit and turns
 * the rest of the motion along the surface. The passes share the scene cache and must run in
 * order, as each starts at the centre where the one before it ended. Callers give and receive foot
 * points, while the passes work on capsule centres.
 */
#include "physx_cct/controller.h"

#include "foundation/error/error.h"

#include <algorithm>
#include <cmath>

namespace kelvaron::cct {

namespace controller_internal {

constexpr uint32_t MAX_ITERATIONS = 10;
// The region cached around a motion is its bounds grown by half again.
constexpr float VOLUME_GROWTH = 1.5f;
// Each sweep reaches this much past the skin. A capsule resting a skin above
// the ground is lifted and lowered by the same amount every move, so without
// it the ground would lie exactly at the end of the reach, and whether it is
// found would be left to rounding.
constexpr float REACH_TOLERANCE = 1e-4f;

// geom points into the scene cache's stream, so it holds only until that stream is refilled; a
// caller has to copy the record before the next sweep.
struct SweptResult {
	bool has_moved = false;
	uint32_t num_collisions = 0;
	px::Vec3 contact_normal;
	px::Vec3 position;
	const CachedGeom* geom = nullptr;
};

void extend(px::Bounds3& b, const px::Vec3& c, const px::Vec3& e)
{
	for (int k = 0; k < 3; ++k) {
		b.minimum[k] = std::min(b.minimum[k], c[k] - e[k]);
		b.maximum[k] = std::max(b.maximum[k], c[k] + e[k]);
	}
}

void compute_movement_bounds(px::Bounds3& result_box, float radius, float height, float skin,
                             float invisible_wall_height, const px::Vec3& up_direction, const px::Vec3& center,
                             const px::Vec3& direction)
{
	// The end spheres grow by the skin, and the segment adds its half length along up. With radius
	// 0.3, skin 0.05, height 1.2 and up along z, e is (0.35, 0.35, 0.95).
	const float r = radius + skin, half_height = height * 0.5f;
	const px::Vec3 e(r + std::fabs(up_direction.x) * half_height, r + std::fabs(up_direction.y) * half_height,
	                 r + std::fabs(up_direction.z) * half_height);
	result_box.minimum = center - e;
	result_box.maximum = center + e;
	extend(result_box, center + direction, e);
	// Walls rise along up from their triangles, so a triangle this far below the motion can still
	// raise a wall into its path and has to be in the box.
	if (invisible_wall_height != 0)
		extend(result_box, center - up_direction * invisible_wall_height, e);
}

void compute_movement_bounds(const SweptCapsule& capsule, const ControllerParameters& params, px::Bounds3& box,
                             const px::Vec3& center, const px::Vec3& direction)
{
	compute_movement_bounds(box, capsule.radius, capsule.height, params.skin, params.invisible_wall_height,
	                        params.up_direction, center, direction);
}

// The cache refresh of one sub-move: the motion's bounds, sampled half again larger.
bool update_cache(SceneCache& cache, const ControllerParameters& cc, const px::Vec3& pos, const px::Vec3& dir,
                  bool refresh_dynamic, px::Scene* scene, const UserObstacles& user_obstacles)
{
	const SweptCapsule capsule{cc.radius, cc.height, pos};
	px::Bounds3 temporal_box;
	compute_movement_bounds(capsule, cc, temporal_box, pos, dir);
	const px::Vec3 c = (temporal_box.minimum + temporal_box.maximum) * 0.5f;
	const px::Vec3 e = (temporal_box.maximum - temporal_box.minimum) * (0.5f * VOLUME_GROWTH);
	const px::Bounds3 sample_box{c - e, c + e};
	const WallGenerationParams walls{cc.up_direction, cc.slope_limit, cc.invisible_wall_height};
	return cct::update_cache(cache, temporal_box, sample_box, refresh_dynamic, scene, cc.filter, user_obstacles, walls);
}

void compute_reflexion_vector(px::Vec3& reflected, const px::Vec3& incoming_dir, const px::Vec3& outward_normal)
{
	reflected = incoming_dir - outward_normal * (2 * incoming_dir.dot(outward_normal));
}

// The rest of the way, at the same length, turned along the touched surface.
void collision_response(px::Vec3& target_position, const px::Vec3& current_position, const px::Vec3& current_dir,
                        const px::Vec3& hit_normal)
{
	px::Vec3 reflected;
	compute_reflexion_vector(reflected, current_dir, hit_normal);
	const float length = reflected.magnitude();
	if (length > 0)
		reflected = reflected / length;
	const px::Vec3 normal_part = hit_normal * reflected.dot(hit_normal);
	// Taking out the normal part leaves the slide direction. It is not made unit again, so a
	// glancing touch keeps nearly the whole remaining length, one at 45 degrees about 0.707 of it,
	// and a head-on one none, which ends the sweep at its next length test.
	const px::Vec3 tangent_part = reflected - normal_part;
	target_position = current_position + tangent_part * (target_position - current_position).magnitude();
}

void push_hit(Array<Hit>& hitstream, const SweptContact& contact, const px::Vec3& dir, float length)
{
	Hit h;
	h.world_pos = contact.world_pos;
	h.world_normal = contact.world_normal;
	h.dir = dir;
	h.length = length;
	if (contact.geom->type == USER_BOX) {
		h.type = BOX_OBSTACLE;
		h.index = contact.geom->index();
	} else if (contact.geom->type == USER_CAPSULE) {
		h.type = CAPSULE_OBSTACLE;
		h.index = contact.geom->index();
	} else {
		h.type = SHAPE;
		h.shape = contact.geom->shape();
	}
	hitstream.push_back(h);
}

// Repeats sweep, advance and turn for up to MAX_ITERATIONS sub-moves; motion left after that is
// dropped. With always_slide false the first contact with a scene shape ends the pass, while
// obstacles are still slid off.
SweptResult sweep(px::Scene* scene, const UserObstacles& user_obstacles, const px::Vec3& position,
                  const px::Vec3& direction, bool always_slide, const ControllerParameters& cc, SceneCache& cache,
                  SweepCache& sweep_cache, Array<Hit>& hitstream)
{
	const SweptCapsule volume{cc.radius, cc.height, position};
	SweptResult result;
	result.position = position;
	if (direction.x == 0 && direction.y == 0 && direction.z == 0)
		return result;
	px::Vec3 current_position = position;
	px::Vec3 target_position = position + direction;
	// A rest shorter than a hundredth of the whole motion ends the pass: a motion of 0.5 stops
	// once less than 0.005 is left.
	const float exit_dist = direction.magnitude() / 100;
	if (exit_dist == 0)
		return result;
	for (uint32_t i = 0; i < MAX_ITERATIONS; ++i) {
		px::Vec3 current_direction = target_position - current_position;
		if (update_cache(cache, cc, current_position, current_direction, false, scene, user_obstacles))
			result.geom = nullptr;
		const float length = current_direction.magnitude();
		if (length < exit_dist)
			break;
		current_direction = current_direction / length;
		// Turning at a surface must not carry the capsule back against the motion asked for.
		// Written as a negation, the test also stops on a direction that is not a number.
		if (!(current_direction.dot(direction) > 0))
			break;
		result.has_moved = true;
		SweptContact contact{{}, {}, length + cc.skin + REACH_TOLERANCE, nullptr};
		if (!collide_geoms(cache, cc, volume, cache.geom_stream, current_position, current_direction, contact,
		                   sweep_cache.cached_face_hit)) {
			current_position = target_position;
			break;
		}
		KV_ASSERT_TEXT(contact.geom != nullptr, "c.geom", "");
		result.contact_normal = contact.world_normal;
		result.geom = contact.geom;
		push_hit(hitstream, contact, current_direction, length);
		++result.num_collisions;
		// Stops one skin short: a contact at 0.3 with a skin of 0.05 moves the centre by 0.25. A
		// contact already within the skin moves nothing, but the motion is still turned along it.
		if (contact.distance > cc.skin)
			current_position += current_direction * (contact.distance - cc.skin);
		collision_response(target_position, current_position, current_direction, contact.world_normal);
		if (!always_slide && contact.geom->type != USER_BOX && contact.geom->type != USER_CAPSULE)
			break;
	}
	result.position = current_position;
	return result;
}

}  // namespace controller_internal

using namespace controller_internal;

void get_capsule(const ControllerParameters& cc, const px::Vec3& position, px::Capsule& capsule)
{
	const px::Vec3 half = cc.up_direction * (cc.height * 0.5f);
	capsule.p0 = position - half;
	capsule.p1 = position + half;
	capsule.radius = cc.radius;
}

ControllerMoveResult move(const ControllerParameters& cc, SceneCache& scene_cache, MoveCache& move_cache,
                          px::Scene* scene, const UserObstacles& obstacles, const px::Vec3& position,
                          const px::Vec3& direction, Array<Hit>& hitstream)
{
	ControllerMoveResult result;
	result.position = position;
	// The cache's bounds could not hold such a motion.
	if (!position.is_finite() || !direction.is_finite())
		return result;
	const px::Vec3 offset = cc.up_direction * (cc.skin + cc.radius + cc.height * 0.5f);
	px::Vec3 center = position + offset;

	const float dir_dot_up = direction.dot(cc.up_direction);
	const px::Vec3 normal_part = cc.up_direction * dir_dot_up;
	const px::Vec3 tangent_part = direction - normal_part;
	// The vertical part goes to just one of the two passes. With up along z, a step height of 0, a
	// skin of 0.05 and a direction of (1, 0, -0.2), up_vector ends as (0, 0, 0.05), side_vector as
	// (1, 0, 0) and down_vector as (0, 0, -0.25).
	px::Vec3 up_vector = dir_dot_up >= 0 ? normal_part : px::Vec3();
	px::Vec3 down_vector = dir_dot_up < 0 ? normal_part : px::Vec3();
	const float step = cc.skin + cc.auto_step_height;
	up_vector += cc.up_direction * step;
	down_vector -= cc.up_direction * step;
	const px::Vec3 side_vector = tangent_part;

	// The refresh of dynamic objects is asked for once here, over the whole motion; the sub-moves
	// pass false.
	controller_internal::update_cache(scene_cache, cc, center, direction, true, scene, obstacles);

	SweptResult up = sweep(scene, obstacles, center, up_vector, true, cc, scene_cache, move_cache.passes[0], hitstream);
	result.up_collision = up.num_collisions > 0;
	center = up.position;

	SweptResult side = sweep(scene, obstacles, center, side_vector, true, cc, scene_cache, move_cache.passes[1], hitstream);
	result.side_collision = side.num_collisions > 0;
	center = side.position;

	// Taken before the sweep, so that the slide below can use up what the down pass did not cover.
	const px::Vec3 down_target = center + down_vector;
	SweptResult down = sweep(scene, obstacles, center, down_vector, false, cc, scene_cache, move_cache.passes[2], hitstream);
	result.down_collision = result.down_walkable = down.num_collisions > 0;
	// Copied now because the slide's sweep can refill the stream this record lies in.
	if (down.geom)
		result.down_geom = *down.geom;
	center = down.position;

	if (result.down_collision && !walkable(down.contact_normal, cc.up_direction, cc.slope_limit)) {
		const px::Vec3 slide_vector = down_target - center;
		SweptResult slide = sweep(scene, obstacles, center, slide_vector, true, cc, scene_cache, move_cache.passes[3], hitstream);
		// A slide that touches nothing leaves a zero normal, whose dot with up is 0; under a limit
		// above 0 that is not walkable, so the capsule does not count as standing.
		result.down_walkable = walkable(slide.contact_normal, cc.up_direction, cc.slope_limit);
		if (slide.geom)
			result.down_geom = *slide.geom;
		center = slide.position;
	}
	result.position = center - offset;
	return result;
}

}  // namespace kelvaron::cct
