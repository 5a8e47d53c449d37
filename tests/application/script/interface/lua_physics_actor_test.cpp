// The Actor and ActorBox modules, the Unit module's actor slots, and the
// physics world's own actors, gravity and joints.

#include "application/world/unit.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object.h"
#include "tests/application/script/interface/lua_physics_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test::lua_physics {

// Three bodies of different kinds go through the same calls. Kinematic is a kind of dynamic here:
// the lift answers true to both is_dynamic and is_kinematic, and is_physical is true only for the
// ball, which is dynamic and not kinematic. A call that an actor's kind cannot serve either does
// nothing, as add_impulse and push do, or raises an error naming the kind it needs, a rigid
// dynamic or a rigid body.
TEST_F(LuaPhysics, ActorsAnswerForTheirBodyAndRefuseWhatTheirKindCannotDo)
{
	// The names are globals on purpose, since the chunks below run separately and reach the same
	// three actors through them. The ball stands at x = 5, and the positions, mass centre and ray
	// distance expected later all count from there.
	ASSERT_EQ("", shows("block = spawn('units/block', 0, 0, 0) ball = spawn('units/ball', 5, 0, 0) "
	                    "lift = spawn('units/lift', 10, 0, 0) "
	                    "s = Unit.actor(block, 0) d = Unit.actor(ball, 'body') k = Unit.actor(lift, 0)"));
	// Each row is a chunk and the text of what it returns, or "error: " and the message. Rows run
	// in order on the same actors, so a row that changes d must leave it fit for the rows after
	// it: kinematic goes back to false and set_unit hands the ball back. A chunk that only returns
	// one call makes a tail call, for which Lua knows no function name, hence '?' in some
	// messages; assigning to a local first keeps the name. The ray starts at z = 10 and travels
	// 9.475, so it meets the ball at z = 0.525.
	expect_cases({
	    {"return Actor.is_static(s), Actor.is_dynamic(s), Actor.is_kinematic(s), Actor.is_physical(s)",
	     "true, false, false, false"},
	    {"return Actor.is_static(d), Actor.is_dynamic(d), Actor.is_kinematic(d), Actor.is_physical(d)",
	     "false, true, false, true"},
	    {"return Actor.is_static(k), Actor.is_dynamic(k), Actor.is_kinematic(k), Actor.is_physical(k)",
	     "false, true, true, false"},
	    {"return Unit.num_actors(ball), Unit.find_actor(ball, 'body'), Unit.find_actor(ball, 'none'), "
	     "Unit.actor(ball, 1), Unit.actor(ball, 'none'), Actor.unit(d) == ball, Actor.node(d)",
	     "1, 0, nil, nil, nil, true, 0"},
	    // An index past the slots names none, however far; one that is no whole number names nothing.
	    {"return Unit.actor(ball, 1e20), Unit.actor(ball, 2^32), Unit.actor(ball, 2^31), Unit.actor(ball, -1), "
	     "Unit.actor(ball, 0) == d",
	     "nil, nil, nil, nil, true"},
	    {"return Unit.actor(ball, 0 / 0)",
	     "error: bad argument #2 to '?' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"return Unit.actor(ball, 0.5)",
	     "error: bad argument #2 to '?' (integer from -2147483648 to 2147483647 expected, got 0.5)"},
	    {"return Unit.actor(ball, math.huge)",
	     "error: bad argument #2 to '?' (integer from -2147483648 to 2147483647 expected, got inf)"},
	    {"return Actor.position(d), Actor.rotation(d)", "(5 0 0), (0 0 0 -1)"},
	    // A body of the same mass pushing at 2 m/s gives half of it.
	    {"Actor.set_gravity_enabled(d, false) Actor.push(d, Vector3(2, 0, 0), Actor.mass(d)) "
	     "return Actor.velocity(d), Actor.is_gravity_enabled(d)",
	     "(1 0 0), false"},
	    {"Actor.set_velocity(d, Vector3(0, 0, 0)) Actor.add_velocity(d, Vector3(0, 3, 0)) return Actor.velocity(d)",
	     "(0 3 0)"},
	    // Functions of simulated bodies pass other actors by without reading on.
	    {"Actor.add_impulse(k) Actor.add_impulse(s, 'x') Actor.push(s) return Actor.velocity(k)", "(0 0 0)"},
	    {"Actor.add_impulse(d)", "error: bad argument #2 to 'add_impulse' (userdata expected, got no value)"},
	    {"local m = Actor.mass(s)", "error: Actor must be a rigid dynamic."},
	    {"local m = Actor.linear_damping(s)", "error: Actor must be a rigid dynamic."},
	    {"Actor.set_angular_damping(s, 1)", "error: Actor must be a rigid dynamic."},
	    {"Actor.set_kinematic(s, true)", "error: Actor must be a rigid dynamic."},
	    {"Actor.wake_up(s)", "error: Actor must be a rigid dynamic."},
	    {"local v = Actor.velocity(s)", "error: Actor must be a rigid body."},
	    {"Actor.set_velocity(s, Vector3(1, 0, 0))", "error: Actor must be a rigid body."},
	    {"local c = Actor.center_of_mass(s)", "error: Actor must be a rigid body."},
	    {"return Actor.center_of_mass(d)", "(5 0 0)"},
	    // A ray against the actor alone: a miss gives no value, a hit two.
	    {"return select('#', Actor.raycast(d, Vector3(5, 0, 10), Vector3(0, 0, 1), 100))", "0"},
	    {"return Actor.raycast(d, Vector3(5, 0, 10), Vector3(0, 0, -1), 100)", "9.475, (0 0 1)"},
	    {"Actor.set_collision_filter(d, 'debris') return true", "true"},
	    {"Actor.set_collision_filter(d, 'nothing')", "error: No such collision filter nothing"},
	    {"Actor.set_collision_enabled(d, nil)",
	     "error: bad argument #2 to 'set_collision_enabled' (boolean expected, got nil)"},
	    {"Actor.set_kinematic(d, true) local a = Actor.is_kinematic(d) Actor.set_kinematic(d, false) "
	     "return a, Actor.is_kinematic(d)",
	     "true, false"},
	    {"Actor.set_unit(d) local u = Actor.unit(d) Actor.set_unit(d, ball) return u, Actor.unit(d) == ball",
	     "nil, true"},
	    {"Actor.set_unit(d, nil)", "error: bad argument #2 to 'set_unit' (Unit expected, got nil)"},
	});
}

