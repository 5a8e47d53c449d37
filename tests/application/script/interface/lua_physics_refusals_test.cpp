// What the physics modules refuse: hostile arguments, values past what the
// physics simulates, and physics a unit cannot build.

#include "application/world/unit.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"
#include "tests/application/script/interface/lua_physics_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test::lua_physics {

// What a script hands the physics that it cannot simulate, or that no body,
// shape or query can be, is a Lua error raised before anything changes; the
// world steps on as before.
TEST_F(LuaPhysics, HostileArgumentsAreLuaErrorsThatChangeNothing)
{
	// These globals are the targets of all the cases below: `a` is the ball's actor, `v` the car's
	// vehicle, `m` the walker's mover and `ray` a Raycast that reports to `record`. The three
	// units stand 10 apart along x, and the step lets the world run once before anything is
	// refused.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) b = spawn('units/ball', 0, 0, 3) a = Unit.actor(b, 0) "
	                    "car = spawn('units/car', 10, 0, 1.2) v = Unit.vehicle(car) "
	                    "w = spawn('units/walker', -10, 0, 0) m = Unit.set_mover(w, 'walker') "
	                    "ray = PhysicsWorld.make_raycast(pw, record) step()"));
	// This sets the state that the closing cases compare against. With gravity off and no velocity
	// the ball stays at (0, 0, 3) through later steps, so any motion seen there would have to come
	// from a call that should have been refused. The position is set again because the step above
	// ran with gravity still on.
	ASSERT_EQ("", shows("Actor.set_gravity_enabled(a, false) Actor.teleport_position(a, Vector3(0, 0, 3)) "
	                    "Actor.set_velocity(a, Vector3(0, 0, 0)) Mover.set_position(m, Vector3(-10, 0, 0))"));
	// The refusal names the unit by the hex form of its id and not by its path, so the expected
	// text is built from the same id.
	const std::string ball = IdString64("units/ball").to_id_hex();
	// In Lua 0 / 0 is NaN and 1 / 0 is infinity; neither raises an error by itself, so the binding
	// has to catch them. Argument numbers count the object first: in overlap(pw, record, 'size',
	// 0) the size is #4. The capsule size (1, 0.5, 1) has radius 1, the larger of x and z, and
	// half length 0.5, which is too short. The casts point down at the ball and the spawns aim at
	// z 20, so that a call wrongly accepted would show in the closing cases.
	expect_cases({
	    {"Raycast.cast(ray, Vector3(0, 0, 10), Vector3(0, 0, -1), -5)",
	     "error: bad argument #4 to 'cast' (non-negative finite number expected, got -5)"},
	    {"Raycast.cast(ray, Vector3(0, 0, 10), Vector3(0, 0, -1), math.huge)",
	     "error: bad argument #4 to 'cast' (non-negative finite number expected, got inf)"},
	    {"Raycast.cast(ray, Vector3(0 / 0, 0, 10), Vector3(0, 0, -1))",
	     "error: bad argument #2 to 'cast' (Vector3 within +-1e+18 expected, got (nan, 0, 10))"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'capsule', 'size', Vector3(1, 0.5, 1))",
	     "error: Overlap size (1, 0.5, 1) gives no capsule: size.y, half its length, is less than its radius 1 (the "
	     "larger of size.x and size.z)"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'size', 0)",
	     "error: bad argument #4 to 'overlap' (size above 0 and at most 100000 expected, got 0)"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'aabb', 'size', Vector3(1, 0, 1))",
	     "error: Overlap size (1, 0, 1) gives no box: each component must be above 0"},
	    {"local h = PhysicsWorld.overlap(pw, record, 'shape', 'oobb', 'pose', Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, "
	     "0, 0, 2, 0, 0, 0))",
	     "error: Overlap pose of the oobb is no rotation: its axes must be of unit length and at right angles"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), 0, 3)",
	     "error: bad argument #4 to 'linear_sphere_sweep' (size above 0 and at most 100000 expected, got 0)"},
	    {"local h = PhysicsWorld.linear_obb_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 1), "
	     "Quaternion.identity(), 3)",
	     "error: bad argument #4 to 'linear_obb_sweep' (half extents each above 0 and at most 100000 expected, got (0, "
	     "1, 1))"},
	    {"local h = PhysicsWorld.linear_capsule_sweep(pw, Vector3(0, 0, 0), Vector3(1, 0, 0), Quaternion.identity(), 0, "
	     "1, 3)",
	     "error: Radius must be greater than zero."},
	    {"local s = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 20), -1)",
	     "error: bad argument #3 to 'spawn_sphere' (size above 0 and at most 100000 expected, got -1)"},
	    {"local s = PhysicsWorld.spawn_plane(pw, Vector3(0, 0, 20), Vector3(0, 0, 0))",
	     "error: bad argument #3 to 'spawn_plane' (plane normal of a length above 0 expected, got (0, 0, 0))"},
	    {"PhysicsWorld.wake_actors(pw, 'default', Vector3(1, 1, 1), Vector3(0, 0, 0))",
	     "error: wake_actors: max (0, 0, 0) must lie above min (1, 1, 1) on every axis"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0 / 0))",
	     "error: bad argument #2 to 'set_gravity' (finite Vector3 expected, got (0, 0, nan))"},
	    {"Actor.set_velocity(a, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'set_velocity' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"Actor.add_impulse(a, Vector3(1 / 0, 0, 0))",
	     "error: bad argument #2 to 'add_impulse' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"Actor.set_linear_damping(a, -1)",
	     "error: bad argument #2 to 'set_linear_damping' (non-negative finite number expected, got -1)"},
	    {"local d, n = Actor.raycast(a, Vector3(0, 0, 10), Vector3(0, 0, -1), -5)",
	     "error: bad argument #4 to 'raycast' (non-negative finite number expected, got -5)"},
	    {"Actor.push(a, Vector3(1, 0, 0), -1)",
	     "error: bad argument #3 to 'push' (non-negative finite number expected, got -1)"},
	    {"Actor.teleport_pose(a, Matrix4x4.from_elements(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0 / 0, 0))",
	     "error: bad argument #2 to 'teleport_pose' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "
	     "0, 0, nan, 0, 1))"},
	    {"Vehicle.set_accelerator(v, 0 / 0)", "error: bad argument #2 to 'set_accelerator' (finite number expected, got nan)"},
	    {"Vehicle.set_wheeled_steer(v, 1 / 0)",
	     "error: bad argument #2 to 'set_wheeled_steer' (finite number expected, got inf)"},
	    {"Vehicle.set_engine_rotation_speed(v, 0 / 0)",
	     "error: bad argument #2 to 'set_engine_rotation_speed' (finite number expected, got nan)"},
	    {"Vehicle.set_wheel_rotation_speed(v, 0, 0 / 0)",
	     "error: bad argument #3 to 'set_wheel_rotation_speed' (number from -100000 to 100000 expected, got nan)"},
	    {"Vehicle.add_force(v, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'add_force' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local made = Unit.create_vehicle(b)",
	     "error: Unit " + ball + " has no vehicle description to build a vehicle from"},
	    {"Mover.move(m, Vector3(1e30, 0, 0), 1 / 30)",
	     "error: bad argument #2 to 'move' (Vector3 within +-1e+18 expected, got (1.00000002e+30, 0, 0))"},
	    {"Mover.set_position(m, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'set_position' (Vector3 within +-1e+18 expected, got (nan, 0, 0))"},
	    {"Mover.set_max_slope_angle(m, 0 / 0)",
	     "error: bad argument #2 to 'set_max_slope_angle' (finite number expected, got nan)"},
	    // An object of another kind is named as what it is.
	    {"local p = Actor.position(v)", "error: bad argument #1 to 'position' (Actor expected, got Vehicle)"},
	    {"local p = Mover.position(a)", "error: bad argument #1 to 'position' (Mover expected, got Actor)"},
	    {"local p = Vehicle.position(m)", "error: bad argument #1 to 'position' (Vehicle expected, got Mover)"},
	    {"local p = Mover.position(world)", "error: bad argument #1 to 'position' (Mover expected, got World)"},
	    {"local p = Vehicle.position(nil)", "error: bad argument #1 to 'position' (Vehicle expected, got nil)"},
	    {"local f = World.vector_field(world, 'wind') local p = Actor.position(f)",
	     "error: bad argument #1 to 'position' (Actor expected, got VectorField)"},
	});
	// Nothing came of the refused calls: no callback, no new actor, no motion.
	expect_cases({
	    {"step() step() return taken() == '', Actor.position(a), Actor.velocity(a), Actor.linear_damping(a) > 0, "
	     "Mover.position(m), Unit.vehicle(b) == nil",
	     "true, (0 0 3), (0 0 0), true, (-10 0 0), true"},
	    {"local n = 0 PhysicsWorld.overlap(pw, function(t) n = #t end, 'position', Vector3(0, 0, 20), 'size', 1) step() "
	     "return n",
	     "0"},
	});
}

