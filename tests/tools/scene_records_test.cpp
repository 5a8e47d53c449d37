#include "tools/datagen/scene_records.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(SceneRecords, golden_scene_graph_records)
{
	EXPECT_EQ("00000000", hex(scene_graph_record({})));

	SceneNodeRecord node = scene_node({2, 0, 0}, {2, 0, 0}, LINK_NONE, 0, 0x12345678u);
	EXPECT_EQ(
	    "01000000"                                                                  // one node
	    "0000803f" "00000000" "00000000" "00000000" "0000803f" "00000000"           // rotation rows x, y
	    "00000000" "00000000" "0000803f"                                            // rotation row z
	    "00000040" "00000000" "00000000"                                            // position (2, 0, 0)
	    "0000803f" "0000803f" "0000803f"                                            // scale
	    "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000"  // world rows 0, 1
	    "00000000" "00000000" "0000803f" "00000000" "00000040" "00000000" "00000000" "0000803f"  // world rows 2, 3
	    "0000" "0000"                                                               // parent: none, 0
	    "78563412",                                                                 // name
	    hex(scene_graph_record({node})));

	// Each group of the record is written for all nodes before the next begins.
	Bytes two = scene_graph_record({node, scene_node({0, 1, 0}, {2, 1, 0}, LINK_INTERNAL, 0, 7)});
	ASSERT_EQ(4u + 132u * 2u, two.size());
	EXPECT_EQ("0000000001000000", hex(Bytes(two.begin() + 4 + 124 * 2, two.begin() + 4 + 128 * 2)));
	EXPECT_EQ("7856341207000000", hex(Bytes(two.begin() + 4 + 128 * 2, two.end())));
	EXPECT_EQ("0000803f", hex(Bytes(two.begin() + 4 + 60 + 16, two.begin() + 4 + 60 + 20)));
}

TEST(SceneRecords, golden_camera_record)
{
	CameraRecord c;
	c.name = 0x11223344u;
	c.node = 2;
	c.near_range = 0.5f;
	c.far_range = 100.0f;
	c.vertical_fov = 1.0f;
	c.type = PERSPECTIVE_PROJECTION;
	EXPECT_EQ("44332211" "02000000" "0000003f" "0000c842" "0000803f" "01000000", hex(camera_record(c)));
}

TEST(SceneRecords, golden_light_record)
{
	LightRecord l;
	l.name = 0xAABBCCDDu;
	l.node = -1;
	l.color = {1.0f, 0.5f, 0.0f};
	l.intensity = 2.0f;
	l.type = LIGHT_SPOT;
	l.flags = LIGHT_CAST_SHADOWS;
	l.material = 0x01020304u;
	// The type comes before the flags; the default outer cone angle is the float 0x40490E56.
	EXPECT_EQ("ddccbbaa" "ffffffff" "0000803f" "0000003f" "00000000" "00000040" "00000000" "00000041" "0000803f"
	          "00000000" "560e4940" "01000000" "01000000" "04030201",
	          hex(light_record(l)));
}
