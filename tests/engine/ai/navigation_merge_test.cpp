// Merging navigation meshes: placed vertices, shifted indices, open edges of
// different meshes joined when they lie on each other, and a new tree.

#include "engine/ai/navigation_mesh.h"

#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;
using navigation::NO_INDEX;
using navigation_test_meshes::SourceMesh;
using navigation_test_meshes::square;

namespace {

// A merged blob, checked walkable, freed at the end of the test.
struct Merged {
	Merged(std::vector<const SourceMesh*> sources, std::vector<Matrix4x4> tms, float tolerance = 0.1f)
	{
		std::vector<const navigation::MeshResource*> list;
		for (const SourceMesh* s : sources)
			list.push_back(s->resource());
		if (tms.empty())
			tms.assign(sources.size(), matrix4x4_identity());
		navigation::MergeOptions o;
		o.vertex_merge_tolerance = tolerance;
		r = navigation::merge(A(), unsigned(list.size()), list.data(), tms.data(), o);
		if (r) {
			const char* why = "";
			EXPECT_TRUE(navigation::validate_resource(r, navigation::resource_size(r->num_polygons, r->num_vertices,
			                                                                      r->num_bv_nodes),
			                                          &why))
			    << why;
		}
	}
	~Merged() { A().deallocate(r); }
	const navigation::Polygon& polygon(unsigned i) const { return r->polygons()[i]; }
	navigation::MeshResource* r;
};

Matrix4x4 translation(float x, float y, float z)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, {x, y, z});
	return m;
}

std::vector<uint16_t> neighbors(const navigation::Polygon& p) { return std::vector<uint16_t>(p.neighbors, p.neighbors + 4); }

const SourceMesh& unit_square()
{
	static const SourceMesh s({{{0, 1, 2, 3}, {}}}, square(0, 0));
	return s;
}

}  // namespace

TEST(NavigationMerge, squares_of_two_meshes_side_by_side_are_joined_across_their_shared_edge)
{
	// The second square is placed one unit along x: its left edge (slot 3,
	// from (1, 1) down to (1, 0)) lies on the first one's right edge (slot 1).
	const Merged m({&unit_square(), &unit_square()}, {matrix4x4_identity(), translation(1, 0, 0)});
	ASSERT_NE(m.r, nullptr);
	EXPECT_EQ(m.r->num_polygons, 2u);
	EXPECT_EQ(m.r->num_vertices, 8u);
	EXPECT_EQ(neighbors(m.polygon(0)), (std::vector<uint16_t>{NO_INDEX, 1, NO_INDEX, NO_INDEX}));
	EXPECT_EQ(neighbors(m.polygon(1)), (std::vector<uint16_t>{NO_INDEX, NO_INDEX, NO_INDEX, 0}));
	// Vertex indices of the second mesh follow the first mesh's vertices,
	// and its vertices are placed.
	EXPECT_EQ(m.polygon(1).vertices[0], 4);
	EXPECT_EQ(m.polygon(1).vertices[4], NO_INDEX);
	EXPECT_EQ(m.r->vertices()[6], (Vector3{2, 1, 0}));
	// Two polygons: an inner node reaching the end, then the two leaves.
	ASSERT_EQ(m.r->num_bv_nodes, 3u);
	EXPECT_EQ(m.r->bvtree()[0].skip_or_poly, navigation::ESCAPE_TO_END);
	EXPECT_EQ(m.r->bvtree()[0].bv.bmax[0], 2.0f);
	EXPECT_GE(m.r->bvtree()[1].skip_or_poly, 0);
	EXPECT_GE(m.r->bvtree()[2].skip_or_poly, 0);
}

TEST(NavigationMerge, links_inside_a_mesh_are_shifted_and_its_own_open_edges_stay_open)
{
	// Two squares of one mesh side by side, linked in the data; two more that
	// touch but are not linked.
	std::vector<Vector3> v = square(0, 0);
	for (const Vector3& p : square(1, 0))
		v.push_back(p);
	for (const Vector3& p : square(5, 0))
		v.push_back(p);
	for (const Vector3& p : square(6, 0))
		v.push_back(p);
	const SourceMesh s({{{0, 1, 2, 3}, {NO_INDEX, 1}},
	                    {{4, 5, 6, 7}, {NO_INDEX, NO_INDEX, NO_INDEX, 0}},
	                    {{8, 9, 10, 11}, {}},
	                    {{12, 13, 14, 15}, {}}},
	                   v);
	// A square placed far off comes first, so the mesh's links move up by one.
	const Merged m({&unit_square(), &s}, {translation(20, 0, 0), matrix4x4_identity()});
	ASSERT_NE(m.r, nullptr);
	EXPECT_EQ(neighbors(m.polygon(1)), (std::vector<uint16_t>{NO_INDEX, 2, NO_INDEX, NO_INDEX}));
	EXPECT_EQ(neighbors(m.polygon(2)), (std::vector<uint16_t>{NO_INDEX, NO_INDEX, NO_INDEX, 1}));
	EXPECT_EQ(neighbors(m.polygon(3)), (std::vector<uint16_t>{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX}));
	EXPECT_EQ(neighbors(m.polygon(4)), (std::vector<uint16_t>{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX}));
}

