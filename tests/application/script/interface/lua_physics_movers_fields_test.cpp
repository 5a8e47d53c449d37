// Movers, vehicles, vector fields, custom joints and terrain height fields
// driven from Lua.

#include "application/world/unit.h"
#include "engine/physics/physics_world.h"
#include "engine/vector_field/vector_fields.h"
#include "tests/application/script/interface/lua_physics_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test::lua_physics {

// Drives one walker unit through Lua in three stages: alone against a floor and wall, then
// overlapping a second walker, then through deprecated calls. Each case pairs a Lua snippet with
// the text expected from its return values, or with "error: " and the message it raises. Cases run
// in order against the same world, so moving or removing one can change what later ones see.
TEST_F(LuaPhysics, MoversWalkIntoWallsAndCarryTheirPushes)
{
	// The names are set without local because later snippets run as separate chunks and can share
	// only globals. The unit starts without an active mover, as the first case below finds
	// Unit.mover(w) nil although two movers are described.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) wall = spawn('units/block', 3, 0, 1) "
	                    "w = spawn('units/walker', 0, 0, 0) step()"));
	// Ten moves ask for 5 m along x, but the wall centred at x = 3 stops the walker with its
	// centre at 1.975, and adding the 0.5 radius gives 2.475. The -0.1 in z presses it onto the
	// floor, which keeps the downward contact and leaves the flying frames at 0. Mover indices
	// count from zero, so 1 is 'thin' and 2 is already out of range. The (0 5 0) set by the fifth
	// case is the position the replacement mover must inherit near the end. There pcall turns the
	// stale handle's error into a value that can be returned beside the others.
	expect_cases({
	    {"return Unit.num_movers(w), Unit.find_mover(w, 'thin'), Unit.find_mover(w, 'none'), Unit.mover(w)",
	     "2, 1, nil, Mover"},
	    {"local m = Unit.set_mover(w, 'walker') return Mover.unit(m) == w, Unit.mover(w) == m, Mover.position(m), "
	     "Mover.radius(m)",
	     "true, true, (0 0 0), 0.5"},
	    // Into the wall: it stops one skin short of the wall's face (at 2.475 with the kit's skin).
	    {"local m = Unit.mover(w) for i = 1, 10 do Mover.move(m, Vector3(0.5, 0, -0.1), 1 / 30) end "
	     "return Mover.collides_sides(m), Mover.collides_down(m), Mover.collides_up(m), "
	     "Vector3.x(Mover.position(m)) + Mover.radius(m), Mover.standing_frames(m) > 0, Mover.flying_frames(m)",
	     "true, true, false, 2.475, true, 0"},
	    {"return Actor.unit(Mover.actor_colliding_down(Unit.mover(w))) == floor", "true"},
	    {"local m = Unit.mover(w) Mover.set_position(m, Vector3(0, 5, 0)) "
	     "return Mover.position(m), Mover.accumulator(m), Mover.accumulated_position(m)",
	     "(0 5 0), (0 0 0), (0 5 0)"},
	    {"local m = Unit.mover(w) Mover.set_max_slope_angle(m, 0.7853982) return Mover.max_slope_angle(m)",
	     "0.7854"},
	    {"Mover.set_collision_filter(Unit.mover(w), 'nothing')", "error: No such collision filter nothing"},
	    {"Mover.set_collision_filter(Unit.mover(w), 'player') return true", "true"},
	    {"return Unit.mover_fits_at(w, 'walker', Vector3(3, 0, 0)), Unit.mover_fits_at(w, 1, Vector3(0, -5, 0))",
	     "false, true"},
	    {"local m = Unit.set_mover(w, 2)", "error: Mover 2 not found in unit " +
	                                            std::string(IdString64("units/walker").to_id_hex())},
	    {"local m = Unit.set_mover(w, 'run')", "error: Mover run not found in unit " +
	                                                std::string(IdString64("units/walker").to_id_hex())},
	    // Replaced where it stood; nil clears it and the old value names nothing.
	    {"local old = Unit.mover(w) local m = Unit.set_mover(w, 'thin') local at = Mover.position(m) "
	     "Unit.set_mover(w, nil) local ok, e = pcall(Mover.position, old) "
	     "return at, Unit.mover(w), e",
	     "(0 5 0), nil, Mover has been released"},
	});
	// Two movers overlapping: the world's update pushes each into its
	// accumulator, which the next move carries out and empties.
	ASSERT_EQ("", shows("a = Unit.set_mover(w, 'walker') Mover.set_position(a, Vector3(0, -5, 0)) "
	                    "w2 = spawn('units/walker', 0, 0, 0) b = Unit.set_mover(w2, 'walker') "
	                    "Mover.set_position(b, Vector3(0.6, -5, 0)) step()"));
	// The centres start 0.6 m apart with radii of 0.5, an overlap of 0.4 m, so a is pushed towards
	// -x and b towards +x. The move has a zero offset, so any change in a's position can come only
	// from its accumulator. The signs are read before the move because the move empties it.
	expect_cases({
	    {"local before = Vector3.x(Mover.accumulator(a)) < 0 and Vector3.x(Mover.accumulator(b)) > 0 "
	     "Mover.move(a, Vector3(0, 0, 0), 1 / 30) return before, Mover.accumulator(a), Vector3.x(Mover.position(a)) < 0",
	     "true, (0 0 0), true"},
	});
	// Recording has to begin before the deprecated calls below, since the list compared at the end
	// includes their warnings.
	test::ScopedConsole console;
	// A move without a delta time still works but warns, and one with a string there is expected
	// to warn as well as raise the argument error. After destroy_mover, select('#') counts zero
	// results: Unit.mover returns nothing at all, which reads as nil only where Lua adjusts it to
	// one value.
	expect_cases({{"local m = Unit.mover(w) Mover.move(m, Vector3(0, 0, 0)) Mover.move(m, Vector3(0, 0, 0), 'x')",
	               "error: bad argument #3 to 'move' (number expected, got string)"},
	              {"local m = Unit.mover(w) return Mover.standing(m) == Mover.collides_down(m)", "true"},
	              {"Unit.destroy_mover(w) return select('#', Unit.mover(w))", "0"}});
	// The whole list is compared, so an extra, missing or reordered message fails. The two move
	// warnings belong to the two move calls of the first case, the second of which also raised an
	// error.
	EXPECT_EQ(std::vector<std::string>(
	              {"warning|Lua|Mover.move(offset) is deprecated. Use Mover.move(offset, delta_time) instead.",
	               "warning|Lua|Mover.move(offset) is deprecated. Use Mover.move(offset, delta_time) instead.",
	               "warning|Lua|Mover.standing() is deprecated, use Mover.collides_down()"}),
	          test::ConsoleRecorder::messages);
}

