// Rays, overlaps and sweeps asked of a physics world: which actors they meet
// by kind and filter, what they report, how results with callbacks are queued
// and delivered, and the arguments that are fatal.

#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_sdk.h"

#include "engine/physics/physx/simulation_filter.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/engine/physics/world_actors.h"
#include "platform/physics/math.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/scene_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kelvaron;

namespace physics_queries_test_file {

using test::PhysicsSetup;
using test::DYNAMIC_ACTOR;
using test::KINEMATIC_ACTOR;

// The kit grows every shape by this much.
constexpr float SKIN = 0.025f;

// The direction is not normalised here. The tests pass unit vectors, so hit distances can be
// compared with world coordinates.
Ray ray(const Vector3& from, const Vector3& dir, float length)
{
	Ray r;
	r.from = from;
	r.dir = dir;
	r.length = length;
	return r;
}

// Without a second argument the filter asks for all groups, leaving the actor kind as the sole
// restriction.
QueryFilter filter_of(QueryFilter::Types types, const CollisionFilter& cf = CollisionFilter(CollisionFilter::COLLIDES_WITH_ALL()))
{
	QueryFilter f;
	f.types = types;
	f.filter = cf;
	return f;
}

ActorConnector* sphere(PhysicsWorld& w, const Vector3& at, float radius, unsigned flags = 0,
                       const ShapeProperties& shape = test::solid())
{
	ActorDesc d(w.allocator());
	// Replaces the actor's flags outright. Zero makes a static actor, and a kinematic one needs
	// both the dynamic and the kinematic bit.
	d.actor().flags = flags;
	d.add_sphere(radius, MaterialProperties(), shape);
	return test::make(w, d, test::at(at.x, at.y, at.z), "sphere");
}

// Takes half extents: a half height of 0.5 at z 0 puts the top at 0.5, plus the skin.
ActorConnector* box(PhysicsWorld& w, const Vector3& at, const Vector3& half, unsigned flags = 0)
{
	ActorDesc d(w.allocator());
	d.actor().flags = flags;
	d.add_box(half, MaterialProperties(), test::solid());
	return test::make(w, d, test::at(at.x, at.y, at.z), "box");
}

// A static floor whose top is at z 0.525, a dynamic ball whose top is at
// 3.525 above it, and a kinematic box beside the ball, its top at 3.525 too.
struct QueryScene {
	explicit QueryScene(PhysicsWorld& w)
	    : floor(box(w, {0.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 0.5f})), ball(sphere(w, {0.0f, 0.0f, 3.0f}, 0.5f, DYNAMIC_ACTOR)),
	      kinematic(box(w, {3.0f, 0.0f, 3.0f}, {0.5f, 0.5f, 0.5f}, DYNAMIC_ACTOR | KINEMATIC_ACTOR))
	{
	}
	// The pointers are not owned: the actors belong to the world, and a pointer is dead once its
	// actor is released or the world is gone.
	ActorConnector* floor;
	ActorConnector* ball;
	ActorConnector* kinematic;
};

// Gives null for a reference that names no actor, such as the one in a default hit.
ActorConnector* actor_of(PhysicsWorld& w, const ActorConnectorReference& r) { return w.actors().dereference(r); }

// What the callbacks were handed, in order.
struct Delivery {
	void* ud;
	// The RayResult type as delivered, or -1 for an overlap, which records no type.
	int type;
	bool any_hit;
	// Resolved inside the callback, so it is the actor the reference named at delivery.
	ActorConnector* actor;
	float distance;
};
// Shared by the tests in this file, so each test that uses callbacks has to clear it first.
std::vector<Delivery> deliveries;

void record_ray(PhysicsWorld& w, RayResult& r)
{
	// Reads the single hit and not the hits list, so it suits closest and any queries.
	deliveries.push_back({r.ud, r.type, r.any_hit, w.actors().dereference(r.hit.actor), r.hit.distance});
}

void record_overlap(PhysicsWorld& w, OverlapResult& r)
{
	deliveries.push_back({r.ud, -1, r.any_hit, w.actors().dereference(r.hit), 0.0f});
}

// Casts a callback ray of its own from inside its callback.
void cast_again(PhysicsWorld& w, RayResult& r)
{
	record_ray(w, r);
	RayResult again;
	again.callback = record_ray;
	// The address of the list marks this second ray, so the test can tell it from the first, whose
	// ud it leaves alone. The result itself is a local that is gone on return, which works because
	// the world queues its own copy.
	again.ud = &deliveries;
	RayCache cache;
	w.raycast_closest(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f), RayFilter(), cache, again);
}

}  // namespace physics_queries_test_file