// A pose teleport takes the scale from the matrix, a position teleport keeps the scale it finds,
// and a rotation teleport resets it to 1 while keeping the position. The length of an axis of the
// pose is the scale along it, which is how the rows read it back.
TEST_F(LuaPhysics, TeleportsKeepOrResetTheScaleAndRefuseMatricesThatAreNotFinite)
{
	// The lift is kinematic and no row steps the world, so what the rows read back comes from the
	// teleports alone.
	ASSERT_EQ("", shows("lift = spawn('units/lift', 0, 0, 0) k = Unit.actor(lift, 0)"));
	// The message names the actor by the id of its name, so the expected text is computed from
	// "body" and not written out as a number that would go stale if the hash changed.
	const std::string invalid = "error: Matrix for #ID[" + std::string([] {
		char b[16];
		// The id is padded with zeros to eight digits, as the message prints it; with the
		// terminator that takes 9 of the 16 bytes.
		snprintf(b, sizeof b, "%08x", IdString32("body").id());
		return std::string(b);
	}()) + "] is not valid";
	// The rows form a chain: scale 2 is set at (1 2 3), survives the move to (4 5 6), and is
	// dropped by the rotation. A quaternion of zeros ends up as no rotation, printed (0 0 0 -1),
	// which is the same rotation as (0 0 0 1). An axis of 1e30 squares to 1e60, beyond the largest
	// float of about 3.4e38. The refused matrices carry other positions, such as (0 8 0), so the
	// row that still finds (4 5 6) and length 1 shows that a refusal changes nothing.
	expect_cases({
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3)) "
	     "return Vector3.length(Matrix4x4.x(Actor.pose(k))), Actor.position(k)",
	     "2, (1 2 3)"},
	    {"Actor.teleport_position(k, Vector3(4, 5, 6)) "
	     "return Vector3.length(Matrix4x4.y(Actor.pose(k))), Actor.position(k)",
	     "2, (4 5 6)"},
	    {"Actor.teleport_rotation(k, Quaternion.from_elements(0, 0, 0, 0)) "
	     "return Vector3.length(Matrix4x4.z(Actor.pose(k))), Actor.rotation(k), Actor.position(k)",
	     "1, (0 0 0 -1), (4 5 6)"},
	    {"Actor.teleport_rotation(k, Quaternion(Vector3(0, 0, 1), math.pi)) return Actor.rotation(k)",
	     "(0 0 1 0)"},
	    {"Actor.teleport_position(k, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #2 to 'teleport_position' (Vector3 within +-1e+18 expected, got (nan, 0, 0))"},
	    // Axes whose lengths cannot be taken in a float are no pose either.
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(1e30, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0))", invalid},
	    // Nor are axes too short to carry a rotation.
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0))", invalid},
	    {"Actor.teleport_pose(k, Matrix4x4.from_elements(1, 0, 0, 0, 1, 0, 0, 0, 1e-6, 0, 8, 0))", invalid},
	    {"return Actor.position(k), Vector3.length(Matrix4x4.x(Actor.pose(k)))", "(4 5 6), 1"},
	    // The pose is read before the actor.
	    {"Actor.teleport_pose(nil, nil)", "error: bad argument #2 to 'teleport_pose' (userdata expected, got nil)"},
	});
}

