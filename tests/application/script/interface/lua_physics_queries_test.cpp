// PhysicsWorld queries from Lua: rays and Raycast objects, overlaps and sweeps.
// Callbacks of rays and overlaps come at the world's next update.

#include "application/world/unit.h"
#include "engine/physics/physics_world.h"
#include "tests/application/script/interface/lua_physics_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test::lua_physics {

// Raycast.cast queues a ray and returns nothing to read; the answer reaches `record` during
// step(), and taken() then gives what was recorded. So a case has to step between casting and
// reading. The mode given to make_raycast decides the callback's form: a hit flag with position,
// distance, normal and actor for the closest hit, a table for 'all', a bare boolean for 'any'.
TEST_F(LuaPhysics, RaysCallBackAtTheNextUpdateWithTheirHitsNearestFirst)
{
	// The blocks are spawned out of order along x, at 5.5, 2.5 and 9.5, so a sorted answer cannot
	// come from spawn order. Their faces lie 0.525 from their centres: a ray along x from 0 meets
	// them at 2.5 - 0.525 = 1.975, then at 4.975 and 8.975.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) "
	                    "b5 = spawn('units/block', 5.5, 0, 5) b2 = spawn('units/block', 2.5, 0, 5) "
	                    "b9 = spawn('units/block', 9.5, 0, 5) step()"));
	// Distances are in world units whatever the direction's length: (0, 0, -2) from z 3 still
	// gives 2.975 down to z 0.025, and (3, 0, 0) gives 1.975. A miss calls back with false in
	// closest mode but not at all in 'all' mode. With length 6 the block at 8.975 drops out. In
	// the statics case the ball at x 1.5 stands before the block at 2.5, yet 1.975 is still the
	// answer.
	expect_cases({
	    // Nothing comes before the world's update.
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -2)) local before = taken() step() return before, taken()",
	     ", true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'closest') "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, 1)) step() return taken()",
	     "false"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() return taken()",
	     "{1.975+actor 4.975+actor 8.975+actor - -}"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(-1, 0, 0)) step() return taken() == ''",
	     "true"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'any') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() return taken()",
	     "true"},
	    // The later option wins.
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all', 'closest') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(3, 0, 0)) step() return taken()",
	     "true, (1.975 0 5), 1.975, (-1 0 0), Actor"},
	    // A length as a fourth argument cuts the ray; a fifth argument leaves it unbounded.
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'all') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0), 6) "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0), 6, 'more') step() return taken()",
	     "{1.975+actor 4.975+actor - - -} | {1.975+actor 4.975+actor 8.975+actor - -}"},
	    // A zero direction or length never calls back.
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, 0)) Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1), 0) "
	     "step() step() return taken() == ''",
	     "true"},
	    // Statics only: the ray passes the blocks' dynamic neighbour.
	    {"local ball = spawn('units/ball', 1.5, 0, 5) "
	     "local r = PhysicsWorld.make_raycast(pw, record, 'types', 'statics', 'collision_filter', 'default') "
	     "Raycast.cast(r, Vector3(0, 0, 5), Vector3(1, 0, 0)) step() World.destroy_unit(world, ball) return taken()",
	     "true, (1.975 0 5), 1.975, (-1 0 0), Actor"},
	});
}