using namespace physics_queries_test_file;

// --- rays -----------------------------------------------------------------------

TEST(PhysicsWorldRays, closest_any_and_all_meet_the_kinds_of_actor_the_filter_names)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	QueryScene s(w);
	// Distances are 10 minus the height of the top surface: 10 - 3.5 - 0.025 = 6.475 for the ball
	// and 9.475 for the floor. Kinematic actors answer to DYNAMICS, not STATICS. At x 4.5 the ray
	// passes the kinematic box, which ends at 3.525, and meets just the floor, which DYNAMICS
	// leaves out.
	const struct {
		const char* what;
		float x;
		QueryFilter::Types types;
		ActorConnector* closest;
		float distance;
		unsigned all;
	} cases[] = {
	    {"both over the ball", 0.0f, QueryFilter::BOTH, s.ball, 10.0f - 3.5f - SKIN, 2},
	    {"statics over the ball", 0.0f, QueryFilter::STATICS, s.floor, 10.0f - 0.5f - SKIN, 1},
	    {"dynamics over the ball", 0.0f, QueryFilter::DYNAMICS, s.ball, 10.0f - 3.5f - SKIN, 1},
	    {"statics over the kinematic box", 3.0f, QueryFilter::STATICS, s.floor, 10.0f - 0.5f - SKIN, 1},
	    {"dynamics over the kinematic box", 3.0f, QueryFilter::DYNAMICS, s.kinematic, 10.0f - 3.5f - SKIN, 1},
	    {"dynamics beside both", 4.5f, QueryFilter::DYNAMICS, nullptr, 0.0f, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const Ray down = ray({c.x, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f);
		RayCache cache;
		RayResult closest, any;
		closest.type = RayResult::SINGLE;
		w.raycast_closest(down, filter_of(c.types), cache, closest);
		w.raycast_any(down, filter_of(c.types), cache, any);
		EXPECT_EQ(c.closest != nullptr, closest.any_hit);
		EXPECT_EQ(c.closest != nullptr, any.any_hit);
		if (c.closest) {
			EXPECT_EQ(c.closest, actor_of(w, closest.hit.actor));
			EXPECT_NEAR(c.distance, closest.hit.distance, 1e-4f);
			// The ray points straight down from z 10, so height and distance must add up to 10.
			EXPECT_NEAR(10.0f - c.distance, closest.hit.position.z, 1e-4f);
			EXPECT_NEAR(1.0f, closest.hit.normal.z, 1e-4f);
		}
		RayResult all(w.allocator());
		all.type = RayResult::MULTIPLE;
		w.raycast_all(down, filter_of(c.types), cache, all);
		ASSERT_EQ(c.all, all.hits.size());
		EXPECT_EQ(c.all > 0, all.any_hit);
		// Sorted here because the test does not count on any order in the results of raycast_all.
		// After sorting, the first must be the same actor the closest query found.
		std::sort(all.hits.begin(), all.hits.end(), RayHitSmallerDistance());
		if (c.all)
			EXPECT_EQ(c.closest, actor_of(w, all.hits[0].actor));
	}
}

TEST(PhysicsWorldRays, an_empty_scene_leaves_the_hit_as_it_was)
{
	PhysicsSetup p;
	RayCache cache;
	RayResult r;
	// Values no real hit would give here, so any write to the hit on a miss shows up.
	r.hit.distance = 42.0f;
	r.hit.position = {1.0f, 2.0f, 3.0f};
	p.world->raycast_closest(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f), RayFilter(), cache, r);
	EXPECT_FALSE(r.any_hit);
	EXPECT_EQ(42.0f, r.hit.distance);
	EXPECT_EQ(3.0f, r.hit.position.z);
}