// Takes one car through driving, gear limits, wheel indices and destruction, with gear and
// accelerator carried from case to case. The tanks at the end are separate units, placed 20 and 30
// m away along x.
TEST_F(LuaPhysics, TheSampleCarDrivesInGearOneAndBacksInReverse)
{
	// The thirty steps, about one second, let the car drop from z = 1.2 and settle on its wheels.
	// Without them the first case could find it still in the air.
	ASSERT_EQ("", shows("floor = spawn('units/slab', 0, 0, -0.5) car = spawn('units/car', 0, 0, 1.2) "
	                    "for i = 1, 30 do step() end v = Unit.vehicle(car)"));
	// Error messages name a unit by the hex form of its hashed name, not by the path, so the
	// expected texts are built from the same hash.
	const std::string car = IdString64("units/car").to_id_hex();
	// The accelerator set in the second case stays at 1, so changing to gear -1 is enough to
	// reverse the car. That run takes 60 steps because the forward speed must be lost first. Valid
	// gears are -1 to 30: from 29 a step up reaches 30, the next would be 31 and is refused.
	// Wheels are numbered from zero, so 3 is the last of four. The frame actor cannot be destroyed
	// while the vehicle uses it. Recreating the vehicle gives a new handle and does not revive v.
	// The trailing spaces in some messages are part of the match.
	expect_cases({
	    {"return Vehicle.has_wheeled_physics(v), Vehicle.has_tank_physics(v), Vehicle.num_wheels(v), "
	     "Vehicle.unit(v) == car, Vehicle.actor(v) == Unit.actor(car, 'frame'), Vehicle.is_in_air(v)",
	     "true, false, 4, true, true, false"},
	    {"Vehicle.set_gear(v, 1) Vehicle.set_accelerator(v, 1) for i = 1, 30 do step() end "
	     "return Vehicle.current_gear(v), Vehicle.forward_speed(v) > 1, Vector3.y(Vehicle.position(v)) > 0.5",
	     "1, true, true"},
	    {"Vehicle.set_gear(v, -1) for i = 1, 60 do step() end "
	     "return Vehicle.current_gear(v), Vehicle.forward_speed(v) < -0.5",
	     "-1, true"},
	    {"Vehicle.set_gear(v, 0) return Vehicle.current_gear(v)", "0"},
	    // A step past the top gear or below reverse is refused as set_gear refuses
	    // that gear, and the gear stays; the flag does not change the step.
	    {"Vehicle.set_gear(v, 29) Vehicle.set_gear_up(v, false) return Vehicle.current_gear(v)", "30"},
	    {"Vehicle.set_gear_up(v, true)", "error: Gear value 31 exceeds num gears 30"},
	    {"return Vehicle.current_gear(v)", "30"},
	    {"Vehicle.set_gear(v, 0) Vehicle.set_gear_down(v, true) return Vehicle.current_gear(v)", "-1"},
	    {"Vehicle.set_gear_down(v, false)", "error: Gear value -2 out of range. Minimum gear value is -1 (reverse) "},
	    {"return Vehicle.current_gear(v)", "-1"},
	    {"Vehicle.set_gear(v, 31)", "error: Gear value 31 exceeds num gears 30"},
	    {"Vehicle.set_gear(v, -2)", "error: Gear value -2 out of range. Minimum gear value is -1 (reverse) "},
	    {"Vehicle.set_gear_up(v)", "error: bad argument #2 to 'set_gear_up' (boolean expected, got no value)"},
	    {"local s = Vehicle.wheel_rotation_speed(v, 4)", "error: Wheel index 4 out of range for vehicle with 4 wheels"},
	    {"Vehicle.set_wheel_rotation_angle(v, -1, 1)",
	     "error: Wheel index -1 out of range for vehicle with 4 wheels"},
	    {"return type(Vehicle.suspension_jounce(v, 0)), Script.type_name(Vehicle.tire_lateral_dir(v, 3))",
	     "number, Vector3"},
	    {"Vehicle.set_tank_left_thrust(v)", "error: Can only be called for tanks"},
	    {"Vehicle.set_wheeled_steer(v, 0.5) Vehicle.set_input_smoothing_enabled(v, false) "
	     "Vehicle.set_auto_gears_enabled(v, false) return Vehicle.is_auto_gears_enabled(v)",
	     "false"},
	    {"local v2 = Unit.create_vehicle(car)", "error: Vehicle exists in unit " + car},
	    {"Unit.destroy_actor(car, 'frame')",
	     "error: Actor 'frame' is used by vehicle in unit '" + car + "' and cannot be destroyed "},
	    {"Unit.destroy_vehicle(car) local gone = Unit.vehicle(car) local ok, e = pcall(Vehicle.num_wheels, v) "
	     "local again = Unit.create_vehicle(car) return gone, e, Vehicle.num_wheels(again)",
	     "nil, Vehicle has been released, 4"},
	    {"Unit.destroy_vehicle(car) Unit.destroy_vehicle(car)", "error: Vehicle not found in unit " + car},
	    // A tank takes thrusts and refuses the four-wheel controls before reading their value.
	    {"local t = Unit.vehicle(spawn('units/tank', 20, 0, 1.2)) Vehicle.set_tank_left_thrust(t, 1) "
	     "Vehicle.set_tank_right_brake(t, 0) return Vehicle.has_tank_physics(t), Vehicle.has_wheeled_physics(t)",
	     "true, false"},
	    {"local t = Unit.vehicle(spawn('units/tank', 30, 0, 1.2)) Vehicle.set_wheeled_steer(t)",
	     "error: Can only be called for wheeled vehicles"},
	});
}