// An actor value held by a script does not keep the actor alive, and a box around it is the way to
// ask without risking an error: using a released actor raises, while unboxing it gives nothing. A
// new actor in the same place must not compare equal to the old value, or a script could drive a
// body it never asked for.
TEST_F(LuaPhysics, ActorValuesAndBoxesOfReleasedActorsNameNothing)
{
	// The rows count results with select('#', ...) because unbox gives no value at all for an
	// empty or outdated box; a returned nil would count as 1. Storing without an actor empties a
	// box, but an explicit nil passed to ActorBox is refused. The same pw is reported as plain
	// userdata by unbox and as PhysicsWorld by is_static, so the two messages differ on purpose.
	expect_cases({
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.actor(b, 0) local box = ActorBox(a) "
	     "local same = ActorBox.unbox(box) == a World.destroy_unit(world, b) step() "
	     "local again = spawn('units/ball', 0, 0, 0) local reused = Unit.actor(again, 0) == a "
	     "return same, reused, select('#', ActorBox.unbox(box)), select('#', box:unbox())",
	     "true, false, 0, 0"},
	    {"local box = ActorBox() return select('#', ActorBox.unbox(box))", "0"},
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.actor(b, 0) local box = ActorBox() "
	     "ActorBox.store(box, a) local full = ActorBox.unbox(box) == a ActorBox.store(box) "
	     "return full, select('#', ActorBox.unbox(box)), ActorBox(a):unbox() == ActorBox(a):unbox()",
	     "true, 0, true"},
	    {"local box = ActorBox(nil)", "error: bad argument #2 to 'ActorBox' (Actor expected, got nil)"},
	    {"local u = ActorBox.unbox(pw)", "error: bad argument #1 to 'unbox' (ActorBox expected, got userdata)"},
	    // A released actor whose slot nobody took is no actor.
	    {"local b = spawn('units/block', 0, 0, 0) local a = Unit.actor(b, 0) World.destroy_unit(world, b) step() "
	     "local s = Actor.is_static(a)",
	     "error: Actor has been released"},
	    {"local s = Actor.is_static(Unit)", "error: bad argument #1 to 'is_static' (Actor expected, got table)"},
	    // A full userdata is named by its kind, as every light one is.
	    {"local s = Actor.is_static(pw)", "error: bad argument #1 to 'is_static' (Actor expected, got PhysicsWorld)"},
	});
}

