// Once a game-world update: the queued answers of callback queries reach their
// callbacks (drawn first when the SDK asks), and the kit's visualisation, the
// engine's drawing of actors, movers and vehicles and the query drawings go
// to the world's line drawer.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/mover/mover.h"
#include "engine/physics/physx/debug_draw_shapes.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/mover/vehicle.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "platform/physics/render_buffer.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"

#include <cmath>

namespace kelvaron {

namespace physx_query_processing_internal {

// Colors hold alpha, red, green and blue from the top byte down: 0xFFFF0000 is opaque red, and
// OLIVE, 0xFF646400, is equal parts of red and green at 0x64, 100 of 255.
constexpr Color8 HIT_GREEN = 0xFF00FF00u;
constexpr Color8 MISS_RED = 0xFFFF0000u;
constexpr Color8 DARK_GREEN = 0xFF006400u;
constexpr Color8 YELLOW = 0xFFFFFF00u;
constexpr Color8 OLIVE = 0xFF646400u;
constexpr Color8 WHITE = 0xFFFFFFFFu;

// Rays are drawn at most this long.
constexpr float MAX_DRAWN_RAY = 1000.0f;

// White stands for an actor that is not a RigidDynamic and so has no sleep state to show. For the
// rest the hue tells kinematic (green) from simulated (yellow), and the darker shade tells that
// the body is asleep.
Color8 actor_color(const px::Actor& actor)
{
	const px::RigidDynamic* body = actor.as<px::RigidDynamic>();
	if (!body)
		return WHITE;
	const bool asleep = body->is_sleeping();
	if (body->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC)
		return asleep ? DARK_GREEN : HIT_GREEN;
	return asleep ? OLIVE : YELLOW;
}

void draw_hit(LineObject& lines, const Vector3& from, const RayHit& hit)
{
	line_object::line(lines, HIT_GREEN, from, hit.position);
	line_object::circle(lines, HIT_GREEN, hit.position, 0.1f, hit.normal, 12);
}

}  // namespace physx_query_processing_internal

using namespace physx_query_processing_internal;

// One record type serves both kinds of query: the pair of the other kind is left default-built,
// and type tells process_queries which pair to read.
PhysxPhysicsWorld::QueryResult::QueryResult(const Ray& r, const RayResult& rr)
    : type(RAY), ray(r), ray_result(rr), overlap(), overlap_result()
{
}

PhysxPhysicsWorld::QueryResult::QueryResult(const OverlapShape& o, const OverlapResult& orr)
    : type(OVERLAP), ray(), ray_result(), overlap(o), overlap_result(orr)
{
}

void PhysxPhysicsWorld::process_queries()
{
	// Told before the queue is taken, at each call, even when no query is waiting.
	if (_call_observer)
		_call_observer->queries_processed();
	Profile profile("scene_queries");
	// Taken whole: queries the callbacks make go to the emptied queue and
	// reach their own callbacks at the next call.
	Vector<QueryResult*> taken(_allocator);
	taken.swap(_query_results);
	// The switches are read at each query and after the last: a callback may
	// turn them (a script's can).
	for (QueryResult* q : taken) {
		switch (q->type) {
		case QueryResult::RAY:
			if (_sdk.debug_draw_raycasts())
				debug_draw_raycast(*_raycast_lines, q->ray, q->ray_result);
			// The callback gets a reference into q, which is deleted further down in the same
			// pass, so a callback that wants the hits later must copy them.
			q->ray_result.callback(*this, q->ray_result);
			break;
		case QueryResult::OVERLAP:
			if (_sdk.debug_draw_overlaps())
				debug_draw_overlap(*_overlap_lines, q->overlap, q->overlap_result);
			q->overlap_result.callback(*this, q->overlap_result);
			break;
		default: KV_ERROR(""); break;
		}
		_allocator.make_delete(q);
	}
	// With the switch off the lines are emptied, including those drawn earlier in this call before
	// a callback turned it off. With it on they stay for debug_draw to dispatch.
	if (!_sdk.debug_draw_raycasts())
		_raycast_lines->reset();
	if (!_sdk.debug_draw_overlaps())
		_overlap_lines->reset();
}

void PhysxPhysicsWorld::debug_draw_raycast(LineObject& lines, const Ray& ray, const RayResult& result)
{
	// A ray 5000 long, or an infinite one, is drawn 1000 long. The lines of misses and tests use
	// this length; hits are drawn to their own position, however far.
	const float length = std::fmin(ray.length, MAX_DRAWN_RAY);
	if (!result.any_hit) {
		line_object::line(lines, MISS_RED, ray.from, ray.from + ray.dir * length);
		return;
	}
	switch (result.type) {
	// A test answers yes or no without a hit position (raycast_any fills none in), so the ray is
	// green over its whole drawn length.
	case RayResult::TEST: line_object::line(lines, HIT_GREEN, ray.from, ray.from + ray.dir * length); return;
	case RayResult::SINGLE: draw_hit(lines, ray.from, result.hit); return;
	case RayResult::MULTIPLE:
		for (const RayHit& hit : result.hits)
			draw_hit(lines, ray.from, hit);
		return;
	default: return;
	}
}

void PhysxPhysicsWorld::debug_draw_overlap(LineObject& lines, const OverlapShape& shape, const OverlapResult& result)
{
	const Color8 color = result.any_hit ? HIT_GREEN : MISS_RED;
	const Vector3& s = shape.size;
	switch (shape.type) {
	case OverlapShape::SPHERE:
		// The largest component is the radius: a size of (1, 2, 3) gives a sphere of radius 3.
		line_object::sphere(lines, color, translation(shape.tm), std::fmax(s.x, std::fmax(s.y, s.z)), 20, 2);
		return;
	// An AABB is drawn turned as its matrix is, although the query ignores it.
	case OverlapShape::AABB:
	case OverlapShape::OOBB: line_object::box(lines, color, shape.tm, s); return;
	case OverlapShape::CAPSULE: {
		// s.y is half the height with the caps counted in, so the segment between the cap centers
		// reaches s.y - r each way along the shape's own Y axis. A size of (0.5, 2, 0.5) gives r =
		// 0.5, centers 1.5 from the middle and a total height of 4.
		const float r = std::fmax(s.x, s.z);
		const Vector3 y = axis(shape.tm, 1);
		const Vector3 t = translation(shape.tm);
		line_object::capsule(lines, color, t - y * (s.y - r), t + y * (s.y - r), r, 20, 4, 10);
		return;
	}
	default: return;
	}
}

void PhysxPhysicsWorld::visualize()
{
	if (!_settings.async_timestep)
		visualize_scene(_scene);
}

void PhysxPhysicsWorld::visualize_scene(px::Scene* scene)
{
	Profile profile("debug_draw");
	const px::RenderBuffer& buffer = scene->get_render_buffer();
	for (unsigned i = 0; i < buffer.get_nb_lines(); ++i) {
		const px::DebugLine& l = buffer.get_lines()[i];
		_lines->add(vector3(l.pos0), vector3(l.pos1), l.color0);
	}
	for (unsigned i = 0; i < buffer.get_nb_points(); ++i) {
		const px::DebugPoint& p = buffer.get_points()[i];
		// The line object is given lines here, so a point becomes a line of zero length.
		_lines->add(vector3(p.pos), vector3(p.pos), p.color);
	}
	for (unsigned i = 0; i < buffer.get_nb_triangles(); ++i) {
		const px::DebugTriangle& t = buffer.get_triangles()[i];
		_lines->add(vector3(t.pos0), vector3(t.pos1), t.color0);
		_lines->add(vector3(t.pos1), vector3(t.pos2), t.color1);
		_lines->add(vector3(t.pos2), vector3(t.pos0), t.color2);
	}
	if (_sdk.debug_draw() || _debug_draw) {
		const px::ActorTypeSelectionFlags kinds =
		    px::ActorTypeSelectionFlag::RIGID_STATIC | px::ActorTypeSelectionFlag::RIGID_DYNAMIC;
		const unsigned num_actors = scene->get_nb_actors(kinds);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<px::Actor*> actors(ta);
		actors.resize(num_actors);
		const unsigned got = scene->get_actors(kinds, actors.begin(), actors.size());
		KV_ASSERT_TEXT(got == actors.size(), "num_actors == actors.size()", "");
		for (unsigned i = 0; i < got && i < actors.size(); ++i)
			debug_draw_actor(*actors[i], actor_color(*actors[i]), *_lines, _debug_draw_camera_tm);
	}
	// Movers and vehicles have switches of their own, so they can be drawn while actor drawing is
	// off.
	if (_sdk.debug_draw_movers())
		_mover_connectors.for_each([this](Mover* m) { m->debug_draw(*_lines); });
	if (_sdk.debug_draw_vehicles())
		_world_vehicles.debug_draw(*_lines, _debug_draw_camera_tm);
}

void PhysxPhysicsWorld::debug_draw(StateReflectionStream& srs)
{
	// Query drawings have line objects of their own, so process_queries can empty them without
	// losing what visualize_scene put in _lines.
	_line_drawer.dispatch(srs, *_lines);
	_line_drawer.dispatch(srs, *_raycast_lines);
	_line_drawer.dispatch(srs, *_overlap_lines);
}

}  // namespace kelvaron