// Covers adding, changing, removing and evaluating effects, then wind on a body. Asking for a name
// again returns the same field, so cases can share 'a', 'b' and 'gale' by name while effects in
// one do not disturb another.
TEST_F(LuaPhysics, VectorFieldsTakeEffectsFromProgramsWithTheirConstantsSet)
{
	// With nil constants and bounds, 'fields/push' gives its default (1 2 3) even at x = 100. A
	// plain number fills all three components, so push = 2 means (2 2 2) and min = 5 means (5 5
	// 5); the unused constant 'other' is ignored. The point (20, 0, 0) gets zero because its y and
	// z lie below 5. Asked alone, the origin gives (0 0 1), but batched with (6, 6, 6) it gives (2
	// 2 3), so a result depends on the other points in the call. Removing id 7 or changing the
	// removed id 1 does nothing. Three steps plus one after the change make 4/30 s, hence 4.
	expect_cases({
	    {"local f = World.vector_field(world, 'wind') return f == World.vector_field(world, 'wind'), "
	     "Script.type_name(f)",
	     "true, VectorField"},
	    {"local f = World.vector_field(world, 'a') local id = VectorField.add(f, 'fields/push', nil, nil) "
	     "return id, VectorField.evaluate(f, Vector3(100, 0, 0))",
	     "0, (1 2 3)"},
	    {"local f = World.vector_field(world, 'b') "
	     "local one = VectorField.add(f, 'fields/push', {push = 2, other = Vector3(9, 9, 9)}, {min = 5, max = 100}) "
	     "local two = VectorField.add(f, 'fields/push', {push = Vector3(0, 0, 1)}, {min = Vector3(-1, -1, -1), "
	     "max = Vector3(1, 1, 1), duration = 10}) "
	     "local r = VectorField.evaluate(f, {Vector3(6, 6, 6), Vector3(7, 8, 9)}) "
	     "return one, two, #r, r[1], r[2], VectorField.evaluate(f, Vector3(0, 0, 0)), "
	     "VectorField.evaluate(f, Vector3(20, 0, 0))",
	     "0, 1, 2, (2 2 2), (2 2 2), (0 0 1), (0 0 0)"},
	    // One query box meeting both effects runs both for every point.
	    {"local r = VectorField.evaluate(World.vector_field(world, 'b'), {Vector3(0, 0, 0), Vector3(6, 6, 6)}) "
	     "return r[1], r[2]",
	     "(2 2 3), (2 2 3)"},
	    {"local f = World.vector_field(world, 'b') VectorField.remove(f, 1) VectorField.remove(f, 7) "
	     "VectorField.change(f, 1, 'fields/push', nil, nil) VectorField.change(f, 0, 'fields/push', nil, nil) "
	     "return VectorField.evaluate(f, Vector3(0, 0, 0)), #VectorField.evaluate(f, {})",
	     "(1 2 3), 0"},
	    // The age each effect reads keeps counting through a change.
	    {"local f = World.vector_field(world, 'c') local id = VectorField.add(f, 'fields/growing', nil, nil) "
	     "for i = 1, 3 do step() end VectorField.change(f, id, 'fields/growing', nil, nil) step() "
	     "return Vector3.x(VectorField.evaluate(f, Vector3(0, 0, 0))) * 30",
	     "4"},
	    {"local id = VectorField.add(World.vector_field(world, 'a'), 'fields/none', nil, nil)",
	     "error: Vector field not loaded " + std::string(IdString64("fields/none").to_id_hex())},
	    {"local id = VectorField.add(pw, 'fields/push')",
	     "error: bad argument #1 to 'add' (VectorField expected, got PhysicsWorld)"},
	    // Wind from a field pushes awake bodies.
	    {"local b = spawn('units/ball', 0, 0, 10) step() local f = World.vector_field(world, 'gale') "
	     "VectorField.add(f, 'fields/push', {push = Vector3(50, 0, 0)}, nil) PhysicsWorld.apply_wind(pw, f, 'default') "
	     "step() return Vector3.x(Actor.velocity(Unit.actor(b, 0))) > 0",
	     "true"},
	    {"PhysicsWorld.apply_wind(pw, World.vector_field(world, 'gale'), 'none')",
	     "error: Unknown colllision filter none"},
	});
}

