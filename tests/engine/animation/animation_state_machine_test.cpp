/*
 * Drives the animation state machine through small hand-written descriptions and checks what it
 * leaves in its own layer records, in the blender and in the output stream. A typical test fills a
 * datagen::StateMachineDesc, hands it to MachineRig::start, steers the machine with set_state,
 * event, skip or set_variable, and moves time on with rig.frame. The id in m.data(layer) links a
 * layer to what the blender plays for it, so both sides can be compared. Death tests build their
 * rig inside the statement that has to die and match the printed report as a pattern. The process
 * random generator and the ragdoll callbacks outlive a single test, so tests that depend on them
 * set them first.
 */
#include "engine/animation/animation_state_machine.h"

#include "engine/animation/animation_state_machines.h"
#include "foundation/math/random.h"
#include "tests/engine/animation/animation_state_machine_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kelvaron {

namespace animation_state_machine_test_file {

using namespace datagen::expression;
using test::MachineRig;
using test::regular;

// Both clips have three bones but last 1 and 2 seconds. The different lengths let a test tell from
// a layer's length or a time scale which clip was taken, and the bone count is what blend sets and
// aim bones are measured against further down.
std::vector<test::MachineClip> two_clips()
{
	return {{"clips/one", test::still_clip(3, 1.0f)}, {"clips/two", test::still_clip(3, 2.0f)}};
}

// Wraps the states into a description with a single layer. Transitions name their target by its
// index in this vector, so the order in which a test lists its states matters.
datagen::StateMachineDesc one_layer(std::vector<datagen::StateMachineState> states, uint32_t default_state = 0)
{
	datagen::StateMachineDesc d;
	d.layers = {{std::move(states), default_state}};
	return d;
}

struct RagdollCall {
	bool enable;
	std::vector<IdString32> dynamic_actors, keyframed_actors;
};
// Filled by the two callbacks below, which get no context argument of their own and so need a
// global. It keeps its entries between tests; a test that counts calls has to clear it first.
std::vector<RagdollCall> ragdoll_calls;

void record_enable(Unit*, const IdString32* db, const IdString32* de, const IdString32* kb, const IdString32* ke)
{
	// Each inner brace pair is a begin and end pointer, so the vector's range constructor copies
	// the actors. The record therefore stays valid after the caller's arrays are gone.
	ragdoll_calls.push_back({true, {db, de}, {kb, ke}});
}
void record_disable(Unit*, const IdString32* db, const IdString32* de, const IdString32* kb, const IdString32* ke)
{
	ragdoll_calls.push_back({false, {db, de}, {kb, ke}});
}

}  // namespace animation_state_machine_test_file

using namespace animation_state_machine_test_file;

TEST(AnimationStateMachine, a_layer_without_a_default_state_stays_empty)
{
	MachineRig rig(two_clips());
	datagen::StateMachineDesc d;
	// Layer 0 defaults to its state 0, while layer 1 has a state but no default, which is the case
	// of interest.
	d.layers = {{{regular("a", "clips/one")}, 0}, {{regular("b", "clips/two")}, datagen::STATE_MACHINE_NONE}};
	AnimationStateMachine& m = rig.start(d);
	// The 7s are sentinels: get_state reports two layers and must write just two slots, so slot 2
	// still reads 7 although the buffer has room for four.
	uint32_t states[4] = {7, 7, 7, 7};
	EXPECT_EQ(2u, m.get_state(states, 4));
	EXPECT_EQ(0u, states[0]);
	EXPECT_EQ(STATE_MACHINE_NONE, states[1]);
	EXPECT_EQ(7u, states[2]);
	EXPECT_EQ(nullptr, m.state(1));
	// The layer without a state creates nothing in the blender: of the machine's two layers only
	// the one with id 0 is there.
	ASSERT_EQ(1u, rig.blender.layers().size());
	EXPECT_EQ(0u, rig.blender.layers()[0].id);
	EXPECT_EQ(1.0f, m.layer_info(0).length);
	// A state set from outside enters at once; none leaves the layer alone.
	const uint32_t set[2] = {STATE_MACHINE_NONE, 0};
	// Entry 0 is STATE_MACHINE_NONE, so layer 0 keeps its state, and entry 1 puts layer 1 into its
	// state 0. That state plays the 2 second clip, which the length below confirms.
	m.set_state(set, 2);
	EXPECT_EQ(0u, rig.current_state(1));
	EXPECT_EQ(2.0f, m.layer_info(1).length);
}

TEST(AnimationStateMachine, creation_seeds_from_the_process_generator)
{
	MachineRig rig(two_clips());
	global_random().set_seed(1234);
	Random expected(1234);
	// The first number after seeding must become the machine's own seed. The second one is
	// compared with the global generator afterwards, which proves that making a machine draws
	// exactly once from it.
	const unsigned seed = expected.next();
	AnimationStateMachine& m = rig.start(one_layer({regular("a", "clips/one")}));
	EXPECT_EQ(seed, m.random()._state);
	EXPECT_EQ(expected.next(), global_random().next());

	// A randomized state entered draws once from the machine's generator and
	// takes u = state x 2^-32: with thresholds {0.5, 1.0} the first clip when u
	// is at most a half. The seeds give both halves.
	datagen::StateMachineState pick = regular("pick", "clips/one");
	pick.animations = {"clips/one", "clips/two"};
	// The thresholds are cumulative, not separate shares: 0.5 and 1.0 give each clip one half of
	// the range.
	pick.probabilities = {0.5f, 1.0f};
	unsigned firsts = 0;
	for (uint32_t process_seed : {1u, 2u, 3u, 4u, 5u, 6u, 1234u, 99999u}) {
		global_random().set_seed(process_seed);
		// One generator step is state x A + B in 32-bit arithmetic, where the wrap-around is part
		// of the result. The first step yields the machine's seed from the process seed, the
		// second the number drawn on entering the state.
		const uint32_t machine_seed = process_seed * Random::A + Random::B;
		const uint32_t drawn = machine_seed * Random::A + Random::B;
		// Scaling by 2^-32 in double is exact for a 32-bit value, so a draw right at the threshold
		// falls on the correct side.
		const bool first = std::ldexp(static_cast<double>(drawn), -32) <= 0.5;
		firsts += first;
		AnimationStateMachine& picking = rig.start(one_layer({pick}));
		EXPECT_EQ(rig.clip(first ? "clips/one" : "clips/two"), rig.blender.find_playing(picking.data(0).id)->animation[0])
		    << "process seed " << process_seed;
	}
	// Guards the table itself: if all eight seeds chose the same clip, the loop above would pass
	// without ever trying the other branch.
	EXPECT_GT(firsts, 0u);
	EXPECT_LT(firsts, 8u);
}