TEST(NavigationMerge, edges_are_joined_only_closer_than_the_tolerance)
{
	const struct {
		const char* name;
		float tolerance;
		Vector3 offset;
		bool joined;
	} cases[] = {
	    {"0.05 apart, tolerance 0.1", 0.1f, {0.05f, 0, 0}, true},
	    {"0.15 apart, tolerance 0.1", 0.1f, {0.15f, 0, 0}, false},
	    {"0.05 apart in height", 0.1f, {0, 0, 0.05f}, true},
	    {"0.15 apart in height", 0.1f, {0, 0, 0.15f}, false},
	    {"0.005 apart, tolerance 0.01", 0.01f, {0.005f, 0.005f, 0}, true},
	    {"0.05 apart, tolerance 0.01", 0.01f, {0.05f, 0, 0}, false},
	    {"1.9 apart, tolerance 2", 2.0f, {1.0f, 1.0f, 1.0f}, true},
	    {"tolerance not a number", NAN, {0, 0, 0}, false},
	};
	for (const auto& c : cases) {
		const Merged m({&unit_square(), &unit_square()},
		               {matrix4x4_identity(), translation(1 + c.offset.x, c.offset.y, c.offset.z)}, c.tolerance);
		ASSERT_NE(m.r, nullptr) << c.name;
		EXPECT_EQ(m.polygon(0).neighbors[1] == 1, c.joined) << c.name;
		EXPECT_EQ(m.polygon(1).neighbors[3] == 0, c.joined) << c.name;
	}
}

TEST(NavigationMerge, near_vertical_edges_are_joined_whichever_end_has_the_smaller_x)
{
	// The first square's right edge leans to x 1.01 at its top; the second
	// mesh's copy leans the other way, so sorted by x their ends come in the
	// opposite order and only the second try, with the ends swapped, finds it.
	const SourceMesh a({{{0, 1, 2, 3}, {}}}, {{0, 0, 0}, {1.0f, 0, 0}, {1.01f, 1, 0}, {0, 1, 0}});
	const SourceMesh b({{{0, 1, 2, 3}, {}}}, {{1.02f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.005f, 1, 0}});
	const Merged m({&a, &b}, {});
	ASSERT_NE(m.r, nullptr);
	EXPECT_EQ(m.polygon(0).neighbors[1], 1);
	EXPECT_EQ(m.polygon(1).neighbors[3], 0);
}

TEST(NavigationMerge, three_meshes_on_one_edge_are_all_joined_to_the_first)
{
	// Meshes 1 and 2 both put a square right of mesh 0's: their left edges
	// lie on mesh 0's right edge. Mesh 1 is joined to mesh 0 first; mesh 2
	// then finds mesh 0's edge too, which ends up naming mesh 2.
	const Merged m({&unit_square(), &unit_square(), &unit_square()},
	               {matrix4x4_identity(), translation(1, 0, 0), translation(1, 0, 0)});
	ASSERT_NE(m.r, nullptr);
	EXPECT_EQ(m.polygon(0).neighbors[1], 2);
	EXPECT_EQ(m.polygon(1).neighbors[3], 0);
	EXPECT_EQ(m.polygon(2).neighbors[3], 0);
}

