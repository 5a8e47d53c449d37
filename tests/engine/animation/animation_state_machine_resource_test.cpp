/*
 * Writes state machine descriptions as bytes, loads them and verifies that fields survive, that
 * byte-swapped archives read correctly and that inconsistent resources are refused. One full
 * description, every_machine_field, is the base: it is read back field by field, and
 * broken_machine damages one thing in a fresh copy of it for each refusal case. Tests that need
 * the unrefused object run serialize and then check themselves, while load_machine goes through
 * the loader, which reports a problem and puts an empty resource in its place if the report
 * returns. Several expected offsets and indices depend on the order in which every_machine_field
 * adds its states and programs.
 */
#include "engine/animation/animation_state_machine_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/state_machine_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace kelvaron {

namespace animation_state_machine_resource_test_file {

using namespace datagen::expression;

// Lets a unique_ptr give a loaded resource back through the resource's own destroy and the default
// allocator. The cast is needed because tests hold the resource as const while destroy takes it
// mutable.
struct ReleaseMachineResource {
	void operator()(const AnimationStateMachineResource* r) const
	{
		animation_state_machine_resource::destroy(nullptr, const_cast<AnimationStateMachineResource*>(r),
		                                          memory_globals::default_allocator(), nullptr);
	}
};
using MachineResource = std::unique_ptr<const AnimationStateMachineResource, ReleaseMachineResource>;

MachineResource load_machine(const datagen::Bytes& bytes)
{
	// The resource is owned from here on, so a test that stops at a failed assertion still
	// releases it.
	return MachineResource(test::load_with<AnimationStateMachineResource>(&animation_state_machine_resource::load, bytes));
}

// Two layers: a regular state that plays one of two clips at random and
// answers "go" by waiting, a mix state weighted by a variable, a time state
// and an empty state; the other layer a ragdoll state with a constraint.
datagen::StateMachineDesc every_machine_field()
{
	datagen::StateMachineState walk;
	walk.name = "walk";
	walk.animations = {"clips/walk", "clips/walk2"};
	walk.probabilities = {0.5f, 1.0f};
	walk.randomization = 2;
	walk.loop = true;
	// The targets are state indices within the same layer: 1 is mix and 2 is time.
	walk.transitions = {{"go", 1, 0.25f, datagen::WAIT, ""}, {"beat", 2, 0.5f, datagen::BEAT_CLOSEST, "left"}};
	walk.timeline = {{0.0f, "hello", datagen::ENTER_TRIGGER_MARKER}, {0.5f, "step", datagen::TRIGGER_MARKER}};
	walk.exit_event = "done";
	walk.exit_blend_time = 0.2f;
	// Appends a program of two words, a literal and an end word, to the state's bytecode and makes
	// it the speed. It is walk's only program, so its speed starts at word 0.
	walk.constant_speed(1.5f);
	walk.root_driving = 2;
	walk.blend_set = 0;
	walk.muted_layers_mask = 0x6;

	datagen::StateMachineState mix;
	mix.name = "mix";
	mix.type = datagen::MIX_STATE;
	mix.animations = {"clips/a", "clips/b"};
	// add_program returns the word at which the program starts. The first takes two words with its
	// end word (0 to 1) and the second four (2 to 5), so the weights are 0 and 2.
	mix.weights = {mix.add_program({variable(0)}), mix.add_program({literal(1.0f), variable(0), SUB})};
	// Added after the weights, so the speed program starts at word 6. Moving this line up would
	// shift the weight offsets that the read-back test expects.
	mix.constant_speed(1.0f);
	mix.blend_type = 1;

	datagen::StateMachineState time;
	time.name = "time";
	time.type = datagen::TIME_STATE;
	time.animations = {"clips/a"};
	// An index into the machine's variables; 1 is "clock".
	time.time_variable = 1;
	time.constant_speed(0.0f);

	datagen::StateMachineState empty;
	empty.name = "empty";
	empty.type = datagen::EMPTY_STATE;
	empty.constant_speed(1.0f);

	datagen::StateMachineState fall;
	fall.name = "fall";
	fall.type = datagen::RAGDOLL_STATE;
	fall.ragdoll = 0;
	// Deliberately not in ascending order, so that reading back shows the list's order is kept.
	fall.constraints = {1, 0};
	fall.constant_speed(1.0f);

	datagen::StateMachineDesc d;
	// The second layer names no default state, which is allowed for a layer although a transition
	// to none is refused.
	d.layers = {{{walk, mix, time, empty}, 0}, {{fall}, datagen::STATE_MACHINE_NONE}};
	d.events = {"go", "beat", "done"};
	d.variable_names = {"blend", "clock"};
	d.variables = {0.25f, 0.0f};
	d.blend_sets = {{1.0f, 0.5f, 0.0f}};
	d.constraint_targets = {"look_at"};
	d.constraint_target_positions = {{1.0f, 2.0f, 3.0f}};
	// The first number is the record type. Type 1 is an aim constraint, whose record carries one
	// more value than type 0, here bone 2.
	d.constraints = {{0, 0, 0}, {1, 0, 0, 2}};
	d.ragdolls = {{{"arm", "leg"}, {"body"}}};
	return d;
}

}  // namespace animation_state_machine_resource_test_file