// Entering each kind of state, as a table: the layer record and what the
// blender got.
TEST(AnimationStateMachine, entering_a_state_sets_up_its_layer_by_its_kind)
{
	MachineRig rig(two_clips());

	datagen::StateMachineState empty = test::empty_state("empty");
	datagen::StateMachineState slow = regular("slow", "clips/two");
	// add_program stores the expression in the state and returns the reference that speed keeps.
	// The result, -2, is below zero, so the machine must use a speed of 0 while the length stays 2
	// seconds.
	slow.speed = slow.add_program({literal(-2.0f)});
	datagen::StateMachineState half_root = regular("half_root", "clips/one");
	half_root.blend_set = 0;
	half_root.root_driving = 2;
	datagen::StateMachineState full_root = regular("full_root", "clips/one");
	full_root.blend_set = 1;
	full_root.root_driving = 3;
	datagen::StateMachineState time = regular("time", "clips/two");
	time.type = datagen::TIME_STATE;
	time.time_variable = 0;
	datagen::StateMachineState mix = regular("mix", "clips/one");
	mix.type = datagen::MIX_STATE;
	mix.animations = {"clips/one", "clips/two"};
	// The programs are in postfix order. With v = 0.25 the first weight is 0.25 and the second is
	// 1 - 0.25 = 0.75.
	mix.weights = {mix.add_program({variable(0)}), mix.add_program({literal(1.0f), variable(0), SUB})};

	datagen::StateMachineDesc d = one_layer({empty, slow, half_root, full_root, time, mix});
	d.variable_names = {"v"};
	d.variables = {0.25f};
	// The first number of each set is the weight of bone 0. Set 0 moves it by half and set 1 in
	// full, which decides whether a state may drive the root.
	d.blend_sets = {{0.5f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.0f}};
	AnimationStateMachine& m = rig.start(d);

	// An empty state never ends: its exit event never fires and it never loops.
	EXPECT_EQ(1e37f, m.layer_info(0).length);
	// Comparing the bit pattern pins the exact float, and memcpy reads it without breaking the
	// aliasing rules.
	uint32_t bits;
	const float length = m.layer_info(0).length;
	memcpy(&bits, &length, 4);
	EXPECT_EQ(0x7CF0BDC2u, bits);
	EXPECT_EQ(STATE_MACHINE_NONE, m.data(0).id);

	const uint32_t to_slow[1] = {1};
	m.set_state(to_slow, 1);
	EXPECT_EQ(0.0f, m.data(0).speed);
	EXPECT_EQ(0.0f, rig.blender.find_playing(m.data(0).id)->speed);
	EXPECT_EQ(2.0f, m.data(0).length);

	// The root is the state's only when its blend set moves bone 0 in full.
	rig.blender.set_root_mode(AnimationBlender::RM_DELTA_TRANSFORM);
	// The blender was just put into RM_DELTA_TRANSFORM. As half_root weighs bone 0 at 0.5,
	// entering it must leave that mode alone; full_root then has to change it, which shows that
	// the mode is really written when the condition holds.
	const uint32_t to_half[1] = {2};
	m.set_state(to_half, 1);
	EXPECT_EQ(AnimationBlender::RM_DELTA_TRANSFORM, rig.blender.root_mode());
	const uint32_t to_full[1] = {3};
	m.set_state(to_full, 1);
	EXPECT_EQ(AnimationBlender::RM_DELTA_ROTATION, rig.blender.root_mode());
	// Pointers are compared here, not values: the blender plays with the resource's own weight
	// array, so the resource has to outlive what is playing.
	EXPECT_EQ(rig.resource->blend_sets[1].bone_weights.begin(), rig.blender.find_playing(m.data(0).id)->bone_weights);

	const uint32_t to_time[1] = {4};
	m.set_state(to_time, 1);
	EXPECT_EQ(AnimationBlender::TriggerMode::DISABLED, rig.blender.find_playing(m.data(0).id)->trigger_mode);

	const uint32_t to_mix[1] = {5};
	m.set_state(to_mix, 1);
	const AnimationBlender::Playing* p = rig.blender.find_playing(m.data(0).id);
	ASSERT_EQ(2u, p->mix_count);
	EXPECT_EQ(0.25f, p->weight[0]);
	EXPECT_EQ(0.75f, p->weight[1]);
	EXPECT_EQ(1.0f, p->time_scale[0]);
	// The mix runs on a length of 1 second, so the 2 second clip advances at twice the speed and
	// both reach their ends together.
	EXPECT_EQ(2.0f, p->time_scale[1]);
	EXPECT_EQ(1.0f, m.data(0).length);
	// Each update weighs the clips again from the variables.
	m.set_variable(m.find_variable(IdString32("v")), 0.5f);
	rig.frame(0.1f);
	EXPECT_EQ(0.5f, p->weight[1]);
	m.set_variable(0, 2.0f);
	rig.frame(0.1f);
	// With v = 2 the second program gives 1 - 2 = -1, and the blender must see 0 instead of a
	// negative weight.
	EXPECT_EQ(0.0f, rig.blender.find_playing(m.data(0).id)->weight[1]);
}

