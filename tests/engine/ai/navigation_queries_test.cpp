// Point queries on navigation meshes: distances to polygons, the polygon under
// a point, the nearest polygon, projection, clamping and tracking a moving
// point, on meshes placed by a pose.

#include "engine/ai/navigation_mesh.h"

#include "foundation/math/quaternion.h"
#include "tests/engine/ai/navigation_test_meshes.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

using namespace kelvaron;
using navigation::NO_INDEX;
using navigation::NO_POLYGON;
using navigation_test_meshes::SourceMesh;
using navigation_test_meshes::square;
using navigation_test_meshes::WalkableMesh;

namespace {

void expect_near(const Vector3& got, const Vector3& want, const char* name, float eps = 1e-4f)
{
	EXPECT_NEAR(got.x, want.x, eps) << name;
	EXPECT_NEAR(got.y, want.y, eps) << name;
	EXPECT_NEAR(got.z, want.z, eps) << name;
}

// Squares 0, 1, 2 along x, linked in a row; square 1 at x in [1, 2].
SourceMesh row_of_three()
{
	std::vector<Vector3> v;
	// Square i owns vertices 4i to 4i + 3. Neighbours repeat the corners they share instead of
	// sharing indices, so only the neighbour lists join the squares.
	for (int i = 0; i < 3; ++i)
		for (const Vector3& p : square(float(i), 0))
			v.push_back(p);
	// Slot k belongs to the edge from vertex k to the next one. Here slot 1 leads on to the next
	// square and slot 3 back to the one before.
	return SourceMesh({{{0, 1, 2, 3}, {NO_INDEX, 1}},
	                   {{4, 5, 6, 7}, {NO_INDEX, 2, NO_INDEX, 0}},
	                   {{8, 9, 10, 11}, {NO_INDEX, NO_INDEX, NO_INDEX, 1}}},
	                  v);
}

}  // namespace

TEST(NavigationQueries, distance_pairs_measure_outside_the_polygon_and_off_its_plane)
{
	const SourceMesh triangle({{{0, 1, 2}, {}}}, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}});
	const WalkableMesh m(A(), triangle);
	// The corner case is a 3-4-5 triangle from (0, 0). In the last case the long edge is x + y =
	// 4, so (3, 3) lies (6 - 4) / sqrt(2) = sqrt(2) beyond it, while the height below the plane
	// counts as a positive 1.
	const struct {
		const char* name;
		Vector3 point;
		float x, y;
	} cases[] = {
	    {"inside, 2 above", {1, 1, 2}, 0, 2},
	    {"in the plane, 1 beyond an edge's middle", {2, -1, 0}, 1, 0},
	    {"beyond a corner", {-3, -4, 0}, 5, 0},
	    {"beyond the long edge and below", {3, 3, -1}, std::sqrt(2.0f), 1},
	};
	for (const auto& c : cases) {
		// The result is a pair: x is the distance outside the outline measured in the polygon's
		// plane, 0 when inside, and y is the distance off that plane.
		const Vector2 d = navigation::distance(c.point, *m, 0);
		EXPECT_NEAR(d.x, c.x, 1e-5f) << c.name;
		EXPECT_NEAR(d.y, c.y, 1e-5f) << c.name;
	}
}

TEST(NavigationQueries, find_polygon_picks_the_nearest_storey_within_the_box_margin)
{
	// Two squares over each other at heights 0 and 3, not linked.
	std::vector<Vector3> v = square(0, 0, 0);
	for (const Vector3& p : square(0, 0, 3))
		v.push_back(p);
	const SourceMesh storeys({{{0, 1, 2, 3}, {}}, {{4, 5, 6, 7}, {}}}, v);
	const WalkableMesh m(A(), storeys);
	// Height alone never rules a polygon out: the point at -50 still finds the lower square. At
	// height 1 the storeys are 1 and 2 away, at height 2 they are 2 and 1 away. The boxes are
	// widened in x and y by a margin that lets 0.0005 through and stops 0.002.
	const struct {
		const char* name;
		Vector3 point;
		unsigned polygon;
	} cases[] = {
	    {"height 1", {0.5f, 0.5f, 1}, 0},
	    {"height 2", {0.5f, 0.5f, 2}, 1},
	    {"far below", {0.5f, 0.5f, -50}, 0},
	    {"0.0005 outside the box in x", {1.0005f, 0.5f, 0}, 0},
	    {"0.0005 outside the box in y", {0.5f, -0.0005f, 3}, 1},
	    {"0.002 outside the box in x", {1.002f, 0.5f, 0}, NO_POLYGON},
	    {"0.002 outside the box in y", {0.5f, 1.002f, 3}, NO_POLYGON},
	    {"not a number", {NAN, 0.5f, 0}, NO_POLYGON},
	};
	for (const auto& c : cases)
		EXPECT_EQ(navigation::find_polygon(c.point, *m), c.polygon) << c.name;
}

