#include "tools/datagen/state_machine_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace datagen;

// Names are left empty (id 0) so that every byte can be checked by hand.
TEST(StateMachineWriter, golden_one_empty_state_a_blend_set_a_target_and_a_constraint)
{
	StateMachineState empty;
	empty.type = EMPTY_STATE;
	StateMachineDesc d;
	d.layers = {{{empty}, 0}};
	d.blend_sets = {{0.5f, 1.0f}};
	d.constraint_targets = {""};
	d.constraint_target_positions = {{1.0f, 2.0f, 3.0f}};
	d.constraints = {{0, 0, 0}};
	// The state alone: every array only its count.
	EXPECT_EQ(81u, state_machine_state(empty).size());
	EXPECT_EQ("01000000"                                  // one layer
	          "01000000"                                  // of one state:
	          "0000000000000000" "01000000"               // name, EMPTY_STATE
	          "00000000" "00000000" "00000000" "00"       // no animations or probabilities, on entry, no loop
	          "00000000" "00000000" "00000000"            // normal blend, no transitions, no markers
	          "00000000" "00000000"                       // no exit event, blend time 0
	          "00000000" "00000000" "00000000"            // no bytecode, no weights, speed at word 0
	          "00000000" "ffffffff" "00000000"            // root ignored, no blend set, no constraints
	          "00000000" "00000000" "ffffffff"            // time variable 0, no mutes, no ragdoll
	          "00000000"                                  // default state 0
	          "00000000" "00000000" "00000000"            // no events, variable names, variables
	          "01000000" "02000000" "0000003f" "0000803f" // one blend set of 0.5, 1
	          "01000000" "00000000"                       // one target
	          "01000000" "0000803f" "00000040" "00004040" // at (1, 2, 3)
	          "14000000"                                  // a blob of 20 bytes:
	          "01000000" "08000000"                       // one record at offset 8
	          "00000000" "00000000" "00000000"            // position, blend set 0, target 0
	          "00000000",                                 // no ragdolls
	          hex(state_machine_resource(d)));
}

TEST(StateMachineWriter, events_are_sorted_and_aim_records_take_a_bone)
{
	StateMachineDesc d;
	d.events = {"b", "a", "c"};
	d.constraints = {{1, 2, 3, 4}, {0, 5, 6}};
	const Bytes bytes = state_machine_resource(d);
	std::vector<uint32_t> ids = {id32("a"), id32("b"), id32("c")};
	std::sort(ids.begin(), ids.end());
	Bytes expected_events;
	put_u32(expected_events, 3);
	for (uint32_t id : ids)
		put_u32(expected_events, id);
	EXPECT_EQ(hex(expected_events), hex(Bytes(bytes.begin() + 4, bytes.begin() + 20)));
	EXPECT_EQ("02000000" "0c000000" "1c000000"              // two records at 12 and 28
	          "01000000" "02000000" "03000000" "04000000"   // aim: blend set 2, target 3, bone 4
	          "00000000" "05000000" "06000000",             // position: blend set 5, target 6
	          hex(state_machine_constraints(d.constraints)));
}

TEST(StateMachineWriter, programs_end_with_the_end_word_and_give_their_offsets)
{
	StateMachineState s;
	EXPECT_EQ(0u, s.add_program({expression::literal(2.0f)}));
	EXPECT_EQ(2u, s.add_program({expression::variable(1), expression::literal(0.5f), expression::MUL, expression::END}));
	s.constant_speed(1.0f);
	EXPECT_EQ(6u, s.speed);
	EXPECT_EQ((std::vector<uint32_t>{0x40000000u, expression::END, 0x7F900001u, 0x3F000000u, 0x7F800002u,
	                                 expression::END, 0x3F800000u, expression::END}),
	          s.bytecode);
}