// Appending must keep what the caller already had in the list, and a full buffer must not cut the
// results short.
TEST(PhysicsWorldRays, more_hits_than_the_first_buffer_holds_all_come_back_after_those_already_there)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	// Centres are 1 apart and the grown radius is 0.225, so the spheres do not touch and each
	// gives its own hit. The first surface is at 0.775, ahead of the ray's start.
	for (int i = 1; i <= 40; ++i)
		sphere(w, {static_cast<float>(i), 0.0f, 0.0f}, 0.2f);
	RayCache cache;
	RayResult all(w.allocator());
	all.hits.push_back(RayHit());
	w.raycast_all(ray({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 100.0f), RayFilter(), cache, all);
	ASSERT_EQ(41u, all.hits.size());
	EXPECT_TRUE(all.any_hit);
	EXPECT_EQ(nullptr, actor_of(w, all.hits[0].actor));
	// The sort skips the entry that was there before. That leaves sphere i at index i, so its
	// distance must be i - 0.225.
	std::sort(all.hits.begin() + 1, all.hits.end(), RayHitSmallerDistance());
	for (unsigned i = 1; i <= 40; ++i)
		EXPECT_NEAR(static_cast<float>(i) - 0.2f - SKIN, all.hits[i].distance, 1e-4f) << i;
}

// A cached shape is a raw pointer into the scene and may belong to an actor that has been
// released. The cache is therefore trusted just while its version equals the world's, and
// releasing any actor changes that version.
TEST(PhysicsWorldRays, a_ray_cache_forgets_its_shape_once_an_actor_leaves_the_world)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	QueryScene s(w);
	px::Shape* shape;
	s.floor->internal_actor().get_shapes(&shape, 1);
	RayCache cache;
	// Primed by hand with the floor's shape and the current version, so the first query has no
	// reason to drop it. The query does not store the shape it hits either: the cache still holds
	// the floor although the ball is nearer.
	cache.shape = shape;
	cache.cache_version = w.cache_version();
	RayResult r;
	const Ray down = ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f);
	w.raycast_closest(down, RayFilter(), cache, r);
	EXPECT_EQ(shape, cache.shape);
	w.release_actor(*s.ball);
	w.raycast_closest(down, RayFilter(), cache, r);
	// Dropped although the floor itself is still in the world, because the version tells that some
	// actor left, not which one. The stored version is brought up to date at the same time.
	EXPECT_EQ(nullptr, cache.shape);
	EXPECT_EQ(w.cache_version(), cache.cache_version);
	EXPECT_EQ(s.floor, actor_of(w, r.hit.actor));
}