// A unit's text names its resource and an actor's its name, as ids; a unit
// or an actor kept past its end says so.
TEST_F(LuaPhysics, TheGlobalTostringNamesUnitsAndActors)
{
	// The ids are computed from the names, so the expected text follows the hash.
	const std::string ball = IdString64("units/ball").to_string(), body = IdString32("body").to_string();
	// The unit b is a global that the first four rows share, so their order matters: it is
	// printed, destroyed, and read again after a step. The unit reads as deleted at once, before
	// any step has run, and so does the sphere destroyed through the physics world.
	expect_cases({
	    {"b = spawn('units/ball', 0, 0, 0) return tostring(b), tostring(Unit.actor(b, 0))",
	     "[Unit '" + ball + "'], [Actor '" + body + "']"},
	    {"print(b, Unit.actor(b, 0))", ""},
	    {"World.destroy_unit(world, b) return tostring(b)", "[Unit (deleted)]"},
	    {"step() return tostring(b)", "[Unit (deleted)]"},
	    {"local b = spawn('units/block', 0, 0, 0) local a = Unit.actor(b, 0) World.destroy_unit(world, b) step() "
	     "return tostring(a)",
	     "[Actor (deleted)]"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(1, 2, 3), 1) PhysicsWorld.destroy(pw, a) return tostring(a)",
	     "[Actor (deleted)]"},
	});
}

// Releasing a world ends everything made in it, whatever the script still holds. The physics
// world, a raycast made from it and an actor each raise an error when used, and a box gives no
// value.
TEST_F(LuaPhysics, ValuesKeptPastTheirWorldRaiseOrUnboxToNothing)
{
	// Each kind of value is taken while the other world is alive, and the world is released last,
	// in the same chunk. The rows below therefore see only values that have outlived it.
	ASSERT_EQ("", shows("other = Application.new_world() opw = World.physics_world(other) "
	                    "ob = World.spawn_unit(other, 'units/ball', Vector3(0, 0, 0)) oa = Unit.actor(ob, 0) "
	                    "obox = ActorBox(oa) oray = PhysicsWorld.make_raycast(opw, record) "
	                    "Application.release_world(other)"));
	// The raycast is not passed the world again when it is cast, yet it reports the world as
	// released, so it has to check the world it was made from. The actor reports its own release
	// instead.
	expect_cases({
	    {"local r = PhysicsWorld.make_raycast(opw, record)", "error: PhysicsWorld has been released"},
	    {"Raycast.cast(oray, Vector3(0, 0, 3), Vector3(0, 0, -1))", "error: PhysicsWorld has been released"},
	    {"return select('#', ActorBox.unbox(obox))", "0"},
	    {"local m = Actor.mass(oa)", "error: Actor has been released"},
	    {"local h = PhysicsWorld.linear_sphere_sweep(opw, Vector3(0, 0, 0), Vector3(1, 0, 0), 1, 1)",
	     "error: PhysicsWorld has been released"},
	});
}