using namespace animation_state_machine_resource_test_file;

TEST(AnimationStateMachineResource, every_field_reads_back_as_written)
{
	const MachineResource r = load_machine(datagen::state_machine_resource(every_machine_field()));
	// Sizes are asserted before elements are indexed, here and below, so a short array ends the
	// test instead of being read past its end.
	ASSERT_EQ(2u, r->layers.size());
	const AnimationLayer& l0 = r->layers[0];
	ASSERT_EQ(4u, l0.states.size());
	EXPECT_EQ(0u, l0.default_state);
	EXPECT_EQ(STATE_MACHINE_NONE, r->layers[1].default_state);

	const AnimationState& walk = l0.states[0];
	EXPECT_EQ(IdString64("walk"), walk.name);
	EXPECT_EQ(AnimationState::REGULAR_STATE, walk.state_type);
	ASSERT_EQ(2u, walk.animations.size());
	EXPECT_EQ(IdString64("clips/walk2"), walk.animations[1]);
	EXPECT_EQ(1.0f, walk.probabilities[1]);
	// The writer takes plain numbers for the enumerations; this pins 2 to the reader's name for
	// it.
	EXPECT_EQ(AnimationState::RANDOMIZE_EVERY_LOOP_DONT_REPEAT, walk.randomization_type);
	EXPECT_TRUE(walk.loop_animation);
	ASSERT_EQ(2u, walk.transitions.size());
	EXPECT_EQ(IdString32("go"), walk.transitions[0].event);
	EXPECT_EQ(1u, walk.transitions[0].to);
	EXPECT_EQ(0.25f, walk.transitions[0].blend);
	EXPECT_EQ(AnimationTransition::WAIT, walk.transitions[0].mode);
	EXPECT_EQ(IdString32(), walk.transitions[0].on_beat);
	EXPECT_EQ(IdString32("left"), walk.transitions[1].on_beat);
	EXPECT_EQ(AnimationTransition::BEAT_CLOSEST, walk.transitions[1].mode);
	ASSERT_EQ(2u, walk.timeline.size());
	EXPECT_EQ(AnimationState::Marker::ENTER_TRIGGER, walk.timeline[0].type);
	EXPECT_EQ(0.5f, walk.timeline[1].time);
	EXPECT_EQ(IdString32("step"), walk.timeline[1].name);
	EXPECT_EQ(IdString32("done"), walk.exit_event.name);
	EXPECT_EQ(0.2f, walk.exit_event.blend_time);
	EXPECT_EQ(0u, walk.speed);
	EXPECT_EQ(2u, walk.bytecode.size());
	EXPECT_EQ(2, walk.root_driving);
	EXPECT_EQ(0u, walk.blend_set);
	EXPECT_EQ(0x6u, walk.muted_layers_mask);

	const AnimationState& mix = l0.states[1];
	EXPECT_EQ(AnimationState::MIX_STATE, mix.state_type);
	EXPECT_EQ(1, mix.blend_type);
	ASSERT_EQ(2u, mix.weights.size());
	EXPECT_EQ(2u, mix.weights[1]);
	// Words 0 to 1 and 2 to 5 belong to the two weight programs, which puts the speed at 6.
	EXPECT_EQ(6u, mix.speed);
	EXPECT_EQ(1u, l0.states[2].time_variable);
	EXPECT_EQ(AnimationState::EMPTY_STATE, l0.states[3].state_type);
	// This state sets no blend set, so the writer's default has to arrive as the reader's none
	// value and not as index 0.
	EXPECT_EQ(STATE_MACHINE_NONE, l0.states[3].blend_set);

	const AnimationState& fall = r->layers[1].states[0];
	EXPECT_EQ(AnimationState::RAGDOLL_STATE, fall.state_type);
	EXPECT_EQ(0u, fall.ragdoll);
	ASSERT_EQ(2u, fall.constraints.size());
	EXPECT_EQ(1u, fall.constraints[0]);

	ASSERT_EQ(3u, r->event_names.size());
	// Event names are stored in ascending order of id, whatever order the description lists them
	// in, so the test compares neighbours and not positions.
	EXPECT_LT(r->event_names[0].id(), r->event_names[1].id());
	EXPECT_LT(r->event_names[1].id(), r->event_names[2].id());
	EXPECT_EQ(IdString32("clock"), r->variable_names[1]);
	EXPECT_EQ(0.25f, r->variables[0]);
	ASSERT_EQ(1u, r->blend_sets.size());
	EXPECT_EQ(0.5f, r->blend_sets[0].bone_weights[1]);
	EXPECT_EQ(IdString32("look_at"), r->constraint_targets[0]);
	EXPECT_EQ(3.0f, r->constraint_target_positions[0].z);
	ASSERT_TRUE(animation_state_machine_resource::any(r->constraints));
	// Constraints are reached through the blob's offset table, since records differ in size and
	// cannot be indexed like an array.
	const ConstraintResource& aim = animation_state_machine_resource::constraint(r->constraints, 1);
	EXPECT_EQ(ConstraintResource::AIM, aim.type);
	// The cast down is valid only for a record whose type is AIM, which the previous line
	// verifies.
	EXPECT_EQ(2u, static_cast<const AimConstraintResource&>(aim).bone_index);
	// Records are read in place as 32-bit fields, so the blob itself must start on a 4-byte
	// boundary; aligned offsets inside it would not be enough.
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r->constraints.begin()) % 4);
	ASSERT_EQ(1u, r->ragdolls.size());
	EXPECT_EQ(IdString32("leg"), r->ragdolls[0].dynamic_actors[1]);
	EXPECT_EQ(IdString32("body"), r->ragdolls[0].keyframed_actors[0]);
}