// The query's filter is compared with each shape's query filter, the query's
// sides swapped: a shape is met when the query collides with one of its
// groups or it collides with one of the query's.
TEST(PhysicsWorldRays, the_filter_meets_shapes_by_either_side_and_never_those_out_of_queries)
{
	// Braces are needed: with parentheses after COLLIDES_WITH_ALL this line would declare a
	// function instead of a filter.
	const CollisionFilter all_groups(CollisionFilter::COLLIDES_WITH_ALL{});
	// In a filter the first number holds the groups it is in, the second the groups it collides
	// with. Shape {2, 0} meets query {0, 2} because 2 & 2 is not zero, while {2, 2} and {1, 1}
	// share no bit either way. Asking all groups still misses shape {0, 1}, which is in no group.
	const struct {
		const char* what;
		CollisionFilter shape;
		bool queries_off;
		CollisionFilter query;
		bool hit;
	} cases[] = {
	    {"a member of a group, all groups asked", {1, 1}, false, all_groups, true},
	    {"in no group, all groups asked", {0, 1}, false, all_groups, false},
	    {"the query collides with the shape's group", {2, 0}, false, {0, 2}, true},
	    {"the shape collides with the query's group", {0, 4}, false, {4, 0}, true},
	    {"neither side lists the other", {2, 2}, false, {1, 1}, false},
	    {"scene queries off, all groups asked", {1, 1}, true, all_groups, false},
	    {"scene queries off, its own group asked", {1, 1}, true, {1, 1}, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// A new world for each case, so the ray can meet no shape but the one under test.
		PhysicsSetup p;
		ShapeProperties sp;
		sp.collision_filter = c.shape;
		// The enumerator is a bit position, not a mask, so it has to be shifted.
		if (c.queries_off)
			sp.flags = 1u << ShapeProperties::DISABLE_SCENE_QUERIES;
		sphere(*p.world, {0.0f, 0.0f, 0.0f}, 1.0f, 0, sp);
		RayCache cache;
		RayResult r;
		p.world->raycast_closest(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f),
		                         filter_of(QueryFilter::BOTH, c.query), cache, r);
		EXPECT_EQ(c.hit, r.any_hit);
	}
}

// --- queries with callbacks -------------------------------------------------------

TEST(PhysicsWorldQueryCallbacks, answers_wait_in_a_copy_and_reach_their_callbacks_in_order_at_the_next_pass)
{
	deliveries.clear();
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	QueryScene s(w);
	const Ray down = ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f);
	// Their addresses serve as distinct marks for the three queries; the values are not read.
	int first = 0, second = 0, third = 0;
	RayCache cache;
	RayResult closest;
	closest.ud = &first;
	closest.callback = record_ray;
	closest.hit.distance = -1.0f;
	w.raycast_closest(down, RayFilter(), cache, closest);
	RayResult probe;
	probe.ud = &second;
	probe.type = RayResult::TEST;
	probe.callback = record_ray;
	// Starts at z 10 and is 2 long, so it ends at 8, away from everything. A miss with a callback
	// is still queued and delivered, with any_hit false.
	w.raycast_any(ray({9.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 2.0f), RayFilter(), cache, probe);
	OverlapResult overlap;
	overlap.ud = &third;
	overlap.callback = record_overlap;
	OverlapShape around_ball;
	set_translation(around_ball.tm, {0.0f, 0.0f, 3.0f});
	// Small enough to lie wholly inside the ball, clear of the floor and the kinematic box.
	around_ball.size = {0.1f, 0.1f, 0.1f};
	w.overlap_any(around_ball, OverlapFilter(), overlap);

	// The callers' results are left as they were.
	EXPECT_FALSE(closest.any_hit);
	EXPECT_EQ(-1.0f, closest.hit.distance);
	EXPECT_FALSE(overlap.any_hit);
	// Making a query does not call its callback, even though the answer is already known.
	EXPECT_TRUE(deliveries.empty());

	w.process_queries();
	// Rays and overlaps share one order of delivery, the order in which the queries were made.
	ASSERT_EQ(3u, deliveries.size());
	EXPECT_EQ(&first, deliveries[0].ud);
	EXPECT_EQ(RayResult::SINGLE, deliveries[0].type);
	EXPECT_TRUE(deliveries[0].any_hit);
	EXPECT_EQ(s.ball, deliveries[0].actor);
	EXPECT_NEAR(6.5f - SKIN, deliveries[0].distance, 1e-4f);
	EXPECT_EQ(&second, deliveries[1].ud);
	EXPECT_EQ(RayResult::TEST, deliveries[1].type);
	EXPECT_FALSE(deliveries[1].any_hit);
	EXPECT_EQ(&third, deliveries[2].ud);
	EXPECT_TRUE(deliveries[2].any_hit);
	EXPECT_EQ(s.ball, deliveries[2].actor);
	// Each answer is handed over once.
	w.process_queries();
	EXPECT_EQ(3u, deliveries.size());
}