TEST(NavigationQueries, a_point_on_a_shared_edge_goes_to_the_polygon_met_first)
{
	const SourceMesh row = row_of_three();
	const WalkableMesh m(A(), row);
	unsigned first = NO_POLYGON;
	// Which of squares 1 and 2 comes first depends on how the tree was built, so the expected
	// answer is read from the tree. Escapes are negative and cannot match 1 or 2. The query has to
	// keep the first of two equal distances for this to hold.
	for (unsigned i = 0; i < m->num_bv_tree_nodes() && first == NO_POLYGON; ++i) {
		const int32_t s = m->bv_tree_node(i).skip_or_poly;
		if (s == 1 || s == 2)
			first = unsigned(s);
	}
	EXPECT_EQ(navigation::find_polygon({2, 0.5f, 0}, *m), first);
}

TEST(NavigationQueries, queries_on_an_empty_mesh_find_nothing)
{
	// A mesh without nodes gives the tree walk nothing to visit, so both queries must return their
	// initial answer.
	navigation::Mesh m(A(), matrix4x4_identity(), &navigation::_empty_mesh_resource);
	EXPECT_EQ(navigation::find_polygon({0, 0, 0}, m), NO_POLYGON);
	EXPECT_EQ(navigation::find_nearest_polygon({0, 0, 0}, m), NO_POLYGON);
}

TEST(NavigationQueries, the_nearest_polygon_is_found_however_far_off_the_point_is)
{
	const SourceMesh row = row_of_three();
	const WalkableMesh m(A(), row);
	const struct {
		const char* name;
		Vector3 point;
		unsigned polygon;
	} cases[] = {
	    {"on square 1", {1.5f, 0.5f, 0}, 1},
	    {"left of the row", {-10, 0.5f, 0}, 0},
	    {"far right and up", {40, 30, 5}, 2},
	    {"above square 1", {1.5f, 9, 0}, 1},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(navigation::find_nearest_polygon(c.point, *m), c.polygon) << c.name;
		// Only the first case lies on a polygon. The test on y keeps the last case in, which also
		// expects square 1 but lies 8 units off it, so the box query must find nothing there.
		if (c.polygon != 1 || c.point.y != 0.5f)
			EXPECT_EQ(navigation::find_polygon(c.point, *m), NO_POLYGON) << c.name;
	}
	// So far off that every distance overflows: still some polygon.
	EXPECT_LT(navigation::find_nearest_polygon({1e30f, 0.5f, 0}, *m), 3u);
	// Unlike an overflow to infinity, a NaN has no nearest polygon, because comparisons of order
	// with it are false.
	EXPECT_EQ(navigation::find_nearest_polygon({NAN, 0.5f, 0}, *m), NO_POLYGON);
}

TEST(NavigationQueries, queries_follow_the_mesh_pose)
{
	const SourceMesh row = row_of_three();
	// Turned a quarter about z and moved to (10, 0, 1): square i now covers
	// x in [9, 10] and y in [i, i + 1].
	Matrix4x4 pose = matrix4x4(quaternion(vector3_up(), float(M_PI) / 2), {10, 0, 1});
	const WalkableMesh m(A(), row, pose);
	// Taking off the move gives (-0.5, 2.5, 0), and turning back gives (2.5, 0.5, 0) in the mesh's
	// own space, which is square 2.
	EXPECT_EQ(navigation::find_polygon({9.5f, 2.5f, 1}, *m), 2u);
	// This point would lie on square 0 if the pose were left out.
	EXPECT_EQ(navigation::find_polygon({0.5f, 0.5f, 0}, *m), NO_POLYGON);
	EXPECT_EQ(navigation::find_nearest_polygon({9.5f, -7, 1}, *m), 0u);
	expect_near(navigation::project_to_polygon({9.5f, 1.5f, 7}, *m, 1), {9.5f, 1.5f, 1}, "projection");
	// In the mesh's space this is (1.5, -2, 0), below square 1. Clamping gives (1.5, 0, 0), which
	// the pose brings back to (10, 1.5, 1).
	Vector3 p{12, 1.5f, 1};
	EXPECT_TRUE(navigation::constrain_to_polygon(p, *m, 1));
	expect_near(p, {10, 1.5f, 1}, "clamped onto the edge");
	EXPECT_NEAR(navigation::distance({9.5f, 2.5f, 3}, *m, 2).y, 2, 1e-5f);
}