// Sends options through the console command as strings and reads the parsed values back from the
// static VectorFields options.
TEST_F(LuaPhysics, TheVectorFieldCommandSetsTheDrawingOptions)
{
	// These options are static and outlive the test, so they are copied here to be put back at the
	// end.
	const VectorFields::DebugDrawOptions saved = VectorFields::debug_draw_options;
	// Numbers are passed as text too, so this also exercises their conversion to integer and
	// float.
	ASSERT_EQ("", run("Console.vector_field('draw_color', 'red') Console.vector_field('draw_count', '100') "
	                  "Console.vector_field('draw_lifetime', '3') Console.vector_field('draw_length', '0.5') "
	                  "Console.vector_field('draw', 'wind')"));
	// The colour is packed as alpha, red, green, blue from the top byte down, so opaque red is FF
	// FF 00 00.
	EXPECT_EQ(0xFFFF0000u, VectorFields::debug_draw_options.color);
	EXPECT_EQ(100u, VectorFields::debug_draw_options.count);
	EXPECT_EQ(3.0f, VectorFields::debug_draw_options.lifetime);
	EXPECT_EQ(0.5f, VectorFields::debug_draw_options.length);
	// The field to draw is kept as a hashed name, not as text or a pointer.
	EXPECT_EQ(IdString32("wind"), VectorFields::debug_draw_options.field);
	// An option given without a value is reset: the colour becomes opaque yellow and no field is
	// named for drawing.
	ASSERT_EQ("", run("Console.vector_field('draw_color') Console.vector_field('draw')"));
	EXPECT_EQ(0xFFFFFF00u, VectorFields::debug_draw_options.color);
	EXPECT_EQ(IdString32(), VectorFields::debug_draw_options.field);
	VectorFields::debug_draw_options = saved;
}