// The bounds sit past anything a game measures: values up to them are
// simulated, values beyond the speed a body can have are refused, and the
// refusal names the speed the change would give.
TEST_F(LuaPhysics, BoundsPassWhatThePhysicsSimulatesAndRefuseWhatItCannot)
{
	// Gravity is off for the ball, so between calls its velocity changes by little more than
	// damping. The cases share this ball and mover and run in order, each finding them as the
	// previous one left them.
	ASSERT_EQ("", shows("b = spawn('units/ball', 0, 0, 3) a = Unit.actor(b, 0) Actor.set_gravity_enabled(a, false) "
	                    "w = spawn('units/walker', -10, 0, 0) m = Unit.set_mover(w, 'walker') step()"));
	// The order matters. The refused second add_velocity must leave 6e4, which the next case reads
	// back. An impulse of mass * 2e5 is judged as 2e5 m/s. The teleport leaves the ball at (1e18,
	// -1e18, 1e18), and later cases rely on it there: the ray from x -1e18 meets it after 2e18,
	// and the posed overlap counts it. Floats near 1e18 lie about 6.9e10 apart, so moving the
	// mover by 1 changes nothing, and the limit itself prints as 9.9999998430675e+17.
	expect_cases({
	    {"Actor.set_velocity(a, Vector3(1e30, 0, 0))",
	     "error: bad argument #2 to 'set_velocity' (velocity keeping the body moving at most 100000 m/s expected, got "
	     "one taking it to 1e+30 m/s)"},
	    {"Actor.set_angular_velocity(a, Vector3(0, 0, 2e5))",
	     "error: bad argument #2 to 'set_angular_velocity' (angular velocity keeping the body spinning at most 100000 "
	     "rad/s expected, got one taking it to 200000 rad/s)"},
	    // A change is judged by the velocity it leaves: two of 6e4 m/s make 1.2e5.
	    {"Actor.set_velocity(a, Vector3(0, 0, 0)) Actor.add_velocity(a, Vector3(6e4, 0, 0)) "
	     "Actor.add_velocity(a, Vector3(6e4, 0, 0))",
	     "error: bad argument #2 to 'add_velocity' (velocity change keeping the body moving at most 100000 m/s "
	     "expected, got one taking it to 120000 m/s)"},
	    {"return Actor.velocity(a)", "(6e+04 0 0)"},
	    {"Actor.set_velocity(a, Vector3(0, 0, 0)) Actor.add_impulse(a, Vector3(0, 0, Actor.mass(a) * 2e5))",
	     "error: bad argument #2 to 'add_impulse' (impulse keeping the body moving at most 100000 m/s expected, got one "
	     "taking it to 200000 m/s)"},
	    // Far from its centre an impulse spins the body beyond what it can.
	    {"Actor.add_impulse_at(a, Vector3(0, 1, 0), Vector3(1e18, 0, 0))",
	     "error: bad argument #2 to 'add_impulse_at' (impulse keeping the body spinning at most 100000 rad/s "
	     "expected, got one taking it to 1.49643e+16 rad/s)"},
	    {"Actor.set_velocity(a, Vector3(1e5, 0, 0)) step() return Actor.is_sleeping(a), Vector3.x(Actor.velocity(a)) > 9e4",
	     "false, true"},
	    {"Actor.teleport_position(a, Vector3(1e18, -1e18, 1e18)) Actor.set_velocity(a, Vector3(0, 0, 0)) step() "
	     "return Actor.position(a)",
	     "(1e+18 -1e+18 1e+18)"},
	    {"Actor.teleport_position(a, Vector3(2e18, 0, 0))",
	     "error: bad argument #2 to 'teleport_position' (Vector3 within +-1e+18 expected, got (1.99999997e+18, 0, 0))"},
	    {"local s = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 1e6), Vector3(1e5, 1e5, 1e5), 'dynamic', 'default', "
	     "'default') step() step() return Actor.is_sleeping(s), Actor.mass(s) > 1e18",
	     "false, true"},
	    {"local r = PhysicsWorld.make_raycast(pw, record) "
	     "Raycast.cast(r, Vector3(-1e18, -1e18, 1e18), Vector3(1, 0, 0), 3.4e38) step() return taken()",
	     "true, (1e+18 -1e+18 1e+18), 2e+18, (-1 0 0), Actor"},
	    {"Mover.set_position(m, Vector3(1e18, 0, 0)) Mover.move(m, Vector3(1, 0, 0), 1 / 30) return Mover.position(m)",
	     "(1e+18 0 0)"},
	    {"Mover.set_position(m, Vector3(1e18, 0, 0)) Mover.move(m, Vector3(1e18, 0, 0), 1 / 30)",
	     "error: Mover.move from (9.9999998430675e+17, 0, 0) by (9.9999998430675e+17, 0, 0) aims beyond the "
	     "+-9.9999998430675e+17 the physics can place"},
	    // A sphere takes only the pose's position: a scaled pose places it.
	    {"local n = 0 PhysicsWorld.overlap(pw, function(t) n = #t end, 'pose', "
	     "Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, 0, 0, 2, 1e18, -1e18, 1e18), 'size', 1) step() return n",
	     "1"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, -1e6))",
	     "error: bad argument #2 to 'set_gravity' (gravity of at most 100000 m/s^2 expected, got (0, 0, -1000000))"},
	});
}

