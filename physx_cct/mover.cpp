/*
 * Drives one character capsule in the physics world: a displacement and the queued movement go
 * through cct::move, and the result becomes a new foot position, a standing state and collision
 * events. The capsule's dimensions, filter and scene cache live in the controller object the mover
 * owns, and a change of filter or slope limit must clear that cache. separate_overlapping only
 * queues pushes with add_movement, so they take effect at each mover's next move. fits_at needs no
 * mover and tests a description at a place.
 */
#include "engine/mover/mover.h"

#include "engine/mover/mover_desc.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_queries.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/simulation_filter.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/math/math.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/script_type_markers.h"
#include "physx_cct/mover_controller.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/shape.h"

#include <cmath>

namespace kelvaron {

namespace mover_internal {

const px::Vec3 UP(0, 0, 1);

px::Vec3 pxvec(const Vector3& v) { return {v.x, v.y, v.z}; }
Vector3 vector3(const px::Vec3& v) { return {v.x, v.y, v.z}; }

// The filter a description names; where a report about a missing one returns,
// the filter of nothing.
CollisionFilter described_filter(const MoverDesc& desc)
{
	const bool found = physics_properties::has_global() &&
	                   physics_properties::global().has_collision_filter(desc._collision_filter);
	KV_ASSERT_TEXT(found, "has_collision_filter", "No such collision filter %s", desc._collision_filter.to_string());
	return found ? physics_properties::global().collision_filter(desc._collision_filter) : CollisionFilter();
}

ActorConnectorReference actor_of(PhysicsWorld& world, const px::Shape* shape)
{
	ActorConnector* ac = shape ? static_cast<ActorConnector*>(shape->get_actor().user_data) : nullptr;
	return world.actors().reference(ac);
}

MoverMoveResult::Ground ground_of(const cct::CachedGeom& g)
{
	switch (g.type) {
	case cct::USER_BOX: return MoverMoveResult::BOX;
	// The capsule obstacles are the other movers: move hands over capsules and no boxes.
	case cct::USER_CAPSULE: return MoverMoveResult::MOVER;
	case cct::LAST: return MoverMoveResult::NONE;
	default: return MoverMoveResult::SHAPE;
	}
}

// The part of v across up, of unit length; zero when there is none.
px::Vec3 fix_dir(const px::Vec3& v, const px::Vec3& up)
{
	const px::Vec3 t = v - up * v.dot(up);
	const float tt = t.dot(t);
	return tt > 0 ? t / std::sqrt(tt) : px::Vec3();
}

}  // namespace mover_internal

using namespace mover_internal;

namespace cct {

px::Capsule capsule_of(const Mover& m, const MoverController& c)
{
	px::Capsule capsule;
	get_capsule(c.parameters, pxvec(m.center_position()), capsule);
	return capsule;
}

}  // namespace cct

Mover::Mover(const MoverInit& init)
    : _marker(MARKER), _world(&init.world), _scene(init.scene), _allocator(&init.world.allocator()), _controller(nullptr), _unit(init.unit),
      _on_actor_hit(init.desc._on_actor_hit), _on_mover_hit(init.desc._on_mover_hit), _position(init.position),
      _accumulator{0, 0, 0}, _standing(false), _standing_frames(0), _flying_frames(0),
      _static_world_version(init.world.static_world_version())
{
	{
		DisableNewDeleteAssertScope kit_allocates;
		_controller = _allocator->make_new<cct::MoverController>();
	}
	_collision_filter = described_filter(init.desc);
	_controller->query_filter_data = pxfilterdata_scene_query_swapped(_collision_filter);
	cct::ControllerParameters& p = _controller->parameters;
	p.up_direction = UP;
	// The description's sizes are outer ones, so the skin comes off the radius, and both caps off
	// the height. Radius 0.4, height 1.8 and skin 0.05 give an inner radius of 0.35 and a segment
	// of 1.0, and 2 * (0.35 + 0.05) + 1.0 is 1.8 again. The floor of 0.001 keeps both above zero
	// for thin or squat descriptions.
	p.radius = std::fmax(0.001f, init.desc._radius - p.skin);
	p.height = std::fmax(0.001f, init.desc._height - 2 * init.desc._radius);
	p.slope_limit = init.desc._slope_limit;
	_last_move_result.position = init.position;
	_controller->last_move_result.position = pxvec(init.position);
}

Mover::~Mover()
{
	script_type_markers::clear(_marker);
	DisableNewDeleteAssertScope kit_allocates;
	_allocator->make_delete(_controller);
}

float Mover::inner_radius() const { return _controller->parameters.radius; }
float Mover::segment_length() const { return _controller->parameters.height; }
float Mover::radius() const { return _controller->parameters.radius + _controller->parameters.skin; }
float Mover::slope_limit() const { return _controller->parameters.slope_limit; }

Vector3 Mover::center_position() const
{
	const cct::ControllerParameters& p = _controller->parameters;
	// Has to agree with the offset cct::move uses between foot and centre. With skin 0.05, radius
	// 0.35 and segment 1.0 the centre is 0.9 above the foot.
	return _position + Vector3{0, 0, p.skin + p.radius + p.height * 0.5f};
}

void Mover::set_position(const Vector3& position)
{
	_position = position;
	// Movement queued for the old place must not shift the new one.
	_accumulator = {0, 0, 0};
}

void Mover::add_movement(const Vector3& v) { _accumulator = _accumulator + v; }

void Mover::set_collision_filter(const CollisionFilter& filter)
{
	_collision_filter = filter;
	_controller->query_filter_data = pxfilterdata_scene_query_swapped(filter);
	// What the cache holds was gathered under the old filter.
	_controller->scene_cache.clear();
}

// The clamp keeps the argument in the domain of acos, which gives no number outside -1 to 1.
float Mover::max_slope_angle() const { return std::acos(math::clamp(slope_limit(), -1.0f, 1.0f)); }

void Mover::set_max_slope_angle(float radians)
{
	_controller->parameters.slope_limit = std::cos(radians);
	// The cached walls depend on the slope limit they were raised under.
	_controller->scene_cache.clear();
}

ActorConnector* Mover::last_down_actor() const { return _world->actors().dereference(_last_down_actor); }

void Mover::move(const Vector3& delta, float)
{
	cct::MoverController& c = *_controller;
	// Static geometry has changed since the last move, so the cached copy of it can no longer be
	// used.
	if (_world->static_world_version() != _static_world_version) {
		c.scene_cache.clear();
		_static_world_version = _world->static_world_version();
	}
	const Vector3 displacement = delta + _accumulator;
	// Emptied before the test below, so a queued value that is not finite is dropped with this
	// move and cannot block later ones. That early return leaves position, standing state and
	// frame counts as they were.
	_accumulator = {0, 0, 0};
	// The cache's bounds could not hold such a motion.
	if (!std::isfinite(displacement.x) || !std::isfinite(displacement.y) || !std::isfinite(displacement.z))
		return;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<cct::Hit> hits(ta);
	Array<px::Capsule> capsules(ta);
	Array<Mover*> obstacle_movers(ta);
	c.parameters.filter = cct::Filter(&c.query_filter_data, nullptr);

	// The other movers this one collides with, as capsules.
	MoverCollection& movers = _world->movers();
	for (unsigned i = 0; i < movers.num_movers(); ++i) {
		Mover* m = movers.movers()[i];
		// Only this mover's mask is asked, against what the other one is, so one mover can be
		// stopped by another that ignores it.
		if (m == this || (_collision_filter.collides_with & m->_collision_filter.is) == 0)
			continue;
		capsules.push_back(cct::capsule_of(*m, *m->_controller));
		// Kept parallel to capsules: a hit's index into the capsules is also the index of the
		// mover it touched.
		obstacle_movers.push_back(m);
	}
	cct::UserObstacles obstacles;
	obstacles.num_capsules = capsules.size();
	// Taken after the last push_back, since growing the array can move its elements.
	obstacles.capsules = capsules.begin();

	{
		DisableNewDeleteAssertScope kit_allocates;
		c.last_move_result = cct::move(c.parameters, c.scene_cache, c.move_cache, _scene, obstacles, pxvec(_position),
		                               pxvec(displacement), hits);
	}
	const cct::ControllerMoveResult& r = c.last_move_result;
	_last_move_result.side_collision = r.side_collision;
	_last_move_result.up_collision = r.up_collision;
	_last_move_result.down_collision = r.down_collision;
	_last_move_result.down_walkable = r.down_walkable;
	_last_move_result.position = vector3(r.position);
	_last_move_result.ground = ground_of(r.down_geom);

	// Hits to events.
	if (_on_actor_hit != NO_EVENT || _on_mover_hit != NO_EVENT) {
		for (const cct::Hit& hit : hits) {
			if (hit.type == cct::SHAPE && _on_actor_hit != NO_EVENT) {
				KV_ASSERT_TEXT(hit.shape != nullptr, "hit.shape != nullptr", "");
				if (!hit.shape || !hit.shape->get_actor().get_scene())
					continue;
				MoverActorCollisionEvent e;
				e.mover = movers.reference(this);
				e.actor = actor_of(*_world, hit.shape);
				e.point = vector3(hit.world_pos);
				e.normal = vector3(hit.world_normal);
				e.motion_direction = vector3(hit.dir);
				e.motion_length = hit.length;
				_world->push_event(&e, MoverActorCollisionEvent::type, sizeof e);
			} else if (hit.type == cct::CAPSULE_OBSTACLE && _on_mover_hit != NO_EVENT && hit.index < obstacle_movers.size()) {
				MoverMoverCollisionEvent e;
				e.mover = movers.reference(this);
				e.other = movers.reference(obstacle_movers[hit.index]);
				_world->push_event(&e, MoverMoverCollisionEvent::type, sizeof e);
			}
		}
	}

	// Only these types carry a shape in their record; an obstacle's holds an index, and LAST means
	// no ground at all. Those get the empty reference.
	const bool on_shape = r.down_geom.type == cct::MESH || r.down_geom.type == cct::BOX ||
	                      r.down_geom.type == cct::SPHERE || r.down_geom.type == cct::CAPSULE;
	_last_down_actor = on_shape ? actor_of(*_world, r.down_geom.shape()) : ActorConnectorReference{nullptr, 0xFFFFFFFFu};
	_standing = r.down_walkable;
	_position = vector3(r.position);
	// After a finished move one of the two counts is zero. Three moves on walkable ground and then
	// one in the air leave 0 standing and 1 flying.
	if (_standing) {
		++_standing_frames;
		_flying_frames = 0;
	} else {
		++_flying_frames;
		_standing_frames = 0;
	}
}

bool Mover::fits_at(PhysicsWorld& world, const MoverDesc& desc, const Vector3& pos)
{
	// The description's capsule shrunk by 0.101 on every side; a description
	// too thin for that is tested as a line of it.
	const float shrink = 0.101f;
	OverlapShape shape;
	shape.type = OverlapShape::CAPSULE;
	Matrix4x4& tm = shape.tm;
	tm = matrix4x4_identity();
	// The overlap capsule is long along its own y axis, so y is turned to world up; z becomes (0,
	// -1, 0) to keep the axes right-handed.
	y_axis(tm) = {0, 0, 1};
	z_axis(tm) = {0, -1, 0};
	translation(tm) = pos + Vector3{0, 0, desc._height * 0.5f};
	const float r = std::fmax(0.001f, desc._radius - shrink);
	// The middle value is half the whole height, caps included, and so never less than the radius.
	// Radius 0.4 and height 1.8 give 0.299 and 0.799.
	shape.size = {r, std::fmax(r, desc._height * 0.5f - shrink), r};
	OverlapFilter filter;
	filter.types = OverlapFilter::BOTH;
	filter.filter = described_filter(desc);
	OverlapResult result;
	world.overlap_any(shape, filter, result);
	return !result.any_hit;
}

// Finds pairs whose boxes touch, measures how deep their capsules overlap and queues half the
// depth on each mover in opposite directions. Positions do not change in the loop, so a mover in
// several pairs gets the sum of its pushes whatever the order of the pairs.
void Mover::separate_overlapping(Mover** movers, unsigned n, float dt)
{
	if (n < 2)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<px::Bounds3> boxes(ta);
	boxes.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		const cct::ControllerParameters& p = movers[i]->_controller->parameters;
		const px::Vec3 foot = pxvec(movers[i]->_position);
		// Centred on the foot, its long side along y.
		const px::Vec3 e(p.radius, p.radius + p.height * 0.5f, p.radius);
		boxes[i] = {foot - e, foot + e};
	}
	DisableNewDeleteAssertScope kit_allocates;
	px::BoxPairs pairs;
	px::complete_box_pruning(boxes.begin(), n, pairs, 0, 2, 1);
	// The cap grows with dt, so a deep overlap is parted over several calls instead of in one
	// jump.
	const float max_overlap = MAX_OVERLAP_RECOVER * dt;
	for (uint32_t k = 0; k < pairs.size(); ++k) {
		Mover* a = movers[pairs.first(k)];
		Mover* b = movers[pairs.second(k)];
		if ((a->_collision_filter.collides_with & b->_collision_filter.is) == 0)
			continue;
		// Both capsules stand on the feet, so that movers of any sizes side by
		// side part by how far apart their feet are.
		px::Capsule ca, cb;
		cct::get_capsule(a->_controller->parameters, pxvec(a->_position), ca);
		cct::get_capsule(b->_controller->parameters, pxvec(b->_position), cb);
		float s, t;
		const float dist = std::sqrt(
		    px::distance_segment_segment_squared(ca.p0, ca.p1 - ca.p0, cb.p0, cb.p1 - cb.p0, &s, &t));
		float overlap = 0;
		px::Vec3 direction;
		// The radii are without the skin, so movers whose skins alone overlap are left as they
		// are. Two radii of 0.35 at a distance of 0.6 overlap by 0.1, and each mover is pushed
		// 0.05 if the cap allows it.
		if (ca.radius + cb.radius > dist) {
			const px::Vec3 pa = ca.p0 + (ca.p1 - ca.p0) * s, pb = cb.p0 + (cb.p1 - cb.p0) * t;
			// s and t run from 0 to 1 along the segments and give the closest points. Only the
			// part across up is kept, so no push lifts or sinks a mover; with the points right
			// above each other it is zero and neither mover is pushed.
			direction = fix_dir(pa - pb, a->_controller->parameters.up_direction);
			overlap = ca.radius + cb.radius - dist;
		}
		if (overlap > max_overlap)
			overlap = max_overlap;
		const Vector3 push = vector3(direction * (overlap * 0.5f));
		a->add_movement(push);
		b->add_movement(Vector3{0, 0, 0} - push);
	}
}