// Separates joints made from the unit's description, which fill a named slot, from custom ones,
// which take overrides from the call and leave that slot alone. Nearly every case spawns its own
// hanger, so joints made in one do not hold the ball of another.
TEST_F(LuaPhysics, CustomJointsTakeTheirAnchorsFromTheCall)
{
	const std::string hanger = IdString64("units/hanger").to_id_hex();
	// In the first case anchor_1 is local to the ball, so (2, 0, 0) on a ball at (0, 10, 0) lands
	// on the world point (2, 10, 0) given as anchor_2. The joint therefore starts unstretched, and
	// the ball should stay within 5 cm of 2 m from that point. The unrecognised option 'unknown'
	// is skipped. In the third case the ball would have fallen if destroying the slot had removed
	// the custom joint. Joint handles are bare light userdata without a script type name. Asking
	// create_joint for a filled slot returns the joint already there.
	expect_cases({
	    // Hung by a point 2 m to its side from where that point is, the ball
	    // swings down on a 2 m string.
	    {"local h = spawn('units/hanger', 0, 10, 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'anchor_1', Vector3(2, 0, 0), 'anchor_2', Vector3(2, 10, 0), "
	     "'unknown', 1) "
	     "for i = 1, 20 do step() end local p = Actor.position(Unit.actor(h, 0)) "
	     "return Script.type_name(j), math.abs(Vector3.length(p - Vector3(2, 10, 0)) - 2) < 0.05, Vector3.z(p) < -0.5",
	     "unknown light userdata, true, true"},
	    // A global anchor and axis stay in the description: the ball keeps
	    // hanging from its own centre.
	    {"local h = spawn('units/hanger', 0, 60, 0) Unit.create_custom_joint(h, 'hang', 'global_anchor', "
	     "Vector3(2, 60, 0), 'global_axis', Vector3(1, 0, 0)) for i = 1, 20 do step() end "
	     "return Actor.position(Unit.actor(h, 0))",
	     "(0 60 0)"},
	    // The custom joint is no slot of the unit's: destroying the slot leaves it.
	    {"local h = spawn('units/hanger', 0, 20, 0) Unit.create_custom_joint(h, 'hang', 'anchor_1', "
	     "Vector3(0, 0, 2), 'anchor_2', Vector3(0, 20, 2)) Unit.destroy_joint(h, 'hang') for i = 1, 10 do step() end "
	     "return Actor.position(Unit.actor(h, 0))",
	     "(0 20 0)"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'hang') "
	     "Unit.destroy_joint(h, 'hang') return Script.type_name(j)",
	     "unknown light userdata"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_custom_joint(h, 'swing')",
	     "error: Joint not found in unit " + hanger},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'swing')",
	     "error: Joint swing not found in unit " + hanger},
	    {"local h = spawn('units/hanger', 0, 0, 0) Unit.disable_physics(h) local j = Unit.create_joint(h, 'hang')",
	     "error: Joint hang of unit " + hanger + " cannot be reached while the unit's physics is disabled"},
	    {"local h = spawn('units/hanger', 0, 0, 0) Unit.disable_physics(h) "
	     "local j = Unit.create_custom_joint(h, 'hang')",
	     "error: Joint hang names actor " + std::string(IdString32("body").to_id_hex()) + ", which unit " + hanger +
	         " does not have"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local s = Unit.actor(spawn('units/block', 5, 0, 0), 0) "
	     "local j = Unit.create_custom_joint(h, 'hang', 'actor_1', s)",
	     "error: Joint hang joins no dynamic actor"},
	    // What the world cannot join is refused before it is asked, the
	    // description's joints as the custom ones.
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'hinge')",
	     "error: create_joint() not implemented for joint type"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_custom_joint(h, 'hinge')",
	     "error: create_joint() not implemented for joint type"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'nothing')",
	     "error: Joint nothing joins no actor"},
	    {"local h = spawn('units/hanger', 0, 0, 0) Unit.destroy_actor(h, 'body') local j = Unit.create_joint(h, 'hang')",
	     "error: Joint hang joins no actor"},
	    {"local h = spawn('units/hanger', 0, 0, 0) local j = Unit.create_joint(h, 'hang') "
	     "return Unit.create_joint(h, 'hang') == j",
	     "true"},
	});
}