// A pending cast keeps its Raycast alive even when the script holds no reference to it. Casting
// from inside a callback is allowed, but the new ray joins the next update and not the one being
// answered.
TEST_F(LuaPhysics, RaycastObjectsLiveUntilTheirLastCallbackAndQueriesInCallbacksWaitAnUpdate)
{
	// The floor alone is enough here: a ray from z 3 straight down meets it at z 0.025, the hit
	// repeated through these cases.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) step()"));
	// In the nested case the first step() answers `outer`, whose callback casts `inner`; the
	// second step() answers `inner`, so `first` must hold the outer record alone. The destroyed
	// block still gives its hit, at 10 + 0.525 = 10.525 (printed as 10.52) and distance 20 -
	// 10.525 = 9.475, with nil where the actor would be. Bad options are refused by make_raycast
	// itself, before any cast.
	expect_cases({
	    // Dropped at once: the cast still calls back, and the object is collected after.
	    {"Raycast.cast(PhysicsWorld.make_raycast(pw, record), Vector3(0, 0, 3), Vector3(0, 0, -1)) "
	     "collectgarbage() collectgarbage() step() collectgarbage() collectgarbage() return taken()",
	     "true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    // A query made in a callback is answered by the following update.
	    {"local inner = PhysicsWorld.make_raycast(pw, function(...) record('inner', ...) end) "
	     "local outer = PhysicsWorld.make_raycast(pw, function(...) record('outer', ...) "
	     "Raycast.cast(inner, Vector3(0, 0, 3), Vector3(0, 0, -1)) end) "
	     "Raycast.cast(outer, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() local first = taken() step() "
	     "return first, taken()",
	     "outer, true, (0 0 0.025), 2.975, (0 0 1), Actor, inner, true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    // An actor released before the update is nil in its place.
	    {"local block = spawn('units/block', 0, 0, 10) step() "
	     "local r = PhysicsWorld.make_raycast(pw, record) Raycast.cast(r, Vector3(0, 0, 20), Vector3(0, 0, -1)) "
	     "World.destroy_unit(world, block) step() return taken()",
	     "true, (0 0 10.52), 9.475, (0 0 1), nil"},
	    // An error in a callback goes to the host; the next cast calls back again.
	    {"local r = PhysicsWorld.make_raycast(pw, function() error('in callback') end) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() "
	     "r = PhysicsWorld.make_raycast(pw, record) Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1)) step() "
	     "return taken()",
	     "true, (0 0 0.025), 2.975, (0 0 1), Actor"},
	    {"local r = PhysicsWorld.make_raycast(pw, 1)", "error: bad argument #2 to 'make_raycast' (function expected, got number)"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'types', 'some')", "error: Unknown raycast types some"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'collision_filter', 'nothing')",
	     "error: Unknown collision filter nothing"},
	    {"local r = PhysicsWorld.make_raycast(pw, record, 'furthest')", "error: Unknown raycast parameter furthest"},
	    {"local r = Raycast.cast(pw, Vector3(0, 0, 0), Vector3(1, 0, 0))",
	     "error: bad argument #1 to 'cast' (Raycast expected, got userdata)"},
	    // A Raycast finalised by hand is released, not read.
	    {"local r = PhysicsWorld.make_raycast(pw, record) Raycast.__gc(r) "
	     "Raycast.cast(r, Vector3(0, 0, 3), Vector3(0, 0, -1))",
	     "error: Raycast has been released"},
	});
}

// Overlap answers also wait for step(). With 'use_global_table' the callbacks get one reused
// table, so a script must read it inside the callback; a later answer overwrites what it kept.
TEST_F(LuaPhysics, OverlapsListLiveActorsInOneTableWhenAskedForTheSharedOne)
{
	// The blocks stand at x 1.5, 3, 4.5, 6 and 7.5. `blocks` stays a global because a later case
	// destroys blocks[1].
	ASSERT_EQ("", shows("blocks = {} for i = 1, 5 do blocks[i] = spawn('units/block', i * 1.5, 0, 0) end step()"));
	// Box sizes are half extents: 4 around x 4.5 covers 0.5 to 8.5 and finds all five blocks. The
	// second request gives no shape and is a sphere of radius 1 at 2.25, reaching 1.25 to 3.25, so
	// it finds the blocks at 1.5 and 3. Both answers share a table, yet the records differ because
	// `record` reads it at callback time. An overlap that finds nothing still calls back, with an
	// empty table, hence #b is 0.
	expect_cases({
	    {"local seen = {} "
	     "local function keep(t) seen[#seen + 1] = t record(t) end "
	     "local h = PhysicsWorld.overlap(pw, keep, 'use_global_table', 'shape', 'aabb', 'position', Vector3(4.5, 0, 0), "
	     "'size', Vector3(4, 1, 1)) "
	     "PhysicsWorld.overlap(pw, keep, 'position', Vector3(2.25, 0, 0), 'size', 1, 'use_global_table') "
	     "step() return Script.type_name(h), seen[1] == seen[2], taken()",
	     "unknown light userdata, true, {Actor Actor Actor Actor Actor} | {Actor Actor - - -}"},
	    // A new table per request otherwise; released actors leave no gap.
	    {"local a, b World.destroy_unit(world, blocks[1]) step() "
	     "PhysicsWorld.overlap(pw, function(t) a = t record(t) end, 'shape', 'oobb', 'position', Vector3(4.5, 0, 0), "
	     "'size', Vector3(4, 1, 1)) "
	     "PhysicsWorld.overlap(pw, function(t) b = t end, 'size', 0.1, 'types', 'dynamics') step() "
	     "return a ~= b, #b, taken()",
	     "true, 0, {Actor Actor Actor Actor -}"},
	    {"local h = PhysicsWorld.overlap(pw, nil)", "error: No function supplied to overlap() call"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'cone')", "error: Unknown shape cone"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'types', 'all')", "error: Unknown overlap types all"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'collision_filter', 'x')", "error: Unknown collision filter x"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'radius', 1)", "error: Unknown overlap parameter radius"},
	});
	// The refused requests left nothing to answer.
	EXPECT_EQ("", shows("step() assert(taken() == '')"));
}