TEST(AnimationStateMachine, a_dont_repeat_state_never_picks_the_clip_it_just_played)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState s = regular("pick", "clips/one");
	s.animations = {"clips/one", "clips/two"};
	s.probabilities = {0.5f, 1.0f};
	s.randomization = 2;
	AnimationStateMachine& m = rig.start(one_layer({s}));
	const AnimationState& state = rig.resource->layers[0].states[0];
	// The counter only repeats the picks; nothing is reseeded. Both clips are equally likely by
	// their thresholds, so a pick that ignored the previous clip would almost surely fail within
	// fifty rounds.
	for (unsigned seed = 0; seed < 50; ++seed) {
		float scale = 0.0f;
		// The last argument is the clip played before, and with two clips only the other one
		// remains. The scale is an output: 1 for the 1 second clip and 2 for the 2 second clip.
		EXPECT_EQ(rig.clip("clips/one"), m.pick_animation(state, scale, rig.clip("clips/two")));
		EXPECT_EQ(1.0f, scale);
		EXPECT_EQ(rig.clip("clips/two"), m.pick_animation(state, scale, rig.clip("clips/one")));
		EXPECT_EQ(2.0f, scale);
	}
}

TEST(AnimationStateMachine, only_leading_enter_markers_fire_and_exit_markers_fire_on_leaving)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/one");
	// The order of the list matters, since the machine walks it from the front. Only in1 and in2
	// form the leading run of enter markers; late_in comes after a plain trigger and must stay
	// silent even when time passes 0.2.
	a.timeline = {{0.0f, "in1", datagen::ENTER_TRIGGER_MARKER},
	              {0.0f, "in2", datagen::ENTER_TRIGGER_MARKER},
	              {0.1f, "tick", datagen::TRIGGER_MARKER},
	              {0.2f, "late_in", datagen::ENTER_TRIGGER_MARKER},
	              {0.3f, "out", datagen::EXIT_TRIGGER_MARKER},
	              {0.4f, "after", datagen::TRIGGER_MARKER},
	              {0.5f, "out2", datagen::EXIT_TRIGGER_MARKER}};
	a.transitions = {{"go", 1, 0.0f, datagen::DIRECT, ""}};
	AnimationStateMachine& m = rig.start(one_layer({a, regular("b", "clips/two")}));
	// At 0.25 the layer has passed the markers up to 0.2 but not the exit marker at 0.3, so
	// late_in has had its chance to fire and the scan has not been stopped yet.
	rig.frame(0.25f);
	// The enter triggers reach the stream at the start of the next update.
	EXPECT_EQ((std::vector<IdString32>{IdString32("in1"), IdString32("in2"), IdString32("tick")}), rig.take_triggers());
	// The exit trigger stops the scan: nothing after it fires during the state.
	rig.frame(0.5f);
	EXPECT_EQ(std::vector<IdString32>{}, rig.take_triggers());
	// Leaving the state fires both exit markers, including out2 at 0.5, which lies behind the one
	// that stopped the scan. The plain trigger between them is left out. A frame is needed before
	// the triggers can be read.
	m.event(IdString32("go"), nullptr);
	rig.frame(0.1f);
	EXPECT_EQ((std::vector<IdString32>{IdString32("out"), IdString32("out2")}), rig.take_triggers());
}

TEST(AnimationStateMachine, two_event_markers_fire_one_per_update)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/two");
	// Both markers lie within the single 0.5 second step taken below. If both events were sent in
	// that update, "first" would lead to b and "second" on to c, so ending in state 2 would reveal
	// it.
	a.timeline = {{0.1f, "first", datagen::EVENT_MARKER}, {0.2f, "second", datagen::EVENT_MARKER}};
	a.transitions = {{"first", 1, 0.0f, datagen::DIRECT, ""}};
	datagen::StateMachineState b = regular("b", "clips/two");
	b.transitions = {{"second", 2, 0.0f, datagen::DIRECT, ""}};
	datagen::StateMachineState c = regular("c", "clips/two");
	datagen::StateMachineDesc d = one_layer({a, b, c});
	// The second layer has the same states, which shows that an event sent by a marker reaches the
	// whole machine and not just the layer it came from.
	d.layers.push_back({{a, b, c}, 0});
	AnimationStateMachine& m = rig.start(d);
	rig.frame(0.5f);
	// The first moved both layers to b; the second waits and never comes.
	EXPECT_EQ(1u, rig.current_state(0));
	EXPECT_EQ(1u, rig.current_state(1));
	rig.frame(0.1f);
	EXPECT_EQ(1u, rig.current_state(0));
	(void)m;
}

TEST(AnimationStateMachine, a_time_state_ignores_its_markers_and_follows_its_variable)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState t = regular("t", "clips/two");
	t.type = datagen::TIME_STATE;
	t.timeline = {{0.1f, "tick", datagen::TRIGGER_MARKER}, {0.2f, "go", datagen::EVENT_MARKER}};
	// The transition leads back to the same state, so the event marker would have a valid target
	// if it did fire.
	t.transitions = {{"go", 0, 0.0f, datagen::DIRECT, ""}};
	datagen::StateMachineDesc d = one_layer({t});
	d.variable_names = {"clock"};
	// The clock reads 5 while the clip lasts 2 seconds, so the blender's time has to be clamped to
	// 2.
	d.variables = {5.0f};
	AnimationStateMachine& m = rig.start(d);
	rig.frame(0.5f);
	EXPECT_EQ(std::vector<IdString32>{}, rig.take_triggers());
	EXPECT_EQ(0.0f, m.data(0).speed);
	EXPECT_EQ(0.0f, rig.blender.find_playing(m.data(0).id)->speed);
	// The variable past the clip's length holds the clip at its end.
	double time = 0.0;
	int loops = 0;
	rig.blender.get_time(m.data(0).id, time, loops);
	EXPECT_DOUBLE_EQ(2.0, time);
	// A jump (a percent sync into the state makes one) leaves its clip's
	// triggers off.
	m.skip(0, 0.5f);
	EXPECT_EQ(AnimationBlender::TriggerMode::DISABLED, rig.blender.find_playing(m.data(0).id)->trigger_mode);
}