TEST(NavigationQueries, clamping_moves_a_point_once_onto_each_edge_line_it_lies_outside)
{
	const SourceMesh unit({{{0, 1, 2, 3}, {}}}, square(0, 0));
	const SourceMesh triangle({{{0, 1, 2}, {}}}, {{0, 0, 0}, {4, 0, 0}, {0, 1, 0}});
	// The table below holds references to these two meshes, so they have to live as long as it
	// does.
	const WalkableMesh sq(A(), unit), tri(A(), triangle);
	// Edges are taken in order, each once. For (5, 0.5) edge 0, y = 0, is passed. The long edge x
	// + 4y = 4 is exceeded by 3, so the point moves by 3/17 of (1, 4) to (4.8235, -0.2059). That
	// is now below edge 0, which is not looked at again, so the result can end outside the
	// polygon.
	const struct {
		const char* name;
		const WalkableMesh& mesh;
		Vector3 point;
		Vector3 want;
		bool moved;
	} cases[] = {
	    {"below and right of the square", sq, {2, -1, 0}, {1, 0, 0}, true},
	    {"above and left of the square", sq, {-1, 2, 0}, {0, 1, 0}, true},
	    {"inside the square, above it", sq, {0.5f, 0.5f, 3}, {0.5f, 0.5f, 3}, false},
	    {"beyond the triangle's long edge", tri, {5, 0.5f, 0}, {4.8235f, -0.2059f, 0}, true},
	};
	for (const auto& c : cases) {
		Vector3 p = c.point;
		// The point is changed in place and the result tells whether it moved. Clamping leaves the
		// height off the plane alone: the point 3 above the square keeps its z and counts as not
		// moved.
		EXPECT_EQ(navigation::constrain_to_polygon(p, *c.mesh, 0), c.moved) << c.name;
		expect_near(p, c.want, c.name);
	}
}

TEST(NavigationQueries, tracking_follows_open_neighbours_and_clamps_at_walls)
{
	const SourceMesh row = row_of_three();
	// Tracking crosses at most one link in a call. From square 1 the point at x = 4 enters square
	// 2 and is then clamped to that square's far edge at x = 3, which counts as a collision
	// although the polygon changed.
	const struct {
		const char* name;
		Vector3 point;
		bool obstruct_2;
		unsigned polygon;
		bool collision;
		Vector3 want;
	} cases[] = {
	    {"inside, snapped down", {1.5f, 0.5f, 2}, false, 1, false, {1.5f, 0.5f, 0}},
	    {"into the right neighbour", {2.3f, 0.5f, 0}, false, 2, false, {2.3f, 0.5f, 0}},
	    {"into the left neighbour", {0.9f, 0.2f, 1}, false, 0, false, {0.9f, 0.2f, 0}},
	    {"across an open edge", {1.5f, 1.4f, 0}, false, 1, true, {1.5f, 1, 0}},
	    {"into an obstructed neighbour", {2.3f, 0.5f, 0}, true, 1, true, {2, 0.5f, 0}},
	    {"past the neighbour: clamped in it", {4, 0.5f, 0}, false, 2, true, {3, 0.5f, 0}},
	};
	for (const auto& c : cases) {
		// Obstruction is state of the mesh, so each case gets a new one.
		const WalkableMesh m(A(), row);
		m->set_obstructed(2, c.obstruct_2);
		Vector3 p = c.point, up{0, 0, 0};
		// The polygon is both input and output: the one the point was on before the call, then the
		// one it ends on.
		unsigned polygon = 1;
		EXPECT_EQ(navigation::update_polygon(p, up, *m, polygon), c.collision) << c.name;
		EXPECT_EQ(polygon, c.polygon) << c.name;
		expect_near(p, c.want, c.name);
		expect_near(up, {0, 0, 1}, c.name);
	}
}