TEST(AnimationStateMachineResource, a_resource_without_layers_or_constraints_loads)
{
	const MachineResource r = load_machine(datagen::state_machine_resource({}));
	EXPECT_EQ(0u, r->layers.size());
	EXPECT_EQ(0u, r->event_names.size());
	EXPECT_FALSE(animation_state_machine_resource::any(r->constraints));
	datagen::StateMachineDesc zero;
	// Four zero bytes are a blob that holds only a count of 0, which must read as no constraints
	// just like the default description above.
	zero.raw_constraints = datagen::Bytes{0, 0, 0, 0};
	EXPECT_FALSE(animation_state_machine_resource::any(load_machine(datagen::state_machine_resource(zero))->constraints));
}

// Swapped archives come from big-endian data: every scalar is reversed, the
// constraint blob (read in place in the reader's order) is not.
TEST(AnimationStateMachineResource, a_swapped_archive_swaps_every_scalar_but_not_the_constraint_blob)
{
	// Appends the most significant byte first, so 0x12345678 becomes 12 34 56 78 whatever the
	// host's byte order.
	auto be = [](datagen::Bytes& out, uint32_t v) {
		for (int shift = 24; shift >= 0; shift -= 8)
			out.push_back(static_cast<uint8_t>(v >> shift));
	};
	// Built by the ordinary writer, so its bytes are already in the reader's order. Its one record
	// refers to blend set 0 and target 0, which is why the archive below holds one of each: the
	// final check has to pass.
	const datagen::Bytes blob = datagen::state_machine_constraints({{0, 0, 0}});
	datagen::Bytes bytes;
	be(bytes, 0);                          // layers
	be(bytes, 1);                          // one event
	be(bytes, 0x12345678u);
	be(bytes, 1);                          // one variable name
	be(bytes, 0x0A0B0C0Du);
	be(bytes, 1);                          // one variable
	be(bytes, 0x3F800000u);                // 1.0
	be(bytes, 1);                          // one blend set of one weight
	be(bytes, 1);
	be(bytes, 0x3F000000u);                // 0.5
	be(bytes, 1);                          // one target
	be(bytes, 0x01020304u);
	be(bytes, 1);                          // at (2, 0, 0)
	be(bytes, 0x40000000u);
	be(bytes, 0);
	be(bytes, 0);
	// The blob's length is an ordinary scalar and is swapped; the bytes that follow it are copied
	// as they are.
	be(bytes, static_cast<uint32_t>(blob.size()));
	bytes.insert(bytes.end(), blob.begin(), blob.end());
	be(bytes, 0);                          // ragdolls

	test::ScopedErrorContextStack contexts;
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	// Swapping has to be on before the first value is read, so this test serializes by hand and
	// does not use load_machine.
	archive.set_endian_swap(true);
	AnimationStateMachineResource r(a);
	r.serialize(archive);
	// Every byte was consumed. A count read in the wrong order or a skipped field would leave the
	// position elsewhere.
	EXPECT_EQ(archive.size(), archive.position());
	ASSERT_EQ(1u, r.event_names.size());
	EXPECT_EQ(0x12345678u, r.event_names[0].id());
	EXPECT_EQ(0x0A0B0C0Du, r.variable_names[0].id());
	EXPECT_EQ(1.0f, r.variables[0]);
	EXPECT_EQ(0.5f, r.blend_sets[0].bone_weights[0]);
	EXPECT_EQ(0x01020304u, r.constraint_targets[0].id());
	EXPECT_EQ(2.0f, r.constraint_target_positions[0].x);
	ASSERT_EQ(blob.size(), r.constraints.size());
	EXPECT_EQ(0, memcmp(blob.data(), r.constraints.begin(), blob.size()));
	EXPECT_EQ(nullptr, animation_state_machine_resource::check(r));
}