TEST(AnimationStateMachine, markers_rearm_only_when_the_blender_reports_a_new_loop)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/one");
	// The clip lasts 1 second, so the marker is passed around 0.5, 1.5 and 2.5 seconds.
	a.timeline = {{0.5f, "half", datagen::TRIGGER_MARKER}};
	a.exit_event = "almost";
	a.exit_blend_time = 0.1f;
	datagen::StateMachineDesc d = one_layer({a});
	AnimationStateMachine& m = rig.start(d);
	// The loop count each firing happened in.
	std::vector<int> fired_in_loop;
	// Stops at the third firing, and the limit of 40 frames, or 4 seconds, keeps a machine that
	// never re-arms its marker from looping forever. Firings are recorded by the layer's loop
	// count and not by frame, because rounding in repeated 0.1 steps can move the frame in which a
	// loop ends.
	for (int f = 0; f < 40 && fired_in_loop.size() < 3; ++f) {
		rig.frame(0.1f);
		for (IdString32 id : rig.take_triggers()) {
			EXPECT_EQ(IdString32("half"), id);
			fired_in_loop.push_back(m.data(0).loops);
		}
	}
	// Once in each loop the blender reports, never twice in one.
	EXPECT_EQ((std::vector<int>{0, 1, 2}), fired_in_loop);
	// The exit event fired once and is not re-armed by the loops.
	EXPECT_TRUE(m.data(0).exit_event_taken);
}

TEST(AnimationStateMachine, an_empty_event_list_accepts_every_name)
{
	MachineRig rig(two_clips());
	AnimationStateMachine& m = rig.start(one_layer({regular("a", "clips/one")}));
	// The description lists no events, and an empty list means that names are not checked. Once a
	// list is given, a name outside it is refused, as the death test for an unknown event shows.
	EXPECT_TRUE(m.has_event(IdString32("anything")));
	m.set_logging(true);
	testing::internal::CaptureStdout();
	// The state has no transitions at all, so the event is accepted, changes nothing and only
	// leaves a log line.
	m.event(IdString32("anything"), nullptr);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("LOG:     no action matching event")) << out;
	EXPECT_EQ(0u, rig.current_state(0));
}

TEST(AnimationStateMachine, a_failing_beat_condition_falls_to_the_next_transition)
{
	MachineRig rig({{"clips/beats", test::still_clip(3, 1.0f, {}, {{"left", 0.25f}, {"right", 0.75f}})},
	                {"clips/two", test::still_clip(3, 2.0f)}});
	datagen::StateMachineState a = regular("a", "clips/beats");
	// Both transitions listen to the same event and are tried in list order. They lead to
	// different states, so the index reached tells which one was taken.
	a.transitions = {{"go", 1, 0.0f, datagen::DIRECT, "right"}, {"go", 2, 0.0f, datagen::DIRECT, ""}};
	datagen::StateMachineDesc d = one_layer({a, regular("b", "clips/two"), regular("c", "clips/two")});
	d.events = {"go"};
	AnimationStateMachine& m = rig.start(d);
	rig.frame(0.1f);
	// At 0.1 the next beat is "left": the beat transition fails, the next one is taken.
	m.event(IdString32("go"), nullptr);
	EXPECT_EQ(2u, rig.current_state(0));
}

TEST(AnimationStateMachine, percent_sync_starts_the_target_at_the_same_fraction)
{
	struct Case {
		int32_t mode;
		bool with_parameter;
		double expected_t;
	};
	// After 0.3 seconds the 1 second clip is at 30 percent, which is 0.6 in the 2 second clip. A
	// parameter with key 0 replaces that fraction: 0.25 x 2 = 0.5. Both modes have to give the
	// same numbers for these inputs.
	const Case cases[] = {
	    {datagen::PERCENT_SYNC, false, 0.6},
	    {datagen::PERCENT_SYNC, true, 0.5},
	    {datagen::INVERSE_PERCENT_SYNC, false, 0.6},
	    {datagen::INVERSE_PERCENT_SYNC, true, 0.5},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.with_parameter ? " with key 0 = 0.25" : ""));
		MachineRig rig(two_clips());
		datagen::StateMachineState a = regular("a", "clips/one");
		a.transitions = {{"go", 1, 0.0f, c.mode, ""}};
		AnimationStateMachine& m = rig.start(one_layer({a, regular("b", "clips/two")}));
		rig.frame(0.3f);
		AnimationStateMachine::EventParameters p;
		p.n = 1;
		p.keys[0] = 0;
		p.values[0] = 0.25f;
		// The parameter block is optional, and a null pointer makes the machine take the fraction
		// from the layer's own time.
		m.event(IdString32("go"), c.with_parameter ? &p : nullptr);
		EXPECT_EQ(1u, rig.current_state(0));
		EXPECT_NEAR(c.expected_t, m.data(0).t, 1e-6);
		// The target starts in the middle of its clip, so the blender must leave out triggers for
		// one frame; otherwise those between the clip's start and the new time could fire at once.
		EXPECT_EQ(AnimationBlender::TriggerMode::SKIP_NEXT_FRAME, rig.blender.find_playing(m.data(0).id)->trigger_mode);
	}
}

TEST(AnimationStateMachine, skip_jumps_over_markers_without_firing_them)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/two");
	a.timeline = {{0.2f, "early", datagen::TRIGGER_MARKER}, {0.9f, "late", datagen::TRIGGER_MARKER}};
	AnimationStateMachine& m = rig.start(one_layer({a}));
	// A skip of zero has to be a true no-op: it neither moves the marker index nor turns the
	// clip's triggers off.
	m.skip(0, 0.0f);
	EXPECT_EQ(0u, m.data(0).next_marker);
	EXPECT_EQ(AnimationBlender::TriggerMode::ENABLED, rig.blender.find_playing(m.data(0).id)->trigger_mode);
	// The amount is in seconds, not a fraction of the 2 second clip. The jump to 0.5 passes the
	// marker at 0.2, so next_marker becomes 1 and points at the one at 0.9.
	m.skip(0, 0.5f);
	EXPECT_EQ(0.5, m.data(0).t);
	EXPECT_EQ(1u, m.data(0).next_marker);
	// Time goes from 0.5 to 1.0 and passes 0.9, so "late" fires normally, while "early" stays
	// lost.
	rig.frame(0.5f);
	EXPECT_EQ(std::vector<IdString32>{IdString32("late")}, rig.take_triggers());
}

