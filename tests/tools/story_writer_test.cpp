#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(StoryWriter, golden_story_blob)
{
	StoryRecord s;
	s.end = 2.0f;
	StoryCurveRecord c = story_node_curve(0, 0x11223344u, 2, STORY_LINEAR, {{0, 0}, {2, 4}});
	c.right_behavior = 1;
	s.curves = {c};
	s.events = {{0xAABBCCDDu, 0, {1.0f}}};
	EXPECT_EQ(
	    "04000000" "01000000" "01000000" "6c000000" "00000000" "00000040"  // version, curves, events, offset, start, end
	    "00000000" "00000000" "44332211" "02000000"                        // node target: unit 0, node, position z
	    "00000000" "00000000" "00000000" "00000000" "00000000" "00000000" "00000000"  // unused target words
	    "00000000" "02000000" "01000000" "00000000" "01000000" "00000000"  // linear, 2 keys, 1 value, hold, extrapolate, key 0
	    "00000000" "00000000" "00000040" "00008040"                        // keys (0, 0) and (2, 4)
	    "ddccbbaa" "00000000" "01000000" "0000803f",                       // event: name, position 0, one key at 1
	    hex(story_blob(s)));
}

TEST(StoryWriter, property_targets_end_their_path_with_a_zero)
{
	StoryRecord s;
	StoryCurveRecord c;
	c.target_type = STORY_UNIT_PROPERTY;
	c.unit_index = 3;
	c.property_keys = {1, 2, 3, 4, 5, 6, 7, 8};
	c.keys = {{0, 1}};
	s.curves = {c};
	const Bytes b = story_blob(s);
	EXPECT_EQ("01000000" "03000000" "01000000" "02000000" "03000000" "04000000" "05000000" "06000000" "07000000"
	          "08000000" "00000000",
	          hex(Bytes(b.begin() + 24, b.begin() + 24 + 44)));
}