TEST(NavigationQueries, tracking_gives_the_ground_normal_in_world_orientation)
{
	// A ramp rising along x at 45 degrees, wound counter-clockwise seen from
	// above, and the same ramp wound the other way.
	const std::vector<Vector3> ramp{{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 0}};
	const SourceMesh up_ramp({{{0, 1, 2, 3}, {}}}, ramp);
	const SourceMesh down_ramp({{{3, 2, 1, 0}, {}}}, ramp);
	const float h = std::sqrt(0.5f);
	// The normal follows the winding of the first vertices: (1, 0, 1) cross (0, 1, 0) is (-1, 0,
	// 1), which normalises to (-h, 0, h). Reversing the vertices flips its sign, so it can point
	// down. The quarter turn carries the -x part to -y.
	const struct {
		const char* name;
		const SourceMesh& source;
		Matrix4x4 pose;
		Vector3 up;
	} cases[] = {
	    {"counter-clockwise", up_ramp, matrix4x4_identity(), {-h, 0, h}},
	    {"clockwise", down_ramp, matrix4x4_identity(), {h, 0, -h}},
	    {"turned a quarter", up_ramp, matrix4x4(quaternion(vector3_up(), float(M_PI) / 2), {5, 0, 0}), {0, -h, h}},
	};
	for (const auto& c : cases) {
		const WalkableMesh m(A(), c.source, c.pose);
		const Vector3 on = m->to_global({0.5f, 0.5f, 0.5f});
		// Two units along the normal put x at 0.5 - 1.41 = -0.91, outside the ramp's 0 to 1 seen
		// from above. That no collision is expected shows that the edges are tested in the ramp's
		// own plane. For the clockwise ramp the point starts below the surface.
		Vector3 p = on + c.up * 2, up{0, 0, 0};
		unsigned polygon = 0;
		EXPECT_FALSE(navigation::update_polygon(p, up, *m, polygon)) << c.name;
		expect_near(up, c.up, c.name);
		// Snapped along the normal, onto the ramp.
		expect_near(p, on, c.name);
		// Projection moves along the normal too, not straight down.
		expect_near(navigation::project_to_polygon(on + c.up * 3, *m, 0), on, c.name);
	}
}

TEST(NavigationQueries, a_degenerate_polygon_keeps_the_height_and_gives_no_up)
{
	// The first three vertices lie on one line.
	const SourceMesh flat({{{0, 1, 2, 3}, {}}}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}});
	const WalkableMesh m(A(), flat);
	// The up vector starts as non-zero, so the zero expected below proves that the call wrote it.
	// With three vertices on a line the cross product is zero and there is no normal to snap
	// along, hence the unchanged z.
	Vector3 p{1, 0.5f, 2}, up{1, 1, 1};
	unsigned polygon = 0;
	navigation::update_polygon(p, up, *m, polygon);
	EXPECT_EQ(polygon, 0u);
	EXPECT_EQ(p.z, 2.0f);
	EXPECT_EQ(up, (Vector3{0, 0, 0}));
}

TEST(NavigationQueries, the_nearest_polygon_is_the_first_at_the_smallest_distance_in_walk_order)
{
	// Squares at two heights and a ramp between, with ties on shared edges
	// and corners; the reference looks at every leaf in tree order.
	std::vector<navigation_test_meshes::PolygonSpec> polygons;
	std::vector<Vector3> vertices;
	for (int y = 0; y < 6; ++y) {
		for (int x = 0; x < 6; ++x) {
			// The index of the square's first corner, read before the insert moves the end of the
			// array.
			const uint16_t v = uint16_t(vertices.size());
			// Heights at the low and high x of the square: flat at 0 up to x = 2, rising by 1 per
			// square to x = 4, then flat at 2. For x = 3 they are 1 and 2.
			const float z0 = x < 2 ? 0 : x < 4 ? float(x - 2) : 2, z1 = x < 2 ? 0 : x < 4 ? float(x - 1) : 2;
			vertices.insert(vertices.end(), {{float(x), float(y), z0}, {x + 1.0f, float(y), z1},
			                                 {x + 1.0f, y + 1.0f, z1}, {float(x), y + 1.0f, z0}});
			polygons.push_back({{v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)}, {}});
		}
	}
	const SourceMesh source(polygons, vertices);
	const WalkableMesh m(A(), source);
	// A fixed seed repeats the same points on each run, so a failure can be reproduced.
	std::mt19937 rng(9);
	std::uniform_real_distribution<float> at(-3, 9), height(-1, 4);
	std::uniform_int_distribution<int> grid(-2, 8);
	// Odd k gives a free point, k divisible by 4 a grid corner, and the other even k a point on a
	// grid line in x only.
	for (int k = 0; k < 400; ++k) {
		// Half the points on grid lines and corners, where polygons tie.
		const Vector3 p = k % 2 ? Vector3{at(rng), at(rng), height(rng)}
		                        : Vector3{float(grid(rng)), k % 4 ? at(rng) : float(grid(rng)), height(rng)};
		float best = FLT_MAX;
		unsigned want = NO_POLYGON;
		for (unsigned i = 0; i < m->num_bv_tree_nodes(); ++i) {
			const int32_t s = m->bv_tree_node(i).skip_or_poly;
			if (s < 0)
				continue;
			const Vector2 d = navigation::distance(p, *m, unsigned(s));
			// The strict comparison keeps the first leaf of a tie, and the two distances are
			// added, not combined as a root of squares. The query has to use the same measure and
			// the same tie rule, or it will pick another polygon.
			if (d.x + d.y < best) {
				best = d.x + d.y;
				want = unsigned(s);
			}
		}
		EXPECT_EQ(navigation::find_nearest_polygon(p, *m), want) << p.x << ", " << p.y << ", " << p.z;
	}
}