TEST(AnimationStateMachine, a_waiting_transition_overtaken_by_a_direct_one_never_happens)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/one");
	a.transitions = {{"wait", 1, 0.2f, datagen::WAIT, ""}, {"now", 2, 0.0f, datagen::DIRECT, ""}};
	datagen::StateMachineState c = regular("c", "clips/two");
	AnimationStateMachine& m = rig.start(one_layer({a, regular("b", "clips/two"), c}));
	m.event(IdString32("wait"), nullptr);
	EXPECT_TRUE(m.data(0).queued.active);
	// The wait ends when just the blend time is left of the clip: 1.0 - 0.2 = 0.8 seconds from the
	// start.
	EXPECT_NEAR(0.8, m.data(0).queued.t, 1e-6);
	m.event(IdString32("now"), nullptr);
	EXPECT_FALSE(m.data(0).queued.active);
	// Twenty frames make 2 seconds, well past the 0.8 at which the queued transition was due. A
	// leftover queue entry would have moved the layer to state 1 by then.
	for (int f = 0; f < 20; ++f)
		rig.frame(0.1f);
	EXPECT_EQ(2u, rig.current_state(0));
}

TEST(AnimationStateMachine, a_waiting_transition_is_taken_when_its_delay_runs_out)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/one");
	a.transitions = {{"wait", 1, 0.2f, datagen::WAIT, ""}};
	AnimationStateMachine& m = rig.start(one_layer({a, regular("b", "clips/two")}));
	m.event(IdString32("wait"), nullptr);
	// The delay is 1.0 - 0.2 = 0.8 seconds. Eight steps of 0.1 add up to about that much and must
	// still leave the layer in its first state; the ninth is clearly beyond it and takes the
	// transition.
	for (int f = 0; f < 8; ++f)
		rig.frame(0.1f);
	EXPECT_EQ(0u, rig.current_state(0));
	rig.frame(0.1f);
	EXPECT_EQ(1u, rig.current_state(0));
}

TEST(AnimationStateMachine, a_ragdoll_state_switches_its_actors_and_freezes_at_once)
{
	// The callbacks are static and shared by all machines in the process, so they are put in place
	// before the event and taken out again at the end of the test.
	AnimationStateMachine::set_ragdoll_calls({&record_enable, &record_disable});
	ragdoll_calls.clear();
	MachineRig rig(two_clips());
	datagen::StateMachineState a = regular("a", "clips/one");
	a.transitions = {{"fall", 1, 0.3f, datagen::DIRECT, ""}};
	datagen::StateMachineState fall;
	fall.name = "fall";
	fall.type = datagen::RAGDOLL_STATE;
	fall.ragdoll = 0;
	fall.constant_speed(1.0f);
	fall.transitions = {{"up", 0, 0.3f, datagen::DIRECT, ""}};
	datagen::StateMachineDesc d = one_layer({a, fall});
	// The ragdoll lists its dynamic actors first and its keyframed ones second, and the callbacks
	// receive them in the same order.
	d.ragdolls = {{{"arm", "leg"}, {"body"}}};
	AnimationStateMachine& m = rig.start(d);
	m.event(IdString32("fall"), nullptr);
	ASSERT_EQ(1u, ragdoll_calls.size());
	EXPECT_TRUE(ragdoll_calls[0].enable);
	EXPECT_EQ((std::vector<IdString32>{IdString32("arm"), IdString32("leg")}), ragdoll_calls[0].dynamic_actors);
	EXPECT_EQ(std::vector<IdString32>{IdString32("body")}, ragdoll_calls[0].keyframed_actors);
	// The captured pose replaces the layer at once, whatever the blend time.
	const AnimationBlender::Layer& layer = rig.blender.layers()[0];
	ASSERT_EQ(1u, layer.states.size());
	// A mix count of 0 means that no clip feeds the layer, only the frozen pose. The crossfade is
	// already at 1 although the transition asks for 0.3 seconds.
	EXPECT_EQ(0u, layer.states[0].playing.mix_count);
	EXPECT_EQ(1.0f, layer.states[0].crossfade.blend());
	// A ragdoll state has no playing clip to refer to, so its id is none, and FLT_MAX as its
	// length keeps it from reaching an end.
	EXPECT_EQ(STATE_MACHINE_NONE, m.data(0).id);
	EXPECT_EQ(FLT_MAX, m.data(0).length);
	m.event(IdString32("up"), nullptr);
	ASSERT_EQ(2u, ragdoll_calls.size());
	EXPECT_FALSE(ragdoll_calls[1].enable);
	AnimationStateMachine::set_ragdoll_calls({});
}

// With logging on, each beat a layer passes is one "beat" record, when the
// layer's time first reaches or passes it; without logging, none.
TEST(AnimationStateMachine, passed_beats_are_logged_once_each_with_logging_on)
{
	for (bool logging : {false, true}) {
		SCOPED_TRACE(logging);
		MachineRig rig({{"clips/beats", test::still_clip(3, 1.0f, {}, {{"left", 0.25f}, {"right", 0.75f}})}});
		AnimationStateMachine& m = rig.start(one_layer({regular("a", "clips/beats")}));
		m.set_logging(logging);
		std::vector<IdString32> beats;
		// Ten frames of 0.1 cover the 1 second clip, passing the beats at 0.25 and 0.75 once each.
		for (int f = 0; f < 10; ++f) {
			rig.frame(0.1f);
			const char* p = rig.stream.begin();
			// The stream is a packed run of records: a 4-byte size, a 4-byte type, then size bytes
			// of payload. Other record types may be mixed in, so the loop looks at the type and
			// steps over what it does not want.
			while (p < rig.stream.end()) {
				uint32_t size = 0, type = 0;
				// The fields are copied out because nothing guarantees that a record in the byte
				// stream is aligned for them.
				memcpy(&size, p, 4);
				memcpy(&type, p + 4, 4);
				if (type == AnimationStateMachine::LogEvent::type) {
					AnimationStateMachine::LogEvent e;
					memcpy(static_cast<void*>(&e), p + 8, sizeof(e));
					EXPECT_STREQ("beat", e.event_type);
					beats.push_back(e.beat);
				}
				// The size counts the payload only, so the 8 header bytes are added to reach the
				// next record.
				p += 8 + size;
			}
			// Emptied after every frame; otherwise the next pass would read the same records again
			// and count a beat twice.
			rig.stream.clear();
		}
		if (logging)
			EXPECT_EQ((std::vector<IdString32>{IdString32("left"), IdString32("right")}), beats);
		else
			EXPECT_TRUE(beats.empty());
	}
}