namespace animation_state_machine_resource_test_file {

// One damaged description: a label for failure messages, what to write, and the exact text check
// must answer.
struct BrokenMachine {
	const char* what;
	datagen::StateMachineDesc desc;
	const char* problem;
};

// every_machine_field() with one thing broken.
template <class F>
datagen::StateMachineDesc broken_machine(F f)
{
	// A fresh copy for each case keeps one case's damage out of the next; f changes it through a
	// reference.
	datagen::StateMachineDesc d = every_machine_field();
	f(d);
	return d;
}

// The indices follow the order of layer 0 in every_machine_field: walk, mix, time, empty.
datagen::StateMachineState& walk_state(datagen::StateMachineDesc& d) { return d.layers[0].states[0]; }
datagen::StateMachineState& mix_state(datagen::StateMachineDesc& d) { return d.layers[0].states[1]; }

// Spells a constraint blob word by word: a count, that many byte offsets from the blob's start,
// then the records. {1, 8, 0, 0} is one record at byte 8 with only 8 bytes left, too few for its
// 12. {1, 8, 1, 0, 0} leaves 12, enough for a plain record but not for type 1, which needs a
// fourth word. {3, 12} promises three offsets, 16 bytes with the count, in a blob of 8.
datagen::Bytes machine_blob(std::vector<uint32_t> words)
{
	datagen::Bytes b;
	// An offset of 0xFFFFFFFC is 4-aligned, yet adding the 12 bytes of a record in 32 bits wraps
	// round to 8, exactly the size of a two-word blob. The case with that offset fails only if the
	// bounds are tested without such a wrap.
	for (uint32_t w : words)
		datagen::put_u32(b, w);
	return b;
}

// Each case changes one thing, or keeps related lists in step, so that the intended problem is the
// first one found. The number of entries is repeated in the expected output of
// a_refused_resource_has_no_layers.
std::vector<BrokenMachine> broken_machines()
{
	using D = datagen::StateMachineDesc;
	// Limits are hit at their first bad value: state 4 of 0 to 3, variable 2 of 0 to 1, speed word
	// 2 in a bytecode of two words, 33 pushed literals against a stack of 32. Those 33 literals
	// would also leave too many results, but the stack depth is what gets reported. Five
	// constraints reuse the valid indices 0 and 1, so only their number is wrong.
	return {
	    {"default state", broken_machine([](D& d) { d.layers[0].default_state = 4; }), "a layer's default state is out of range"},
	    {"transition", broken_machine([](D& d) { walk_state(d).transitions[0].to = 4; }), "a transition's target state is out of range"},
	    {"transition to none", broken_machine([](D& d) { walk_state(d).transitions[0].to = datagen::STATE_MACHINE_NONE; }),
	     "a transition's target state is out of range"},
	    {"blend set", broken_machine([](D& d) { walk_state(d).blend_set = 1; }), "a state's blend set is out of range"},
	    {"no clip", broken_machine([](D& d) { walk_state(d).animations.clear(); }), "a regular state has no animation"},
	    {"probabilities", broken_machine([](D& d) { walk_state(d).probabilities.pop_back(); }),
	     "a randomized state has fewer probabilities than animations"},
	    {"speed past the bytecode", broken_machine([](D& d) { walk_state(d).speed = 2; }), "a program starts past its state's bytecode"},
	    {"no end word", broken_machine([](D& d) { walk_state(d).bytecode.back() = literal(1.0f); }),
	     "Expression in state_machine: no end word within 2 words"},
	    {"two results", broken_machine([](D& d) { walk_state(d).speed = walk_state(d).add_program({literal(1.0f), literal(2.0f)}); }),
	     "a program does not leave exactly one value"},
	    {"unknown variable", broken_machine([](D& d) { walk_state(d).speed = walk_state(d).add_program({variable(2)}); }),
	     "Expression in state_machine: variable 2 at word 0 is not below the variable count 2"},
	    {"deep program", broken_machine([](D& d) { walk_state(d).speed = walk_state(d).add_program(std::vector<uint32_t>(33, literal(1.0f))); }),
	     "a program needs more than 32 stack values"},
	    {"mix weights", broken_machine([](D& d) { mix_state(d).weights.pop_back(); }),
	     "a mix state has not one weight program per animation"},
	    {"seventeen clips", broken_machine([](D& d) {
		     mix_state(d).animations.assign(17, "clips/a");
		     // The weights grow to 17 as well; otherwise the mismatch between weights and clips
		     // would be a second fault. They can all share the program at word 0.
		     mix_state(d).weights.assign(17, 0);
	     }),
	     "a mix state has no animation or more than 16"},
	    {"time variable", broken_machine([](D& d) { d.layers[0].states[2].time_variable = 2; }),
	     "a time state's variable is out of range"},
	    {"ragdoll", broken_machine([](D& d) { d.layers[1].states[0].ragdoll = 1; }), "a ragdoll state's ragdoll is out of range"},
	    {"state type", broken_machine([](D& d) { walk_state(d).type = 5; }), "a state type is unknown"},
	    {"constraint index", broken_machine([](D& d) { d.layers[1].states[0].constraints = {2}; }),
	     "a state's constraint is out of range"},
	    {"five constraints", broken_machine([](D& d) { d.layers[1].states[0].constraints = {0, 1, 0, 1, 0}; }),
	     "a state has more than four constraints"},
	    {"variables", broken_machine([](D& d) { d.variables.pop_back(); }), "variables and their names differ in number"},
	    {"targets", broken_machine([](D& d) { d.constraint_target_positions.clear(); }),
	     "constraint targets and their positions differ in number"},
	    {"blob count", broken_machine([](D& d) { d.raw_constraints = machine_blob({3, 12}); }),
	     "the constraint offsets run past the blob"},
	    {"short blob", broken_machine([](D& d) { d.raw_constraints = datagen::Bytes{1, 0}; }),
	     "the constraint blob is shorter than its count"},
	    {"unaligned record", broken_machine([](D& d) { d.raw_constraints = machine_blob({1, 9, 0, 0, 0, 0}); }),
	     "a constraint record is not 4-aligned"},
	    {"record past the blob", broken_machine([](D& d) { d.raw_constraints = machine_blob({1, 8, 0, 0}); }),
	     "a constraint record runs past the blob"},
	    {"aim record past the blob", broken_machine([](D& d) { d.raw_constraints = machine_blob({1, 8, 1, 0, 0}); }),
	     "an aim constraint record runs past the blob"},
	    {"offset far past the blob", broken_machine([](D& d) { d.raw_constraints = machine_blob({1, 0xFFFFFFFCu}); }),
	     "a constraint record runs past the blob"},
	    {"constraint blend set", broken_machine([](D& d) { d.constraints[0].blend_set = 1; }),
	     "a constraint's blend set is out of range"},
	    {"constraint target", broken_machine([](D& d) { d.constraints[1].target = 1; }), "a constraint's target is out of range"},
	};
}

}  // namespace animation_state_machine_resource_test_file