void Mover::debug_draw(LineObject& lines) const
{
	const float r = inner_radius(), h = segment_length(), skin = _controller->parameters.skin;
	const Vector3 up{0, 0, 1};
	const Vector3 c = center_position();
	const Vector3 bottom = c - up * (h * 0.5f), top = c + up * (h * 0.5f);
	const Vector3 b = bottom - up * r;
	const unsigned inner = 0xFF803300u, outer = 0xFFFF8000u, arrow = 0xFFFFFF00u;
	const unsigned floor = _standing ? 0xFF808080u : 0xFF3C3C3Cu;
	line_object::capsule(lines, inner, bottom, top, r, 40, 4, 12);
	line_object::capsule(lines, outer, bottom, top, r + skin, 40, 4, 12);
	line_object::line(lines, arrow, c - Vector3{r, 0, 0}, c + Vector3{r, 0, 0});
	line_object::line(lines, arrow, c - Vector3{0, r, 0}, c + Vector3{0, r, 0});
	line_object::arrow(lines, arrow, b, c, 0.1f, 0.025f);
	// The rings lie at the foot, one skin below b, and shrink by 0.2 from twice the outer radius:
	// an outer radius of 0.4 starts them at 0.8, then 0.6.
	for (float radius = 2 * (r + skin); radius > 0; radius -= 0.2f)
		line_object::circle(lines, floor, b - up * skin, radius, up, 40);
}

}  // namespace kelvaron