TEST(AnimationStateMachines, releasing_a_machine_keeps_the_others_in_order)
{
	MachineRig rig(two_clips());
	// Started first because the machines made below use the rig's resource, graph and skeleton.
	rig.start(one_layer({regular("a", "clips/one")}));
	AnimationStateMachines machines(rig.rm);
	AnimationStateMachine* m[3];
	for (AnimationStateMachine*& p : m)
		p = machines.new_machine(*rig.resource, rig.blender, nullptr, *rig.graph, *rig.skeleton);
	// Removes the first of three, the position where a swap with the last would show: it would
	// give m[2], m[1] instead of the m[1], m[2] expected here.
	machines.release_machine(*m[0]);
	ASSERT_EQ(2u, machines.num_machines());
	EXPECT_EQ(m[1], machines.machine(0));
	EXPECT_EQ(m[2], machines.machine(1));
	machines.update(0.1f);
	EXPECT_EQ(1u, machines.updates());
	machines.release_machine(*m[1]);
	machines.release_machine(*m[2]);
}

// --- assertions ---------------------------------------------------------------------

namespace animation_state_machine_test_file {

// An assertion's whole report, as a pattern: the condition, then the message.
std::string report(const std::string& condition, const std::string& message)
{
	// EXPECT_DEATH treats its second argument as a regular expression, while reports contain
	// characters such as parentheses, dots and plus signs. Each of these gets a backslash so that
	// it matches only itself: "res." becomes "res\.".
	std::string pattern;
	for (char c : "Assertion failed: " + condition + "\n\n" + message) {
		if (strchr("()[]{}*+.?|\\^$", c))
			pattern += '\\';
		pattern += c;
	}
	return pattern;
}

// Machine reports name a state by the printed form of its id rather than by its text, so the
// expected messages have to be built from the same form.
std::string hex(IdString64 id) { return id.to_string(); }

// The state a transition leaves: a clip, an empty state or a ragdoll state.
enum From { CLIP, EMPTY, RAGDOLL };

// One layer: "from", of the given kind, goes to "to" (a clip or empty) on the
// event "go" by the transition mode, with the beat condition when one is given.
datagen::StateMachineDesc go_machine(int32_t mode, From source_kind, bool to_empty, const char* on_beat)
{
	// The steps build on each other. Any source that is not a clip starts over as an empty state,
	// and a ragdoll then only changes the type, so it has no clip either. The transition has to be
	// added last, because replacing the source would drop it.
	datagen::StateMachineState source = regular("from", "clips/one");
	if (source_kind != CLIP)
		source = test::empty_state("from");
	if (source_kind == RAGDOLL)
		source.type = datagen::RAGDOLL_STATE;
	source.transitions = {{"go", 1, 0.0f, mode, on_beat}};
	datagen::StateMachineState target = to_empty ? test::empty_state("to") : regular("to", "clips/two");
	return one_layer({source, target});
}

}  // namespace animation_state_machine_test_file

TEST(AnimationStateMachineDeathTest, misuse_and_broken_data_are_reported_verbatim)
{
	// The reports quote the condition exactly as it is spelled in the machine's source, so
	// renaming a variable there breaks these tests even when the behaviour stays the same.
	const char* const FROM_EMPTY = "s.state_type != AnimationState::EMPTY_STATE";
	const char* const TO_EMPTY = "state.state_type != AnimationState::EMPTY_STATE";
	const std::string from = hex(IdString64("from")), to = hex(IdString64("to"));
	struct Case {
		const char* what;
		int32_t mode;
		From source;
		bool to_empty;
		const char* on_beat;
		std::string report;
	};
	// An empty source and a ragdoll source fail differently. The empty one is stopped by the check
	// on its type, while the ragdoll passes that check and fails afterwards because there is no
	// animation whose beats could be read. A DIRECT transition with a beat condition needs the
	// source animation as well.
	const Case cases[] = {
	    {"wait from empty", datagen::WAIT, EMPTY, false, "", report(FROM_EMPTY, "Cannot queue transition from empty state " + from)},
	    {"beat from empty", datagen::BEAT_CLOSEST, EMPTY, false, "",
	     report(FROM_EMPTY, "Cannot beat transition from empty state " + from)},
	    {"beat wait from empty", datagen::BEAT_WAIT, EMPTY, false, "",
	     report(FROM_EMPTY, "Cannot beat transition from empty state " + from)},
	    {"beat without a clip", datagen::BEAT_CLOSEST, RAGDOLL, false, "",
	     report("from", "Beat transition specified, but no source animation found")},
	    {"beat wait without a clip", datagen::BEAT_WAIT, RAGDOLL, false, "",
	     report("from", "Beat transition specified, but no source animation found")},
	    {"beat condition without a clip", datagen::DIRECT, RAGDOLL, false, "left",
	     report("from", "Beat transition specified, but no source animation found")},
	    {"percent sync from empty", datagen::PERCENT_SYNC, EMPTY, false, "",
	     report(FROM_EMPTY, "Cannot percent-sync transition from empty state " + from)},
	    {"percent sync to empty", datagen::PERCENT_SYNC, CLIP, true, "",
	     report(TO_EMPTY, "Cannot percent-sync transition to empty state " + to)},
	    {"inverse from empty", datagen::INVERSE_PERCENT_SYNC, EMPTY, false, "",
	     report(FROM_EMPTY, "Cannot inverse-percent-sync transition from empty state " + from)},
	    {"inverse to empty", datagen::INVERSE_PERCENT_SYNC, CLIP, true, "",
	     report(TO_EMPTY, "Cannot inverse-percent-sync transition to empty state " + to)},
	    {"unknown mode", 9, CLIP, false, "", report("false", "Unhandled transition mode.")},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The whole setup sits in the lambda so that it runs in the child process of EXPECT_DEATH,
		// and the parent never holds a half-changed machine.
		auto run = [&] {
			MachineRig rig(two_clips());
			AnimationStateMachine& m = rig.start(go_machine(c.mode, c.source, c.to_empty, c.on_beat));
			m.event(IdString32("go"), nullptr);
		};
		EXPECT_DEATH(run(), c.report);
	}
}