// Scripts get height-field samples only as blocks native code made: a light
// userdata of the samples themselves, of a block that is gone or of a block of
// another size is refused, and the field keeps its heights.
TEST_F(LuaPhysics, TerrainsTakeHeightFieldSamplesOnlyFromLiveBlocksOfTheirSize)
{
	// A stored height of 150 stands for 1.5 m here, as the last case shows: the ball comes to rest
	// 1.5 m higher.
	const datagen::Bytes raised = terrain_samples(150);
	// Same height but 4 samples a side against the terrain's 5, so only the size can be the reason
	// for refusal.
	const datagen::Bytes small = terrain_samples(150, 4);
	// The blocks are locals of the test body and stay alive through every case below, which is
	// what lets the lookup accept them.
	const HeightFieldSamples block(raised.data(), TERRAIN_SAMPLES, TERRAIN_SAMPLES);
	const HeightFieldSamples small_block(small.data(), 4, 4);
	// Built from valid samples of the right size, so that after the delete its lifetime is the one
	// thing wrong with it.
	const HeightFieldSamples* gone = new HeightFieldSamples(raised.data(), TERRAIN_SAMPLES, TERRAIN_SAMPLES);
	// The address is taken before the delete and handed to Lua as a plain value; it must be
	// refused without being read as a block.
	const void* gone_address = gone;
	delete gone;
	// A light userdata carries just an address, with no type or size, so Lua cannot tell these
	// four globals apart. The native side has to decide which of them are live blocks.
	set_light_userdata("block", &block);
	set_light_userdata("small_block", &small_block);
	set_light_userdata("bare_samples", raised.data());
	set_light_userdata("gone", gone_address);
	// The helper drops a ball from z = 4, gives it 90 steps, about three seconds, to come to rest,
	// and returns its height to one decimal. It destroys the ball so that the next drop lands on
	// the ground and not on the earlier ball.
	ASSERT_EQ("", shows("terrain = spawn('units/terrain', 0, 0, 0) "
	                    "function dropped_ball_rests_at() local b = spawn('units/ball', 2, -2, 4) "
	                    "for i = 1, 90 do step() end local z = Vector3.z(Actor.position(Unit.actor(b, 0))) "
	                    "World.destroy_unit(world, b) return string.format('%.1f', z) end"));
	const std::string terrain = IdString64("units/terrain").to_id_hex();
	// The first drop comes after the four refused updates, so 0.5 proves that none of them altered
	// the heights: 0.5 radius plus 0.025 skin is 0.525, printed as 0.5. After the accepted block
	// the same sum on ground at 1.5 m is 2.025, printed as 2.0. Swapping these cases would lose
	// that proof.
	expect_cases({
	    {"Unit.terrain_update_height_field(terrain, bare_samples)",
	     "error: Height-field data is not a live block of height-field samples"},
	    {"Unit.terrain_update_height_field(terrain, gone)",
	     "error: Height-field data is not a live block of height-field samples"},
	    {"Unit.terrain_update_height_field(terrain, small_block)",
	     "error: Height-field samples of 4 x 4 do not fit the 5 x 5 height field of unit " + terrain},
	    {"Unit.terrain_update_height_field(terrain, 5)",
	     "error: bad argument #2 to 'terrain_update_height_field' (userdata expected, got number)"},
	    // The ball rests its 0.5 m radius (and the kit's 2.5 cm skin) above the ground.
	    {"return dropped_ball_rests_at()", "0.5"},
	    // A unit without a height field takes any live block and does nothing.
	    {"Unit.terrain_update_height_field(spawn('units/block', 10, 10, 0), small_block) "
	     "Unit.terrain_update_height_field(terrain, block) return dropped_ball_rests_at()",
	     "2.0"},
	});
}

}  // namespace kelvaron::test::lua_physics

