#include "tools/datagen/physics_cooking_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(PhysicsCookingWriter, golden_triangle_mesh)
{
	// One triangle of 16-bit indices with material 7.
	EXPECT_EQ("4b56544d" "01000000" "44000000"                  // "KVTM", version 1, 68 bytes
	          "03000000" "03000000" "01000000"                  // 16-bit indices and materials, 3 vertices, 1 triangle
	          "00000000" "00000000" "00000000"                  // (0, 0, 0)
	          "0000803f" "00000000" "00000000"                  // (1, 0, 0)
	          "00000000" "0000803f" "00000000"                  // (0, 1, 0)
	          "0000" "0100" "0200"                              // indices
	          "0700",                                           // material
	          hex(cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {7})));
	// Wide indices, no materials.
	Bytes wide = cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {}, true);
	EXPECT_EQ("4b56544d" "01000000" "48000000" "00000000" "03000000" "01000000",
	          hex(Bytes(wide.begin(), wide.begin() + 24)));
	EXPECT_EQ("00000000" "01000000" "02000000", hex(Bytes(wide.end() - 12, wide.end())));
}

TEST(PhysicsCookingWriter, golden_convex_hull)
{
	// The corner tetrahedron: three faces on the axis planes, one slanted.
	Bytes b = cooked_convex_hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	EXPECT_EQ("4b564358" "01000000" "a4000000"                  // "KVCX", version 1, 164 bytes
	          "04000000" "04000000" "0c000000"                  // 4 vertices, 4 polygons, 12 indices
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000"
	          "00000000" "0000803f" "00000000" "00000000" "00000000" "0000803f"
	          "00000000" "00000000" "000080bf" "00000000" "0300" "0000"  // z = 0 face, outward -z
	          "00000000" "000080bf" "00000000" "00000000" "0300" "0300"  // y = 0 face
	          "000080bf" "00000000" "00000000" "00000000" "0300" "0600"  // x = 0 face
	          "3acd133f" "3acd133f" "3acd133f" "3acd13bf" "0300" "0900"  // (1, 1, 1) / sqrt 3, d = -1 / sqrt 3
	          "000201" "000103" "000302" "010203",
	          hex(b));
}

TEST(PhysicsCookingWriter, golden_height_field)
{
	EXPECT_EQ("4b564846" "01000000" "30000000"                  // "KVHF", version 1, 48 bytes
	          "02000000" "02000000" "000080bf" "00000000" "00000000"  // 2 x 2, thickness -1, threshold 0, flags 0
	          "0100" "81" "02"                                  // height 1, material 1 with the diagonal flag, material 2
	          "0200" "00" "00" "0300" "00" "00" "ffff" "00" "00",
	          hex(cooked_height_field(2, 2, {{1, 1, 2, true}, {2, 0, 0, false}, {3, 0, 0, false}, {-1, 0, 0, false}})));
}
