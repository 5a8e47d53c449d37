#include "tools/datagen/scene_resource_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

// Checked by hand against the layout: identifier, version, name field, the
// three counts, then one triangle mesh entry.
TEST(SceneResourceWriter, golden_scene_with_one_triangle_mesh)
{
	SceneResource s;
	s.triangle_meshes = {{"ab", {1, 2, 3}}};
	std::string expected = "7363656e6500000000000000"  // "scene"
	                       "01000000" +
	                       std::string(128, '0') +
	                       "00000000"
	                       "01000000"
	                       "00000000" +
	                       "b285be62"  // id32("ab")
                       "03000000"
	                       "010203";
	EXPECT_EQ(hex(scene_resource_bytes(s)), expected);
}