TEST(AnimationStateMachineResource, indices_offsets_and_programs_out_of_range_fail_the_check)
{
	// The undamaged description must pass first; only then does a refusal below come from the
	// change a case made.
	EXPECT_EQ(nullptr, animation_state_machine_resource::check(
	                       *load_machine(datagen::state_machine_resource(every_machine_field()))));
	for (const BrokenMachine& c : broken_machines()) {
		test::ScopedErrorContextStack contexts;
		Allocator& a = memory_globals::default_allocator();
		datagen::Bytes bytes = datagen::state_machine_resource(c.desc);
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())),
		                              a);
		InputArchive archive(buffer);
		AnimationStateMachineResource r(a);
		// Reading alone does not refuse anything, so the damaged values are still there for check
		// to find.
		r.serialize(archive);
		const char* problem = animation_state_machine_resource::check(r);
		EXPECT_STREQ(c.problem, problem ? problem : "none") << c.what;
	}
}

TEST(AnimationStateMachineResourceDeathTest, a_broken_resource_is_a_clear_error_at_load)
{
	datagen::StateMachineDesc d = every_machine_field();
	// Layer 0 has states 0 to 3, so 9 is out of range.
	d.layers[0].default_state = 9;
	EXPECT_EXIT(load_machine(datagen::state_machine_resource(d)), testing::ExitedWithCode(1),
	            "State machine resource refused: a layer's default state is out of range");
}