// A pass hands over just the answers that were queued when it began, so a callback may safely make
// queries without the running pass reaching them.
TEST(PhysicsWorldQueryCallbacks, a_query_made_by_a_callback_is_answered_at_once_and_delivered_a_pass_later)
{
	deliveries.clear();
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	QueryScene s(w);
	RayCache cache;
	RayResult r;
	r.callback = cast_again;
	w.raycast_closest(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f), RayFilter(), cache, r);
	w.process_queries();
	// The callback has already queued its own ray by now, but only the outer one has been
	// recorded.
	EXPECT_EQ(1u, deliveries.size());
	// Off the ray before the next pass: an answer found only then would miss it.
	s.ball->internal_actor().set_global_pose(platform::physics::Transform(platform::physics::Vec3(0.0f, 20.0f, 3.0f)));
	RayCache fresh;
	RayResult now;
	// Has no callback, so it is answered in place. It shows that the ball really is off the ray
	// and that a new query now finds the floor.
	w.raycast_closest(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f), RayFilter(), fresh, now);
	EXPECT_EQ(s.floor, actor_of(w, now.hit.actor));
	w.process_queries();
	ASSERT_EQ(2u, deliveries.size());
	EXPECT_EQ(&deliveries, deliveries[1].ud);
	EXPECT_TRUE(deliveries[1].any_hit);
	// The ball has moved away by the time of this delivery, so the answer must date from when the
	// callback made the query.
	EXPECT_EQ(s.ball, deliveries[1].actor);
	EXPECT_NEAR(6.5f - SKIN, deliveries[1].distance, 1e-4f);
	// Only the one query was left queued.
	w.process_queries();
	EXPECT_EQ(2u, deliveries.size());
}

TEST(PhysicsWorldQueryCallbacks, answers_still_queued_go_with_the_world_unheard)
{
	deliveries.clear();
	{
		// The inner block ends the world while the answer is still queued. The result is declared
		// after the setup, so its list is freed before the allocator goes.
		PhysicsSetup p;
		QueryScene s(*p.world);
		RayCache cache;
		RayResult all(p.world->allocator());
		all.callback = record_ray;
		p.world->raycast_all(ray({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}, 20.0f), RayFilter(), cache, all);
	}
	EXPECT_TRUE(deliveries.empty());
}

// --- overlaps -------------------------------------------------------------------

