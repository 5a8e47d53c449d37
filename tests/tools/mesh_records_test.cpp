/*
 * Fills geometry, skin, mesh object and triangle finder records by hand and compares their bytes
 * with hex text. Each record is serialised separately, so a failure points at one layout.
 */
#include "tools/datagen/mesh_records.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(MeshRecords, golden_mesh_geometry_record)
{
	// One vertex of one float, one triangle of 16-bit indices, one batch, one material "m".
	MeshGeometryRecord g;
	// The vertex count and stride below are set by hand and must agree with these four bytes: 1
	// vertex of 4 bytes.
	put_f32(g.vertex_data, 1.0f);
	g.vertices = 1;
	g.stride = 4;
	g.channels = {{VC_POSITION, CT_FLOAT1, 0, 0, 0}};
	g.indices = {0, 0, 0};
	g.batches = {{0, 0, 1, 2}};
	g.max[0] = 1.0f;
	g.radius = 0.5f;
	g.materials = {"m"};
	EXPECT_EQ("04000000" "0000803f"                                   // vertex bytes
	          "00000000" "00000000" "01000000" "04000000"             // vertex stream
	          "01000000" "00000000" "00000000" "00000000" "00000000" "00"  // declaration
	          "00000000" "00000000" "00000000" "03000000"             // index stream
	          "06000000" "000000000000"                               // index bytes
	          "01000000" "00000000" "00000000" "01000000" "02000000"  // batch ranges
	          "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000" "0000003f"  // bounds
	          "01000000" "01000000" "6d",                             // material names
	          hex(mesh_geometry_record(g)));
	// The fault knobs write other counts than the data holds.
	g.written_vertices = 9;
	// Only the count fields change; the data keeps its length, so the offsets checked below stay
	// valid.
	g.written_indices = 7;
	Bytes b = mesh_geometry_record(g);
	EXPECT_EQ("09000000", hex(Bytes(b.begin() + 16, b.begin() + 20)));
	// The offset is odd because the channel ends in a single byte with no padding after it: the
	// declaration runs from 24 to 45, and the index count is the fourth field after that, at 45 +
	// 12 = 57.
	EXPECT_EQ("07000000", hex(Bytes(b.begin() + 57, b.begin() + 61)));
}

TEST(MeshRecords, golden_skin_mesh_object_and_finder_records)
{
	SkinDataRecord s;
	s.inv_bind_matrices = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
	s.node_indices = {3};
	// An empty bone set is written as its zero count alone.
	s.bone_sets = {{0}, {}};
	EXPECT_EQ("01000000"
	          "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000"
	          "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f"
	          "01000000" "03000000"
	          "02000000" "01000000" "00000000" "00000000",
	          hex(skin_data_record(s)));
	EXPECT_EQ("0a000000" "ffffffff" "02000000" "00000000" "05000000", hex(mesh_object_record(10, -1, 2, 0, 5)));
	// The node starts at 12 and takes 32 bytes, which puts the triangle words at 44 (2c). The word
	// 7 | 2 << 27 is 0x10000007, stored low byte first.
	EXPECT_EQ("01000000" "0c000000" "2c000000"
	          "00000000" "00000000" "00000000" "0000803f" "0000803f" "0000803f" "00000000" "01000000"
	          "07000010",
	          hex(triangle_finder_record({{{0, 0, 0}, {1, 1, 1}, 0, 1}}, {7u | (2u << 27)})));
}