// The same misuses, asked about before the event is sent: each is told in
// the words of its report, and nothing about the machine changes.
TEST(AnimationStateMachine, an_event_it_cannot_take_is_told_before_it_is_sent)
{
	const std::string from = hex(IdString64("from")), to = hex(IdString64("to"));
	struct Case {
		const char* what;
		int32_t mode;
		From source;
		bool to_empty;
		std::string refusal;  // empty: the event can be taken
	};
	const Case cases[] = {
	    {"direct", datagen::DIRECT, CLIP, false, ""},
	    {"percent sync", datagen::PERCENT_SYNC, CLIP, false, ""},
	    {"wait from empty", datagen::WAIT, EMPTY, false, "Cannot queue transition from empty state " + from},
	    {"beat from empty", datagen::BEAT_CLOSEST, EMPTY, false, "Cannot beat transition from empty state " + from},
	    {"beat wait without a clip", datagen::BEAT_WAIT, RAGDOLL, false,
	     "Beat transition specified, but no source animation found"},
	    {"percent sync to empty", datagen::PERCENT_SYNC, CLIP, true, "Cannot percent-sync transition to empty state " + to},
	    {"inverse from empty", datagen::INVERSE_PERCENT_SYNC, EMPTY, false,
	     "Cannot inverse-percent-sync transition from empty state " + from},
	    {"unknown mode", 9, CLIP, false, "Unhandled transition mode."},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MachineRig rig(two_clips());
		datagen::StateMachineDesc d = go_machine(c.mode, c.source, c.to_empty, "");
		d.events = {"go"};
		AnimationStateMachine& m = rig.start(d);
		// The text shows that an accepted event leaves the caller's buffer alone: event_refusal
		// returns false and "untouched" is still there. On refusal it returns true and writes the
		// message.
		char text[256] = "untouched";
		EXPECT_EQ(!c.refusal.empty(), m.event_refusal(IdString32("go"), text, sizeof(text)));
		EXPECT_EQ(c.refusal.empty() ? "untouched" : c.refusal, std::string(text));
		EXPECT_EQ(0u, rig.current_state(0));
		// The description lists only "go", so "stop" is turned down by name, whatever the
		// transition mode of the current case.
		EXPECT_TRUE(m.event_refusal(IdString32("stop"), text, sizeof(text)));
		EXPECT_EQ(std::string("No such event in state machine ") + IdString32("stop").to_string(), std::string(text));
	}
	// A beat condition that the beat nearest to the layer's time does not meet.
	MachineRig rig({{"clips/beats", test::still_clip(3, 1.0f, {}, {{"left", 0.25f}})}});
	datagen::StateMachineState a = regular("a", "clips/beats");
	// At time 0 the nearest beat is "left" at 0.25. "go" asks for "right" and is refused, while
	// "hop" asks for "left" and passes. No event list is set here, so both names get past the name
	// check.
	a.transitions = {{"go", 0, 0.0f, datagen::DIRECT, "right"}, {"hop", 0, 0.0f, datagen::DIRECT, "left"}};
	AnimationStateMachine& m = rig.start(one_layer({a}));
	char text[256] = "";
	EXPECT_TRUE(m.event_refusal(IdString32("go"), text, sizeof(text)));
	EXPECT_EQ("No matching beat found for " + std::string(IdString32("go").to_string()) + " in state " +
	              IdString64("a").to_string(),
	          std::string(text));
	EXPECT_FALSE(m.event_refusal(IdString32("hop"), text, sizeof(text)));
}

// Which packages are loaded is the game's choice: a state whose clip is not
// loaded plays nothing, on entry and through an event alike.
TEST(AnimationStateMachine, a_state_whose_clip_is_not_loaded_plays_nothing)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState absent = regular("absent", "clips/absent");
	datagen::StateMachineState one = regular("one", "clips/one");
	one.transitions = {{"go", 0, 0.0f, datagen::DIRECT, ""}};
	AnimationStateMachine& m = rig.start(one_layer({one, absent}));
	// Confirms that the loaded clip gave the layer a playing id, so the none seen after set_state
	// comes from the absent clip.
	ASSERT_NE(STATE_MACHINE_NONE, m.data(0).id);
	const uint32_t to_absent[1] = {1};
	m.set_state(to_absent, 1);
	EXPECT_EQ(1u, rig.current_state(0));
	EXPECT_EQ(STATE_MACHINE_NONE, m.data(0).id);
	// An update must also cope with a layer that is in a state but has nothing playing.
	rig.frame(0.1f);
	AnimationStateMachine& fresh = rig.start(one_layer({absent, one}));
	EXPECT_EQ(STATE_MACHINE_NONE, fresh.data(0).id);
	rig.frame(0.1f);
}

// Programs are the resource's, but the variables they read are the scripts':
// a weight or a speed that comes out below zero, not a number or endless
// moves no clock.
TEST(AnimationStateMachine, program_results_below_zero_or_not_finite_count_as_zero)
{
	MachineRig rig(two_clips());
	datagen::StateMachineState mix = regular("mix", "clips/one");
	mix.type = datagen::MIX_STATE;
	mix.animations = {"clips/one", "clips/two"};
	mix.weights = {mix.add_program({variable(0)}), mix.add_program({variable(1)})};
	// The speed is s x s. With s = 1e30 the product exceeds the float range and becomes infinite,
	// which must count as 0, whereas the weight 1e30 is large but finite and passes unchanged.
	mix.speed = mix.add_program({variable(1), variable(1), MUL});
	datagen::StateMachineDesc d = one_layer({mix});
	d.variable_names = {"w", "s"};
	d.variables = {-1.0f, 1e30f};
	AnimationStateMachine& m = rig.start(d);
	const AnimationBlender::Playing* p = rig.blender.find_playing(m.data(0).id);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(0.0f, p->weight[0]);
	EXPECT_EQ(1e30f, p->weight[1]);
	EXPECT_EQ(0.0f, m.data(0).speed);
	// Not-a-number fails every ordinary comparison, so it needs a case of its own beside the
	// negative weight above.
	m.set_variable(0, NAN);
	rig.frame(0.1f);
	EXPECT_EQ(0.0f, rig.blender.find_playing(m.data(0).id)->weight[0]);
	EXPECT_EQ(0.0f, m.data(0).speed);
	EXPECT_EQ(0.0, m.data(0).t);
}