TEST(NavigationMerge, a_path_crosses_both_seams_of_three_meshes_in_a_row)
{
	const Merged m({&unit_square(), &unit_square(), &unit_square()},
	               {matrix4x4_identity(), translation(1, 0, 0), translation(2, 0, 0)});
	ASSERT_NE(m.r, nullptr);
	navigation::Mesh mesh(A(), matrix4x4_identity(), m.r);
	Array<int> path(A());
	EXPECT_TRUE(mesh.search(0, 2, navigation::Mesh::SearchOptions(), path));
	EXPECT_EQ(std::vector<int>(path.begin(), path.end()), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(navigation::find_polygon({2.5f, 0.5f, 0}, mesh), 2u);
}

TEST(NavigationMerge, empty_inputs_give_blobs_without_polygons)
{
	const Merged none({}, {});
	ASSERT_NE(none.r, nullptr);
	EXPECT_EQ(none.r->num_polygons, 0u);
	EXPECT_EQ(none.r->num_vertices, 0u);
	EXPECT_EQ(none.r->num_bv_nodes, 0u);

	const SourceMesh points({}, square(0, 0));
	const Merged loose({&points, &points}, {});
	ASSERT_NE(loose.r, nullptr);
	EXPECT_EQ(loose.r->num_polygons, 0u);
	EXPECT_EQ(loose.r->num_vertices, 8u);
	EXPECT_EQ(loose.r->num_bv_nodes, 0u);

	const Merged one({&unit_square()}, {});
	ASSERT_EQ(one.r->num_bv_nodes, 1u);
	EXPECT_EQ(one.r->bvtree()[0].skip_or_poly, 0);
	EXPECT_EQ(one.r->bvtree()[0].bv.bmax[1], 1.0f);
}

TEST(NavigationMerge, a_large_mesh_gets_a_tree_that_finds_every_polygon)
{
	// 20 x 20 squares in one mesh, linked to their neighbours, shuffled out of
	// grid order so that the tree cannot follow the polygon order.
	const int N = 20;
	std::vector<navigation_test_meshes::PolygonSpec> polygons(N * N);
	std::vector<Vector3> vertices;
	std::vector<int> slot(N * N);
	for (int i = 0; i < N * N; ++i)
		slot[i] = (i * 173) % (N * N);
	for (int y = 0; y < N; ++y) {
		for (int x = 0; x < N; ++x) {
			const int i = slot[y * N + x];
			const uint16_t v = uint16_t(vertices.size());
			for (const Vector3& p : square(float(x), float(y), 0.1f * float(x)))
				vertices.push_back(p);
			auto at = [&](int xx, int yy) {
				return xx < 0 || yy < 0 || xx >= N || yy >= N ? NO_INDEX : uint16_t(slot[yy * N + xx]);
			};
			polygons[i] = {{v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)},
			               {at(x, y - 1), at(x + 1, y), at(x, y + 1), at(x - 1, y)}};
		}
	}
	const SourceMesh s(polygons, vertices);
	const Merged m({&s}, {});
	ASSERT_NE(m.r, nullptr);
	EXPECT_EQ(m.r->num_bv_nodes, 2u * N * N - 1);
	navigation::Mesh mesh(A(), matrix4x4_identity(), m.r);
	for (int y = 0; y < N; ++y) {
		for (int x = 0; x < N; ++x) {
			const Vector3 p{x + 0.5f, y + 0.5f, 0.1f * x};
			EXPECT_EQ(navigation::find_polygon(p, mesh), unsigned(slot[y * N + x])) << x << ", " << y;
			EXPECT_EQ(navigation::find_nearest_polygon(p, mesh), unsigned(slot[y * N + x])) << x << ", " << y;
		}
	}
	Array<int> path(A());
	EXPECT_TRUE(mesh.search(slot[0], slot[N * N - 1], navigation::Mesh::SearchOptions(), path));
	EXPECT_EQ(path.size(), 2u * N - 1);
}

TEST(NavigationMerge, meshes_that_cannot_be_merged_give_null_and_say_why)
{
	Matrix4x4 broken = matrix4x4_identity();
	set_translation(broken, {NAN, 0, 0});
	Matrix4x4 huge = matrix4x4_identity();
	huge.v[0] = INFINITY;
	// Counts alone pass the limit: the merge refuses before reading any data.
	navigation::MeshResource big;
	big.num_vertices = 40000;
	navigation::MeshResource many;
	many.num_polygons = 33000;
	const struct {
		const char* name;
		std::vector<const navigation::MeshResource*> meshes;
		std::vector<Matrix4x4> tms;
		const char* message;
	} cases[] = {
	    {"a pose that is not a number", {unit_square().resource()}, {broken}, "is not finite"},
	    {"an infinite scale", {unit_square().resource(), unit_square().resource()}, {matrix4x4_identity(), huge},
	     "vertex 0 of mesh 1 is not finite"},
	    {"too many vertices", {&big, &big}, {matrix4x4_identity(), matrix4x4_identity()}, "80000 vertices"},
	    {"too many polygons", {&many, &many}, {matrix4x4_identity(), matrix4x4_identity()}, "66000 polygons"},
	};
	for (const auto& c : cases) {
		testing::internal::CaptureStdout();
		navigation::MeshResource* r = navigation::merge(A(), unsigned(c.meshes.size()),
		                                                const_cast<const navigation::MeshResource**>(c.meshes.data()),
		                                                c.tms.data(), navigation::MergeOptions());
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r, nullptr) << c.name;
		EXPECT_NE(out.find("[Navigation] Cannot merge navigation meshes"), std::string::npos) << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
	}
}