// The old switches must keep working while they warn, and the warning comes on each call, not just
// the first.
TEST_F(LuaPhysics, DeprecatedSwitchesWarnOnEveryCallAndDrawingPacksTheColour)
{
	ASSERT_EQ("", shows("ball = spawn('units/ball', 0, 0, 0) d = Unit.actor(ball, 0) lines = World.create_line_object(world)"));
	{
		test::ScopedConsole console;
		// One old collision switch stands for two new ones: after disable_collision both collision
		// and scene queries read false. It is called twice to show that repeated warnings are not
		// merged.
		expect_cases({
		    {"Actor.disable_collision(d) Actor.disable_collision(d) "
		     "return Actor.is_collision_enabled(d), Actor.is_scene_query_enabled(d), Actor.collision_disabled(d)",
		     "false, false, true"},
		    {"Actor.enable_collision(d) Actor.disable_gravity(d) local g = Actor.gravity_disabled(d) "
		     "Actor.enable_gravity(d) return Actor.is_collision_enabled(d), g, Actor.is_gravity_enabled(d)",
		     "true, true, true"},
		});
		const std::string collision = "Actor.set_collision_enabled() and Actor.set_scene_query_enabled()";
		// Seven deprecated calls give seven warnings, in the order the calls ran. The current
		// getters used next to them, such as is_collision_enabled, add none.
		EXPECT_EQ(std::vector<std::string>({
		              "warning|Lua|Actor.disable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.disable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.collision_disabled() is deprecated, use Actor.is_collision_enabled() or "
		              "Actor.is_scene_query_enabled()",
		              "warning|Lua|Actor.enable_collision() is deprecated, use " + collision,
		              "warning|Lua|Actor.disable_gravity() is deprecated, use Actor.set_gravity_enabled()",
		              "warning|Lua|Actor.gravity_disabled() is deprecated, use Actor.is_gravity_enabled()",
		              "warning|Lua|Actor.enable_gravity() is deprecated, use Actor.set_gravity_enabled()",
		          }),
		          test::ConsoleRecorder::messages);
	}
	// The first call leaves the colour to its default and the second passes one, so the two ends
	// of the list tell them apart.
	ASSERT_EQ("", shows("Actor.debug_draw(d, lines) Actor.debug_draw(d, lines, Color(255, 255, 0, 0), Matrix4x4.identity())"));
	// The global is pushed, read from the top of the stack and popped, which leaves the stack as
	// it was. The pointer stays good after the pop because the global still refers to the line
	// object.
	lua_getglobal(lua->L, "lines");
	const LineObject* lines = test::script_object<const LineObject>(lua->L, -1);
	lua_pop(lua->L, 1);
	ASSERT_NE(nullptr, lines);
	const auto& segments = lines->line_segments();
	// The checks for null and for an empty list must stop the test, since front and back below
	// would otherwise read from nothing.
	ASSERT_FALSE(segments.empty());
	// A line is stored as two end points, so an odd count would mean half a line.
	ASSERT_EQ(0u, segments.size() % 2);
	// Without a colour the lines are opaque white. Color takes alpha, red, green and blue, and
	// packs them from the top byte down: (255, 255, 0, 0) becomes 0xFFFF0000, opaque red.
	EXPECT_EQ(0xFFFFFFFFu, segments.front().c);
	EXPECT_EQ(0xFFFF0000u, segments.back().c);
	expect_cases({{"Actor.debug_draw(d, d)", "error: bad argument #2 to 'debug_draw' (LineObject expected, got Actor)"}});
}

// A unit keeps a slot for each actor its resource describes, and an actor can be destroyed and
// made again in it, by index or by name. Making one where an actor already stands returns that
// actor and not a second one.
TEST_F(LuaPhysics, UnitActorSlotsAreMadeAndDestroyedByIndexOrName)
{
	const std::string ball = IdString64("units/ball").to_id_hex();
	// Unit.actor gives no value when the slot is empty. In the middle of a list Lua fills that in
	// as nil, but the last call of a list adds only what it returned, so the final row lists four
	// calls and expects three values. The errors repeat the index or name just as the script gave
	// it. The second enable_physics goes through pcall so the row can return its message along
	// with the counts.
	expect_cases({
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(b, 'body') local gone = Unit.actor(b, 0) "
	     "local made = Unit.create_actor(b, 0) return gone, Unit.num_actors(b), Unit.actor(b, 0) == made, "
	     "Unit.create_actor(b, 'body') == made",
	     "nil, 1, true, true"},
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.destroy_actor(b, 1)", "error: Actor 1 not found in unit " + ball},
	    {"local b = spawn('units/ball', 0, 0, 0) local a = Unit.create_actor(b, 'wheel')",
	     "error: Actor wheel not found in unit " + ball},
	    {"local p = World.physics_world(world) return Script.type_name(p)", "PhysicsWorld"},
	    // Off, the slots go; on again, they come back; on twice is refused.
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.disable_physics(b) local off = Unit.num_actors(b) "
	     "Unit.enable_physics(b) local on = Unit.num_actors(b) local ok, e = pcall(Unit.enable_physics, b) "
	     "Unit.apply_initial_actor_velocities(b) Unit.apply_initial_actor_velocities(b, false) "
	     "return off, on, Script.type_name(Unit.actor(b, 0)), e",
	     "0, 1, Actor, Cannot call enable_physics when physics is already enabled."},
	    // A name finds its description's slot index while the slots are gone too.
	    {"local b = spawn('units/ball', 0, 0, 0) Unit.disable_physics(b) "
	     "return Unit.num_actors(b), Unit.find_actor(b, 'body'), Unit.find_actor(b, 'none'), Unit.actor(b, 'body')",
	     "0, 0, nil"},
	});
}