// What the loader refuses in a resource still stops a machine handed it by
// hand, with the machine's own report.
TEST(AnimationStateMachineDeathTest, states_and_programs_the_loader_refuses_stop_the_machine_verbatim)
{
	using Words = std::vector<uint32_t>;
	// Thirty-three values are pushed with no operator to take any off again, which is more than
	// the evaluation stack accepts.
	Words overflow(33, literal(1.0f));
	overflow.push_back(END);
	struct Case {
		const char* what;
		std::function<void(AnimationStateMachine&, Allocator&)> misuse;
		std::string report;
	};
	const Case cases[] = {
	    {"a program that fills the stack",
	     [&](AnimationStateMachine& m, Allocator&) { m.run_bytecode(overflow.data()); },
	     report("res", "Stack overflow in expression evaluation.")},
	    {"a program that leaves two values",
	     [](AnimationStateMachine& m, Allocator&) {
		     // Two literals and no operator leave two values at END, where exactly one is expected
		     // as the result.
		     Words two = {literal(1.0f), literal(2.0f), END};
		     m.run_bytecode(two.data());
	     },
	     report("stack.size == 1", "Multiple values returned by expression evaluation.")},
	    {"a clip picked for an empty state",
	     [](AnimationStateMachine& m, Allocator& a) {
		     AnimationState s(a);
		     // This state has no clips either, yet the report is about its type, so the type is
		     // checked before the clip count.
		     s.state_type = AnimationState::EMPTY_STATE;
		     float scale = 1.0f;
		     m.pick_animation(s, scale, nullptr);
	     },
	     report("as.state_type == as.REGULAR_STATE", "")},
	    {"a clip picked from no clips",
	     [](AnimationStateMachine& m, Allocator& a) {
		     // The type stays at its default, which has to pass as regular for the check on the
		     // clip count to be reached.
		     AnimationState s(a);
		     float scale = 1.0f;
		     m.pick_animation(s, scale, nullptr);
	     },
	     report("as.animations.size() > 0", "")},
	    {"a mix of seventeen clips",
	     [](AnimationStateMachine& m, Allocator& a) {
		     AnimationState s(a);
		     s.state_type = AnimationState::MIX_STATE;
		     s.blend_set = STATE_MACHINE_NONE;
		     for (int i = 0; i < 17; ++i) {
			     // The same clip serves seventeen times, as only the count matters. Each weight
			     // refers to the one program at the start of the bytecode, added below the loop.
			     s.animations.push_back(IdString64("clips/one"));
			     s.weights.push_back(0);
		     }
		     s.bytecode.push_back(literal(1.0f));
		     s.bytecode.push_back(END);
		     m.blend_in_state(0, s, 0.0f);
	     },
	     report("s.animations.size() <= AnimationBlender::MAX_MIX_COUNT", "")},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto run = [&] {
			MachineRig rig(two_clips());
			c.misuse(rig.start(one_layer({regular("a", "clips/one")})), memory_globals::default_allocator());
		};
		EXPECT_DEATH(run(), c.report);
	}
}

// What only the unit's skeleton tells apart from good data: the loader passes
// it, the machine refuses it when it is made.
TEST(AnimationStateMachineDeathTest, data_that_does_not_fit_the_skeleton_is_refused_when_the_machine_is_made)
{
	struct Case {
		const char* what;
		std::vector<float> blend_set;
		uint32_t aim_bone;
		std::string report;
	};
	// Each row breaks one thing only. The first pairs a short blend set with the valid aim bone 1;
	// the second has a full blend set but aims at bone 3, when three bones are numbered 0 to 2.
	// The first pattern is written by hand because its message is not expected in the assertion
	// form that report() builds.
	const Case cases[] = {
	    {"a blend set short of the bones", {1.0f, 1.0f}, 1, "State machine blend set 0 has 2 weights for 3 bones\\."},
	    {"an aim bone past the bones", {1.0f, 1.0f, 1.0f}, 3,
	     report("bone < rig->num_bones", "Aim constraint bone 3 is not below the bone count 3")},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto run = [&] {
			MachineRig rig(two_clips());
			datagen::StateMachineState a = regular("a", "clips/one");
			a.blend_set = 0;
			a.constraints = {0};
			datagen::StateMachineDesc d = one_layer({a});
			d.blend_sets = {c.blend_set};
			d.constraint_targets = {"target"};
			d.constraint_target_positions = {{0.0f, 1.0f, 0.0f}};
			d.constraints = {{1, 0, 0, c.aim_bone}};
			rig.start(d);
		};
		EXPECT_DEATH(run(), c.report);
	}
}

TEST(AnimationStateMachineDeathTest, an_event_the_machine_does_not_know_is_refused)
{
	auto run = [] {
		MachineRig rig(two_clips());
		datagen::StateMachineDesc d = one_layer({regular("a", "clips/one")});
		// A list with at least one name switches the name check on, so "unknown" now stops the
		// machine instead of being ignored.
		d.events = {"known"};
		rig.start(d).event(IdString32("unknown"), nullptr);
	};
	EXPECT_DEATH(run(), "Assertion failed: has_event\\(name\\)\n\nNo such event in state machine");
}

TEST(AnimationStateMachineDeathTest, an_event_whose_beat_conditions_all_fail_is_reported)
{
	auto run = [] {
		MachineRig rig({{"clips/beats", test::still_clip(3, 1.0f, {}, {{"left", 0.25f}})}});
		datagen::StateMachineState a = regular("a", "clips/beats");
		// The event has a transition in this state, but its only beat condition asks for "right"
		// and the clip has just "left". With no further transition to fall back on, the machine
		// stops, unlike for an event that no transition mentions.
		a.transitions = {{"go", 0, 0.0f, datagen::DIRECT, "right"}};
		rig.start(one_layer({a})).event(IdString32("go"), nullptr);
	};
	EXPECT_DEATH(run(), "No matching beat found for");
}

}  // namespace kelvaron