TEST(PhysicsWorldOverlaps, each_shape_kind_covers_the_space_its_size_and_matrix_give)
{
	// A quarter turn about z: the local x axis points along world y, and the local y axis along
	// world -x.
	Matrix4x4 turned = matrix4x4_identity();
	axis(turned, 0) = {0.0f, 1.0f, 0.0f};
	axis(turned, 1) = {-1.0f, 0.0f, 0.0f};
	// A target sphere of 0.1 (0.125 in the kit) is met when its centre is
	// less than 0.125 outside the query's surface.
	const struct {
		const char* what;
		int type;
		Matrix4x4 tm;
		// Read differently by each kind. A sphere takes the largest component as its radius, 3
		// here. Boxes take half extents. For the capsule, y is half its full length with the caps
		// included, so {0.5, 2, 0.3} gives radius 0.5 and a straight part reaching 1.5 either way.
		Vector3 size;
		// Placed just within or just beyond reach. For the sphere of 3, a target at 3.05 is 0.05
		// outside and is met, while one at 3.2 is 0.2 outside and is missed. The capsule's side
		// works alike: 0.55 is 0.05 away, 0.7 is 0.2 away.
		Vector3 target;
		bool hit;
	} cases[] = {
	    {"sphere of the largest size, inside", OverlapShape::SPHERE, matrix4x4_identity(), {1, 3, 2}, {3.05f, 0, 0}, true},
	    {"sphere of the largest size, outside", OverlapShape::SPHERE, matrix4x4_identity(), {1, 3, 2}, {3.2f, 0, 0}, false},
	    {"aabb ignores the turn, along x", OverlapShape::AABB, turned, {2, 0.5f, 0.5f}, {1.8f, 0, 0}, true},
	    {"aabb ignores the turn, along y", OverlapShape::AABB, turned, {2, 0.5f, 0.5f}, {0, 1.8f, 0}, false},
	    {"oobb is turned, along x", OverlapShape::OOBB, turned, {2, 0.5f, 0.5f}, {1.8f, 0, 0}, false},
	    {"oobb is turned, along y", OverlapShape::OOBB, turned, {2, 0.5f, 0.5f}, {0, 1.8f, 0}, true},
	    {"capsule along y, its cap", OverlapShape::CAPSULE, matrix4x4_identity(), {0.5f, 2, 0.3f}, {0, 2.05f, 0}, true},
	    {"capsule along y, past its cap", OverlapShape::CAPSULE, matrix4x4_identity(), {0.5f, 2, 0.3f}, {0, 2.2f, 0}, false},
	    {"capsule of radius 0.5, beside", OverlapShape::CAPSULE, matrix4x4_identity(), {0.5f, 2, 0.3f}, {0.55f, 1.4f, 0}, true},
	    {"capsule of radius 0.5, further", OverlapShape::CAPSULE, matrix4x4_identity(), {0.5f, 2, 0.3f}, {0.7f, 1.4f, 0}, false},
	    {"capsule along a turned y", OverlapShape::CAPSULE, turned, {0.5f, 2, 0.3f}, {-2.05f, 0, 0}, true},
	};
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		ActorConnector* target = sphere(w, c.target, 0.1f);
		OverlapShape shape;
		shape.type = c.type;
		shape.tm = c.tm;
		shape.size = c.size;
		OverlapResult any;
		w.overlap_any(shape, OverlapFilter(), any);
		EXPECT_EQ(c.hit, any.any_hit);
		OverlapResult all(w.allocator());
		w.overlap(shape, OverlapFilter(), all);
		EXPECT_EQ(c.hit ? 1u : 0u, all.actors.size());
		// The world is shared by the cases, so a target left behind could be met by the next
		// query.
		w.release_actor(*target);
	}
}

TEST(PhysicsWorldOverlaps, an_actor_is_listed_once_however_many_of_its_shapes_overlap)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorDesc d(w.allocator());
	for (float x : {-0.5f, 0.0f, 0.5f}) {
		const int i = d.add_sphere(0.2f, MaterialProperties(), test::solid());
		// The offsets are local to the actor, so one actor carries three separate spheres inside
		// the query.
		set_translation(d.shape(static_cast<unsigned>(i)).local_tm, {x, 0.0f, 0.0f});
	}
	ActorConnector* three = test::make(w, d, matrix4x4_identity(), "three");
	ActorConnector* other = sphere(w, {0.0f, 1.0f, 0.0f}, 0.2f);
	ActorConnector* away = sphere(w, {0.0f, 5.0f, 0.0f}, 0.2f);
	OverlapShape around;
	around.size = {1.5f, 1.5f, 1.5f};
	OverlapResult all(w.allocator());
	// An entry already in the list must survive, and the new ones follow it. One earlier entry and
	// two actors make 3; counting shapes would give 5.
	all.actors.push_back(w.actors().reference(away));
	w.overlap(around, OverlapFilter(), all);
	ASSERT_EQ(3u, all.actors.size());
	EXPECT_EQ(away, actor_of(w, all.actors[0]));
	// The two new entries may come in either order, so they are counted and not compared by
	// position.
	std::vector<ActorConnector*> found = {actor_of(w, all.actors[1]), actor_of(w, all.actors[2])};
	EXPECT_EQ(1, std::count(found.begin(), found.end(), three));
	EXPECT_EQ(1, std::count(found.begin(), found.end(), other));

	// One buffer entry, more shapes than it holds: still a hit.
	OverlapResult any;
	w.overlap_any(around, OverlapFilter(), any);
	EXPECT_TRUE(any.any_hit);
	EXPECT_TRUE(actor_of(w, any.hit) == three || actor_of(w, any.hit) == other);
	OverlapShape nowhere;
	set_translation(nowhere.tm, {50.0f, 0.0f, 0.0f});
	OverlapResult untouched;
	// A miss must leave the caller's reference alone, so it is set beforehand to an actor the
	// query cannot reach.
	untouched.hit = w.actors().reference(away);
	w.overlap_any(nowhere, OverlapFilter(), untouched);
	EXPECT_FALSE(untouched.any_hit);
	EXPECT_EQ(away, actor_of(w, untouched.hit));
}