// An actor spawned through the physics world belongs to that world, has no unit, and is destroyed
// through the same world. One that belongs to a unit or to another world is refused, so that its
// owner is not left holding a destroyed actor.
TEST_F(LuaPhysics, TheWorldSpawnsAndDestroysActorsOfItsOwnAndRefusesOthers)
{
	// Without all three template names the actor is static. Rays stop 0.025 before the ideal
	// surface: the sphere of radius 1 at z = 3 has its top at 4, and from z = 10 the distance is
	// 5.975, not 6. The box gives 6.975, which shows that its sizes are half extents, with the top
	// at 3. The first row collects its results in a table so that it can destroy the actor before
	// returning them, and the last uses pcall so that the other world is released although destroy
	// raised an error.
	expect_cases({
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(1, 2, 3), 1) "
	     "local hit = {Actor.raycast(a, Vector3(1, 2, 10), Vector3(0, 0, -1), 100)} "
	     "local r = {Actor.is_static(a), Actor.position(a), hit[1], Actor.unit(a) == nil} PhysicsWorld.destroy(pw, a) "
	     "return unpack(r)",
	     "true, (1 2 3), 5.975, true"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(1, 2, 3), 1) PhysicsWorld.destroy(pw, a) "
	     "local s = Actor.is_static(a)",
	     "error: Actor has been released"},
	    // Two names are not three: the defaults hold.
	    {"local a = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 0), Vector3(1, 2, 3), 'dynamic', 'default') "
	     "return Actor.is_static(a), Actor.raycast(a, Vector3(0, 0, 10), Vector3(0, 0, -1), 100)",
	     "true, 6.975, (0 0 1)"},
	    {"local a = PhysicsWorld.spawn_capsule(pw, Vector3(0, 20, 0), 0.5, 2, 'dynamic', 'default', 'rubber') "
	     "return Actor.is_physical(a), Actor.mass(a) > 0",
	     "true, true"},
	    {"local a = PhysicsWorld.spawn_plane(pw, Vector3(0, 0, -50), Vector3(0, 0, 1)) return Actor.is_static(a)",
	     "true"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'flying', 'default', 'rubber')",
	     "error: No such actor template flying"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'dynamic', 'round', 'rubber')",
	     "error: No such shape template round"},
	    {"local a = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 0), 1, 'dynamic', 'default', 'glass')",
	     "error: No such material template glass"},
	    {"local b = spawn('units/ball', 0, 0, 0) PhysicsWorld.destroy(pw, Unit.actor(b, 0))",
	     "error: Attemted to destroy Unit-owned actor using PhysicsWorld.destroy(). Use Unit.destroy_actor() to "
	     "destroy actors inside Units."},
	    {"local other = Application.new_world() local a = PhysicsWorld.spawn_sphere(World.physics_world(other), "
	     "Vector3(0, 0, 0), 1) local ok, e = pcall(PhysicsWorld.destroy, pw, a) Application.release_world(other) "
	     "return ok, e",
	     "false, The actor is not owned by this PhysicsWorld"},
	});
}