// Under reports that return, every broken resource loads as one without
// layers or constraints; the process exits 0 when all did.
TEST(AnimationStateMachineResourceDeathTest, a_refused_resource_has_no_layers)
{
	// Runs in the child process of EXPECT_EXIT, so the changed report handling ends with that
	// process.
	auto load_all = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		unsigned empty = 0;
		const std::vector<BrokenMachine> cases = broken_machines();
		for (const BrokenMachine& c : cases) {
			// The replacement resource is released at the end of each pass by the same deleter as
			// a regular one.
			const MachineResource r = load_machine(datagen::state_machine_resource(c.desc));
			// Both parts are tested, because constraints live in a blob of their own and could be
			// kept although the layers are gone.
			if (r->layers.size() == 0 && !animation_state_machine_resource::any(r->constraints))
				++empty;
			else
				fprintf(stderr, "kept: %s\n", c.what);
		}
		fprintf(stderr, "empty %u of %zu\n", empty, cases.size());
		// The exit code tells whether every case came back empty; the line printed before it gives
		// the numbers that the pattern below matches.
		_exit(empty == cases.size() ? 0 : 1);
	};
	EXPECT_EXIT(load_all(), testing::ExitedWithCode(0), "empty 28 of 28");
}

}  // namespace kelvaron
