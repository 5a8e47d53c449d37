#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace datagen;

namespace {

uint32_t blob_u32(const Bytes& b, size_t at)
{
	uint32_t v;
	memcpy(&v, b.data() + at, 4);
	return v;
}

// The unit square as two triangles across its diagonal from vertex 0 to 2.
NavMesh two_triangles()
{
	NavMesh m;
	m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
	m.polygons = {{{0, 1, 2}, {0xFFFF, 0xFFFF, 1}}, {{0, 2, 3}, {0}}};
	return m;
}

NavLevel sample_level()
{
	NavLevel level;
	std::string error;
	const char* root = getenv("KV_SOURCE_DIR");
	EXPECT_TRUE(load_sample_nav_level(root ? root : ".", level, error)) << error;
	return level;
}

// The polygon whose first vertex is the cell's low corner (x, y), or -1.
int cell(const NavMesh& m, float x, float y)
{
	for (size_t i = 0; i < m.polygons.size(); ++i) {
		const uint16_t v = m.polygons[i].vertices[0];
		if (m.vertices[3 * v] == x && m.vertices[3 * v + 1] == y)
			return int(i);
	}
	return -1;
}

}  // namespace

TEST(NavigationMeshWriter, golden_two_triangles)
{
	EXPECT_EQ("02000000" "04000000" "03000000"              // 2 polygons, 4 vertices, 3 tree nodes
	          "000001000200ffffffffffff" "ffffffff0100ffffffffffff"  // (0, 1, 2), edge 2 to polygon 1
	          "000002000300ffffffffffff" "0000ffffffffffffffffffff"  // (0, 2, 3), edge 0 to polygon 0
	          "00000000" "00000000" "00000000"              // (0, 0, 0)
	          "0000803f" "00000000" "00000000"              // (1, 0, 0)
	          "0000803f" "0000803f" "00000000"              // (1, 1, 0)
	          "00000000" "0000803f" "00000000"              // (0, 1, 0)
	          "00000000" "00000000" "0000803f" "0000803f" "00000080"  // root over both, reaching the end
	          "00000000" "00000000" "0000803f" "0000803f" "00000000"  // leaf: polygon 0
	          "00000000" "00000000" "0000803f" "0000803f" "01000000", // leaf: polygon 1
	          hex(navigation_mesh_blob(two_triangles())));
}

TEST(NavigationMeshWriter, trees_escape_past_their_subtrees_and_faults_replace_the_counts)
{
	// Four squares in a row: the root splits them two and two, and the left
	// inner node escapes to the right one at index 4.
	NavMesh m;
	for (int i = 0; i < 4; ++i) {
		const uint16_t v = uint16_t(4 * i);
		const float x = float(i);
		m.vertices.insert(m.vertices.end(), {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0});
		m.polygons.push_back({{v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)}, {}});
	}
	const Bytes b = navigation_mesh_blob(m);
	const size_t tree = 12 + 24 * 4 + 12 * 16;
	ASSERT_EQ(b.size(), tree + 20 * 7);
	const int32_t want[7] = {INT32_MIN, -4, 0, 1, INT32_MIN, 2, 3};
	for (int i = 0; i < 7; ++i)
		EXPECT_EQ(int32_t(blob_u32(b, tree + 20 * i + 16)), want[i]) << i;

	NavMeshFaults f;
	f.num_polygons_field = 9;
	f.num_vertices_field = 0;
	f.num_bv_nodes_field = 70000;
	const Bytes bad = navigation_mesh_blob(two_triangles(), f);
	EXPECT_EQ(blob_u32(bad, 0), 9u);
	EXPECT_EQ(blob_u32(bad, 4), 0u);
	EXPECT_EQ(blob_u32(bad, 8), 70000u);
	EXPECT_EQ(bad.size(), navigation_mesh_blob(two_triangles()).size());
}

TEST(NavigationMeshWriter, the_sample_level_is_cut_into_linked_cells_around_its_wall)
{
	const NavMesh m = polygonise_nav_level(sample_level());
	// The 24 x 20 floor without the wall's 2 x 14 cells, the 6 x 6 platform
	// and the 6 x 6 island; the ramp's 4 x 6 cells replace floor cells.
	EXPECT_EQ(m.polygons.size(), 480u - 28 + 36 + 36);
	EXPECT_EQ(m.vertices.size(), 3 * 4 * m.polygons.size());
	EXPECT_EQ(cell(m, 9, 5), -1);
	EXPECT_EQ(cell(m, 10, 13), -1);
	ASSERT_GE(cell(m, 9, 14), 0);
	EXPECT_EQ(m.polygons[cell(m, 9, 14)].neighbors[1], cell(m, 10, 14));
	// The ramp: its foot joins the floor, its top the platform, its sides
	// stand above the floor and join nothing.
	const NavMeshPolygon& foot = m.polygons[cell(m, 15, 14)];
	EXPECT_EQ(foot.neighbors[0], cell(m, 15, 13));
	const NavMeshPolygon& top = m.polygons[cell(m, 15, 19)];
	EXPECT_EQ(top.neighbors[2], cell(m, 15, 20));
	EXPECT_EQ(m.vertices[3 * top.vertices[2] + 2], 2.0f);
	EXPECT_EQ(m.polygons[cell(m, 14, 16)].neighbors[3], 0xFFFF);
	EXPECT_EQ(m.polygons[cell(m, 13, 16)].neighbors[1], 0xFFFF);
	// The platform beside the ramp's top stands above the floor's far edge.
	EXPECT_EQ(m.polygons[cell(m, 19, 20)].neighbors[0], 0xFFFF);
	// The island joins nothing outside itself.
	const NavMeshPolygon& island = m.polygons[cell(m, 30, 3)];
	EXPECT_EQ(island.neighbors[3], 0xFFFF);
	EXPECT_EQ(island.neighbors[1], cell(m, 31, 3));
	EXPECT_FLOAT_EQ(m.vertices[3 * island.vertices[0] + 2], -0.7f);

	EXPECT_TRUE(polygonise_nav_level(NavLevel{}).polygons.empty());
	EXPECT_TRUE(polygonise_nav_level(sample_level(), 0.0f).polygons.empty());
	// Cells so small that they would pass the 16-bit indices give nothing.
	EXPECT_TRUE(polygonise_nav_level(sample_level(), 0.05f).polygons.empty());
}
