// The sample level's ground, written by the data writer, read in place:
// paths across it, their portals, and a goal no walk reaches.

#include "engine/ai/navigation_mesh.h"

#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/support/default_allocator.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

using SampleMesh = navigation_test_meshes::SampleLevelMesh;

// Search gives paths as int while funnel takes 16-bit indices. The narrowing loses nothing, since
// a mesh stores its neighbour indices in 16 bits too.
std::vector<uint16_t> as_u16(const Array<int>& path) { return std::vector<uint16_t>(path.begin(), path.end()); }

}  // namespace

TEST(NavigationSampleLevel, a_path_around_the_wall_and_up_the_ramp_reaches_the_platform_on_the_mesh)
{
	const SampleMesh sample;
	// The sample owns the blob that the mesh reads in place, so it is declared first.
	navigation::Mesh m(A(), matrix4x4_identity(), sample.resource());
	ASSERT_GT(m.num_polygons(), 500u);
	const Vector3 from{2.5f, 2.5f, 0}, to{17.5f, 24.5f, 2};
	const unsigned start = navigation::find_polygon(from, m), end = navigation::find_polygon(to, m);
	ASSERT_NE(start, navigation::NO_POLYGON);
	ASSERT_NE(end, navigation::NO_POLYGON);
	// Height 2 shows that the goal was matched to the platform and not to ground at another
	// height.
	EXPECT_NEAR(m.centroid(end).z, 2, 1e-5f);

	navigation::Mesh::SearchOptions o;
	o.max_search_nodes = 2000;
	Array<int> path(A());
	ASSERT_TRUE(m.search(int(start), from, int(end), to, o, path));
	EXPECT_EQ(unsigned(path[path.size() - 1]), end);

	const std::vector<uint16_t> p = as_u16(path);
	std::vector<uint16_t> left(p.size()), right(p.size());
	// A path of n polygons has n - 1 portals, so the last slot of left and right stays unused and
	// the loop below stops one polygon early.
	ASSERT_EQ(navigation::funnel(m, uint32_t(p.size()), p.data(), left.data(), right.data()), p.size() - 1);
	bool passed_the_wall = false, climbed = false;
	for (size_t i = 0; i + 1 < p.size(); ++i) {
		for (uint16_t v : {left[i], right[i]}) {
			const Vector3 point = m.global_vertex(v);
			// Each portal end lies on both polygons it joins.
			EXPECT_EQ(navigation::distance(point, m, p[i]).x, 0.0f) << i;
			EXPECT_EQ(navigation::distance(point, m, p[i + 1]).x, 0.0f) << i;
			EXPECT_NE(navigation::find_polygon(point, m), navigation::NO_POLYGON) << i;
			// One portal end near x = 10 with y of 14 or more is enough to show that the path went
			// round the wall, just as one end between heights 0.5 and 1.5 shows that it used the
			// ramp.
			if (point.x >= 9.5f && point.x <= 10.5f)
				passed_the_wall |= point.y >= 14;
			climbed |= point.z > 0.5f && point.z < 1.5f;
		}
	}
	EXPECT_TRUE(passed_the_wall);
	EXPECT_TRUE(climbed);
}

TEST(NavigationSampleLevel, an_unreachable_goal_gives_the_path_to_the_nearest_expanded_polygon)
{
	const SampleMesh sample;
	navigation::Mesh m(A(), matrix4x4_identity(), sample.resource());
	const Vector3 from{2.5f, 2.5f, 0}, island{33.5f, 3.5f, -0.7f};
	const unsigned start = navigation::find_polygon(from, m), goal = navigation::find_polygon(island, m);
	// The goal has a polygon of its own, so the failure below comes from the missing way to it and
	// not from a bad index.
	ASSERT_NE(goal, navigation::NO_POLYGON);
	navigation::Mesh::SearchOptions o;
	o.max_search_nodes = 5000;
	Array<int> path(A());
	// A failed search still fills the path, which leads from the start to the expanded polygon
	// closest to the goal. Callers have to look at the result to tell the two apart.
	EXPECT_FALSE(m.search(int(start), from, int(goal), island, o, path));
	ASSERT_GT(path.size(), 1u);
	EXPECT_EQ(unsigned(path[0]), start);
	// The floor's edge facing the island, at the island's y.
	const Vector3 reached = m.centroid(unsigned(path[path.size() - 1]));
	EXPECT_EQ(reached.x, 23.5f);
	EXPECT_EQ(reached.y, 3.5f);
	// The recorded end is the polygon reached, not the goal asked for.
	EXPECT_EQ(m.last_search_end_node(), path[path.size() - 1]);
	const std::vector<uint16_t> p = as_u16(path);
	std::vector<uint16_t> left(p.size()), right(p.size());
	// A partial path is linked throughout, so it gives portals like a complete one.
	EXPECT_EQ(navigation::funnel(m, uint32_t(p.size()), p.data(), left.data(), right.data()), p.size() - 1);
}

TEST(NavigationSampleLevel, broken_written_blobs_are_refused)
{
	datagen::NavLevel level;
	std::string error;
	ASSERT_TRUE(datagen::parse_nav_level("box 0 0 -0.2  4 4 0\n", level, error)) << error;
	const datagen::NavMesh mesh = datagen::polygonise_nav_level(level);
	// A fault of -1 leaves that count as written; another value replaces it in the header, in the
	// order polygons, vertices, nodes, while the arrays stay the same. The cut shortens only the
	// length that is passed on.
	const struct {
		const char* name;
		datagen::NavMeshFaults faults;
		size_t cut;
		bool valid;
	} cases[] = {
	    {"whole", {}, 0, true},
	    {"more polygons than written", {17, -1, -1}, 0, false},
	    {"fewer vertices than the polygons name", {-1, 60, -1}, 0, false},
	    {"more tree nodes than written", {-1, -1, 40}, 0, false},
	    {"cut short", {}, 4, false},
	};
	for (const auto& c : cases) {
		const datagen::Bytes b = datagen::navigation_mesh_blob(mesh, c.faults);
		// Copied into words for alignment. The check gets the blob's own length less the cut, as
		// the rounded size could hide missing bytes.
		std::vector<uint32_t> words((b.size() + 3) / 4);
		memcpy(words.data(), b.data(), b.size());
		EXPECT_EQ(navigation::validate_resource(words.data(), b.size() - c.cut), c.valid) << c.name;
	}
}