// --- sweeps ---------------------------------------------------------------------

TEST(PhysicsWorldSweeps, each_kind_starts_and_lies_where_its_record_says)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	ActorConnector* floor = box(w, {0.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 0.5f});
	const Vector3 down{0.0f, 0.0f, -1.0f};

	OBBSweep obb;
	// Set far from the floor to show that a box sweep starts from its center and ignores from;
	// starting here it would meet nothing.
	obb.from = {100.0f, 100.0f, 100.0f};
	obb.center = {0.0f, 0.0f, 5.0f};
	obb.extents = {0.5f, 0.5f, 0.25f};
	obb.rotation = matrix4x4_identity();
	obb.direction = down;
	obb.distance = 20.0f;

	// Along the x axis of its rotation: stood up by a quarter turn about y.
	CapsuleSweep standing;
	standing.from = {0.0f, 0.0f, 5.0f};
	standing.rotation = quaternion(Vector3{0.0f, 1.0f, 0.0f}, 3.14159265f / 2.0f);
	standing.radius = 0.25f;
	// Half of the full length, caps included. Standing, the capsule reaches 1 below its centre and
	// travels 5 - 1 - 0.525 = 3.475; lying, it reaches just its radius and travels 4.225.
	standing.half_height = 1.0f;
	standing.direction = down;
	standing.distance = 20.0f;
	CapsuleSweep lying = standing;
	lying.rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);

	const struct {
		const char* what;
		// Held by reference because the box and the capsule carry fields of their own, which a
		// copy into the base type would slice off.
		const Sweep& sweep;
		float distance;
	} cases[] = {
	    {"box from its centre", obb, 5.0f - 0.25f - 0.5f - SKIN},
	    {"capsule standing", standing, 5.0f - 1.0f - 0.5f - SKIN},
	    {"capsule lying", lying, 5.0f - 0.25f - 0.5f - SKIN},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		SweepResult r(w.allocator());
		w.sweep(c.sweep, SweepFilter(), r);
		ASSERT_TRUE(r.any_hit);
		ASSERT_EQ(1u, r.hits.size());
		// A looser tolerance than the 1e-4 used for rays.
		EXPECT_NEAR(c.distance, r.hits[0].distance, 2e-3f);
		EXPECT_EQ(floor, actor_of(w, r.hits[0].actor));
	}
}