// Sweeps answer in their return value, so no case here steps. A script has to tell two empty
// outcomes apart: a line of no length gives an empty table, while a sweep that meets nothing gives
// nil.
TEST_F(LuaPhysics, SweepsReturnTheirNearestHitsAtOnce)
{
	// The blocks stand at x 2, 4, 6, 8 and 10, with their near faces 0.525 before those points.
	ASSERT_EQ("", shows("for i = 1, 5 do spawn('units/block', i * 2, 0, 0) end step()"));
	// A sphere of radius 0.25 stops at 2 - 0.525 - 0.25 = 1.225, and the next hits follow 2 apart;
	// `position` is the contact at 1.475, not the sphere's centre. The capsule cases fix the order
	// of checks: a line of no length returns before radius 1 and half-height 0.5 are compared;
	// then come the radius, the half-height against it, and the hit count. A NaN radius fails like
	// a negative one. The capsule refuses a count of 0, which the sphere accepts.
	expect_cases({
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 0), 0.5, 3) "
	     "return type(h), #h",
	     "table, 0"},
	    {"return PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 5), 0.1, 3)", "nil"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 3) "
	     "return #h, h[1].distance, h[2].distance, h[3].distance, h[1].position, h[1].normal, "
	     "Script.type_name(h[1].actor)",
	     "3, 1.225, 3.225, 5.225, (1.475 0 0), (-1 0 0), Actor"},
	    // Zero hits asked for: a hit still gives a table, empty.
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 0) return #h",
	     "0"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, 10) return #h",
	     "5"},
	    // A negative count asks for the nearest hit alone, and cuts nothing.
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), 0.25, -1) return #h",
	     "1"},
	    {"local h = PhysicsWorld.linear_obb_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), Vector3(0.25, 0.25, 0.25), "
	     "Quaternion.identity(), 2, 'types', 'statics') return #h, h[1].distance",
	     "2, 1.225"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), Quaternion.identity(), "
	     "0.25, 0.5, 1, 'collision_filter', 'everything') return #h",
	     "1"},
	    // The sizes are checked in order, after the line.
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(0, 0, 0), Quaternion.identity(), "
	     "1, 0.5, 0) return #h",
	     "0"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "-1, -2, 0)",
	     "error: Radius can't be negative."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "0 / 0, 1, 1)",
	     "error: Radius can't be negative."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "1, 0.5, 0)",
	     "error: Half-height can't be less than radius."},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), "
	     "0.5, 1, 0)",
	     "error: Max hits must be greater than zero."},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, 'types', 'x')",
	     "error: Unknown sweep types x"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, "
	     "'collision_filter', 'x')",
	     "error: Unknown colllision filter x"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1, 'hits')",
	     "error: Unknown sweep parameter hits"},
	});
	// The value after "report_initial_overlap" is passed over, whatever it is:
	// a sphere starting inside the first block reports it at distance 0.
	expect_cases({
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3) return h",
	     "nil"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3, "
	     "'report_initial_overlap', false) return #h, h[1].distance",
	     "1, 0"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(2, 0, 0), Vector3(2, 0, 5), 0.25, 3, "
	     "'report_initial_overlap') return #h, h[1].distance",
	     "1, 0"},
	});
	// The console double goes in just before the call whose warning is checked.
	test::ScopedConsole console;
	// Here 0.25 and 3 stand where the rotation and radius would be. The short form is taken as a
	// sphere sweep of radius 0.25 with at most 3 hits, so the first distance is again 1.225.
	EXPECT_EQ("3, 1.225", shows("local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(20, 0, 0), "
	                           "0.25, 3) return #h, h[1].distance"));
	// The whole list is compared, so the call must log this one warning and nothing else, while
	// still returning its hits.
	EXPECT_EQ(std::vector<std::string>({"warning|Lua|PhysicsWorld.linear_capsule_sweep() called without rotation and "
	                                    "half_height. Use PhysicsWorld.linear_sphere_sweep() for swept sphere tests."}),
	          test::ConsoleRecorder::messages);
}

}  // namespace kelvaron::test::lua_physics