// Settings of the physics world are checked by their effect on a body: gravity by the velocity
// after a step, waking by whether the ball still sleeps.
TEST_F(LuaPhysics, GravityWakingAndJointBreakingReachTheWorld)
{
	ASSERT_EQ("", shows("ball = spawn('units/ball', 0, 0, 0) d = Unit.actor(ball, 0) "
	                    "block = spawn('units/block', 0, 0, 3) s = Unit.actor(block, 0)"));
	// Gravity belongs to the world and outlasts a row, so the second row sets it back to zero for
	// those after it. The ball's velocity is cleared before it is put to sleep; the box from 5 to
	// 6 misses it and the box from -1 to 1 covers it. Breaking joints needs two rigid bodies,
	// which the static block is not, and two bodies without a joint are accepted.
	expect_cases({
	    {"PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0)) step() return Actor.velocity(d)", "(0 0 0)"},
	    {"PhysicsWorld.set_gravity(pw, Vector3(3, 0, 0)) step() PhysicsWorld.set_gravity(pw, Vector3(0, 0, 0)) "
	     "return Vector3.x(Actor.velocity(d)) > 0",
	     "true"},
	    {"Actor.set_velocity(d, Vector3(0, 0, 0)) Actor.put_to_sleep(d) local slept = Actor.is_sleeping(d) "
	     "PhysicsWorld.wake_actors(pw, 'default', Vector3(5, 5, 5), Vector3(6, 6, 6)) local far = Actor.is_sleeping(d) "
	     "PhysicsWorld.wake_actors(pw, 'default', Vector3(-1, -1, -1), Vector3(1, 1, 1)) "
	     "return slept, far, Actor.is_sleeping(d)",
	     "true, true, false"},
	    {"PhysicsWorld.wake_actors(pw, 'nothing', Vector3(0, 0, 0), Vector3(1, 1, 1))",
	     "error: Unknown colllision filter nothing"},
	    {"PhysicsWorld.break_joints(pw, d, s)", "error: Actor must be a rigid body."},
	    {"PhysicsWorld.break_joints(pw, d, d) return true", "true"},
	    // A name the unit lacks: nothing happens.
	    {"PhysicsWorld.break_joints(pw, ball, 'body', block, 'missing') return true", "true"},
	    // The unit's own actors are not its level physics actors.
	    {"PhysicsWorld.break_joints(pw, ball, 'body', block, 'body')",
	     "error: Actor body of unit " + std::string(IdString64("units/ball").to_id_hex()) +
	         " is not an actor of its level physics data"},
	    {"PhysicsWorld.set_observer(pw, Matrix4x4.identity()) PhysicsWorld.set_debug_draw(pw, true) "
	     "PhysicsWorld.set_debug_draw(pw, false) return true",
	     "true"},
	});
	test::ScopedConsole console;
	// A nil flag makes the actor kinematic and only the explicit false undoes it, unlike Lua's
	// usual reading of nil as false.
	expect_cases({{"PhysicsWorld.set_kinematic(pw, d, nil) local k = Actor.is_kinematic(d) "
	               "PhysicsWorld.set_kinematic(pw, d, false) local again = Actor.is_kinematic(d) "
	               "PhysicsWorld.clear_kinematic(pw, d) return k, again",
	               "true, false"}});
	// Three old calls give three warnings; Actor.is_kinematic between them gives none.
	EXPECT_EQ(std::vector<std::string>(
	              {"warning|Lua|PhysicsWorld.set_kinematic() is deprecated, use Actor.set_kinematic() instead.",
	               "warning|Lua|PhysicsWorld.set_kinematic() is deprecated, use Actor.set_kinematic() instead.",
	               "warning|Lua|PhysicsWorld.clear_kinematic() is deprecated, use Actor.set_kinematic(false) instead."}),
	          test::ConsoleRecorder::messages);
}

// An actor handed a unit by set_unit outlives it: the unit is gone from the
// actor with it, and the actor's events and wakes no longer reach it. A unit
// of another world is no owner the actor's world could tell of.
TEST_F(LuaPhysics, ActorsHandedAUnitForgetItWhenItGoes)
{
	// The sphere belongs to the physics world and only refers to the unit, so destroying the unit
	// must leave the sphere alive. The slab beneath gives it something to hit.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) "
	                    "s = PhysicsWorld.spawn_sphere(pw, Vector3(0, 0, 5), 0.5, 'dynamic', 'default', 'default') "
	                    "u = spawn('units/block', 10, 0, 0) Actor.set_unit(s, u) step()"));
	const std::string block = IdString64("units/block").to_id_hex();
	// Actor.unit answering nil, without raising, shows that the sphere is still a live actor.
	// Thrown upwards and stepped 60 times, it goes on moving after its unit is gone, and the unit
	// must not come back. The last row catches the error so that the other world can be released
	// before the message is returned.
	expect_cases({
	    {"return Actor.unit(s) == u", "true"},
	    {"World.destroy_unit(world, u) step() return Actor.unit(s)", "nil"},
	    {"Actor.set_velocity(s, Vector3(0, 0, 3)) for i = 1, 60 do step() end return Actor.unit(s)", "nil"},
	    {"local other = Application.new_world() local o = World.spawn_unit(other, 'units/block', Vector3(0, 0, 0)) "
	     "local ok, e = pcall(Actor.set_unit, s, o) Application.release_world(other) return e",
	     "Actor.set_unit: unit " + block + " is in another world than the actor"},
	});
}

}  // namespace kelvaron::test::lua_physics
