// The Unit module's animation functions in a started application: simple
// node animations played and stopped by group, clips crossfaded on a
// blender, and a state machine steered by events, variables, constraint
// targets and layer states; root mode, merge options, bone LOD and time
// scale. Each missing part and each index past what the machine holds is a
// Lua error with its exact text.

#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/simple_animation_player.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tools/datagen/animation_writer.h"
#include "tools/datagen/bones_resource_writer.h"
#include "tools/datagen/skinned_sample.h"
#include "tools/datagen/state_machine_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kelvaron;

namespace if_unit_animation_test_internal {

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// A state looping one clip at speed 1.
datagen::StateMachineState looping(const char* name, const char* clip,
                                   std::vector<datagen::StateMachineTransition> transitions)
{
	datagen::StateMachineState s;
	s.name = name;
	s.animations = {clip};
	s.loop = true;
	s.constant_speed(1.0f);
	s.transitions = std::move(transitions);
	return s;
}

// Layer 0: "swing" (the default) and "lift", the event "lift" crossfading
// and "sync_lift" entering lift at the swing's fraction of its time, "hop"
// only on a beat the clips never reach; layer 1 holds a state but starts in
// none. One variable and one constraint target.
std::string machine()
{
	using namespace datagen;
	const StateMachineState swing = looping(
	    "swing", SKINNED_SAMPLE_SWING,
	    {{"lift", 1, 0.25f, DIRECT, ""}, {"sync_lift", 1, 0.0f, PERCENT_SYNC, ""}, {"hop", 1, 0.0f, DIRECT, "nope"}});
	const StateMachineState lift = looping("lift", SKINNED_SAMPLE_LIFT, {{"swing", 0, 0.25f, DIRECT, ""}});
	StateMachineLayer idle;
	idle.states = {lift};
	StateMachineDesc d;
	d.layers = {{{swing, lift}, 0}, idle};
	d.events = {"hop", "lift", "swing", "sync_lift"};
	std::sort(d.events.begin(), d.events.end(),
	          [](const std::string& a, const std::string& b) { return id32(a.c_str()) < id32(b.c_str()); });
	d.variable_names = {"pace"};
	d.variables = {1.5f};
	d.constraint_targets = {"aim"};
	d.constraint_target_positions = {{1, 2, 3}};
	return text(state_machine_resource(d));
}

// A machine of one layer that only lifts, with one event and no variables.
std::string lift_machine()
{
	using namespace datagen;
	StateMachineDesc d;
	d.layers = {{{looping("lift", SKINNED_SAMPLE_LIFT, {{"rest", 0, 0.0f, DIRECT, ""}})}, 0}};
	d.events = {"rest"};
	return text(state_machine_resource(d));
}

// A machine of one state that plays the two-bone clip.
std::string short_machine()
{
	datagen::StateMachineDesc d;
	d.layers = {{{looping("short", "animations/short", {})}, 0}};
	return text(datagen::state_machine_resource(d));
}

// The skinned sample with node animations: the group 0 moves every node,
// "arm" only the upper one; a clip of 1 s.
std::string skinned(bool with_machine, const char* machine_name = nullptr)
{
	datagen::UnitResourceDesc d = datagen::skinned_sample_unit(false, with_machine);
	if (machine_name)
		d.animation_state_machine = machine_name;
	d.simple_animation = datagen::animation_from_tracks(1.0f, std::vector<datagen::AnimationTrack>(3), false);
	d.simple_animation_groups = {{0u, {0, 1, 2}}, {datagen::id32("arm"), {-1, 1, -1}}};
	std::sort(d.simple_animation_groups.begin(), d.simple_animation_groups.end());
	return text(datagen::unit_resource(d));
}

// The skinned sample whose skeleton is one no package holds.
std::string lost_skeleton()
{
	datagen::UnitResourceDesc d = datagen::skinned_sample_unit(false, true);
	d.skeleton_name = datagen::id64("units/no_skeleton");
	return text(datagen::unit_resource(d));
}

class LuaUnitAnimation : public test::LuaSnippetCases {
protected:
	void SetUp() override
	{
		using namespace datagen;
		start(test::lua_game(
		          {{std::string(SKINNED_SAMPLE_UNIT) + ".unit", skinned(true)},
		           {"units/unmachined.unit", skinned(false)},
		           // Its machine is in no package the game loads.
		           {"units/lost_machine.unit", skinned(true, "units/no_machine")},
		           // Its skeleton is in no package the game loads.
		           {"units/lost_skeleton.unit", lost_skeleton()},
		           {"units/still.unit", text(datagen::unit_resource(test::three_node_unit()))},
		           // Three bones at the first level of detail, one at the second.
		           {std::string(SKINNED_SAMPLE_SKELETON) + ".bones", text(bones_resource({"root", "upper", "lower"}, {3, 1}))},
		           {std::string(SKINNED_SAMPLE_SWING) + ".animation", text(skinned_sample_swing())},
		           {std::string(SKINNED_SAMPLE_LIFT) + ".animation", text(skinned_sample_lift())},
		           {std::string(SKINNED_SAMPLE_MACHINE) + ".state_machine", machine()},
		           {"units/lift_machine.state_machine", lift_machine()},
		           {"units/short_machine.state_machine", short_machine()},
		           // A clip of two bones, for skeletons of three.
		           {"animations/short.animation",
		            text(datagen::animation_from_tracks(1.0f, std::vector<datagen::AnimationTrack>(2), false))}},
		          test::lua_settings(),
		          std::string("unit ") + SKINNED_SAMPLE_UNIT +
		              "\nunit units/unmachined\nunit units/lost_machine\nunit units/lost_skeleton\nunit units/still\nbones " +
		              SKINNED_SAMPLE_SKELETON + "\nanimation " + SKINNED_SAMPLE_SWING + "\nanimation " +
		              SKINNED_SAMPLE_LIFT + "\nstate_machine " + SKINNED_SAMPLE_MACHINE +
		              "\nstate_machine units/lift_machine\nanimation animations/short\nstate_machine units/short_machine\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		ASSERT_EQ("", run("w = Application.new_world()"));
		world = app->worlds()[0];
		Matrix4x4 at = matrix4x4_identity();
		translation(at) = {1, 2, 3};
		sk = world->spawn_unit(IdString64(SKINNED_SAMPLE_UNIT), at);
		plain = world->spawn_unit(IdString64("units/unmachined"), matrix4x4_identity());
		still = world->spawn_unit(IdString64("units/still"), matrix4x4_identity());
		ASSERT_TRUE(sk && plain && still);
		for (auto [name, u] : {std::pair<const char*, Unit*>{"sk", sk}, {"plain", plain}, {"still", still}}) {
			LuaStack stack(lua->L);
			stack.push_unit_reference(u->reference());
			lua_setglobal(lua->L, name);
		}
		ASSERT_EQ("", run(std::string("swing = '") + SKINNED_SAMPLE_SWING + "'"));
	}

	void step(int frames)
	{
		for (int i = 0; i < frames; ++i)
			ASSERT_EQ("", run("World.update(w, 0.1)"));
	}
	const int32_t* group(IdString32 name)
	{
		return sk->resource()->simple_animation_groups().find(name)->second.begin();
	}
	SimpleAnimationPlayer& player() { return *world->simple_animation_player(); }

	World* world = nullptr;
	Unit* sk = nullptr;
	Unit* plain = nullptr;
	Unit* still = nullptr;
	const std::string SK = IdString64(datagen::SKINNED_SAMPLE_UNIT).to_string();
	const std::string PLAIN = IdString64("units/unmachined").to_string();
	const std::string STILL = IdString64("units/still").to_string();
};

}  // namespace if_unit_animation_test_internal

using namespace if_unit_animation_test_internal;

// With only the unit the group 0 plays once from its start at speed 1; a nil
// start with an end sets only the end.
TEST_F(LuaUnitAnimation, simple_animations_play_their_group_with_the_given_range)
{
	ASSERT_EQ("", run("Unit.play_simple_animation(sk)"));
	EXPECT_TRUE(player().is_playing(&sk->scene_graph(), group(IdString32())));
	EXPECT_FLOAT_EQ(1.0f, player().speed(&sk->scene_graph(), group(IdString32())));
	EXPECT_FALSE(player().is_playing(&sk->scene_graph(), group(IdString32("arm"))));
	step(5);
	EXPECT_TRUE(player().is_playing(&sk->scene_graph(), group(IdString32())));
	step(8);
	EXPECT_FALSE(player().is_playing(&sk->scene_graph(), group(IdString32()))) << "played once";

	ASSERT_EQ("", run("Unit.play_simple_animation(sk, nil, 0.3, nil, nil, 'arm')"));
	step(2);
	EXPECT_TRUE(player().is_playing(&sk->scene_graph(), group(IdString32("arm"))));
	EXPECT_LE(player().time(&sk->scene_graph(), group(IdString32("arm"))), 0.3f);
	step(3);
	EXPECT_FALSE(player().is_playing(&sk->scene_graph(), group(IdString32("arm")))) << "ended at 0.3";

	ASSERT_EQ("", run("Unit.play_simple_animation(sk, 0, 1, true, 2)"));
	EXPECT_FLOAT_EQ(2.0f, player().speed(&sk->scene_graph(), group(IdString32())));
	ASSERT_EQ("", run("Unit.stop_simple_animation(sk)"));
	EXPECT_FALSE(player().is_playing(&sk->scene_graph(), group(IdString32())));

	expect_cases({
	    {"Unit.play_simple_animation(still)", "error: Unit " + STILL + " does not have a simple animation"},
	    {"Unit.stop_simple_animation(still)", "error: Unit " + STILL + " does not have a simple animation"},
	    {"Unit.play_simple_animation(sk, 0, 1, false, 1, 'leg')", "error: No such animation group leg in unit " + SK},
	});
	EXPECT_EQ(0u, player().num_playing());
}

TEST_F(LuaUnitAnimation, crossfades_test_the_resource_then_the_arguments_then_the_blender)
{
	expect_cases({
	    {"Unit.crossfade_animation(still, 'animations/none')",
	     "error: Animation not loaded: animations/none for unit " + STILL},
	    {"Unit.crossfade_animation(still, swing)", "error: Unit " + STILL + " has no animation blender"},
	    {"Unit.crossfade_animation(plain, swing, 0, 0, true, 'additive')", "error: Bad blend type specified"},
	    {"Unit.is_crossfading_animation(still)", "error: Unit " + STILL + " has no animation blender"},
	    {"return Unit.is_crossfading_animation(plain)", "false"},
	    // The first clip of the bottom layer starts fully in; the next fades.
	    {"Unit.crossfade_animation(plain, swing) id = Unit.crossfade_animation(plain, swing, 0, 0.5) "
	     "return Unit.is_crossfading_animation(plain)",
	     "true"},
	    {"Unit.crossfade_animation_set_speed(plain, id, 2) Unit.crossfade_animation_set_time(plain, id, 0.25)", ""},
	    {"return Unit.crossfade_animation(plain, swing, 1, 0, false, 'offset') ~= id", "true"},
	});
	const std::string nil_layer = shows("local id = Unit.crossfade_animation(plain, swing, nil)");
	EXPECT_NE(std::string::npos, nil_layer.find("bad argument #3 to 'crossfade_animation'")) << nil_layer;
}

TEST_F(LuaUnitAnimation, the_state_machine_takes_events_variables_targets_and_layer_states)
{
	expect_cases({
	    {"return Unit.ANIMATION_OVERRIDE_PERCENT_SYNC", "0"},
	    {"return Unit.has_animation_state_machine(sk), Unit.has_animation_state_machine(plain)", "true, false"},
	    {"return Unit.has_animation_event(sk, 'lift'), Unit.has_animation_event(sk, 'jump')", "true, false"},
	    {"Unit.animation_event(sk, 'jump')", "error: State machine has no such event: jump in unit " + SK},
	    {"Unit.animation_event(plain, 'lift')", "error: Unit " + PLAIN + " has no animation state machine"},
	    {"Unit.has_animation_event(still, 'lift')", "error: Unit " + STILL + " has no animation state machine"},
	    // One layer in its default state, one in none.
	    {"return Unit.animation_get_state(sk)", "0, nil"},
	    {"return Unit.animation_layer_info(sk, 0)", "0, 1.2"},
	    {"Unit.animation_layer_info(sk, 2)", "error: Unit " + SK + " does not have an animation layer 2"},
	    {"Unit.animation_layer_info(sk, -1)", "error: Unit " + SK + " does not have an animation layer -1"},
	    // The override puts the new state at half its length; the second pair is ignored.
	    {"Unit.animation_event(sk, 'sync_lift', Unit.ANIMATION_OVERRIDE_PERCENT_SYNC, 0.5, 0, 0.9) "
	     "return Unit.animation_get_state(sk)",
	     "1, nil"},
	    {"return Unit.animation_layer_info(sk, 0)", "0.6, 1.2"},
	    {"Unit.animation_set_state(sk, 0, nil) return Unit.animation_get_state(sk)", "0, nil"},
	    {"Unit.animation_set_state(sk, nil, 0) return Unit.animation_get_state(sk)", "0, 0"},
	    {"Unit.animation_set_state(sk, " + [] {
		     std::string s = "0";
		     for (int i = 1; i < 33; ++i)
			     s += ", 0";
		     return s;
	     }() + ")",
	     "error: Too many layers in state machine for unit " + SK},

	    {"return Unit.animation_find_variable(sk, 'pace')", "0"},
	    {"return Unit.animation_get_variable(sk, 0)", "1.5"},
	    {"Unit.animation_set_variable(sk, 0, 2.5) return Unit.animation_get_variable(sk, 0)", "2.5"},
	    {"Unit.animation_find_variable(sk, 'mood')", "error: State machine has no variable named mood in unit " + SK},
	    {"Unit.animation_get_variable(sk, 1)", "error: Variable index 1 out of range in unit " + SK},
	    {"Unit.animation_set_variable(sk, -1, 0)", "error: Variable index -1 out of range in unit " + SK},

	    {"return Unit.animation_find_constraint_target(sk, 'aim')", "0"},
	    {"Unit.animation_find_constraint_target(sk, 'gaze')",
	     "error: State machine has no constraint target named gaze in unit " + SK},
	    {"Unit.animation_get_constraint_target(sk, 1)", "error: Constraint target index 1 out of range in unit " + SK},
	    // The target starts at its position in the unit's root space, placed
	    // with the unit at (1, 2, 3); a quarter turn about z takes x to y.
	    {"Unit.animation_set_constraint_target(sk, 0, Quaternion.axis_angle(Vector3(0, 0, 1), math.pi / 2)) "
	     "local m = Unit.animation_get_constraint_target(sk, 0) "
	     "return Matrix4x4.translation(m), Matrix4x4.x(m)",
	     "(2 4 6), (0 1 0)"},
	    {"Unit.animation_set_constraint_target(sk, 0, Vector3(4, 5, 6)) "
	     "local m = Unit.animation_get_constraint_target(sk, 0) "
	     "return Matrix4x4.translation(m), Matrix4x4.x(m)",
	     "(4 5 6), (0 1 0)"},
	    {"Unit.animation_set_constraint_target(sk, 0, Matrix4x4.from_translation(Vector3(7, 8, 9))) "
	     "return Matrix4x4.translation(Unit.animation_get_constraint_target(sk, 0))",
	     "(7 8 9)"},

	    {"Unit.set_animation_logging(sk, true) Unit.set_animation_logging(plain, true)", ""},
	    {"Unit.disable_animation_state_machine(sk) return Unit.has_animation_state_machine(sk)", "false"},
	    {"Unit.enable_animation_state_machine(sk) return Unit.has_animation_state_machine(sk)", "true"},
	});
}

// What no clock of the unit can take is refused before anything changes:
// a state or layer the machine lacks, a clock run backwards or without end,
// values that are not finite, an event the machine cannot answer now.
TEST_F(LuaUnitAnimation, values_no_clock_can_take_are_refused_and_change_nothing)
{
	ASSERT_EQ("", run("nan = 0 / 0 id = Unit.crossfade_animation(plain, swing)"));
	const std::string hop = "error: No matching beat found for " + std::string(IdString32("hop").to_string()) +
	                        " in state " + IdString64("swing").to_string() + " (event hop in unit " + SK + ")";
	expect_cases({
	    {"Unit.animation_set_state(sk, 999)",
	     "error: State 999 out of range in layer 0 of the state machine of unit " + SK + ": the layer has 2"},
	    {"Unit.animation_set_state(sk, nil, 1)",
	     "error: State 1 out of range in layer 1 of the state machine of unit " + SK + ": the layer has 1"},
	    {"Unit.animation_set_state(sk, 0, 0, 0)", "error: Too many layers in state machine for unit " + SK},
	    {"Unit.animation_event(sk, 'hop')", hop},
	    {"Unit.crossfade_animation(plain, 'animations/short')",
	     "error: Animation animations/short has 2 bones, the skeleton of unit " + PLAIN + " 3"},
	    {"Unit.set_animation_state_machine(sk, 'units/short_machine')",
	     std::string("error: State machine units/short_machine plays animation ") + IdString64("animations/short").to_string() +
	         " of 2 bones, the skeleton of unit " + SK + " has 3"},
	    {"local r = Unit.set_timescale(sk, -1)", "error: bad argument #2 to 'set_timescale' (time rate from 0 to 1000000 expected, got -1)"},
	    {"local r = Unit.set_timescale(sk, nan)", "error: bad argument #2 to 'set_timescale' (time rate from 0 to 1000000 expected, got nan)"},
	    {"local r = Unit.crossfade_animation_set_speed(plain, id, -2)",
	     "error: bad argument #3 to 'crossfade_animation_set_speed' (time rate from 0 to 1000000 expected, got -2)"},
	    {"local r = Unit.crossfade_animation_set_time(plain, id, -1)",
	     "error: bad argument #3 to 'crossfade_animation_set_time' (non-negative finite number expected, got -1)"},
	    {"local r = Unit.crossfade_animation(plain, swing, 0, nan)",
	     "error: bad argument #4 to 'crossfade_animation' (non-negative finite number expected, got nan)"},
	    {"local r = Unit.play_simple_animation(sk, -1)",
	     "error: bad argument #2 to 'play_simple_animation' (non-negative finite number expected, got -1)"},
	    {"local r = Unit.play_simple_animation(sk, 0, 1 / 0)",
	     "error: bad argument #3 to 'play_simple_animation' (non-negative finite number expected, got inf)"},
	    {"local r = Unit.play_simple_animation(sk, 0, 1, false, nan)",
	     "error: bad argument #5 to 'play_simple_animation' (time rate from -1000000 to 1000000 expected, got nan)"},
	    {"local r = Unit.animation_set_variable(sk, 0, nan)",
	     "error: bad argument #3 to 'animation_set_variable' (finite number expected, got nan)"},
	    {"local r = Unit.animation_event(sk, 'sync_lift', Unit.ANIMATION_OVERRIDE_PERCENT_SYNC, nan)",
	     "error: bad argument #4 to 'animation_event' (finite number expected, got nan)"},
	    {"local r = Unit.animation_set_constraint_target(sk, 0, Vector3(nan, 0, 0))",
	     "error: bad argument #3 to 'animation_set_constraint_target' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local r = Unit.set_animation_merge_options(sk, 'clock_fidelity', 2)",
	     "error: bad argument #3 to 'set_animation_merge_options' (number from 0 to 1 expected, got 2)"},
	    // An index that is no whole number names nothing: it is not read as 0.
	    {"local r = Unit.animation_set_variable(sk, nan, 1)",
	     "error: bad argument #2 to 'animation_set_variable' (integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"local r = Unit.animation_set_state(sk, 0.5)",
	     "error: bad argument #2 to 'animation_set_state' (integer from -2147483648 to 2147483647 expected, got 0.5)"},
	    {"local r = Unit.set_animation_merge_options(sk, 'max_drift', -1)",
	     "error: bad argument #3 to 'set_animation_merge_options' (non-negative finite number expected, got -1)"},
	});
	step(3);
	expect_cases({
	    {"return Unit.animation_get_variable(sk, 0), Unit.animation_get_state(sk)", "1.5, 0, nil"},
	    {"return Unit.animation_layer_info(sk, 0)", "0.3, 1.2"},
	    // Backwards is a simple animation's own way to play.
	    {"Unit.play_simple_animation(sk, 1, 0, false, -1)", ""},
	});
	EXPECT_EQ(0.0f, sk->get_timescale()) << "as spawned";
	EXPECT_EQ(1u, player().num_playing());
}

// The named machine replaces the running one only once it is known to be
// loaded and the unit has a blender to run it on.
TEST_F(LuaUnitAnimation, a_named_state_machine_replaces_the_running_one)
{
	const AnimationStateMachine* before = sk->animation_state_machine();
	expect_cases({
	    {"Unit.set_animation_state_machine(sk, 'units/no_machine')",
	     "error: State machine not loaded: units/no_machine for unit " + SK},
	    {"Unit.set_animation_state_machine(still, 'units/lift_machine')",
	     "error: Unit " + STILL + " has no animation blender"},
	    {"return Unit.has_animation_event(sk, 'lift'), Unit.animation_get_state(sk)", "true, 0, nil"},
	});
	EXPECT_EQ(before, sk->animation_state_machine()) << "a refused call changed nothing";
	EXPECT_EQ(nullptr, still->animation_state_machine());
	expect_cases({
	    // One layer now, with the new machine's events and none of the old's.
	    {"Unit.set_animation_state_machine(sk, 'units/lift_machine') "
	     "return Unit.has_animation_event(sk, 'lift'), Unit.has_animation_event(sk, 'rest'), Unit.animation_get_state(sk)",
	     "false, true, 0"},
	    {"Unit.animation_find_variable(sk, 'pace')", "error: State machine has no variable named pace in unit " + SK},
	    // A unit with a blender and no machine of its own takes one too.
	    {"Unit.set_animation_state_machine(plain, 'units/lift_machine') "
	     "return Unit.has_animation_state_machine(plain), Unit.animation_get_state(plain)",
	     "true, 0"},
	});
	step(3);
	expect_cases({
	    {"return Unit.animation_layer_info(sk, 0)", "0.3, 1.2"},
	    {"Unit.set_animation_state_machine(sk, 'units/lift_machine') "
	     "return Unit.animation_layer_info(sk, 0)",
	     "0, 1.2"},
	});
}

// A machine in no loaded package is nothing to run: a unit whose data names
// one spawns without a machine, a script that asks for it hears why, and a
// unit told to run it keeps the one it runs.
TEST_F(LuaUnitAnimation, a_machine_that_is_not_loaded_is_not_run)
{
	const std::string LOST = IdString64("units/lost_machine").to_string();
	const std::string NO_MACHINE = IdString64("units/no_machine").to_string();
	expect_cases({
	    {"lost = World.spawn_unit(w, 'units/lost_machine') return Unit.has_animation_state_machine(lost)", "false"},
	    {"Unit.enable_animation_state_machine(lost)",
	     "error: State machine not loaded: " + NO_MACHINE + " for unit " + LOST},
	    {"return Unit.has_animation_state_machine(lost)", "false"},
	    // Nor a skeleton: the unit spawns without a blender, and so without a machine.
	    {"local u = World.spawn_unit(w, 'units/lost_skeleton') return Unit.has_animation_state_machine(u)", "false"},
	    // Its blender takes a machine that is loaded.
	    {"Unit.set_animation_state_machine(lost, 'units/lift_machine') return Unit.animation_get_state(lost)", "0"},
	    {"Unit.disable_animation_state_machine(sk) Unit.enable_animation_state_machine(sk) "
	     "return Unit.has_animation_state_machine(sk)",
	     "true"},
	});
	const AnimationStateMachine* before = sk->animation_state_machine();
	ASSERT_NE(nullptr, before);
	sk->set_animation_state_machine(IdString64("units/no_machine"));
	EXPECT_EQ(before, sk->animation_state_machine());
	step(1);
}

TEST_F(LuaUnitAnimation, root_mode_merge_options_bone_lod_and_time_scale_reach_the_unit)
{
	expect_cases({
	    {"return Unit.animation_root_mode(plain)", "ignore"},
	    {"Unit.set_animation_root_mode(plain, 'sideways')", "error: Unknown animation root mode sideways"},
	    {"Unit.animation_root_mode(still)", "error: Unit " + STILL + " has no animation blender"},
	    // The root node's own pose, or with the root motion ignored the first
	    // bone's (which holds at rest) on top of it.
	    {"return Matrix4x4.translation(Unit.animation_wanted_root_pose(sk))", "(1 2 3)"},
	    {"Unit.set_animation_root_mode(sk, 'delta_position') return Unit.animation_root_mode(sk), "
	     "Matrix4x4.translation(Unit.animation_wanted_root_pose(sk))",
	     "delta_position, (1 2 3)"},
	    {"Unit.set_animation_merge_options(sk, 'max_drift', 0.25)", ""},
	    {"Unit.set_animation_merge_options(sk, 'max_drift', 0.5, 'speed', 1)", "error: Unknown parameter speed"},
	    {"Unit.set_bones_lod(sk, 2)", "error: Lod level 2 does not exist in unit " + SK},
	    {"Unit.set_bones_lod(sk, -1)", "error: Lod level -1 does not exist in unit " + SK},
	    {"Unit.set_bones_lod(sk, 1)", ""},
	    {"Unit.set_timescale(still, 2) Unit.set_timescale(sk, 0.5)", ""},
	});
	const AnimationPlayer::MergeOptions& options = sk->animation_merge_options();
	EXPECT_FLOAT_EQ(0.25f, options.max_drift) << "the refused call changed nothing";
	EXPECT_FLOAT_EQ(0.0f, options.max_start_time);
	EXPECT_FLOAT_EQ(1.0f, options.clock_fidelity);
	EXPECT_EQ(1u, sk->animation_blender()->num_active_bones());
	EXPECT_FLOAT_EQ(2.0f, still->get_timescale()) << "the scale its queued flow delays are divided by";
	EXPECT_FLOAT_EQ(0.5f, sk->get_timescale());
}