TEST(PhysicsWorldSweeps, one_hit_or_every_hit_is_appended_and_initial_overlaps_only_when_asked)
{
	PhysicsSetup p;
	PhysxPhysicsWorld& w = p.physx();
	ActorConnector* near = box(w, {5.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f});
	box(w, {10.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f});
	SphereSweep s;
	s.radius = 0.25f;
	s.direction = {1.0f, 0.0f, 0.0f};
	s.distance = 20.0f;
	SweepResult r(w.allocator());
	// An entry already present, so that the sweep has to append: one hit makes the size 2, and the
	// later sweep for every hit adds both boxes to make 4.
	r.hits.push_back(SweepHit());
	w.sweep(s, SweepFilter(), r);
	ASSERT_EQ(2u, r.hits.size());
	EXPECT_EQ(near, actor_of(w, r.hits[1].actor));
	EXPECT_NEAR(5.0f - 0.5f - SKIN - 0.25f, r.hits[1].distance, 2e-3f);
	s.multiple_hits = true;
	w.sweep(s, SweepFilter(), r);
	EXPECT_EQ(4u, r.hits.size());

	// Starting inside the near box.
	SphereSweep inside = s;
	// The centre of the near box, so the sphere overlaps it before it moves.
	inside.from = {5.0f, 0.0f, 0.0f};
	inside.multiple_hits = false;
	SweepResult passed(w.allocator()), reported(w.allocator());
	w.sweep(inside, SweepFilter(), passed);
	inside.flags = Sweep::REPORT_INITIAL_OVERLAP;
	w.sweep(inside, SweepFilter(), reported);
	ASSERT_EQ(1u, reported.hits.size());
	EXPECT_EQ(near, actor_of(w, reported.hits[0].actor));
	// An initial overlap is reported at distance 0, and being nearest it is the one hit returned.
	EXPECT_EQ(0.0f, reported.hits[0].distance);
	ASSERT_EQ(1u, passed.hits.size());
	// Without the flag the sweep passes out of the box it started in and stops at the next one.
	EXPECT_NE(near, actor_of(w, passed.hits[0].actor));

	// The kit is asked for impact, normal and distance, and the initial
	// overlaps kept when they are to be reported.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// The second value is the first with 48 added: 7 + 48 = 55, so asking for initial overlaps
	// adds two bits and takes none away.
	for (const auto& c : {std::make_pair(Sweep::NONE, 7u), std::make_pair(Sweep::REPORT_INITIAL_OVERLAP, 55u)}) {
		SphereSweep q = s;
		q.flags = c.first;
		px::Transform pose;
		px::Vec3 dir;
		float distance;
		px::SceneQueryFlags flags;
		px::SceneQueryFilterData filter_data;
		// Fills the pose, direction, distance, flags and filter data declared above, which hold
		// nothing meaningful before the call.
		ASSERT_NE(nullptr, w.setup_sweep(ta, q, SweepFilter(), pose, dir, distance, flags, filter_data));
		EXPECT_EQ(c.second, flags);
	}
}

// Googletest runs suites whose names end in DeathTest before the others. Each fatal call happens
// in a child process, so the world here stays usable for the next check.
TEST(PhysicsWorldQueriesDeathTest, unknown_kinds_and_impossible_capsules_are_fatal)
{
	PhysicsSetup p;
	PhysicsWorld& w = *p.world;
	OverlapShape unknown;
	unknown.type = 4;
	OverlapResult o;
	EXPECT_DEATH(w.overlap_any(unknown, OverlapFilter(), o), "Unsupported overlap shape");
	// Shorter along y than its radius: the kit refuses the capsule.
	OverlapShape stubby;
	stubby.type = OverlapShape::CAPSULE;
	// Taking the radius from the half length leaves 0.3 - 0.5 = -0.2 for the straight part. Here
	// the refusal comes from PhysX, whereas the capsule sweep below is stopped by the engine's own
	// assertion.
	stubby.size = {0.5f, 0.3f, 0.5f};
	EXPECT_DEATH(w.overlap_any(stubby, OverlapFilter(), o), "PhysX: \\[invalid parameter\\]");
	SweepResult s(w.allocator());
	EXPECT_DEATH(w.sweep(Sweep(static_cast<Sweep::Types>(0)), SweepFilter(), s), "Unsupported sweep shape");
	CapsuleSweep short_capsule;
	short_capsule.rotation = quaternion(0.0f, 0.0f, 0.0f, 1.0f);
	short_capsule.radius = 1.0f;
	// Less than the radius, so the straight part would be 0.5 - 1.0 = -0.5. Exactly equal would
	// still pass the assertion, which allows zero.
	short_capsule.half_height = 0.5f;
	short_capsule.direction = {1.0f, 0.0f, 0.0f};
	short_capsule.distance = 1.0f;
	EXPECT_DEATH(w.sweep(short_capsule, SweepFilter(), s), "Assertion failed: half_height_without_radius >= 0.0f");
	// The conversions to a particular kind of sweep check the type first, so a capsule cannot be
	// read as a sphere.
	EXPECT_DEATH(short_capsule.as_sphere_sweep(), "Assertion failed: type == SPHERE");
}