// What a unit would refuse with its assertions when a script asks for
// physics it cannot build is a Lua error: a vehicle without a description or
// without its chassis actor, movers and joints in a world without physics, an
// actor inheriting a velocity no body can have.
TEST_F(LuaPhysics, UnitsRefuseThePhysicsTheyCannotBuild)
{
	// The refusals below print ids in hex, so the expected texts are put together from them. Units
	// are named by a 64-bit id.
	const std::string car = IdString64("units/car").to_id_hex();
	// 'frame' is the actor that the car's vehicle is built on. Actor and vehicle names use
	// IdString32, unlike unit names, and the wrong width would give a text that does not match.
	const std::string frame = IdString32("frame").to_id_hex();
	// This is the vehicle's own name, 'car', which differs from the unit's 'units/car'; one
	// message carries both.
	const std::string vehicle = IdString32("car").to_id_hex();
	// Three calls share this text: set_mover, mover_fits_at and create_custom_joint. It is a plain
	// C string, so the cases wrap "error: " in std::string before adding it; two char pointers
	// cannot be added.
	const char* no_physics = "World does not have a PhysicsWorld. Did you disable physics when creating the World?";
	// Units with movers and joints can be spawned into a world without physics; the refusal comes
	// when a script asks for the physics object. They go through World.spawn_unit because the
	// `spawn` helper puts its units into the test's own `world`.
	ASSERT_EQ("", shows("bare = Application.new_world(Application.DISABLE_PHYSICS) "
	                    "lone = World.spawn_unit(bare, 'units/walker', Vector3(0, 0, 0)) "
	                    "hung = World.spawn_unit(bare, 'units/hanger', Vector3(0, 0, 0))"));
	// A vehicle or actor is destroyed before it is asked for again, so the refusal concerns the
	// rebuilding and not one that already exists. The first car loses its vehicle, then its
	// 'frame' actor, and the message names actor, vehicle and unit in that order. The second keeps
	// its description but has its physics disabled, which gives a different text. For the joint,
	// the unit, the name and the 'global_anchor' key come first, so the bad value is argument #4.
	// The last case is the accepted counterpart: a zero axis and one of length 7 both return a
	// joint and survive a step.
	expect_cases({
	    {"local c = spawn('units/car', 0, 0, 1.2) Unit.destroy_vehicle(c) Unit.destroy_actor(c, 'frame') "
	     "local made = Unit.create_vehicle(c)",
	     "error: Actor '" + frame + "' for vehicle '" + vehicle + "' does not exist in unit " + car},
	    {"local c = spawn('units/car', 0, 0, 1.2) Unit.disable_physics(c) local made = Unit.create_vehicle(c)",
	     "error: Vehicle '" + vehicle + "' of unit " + car + " cannot be built while the unit's physics is disabled"},
	    {"local m = Unit.set_mover(lone, 'walker')", std::string("error: ") + no_physics},
	    {"local fits = Unit.mover_fits_at(lone, 'walker', Vector3(0, 0, 0))", std::string("error: ") + no_physics},
	    {"local j = Unit.create_custom_joint(hung, 'hang')", std::string("error: ") + no_physics},
	    {"local fits = Unit.mover_fits_at(spawn('units/walker', 0, 0, 0), 'walker', Vector3(0, 0, 0 / 0))",
	     "error: bad argument #3 to 'mover_fits_at' (Vector3 within +-1e+18 expected, got (0, 0, nan))"},
	    {"local u = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(u, 0) local made = Unit.create_actor(u, 0, 0 / 0)",
	     "error: bad argument #3 to 'create_actor' (finite number expected, got nan)"},
	    // The ball's node moved 30 m in the last step of 1/30 s: 900 m/s, which a
	    // factor of 1000 makes more than a body can have.
	    {"local u = spawn('units/ball', 0, 0, 0) step() Unit.set_local_position(u, 0, Vector3(30, 0, 0)) step() "
	     "Unit.destroy_actor(u, 0) local made = Unit.create_actor(u, 0, 1000)",
	     "error: bad argument #3 to 'create_actor' (inherit_velocity keeping the body moving at most 100000 m/s "
	     "expected, got one taking it to 900000 m/s)"},
	    {"local h = spawn('units/hanger', 0, 30, 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'global_anchor', Vector3(0 / 0, 30, 0))",
	     "error: bad argument #4 to 'create_custom_joint' (Vector3 within +-1e+18 expected, got (nan, 30, 0))"},
	    // A global axis of any length, however it stands to the joint's normal,
	    // leaves a joint the kit takes.
	    {"local h = spawn('units/hanger', 0, 40, 0) local j = Unit.create_custom_joint(h, 'hang', 'global_axis', "
	     "Vector3(0, 0, 0), 'global_anchor', Vector3(2, 40, 0)) "
	     "local k = Unit.create_custom_joint(spawn('units/hanger', 0, 50, 0), 'hang', 'global_axis', Vector3(7, 0, 0)) "
	     "step() return Script.type_name(j), Script.type_name(k)",
	     "unknown light userdata, unknown light userdata"},
	});
	// The script created this world itself, so the test releases it. This must come after the
	// cases, since `lone` and `hung` live in it.
	ASSERT_EQ("", shows("Application.release_world(bare)"));
}

}  // namespace kelvaron::test::lua_physics
