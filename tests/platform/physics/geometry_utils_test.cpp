// The kit's geometry helpers: closest distances checked against dense
// sampling, box tests on their separating axes, box pruning's pairs and their
// order, the triangles of meshes and height fields inside a box, and sweeps of
// capsules and spheres against their closed-form answers.

#include "tests/platform/physics/physics_test_kit.h"

#include "platform/physics/geometry_sweep.h"
#include "platform/physics/geometry_utils.h"
#include "platform/physics/height_field.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace geometry_utils_test_internal {

using namespace physics_test;

void expect_near(const px::Vec3& expected, const px::Vec3& actual, float tolerance = 1e-4f)
{
	EXPECT_NEAR(expected.x, actual.x, tolerance);
	EXPECT_NEAR(expected.y, actual.y, tolerance);
	EXPECT_NEAR(expected.z, actual.z, tolerance);
}

px::Vec3 random_point(std::mt19937& rng, float half)
{
	std::uniform_real_distribution<float> d(-half, half);
	return {d(rng), d(rng), d(rng)};
}

// The least squared distance from points sampled densely along a segment to
// whatever point_distance measures: an upper bound the exact answer must meet.
template <class F>
float sampled(const px::Vec3& p0, const px::Vec3& p1, F point_distance)
{
	float best = 1e30f;
	for (int i = 0; i <= 2000; ++i)
		best = std::min(best, point_distance(p0 + (p1 - p0) * (i / 2000.0f)));
	return best;
}

TEST(GeometryDistances, segments_give_their_closest_points_parameters_and_parallel_cases)
{
	struct Case {
		px::Vec3 o0, e0, o1, e1;
		float distance_squared, s, t;
	} cases[] = {
	    // Crossing at right angles, one above the other.
	    {{-1, 0, 0}, {2, 0, 0}, {0, -1, 1}, {0, 2, 0}, 1, 0.5f, 0.5f},
	    // Beyond the end of the first: its end is closest.
	    {{0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {0, 2, 0}, 4, 1, 0.5f},
	    // Points.
	    {{0, 0, 0}, {0, 0, 0}, {0, 3, 4}, {0, 0, 0}, 25, 0, 0},
	};
	for (const Case& c : cases) {
		float s, t;
		EXPECT_NEAR(c.distance_squared, px::distance_segment_segment_squared(c.o0, c.e0, c.o1, c.e1, &s, &t), 1e-5f);
		EXPECT_NEAR(c.s, s, 1e-5f);
		EXPECT_NEAR(c.t, t, 1e-5f);
	}
	// Parallel segments 0.5 apart overlapping along x: any pair at 0.25.
	float s, t;
	EXPECT_NEAR(0.25f, px::distance_segment_segment_squared({0, 0, 0}, {2, 0, 0}, {1, 0.5f, 0}, {2, 0, 0}, &s, &t), 1e-6f);
	EXPECT_NEAR(0.25f, ((px::Vec3(0, 0, 0) + px::Vec3(2, 0, 0) * s) - (px::Vec3(1, 0.5f, 0) + px::Vec3(2, 0, 0) * t)).magnitude_squared(), 1e-6f);

	std::mt19937 rng(7);
	for (int i = 0; i < 25; ++i) {
		px::Vec3 a0 = random_point(rng, 2), a1 = random_point(rng, 2), b0 = random_point(rng, 2), b1 = random_point(rng, 2);
		float exact = px::distance_segment_segment_squared(a0, a1 - a0, b0, b1 - b0);
		float bound = sampled(a0, a1, [&](const px::Vec3& p) { return px::distance_point_segment_squared(b0, b1, p); });
		EXPECT_LE(exact, bound + 1e-5f);
		EXPECT_GE(exact, bound - 2e-3f);
	}
}

TEST(GeometryDistances, triangles_and_boxes_meet_points_and_segments_at_their_nearest)
{
	const px::Triangle tri{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}};
	px::Vec3 q;
	// Over the face, beyond an edge, beyond a corner.
	EXPECT_NEAR(1, px::distance_point_triangle_squared({0.5f, 0.5f, 1}, tri, &q), 1e-6f);
	expect_near({0.5f, 0.5f, 0}, q);
	EXPECT_NEAR(1, px::distance_point_triangle_squared({1, -1, 0}, tri, &q), 1e-6f);
	expect_near({1, 0, 0}, q);
	EXPECT_NEAR(2, px::distance_point_triangle_squared({-1, -1, 0}, tri, &q), 1e-6f);
	expect_near({0, 0, 0}, q);
	// A segment through the face is at 0, where it crosses.
	float s;
	EXPECT_EQ(0, px::distance_segment_triangle_squared({0.5f, 0.5f, -1}, {0.5f, 0.5f, 3}, tri, &s, &q));
	EXPECT_NEAR(0.25f, s, 1e-6f);
	expect_near({0.5f, 0.5f, 0}, q);

	const px::Quat turn(0.7f, px::Vec3(1, 2, 3).get_normalized());
	const px::Mat33 rot(turn);
	const px::Vec3 centre(0.3f, -0.2f, 0.1f), extents(0.5f, 1, 0.25f);
	std::mt19937 rng(11);
	for (int i = 0; i < 20; ++i) {
		px::Vec3 a = random_point(rng, 3), b = random_point(rng, 3);
		px::Triangle t{{random_point(rng, 2), random_point(rng, 2), random_point(rng, 2)}};
		float exact = px::distance_segment_triangle_squared(a, b, t);
		float bound = sampled(a, b, [&](const px::Vec3& p) { return px::distance_point_triangle_squared(p, t); });
		EXPECT_LE(exact, bound + 1e-5f);
		EXPECT_GE(exact, bound - 3e-3f);

		px::Vec3 on_box;
		float exact_box = px::distance_segment_box_squared(a, b, centre, extents, rot, &s, &on_box);
		float bound_box = sampled(a, b, [&](const px::Vec3& p) { return px::distance_point_box_squared(p, centre, extents, rot); });
		EXPECT_LE(exact_box, bound_box + 1e-5f);
		EXPECT_GE(exact_box, bound_box - 3e-3f);
		EXPECT_NEAR(exact_box, (a + (b - a) * s - on_box).magnitude_squared(), 1e-4f);
	}
}

TEST(GeometryTests, oriented_boxes_meet_axis_aligned_ones_and_triangles_on_every_separating_axis)
{
	const px::Bounds3 unit{{-1, -1, -1}, {1, 1, 1}};
	const px::Mat33 turned45(px::Quat(0.78539816f, px::Vec3(0, 0, 1)));
	struct Case {
		const char* name;
		px::Box box;
		bool overlaps;
	} cases[] = {
	    {"touching a face", {px::Mat33(), {2, 0, 0}, {1, 1, 1}}, true},
	    {"apart along x", {px::Mat33(), {2.01f, 0, 0}, {1, 1, 1}}, false},
	    // A diamond whose corner reaches 1 + 0.5 sqrt 2 along x.
	    {"turned, its corner inside", {turned45, {1.6f, 0, 0}, {0.5f, 0.5f, 0.5f}}, true},
	    {"turned, corner short", {turned45, {1.75f, 0, 0}, {0.5f, 0.5f, 0.5f}}, false},
	    // Corner to corner in the xy plane: apart only along the box's own diagonal axis.
	    {"turned beyond a corner", {turned45, {1.8f, 1.8f, 0}, {0.5f, 0.5f, 0.5f}}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.overlaps, px::intersect_obb_aabb(c.box, unit)) << c.name;

	const px::Box box{px::Mat33(), {0, 0, 0}, {1, 1, 1}};
	// A triangle whose plane cuts past the box's corner: only its normal separates them.
	EXPECT_FALSE(px::intersect_triangle_box({{{3.1f, 0, 0}, {0, 3.1f, 0}, {0, 0, 3.1f}}}, box));
	EXPECT_TRUE(px::intersect_triangle_box({{{2.9f, 0, 0}, {0, 2.9f, 0}, {0, 0, 2.9f}}}, box));
	// A large triangle around the box, its plane through the middle.
	EXPECT_TRUE(px::intersect_triangle_box({{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}}, box));
	EXPECT_FALSE(px::intersect_triangle_box({{{-10, -10, 1.5f}, {10, -10, 1.5f}, {0, 10, 1.5f}}}, box));
}

TEST(GeometryTests, bases_planes_arcs_and_segment_poses_are_consistent)
{
	for (px::Vec3 n : {px::Vec3(1, 0, 0), px::Vec3(0, 0, -1), px::Vec3(0.3f, -0.5f, 0.8f).get_normalized()}) {
		px::Vec3 r, u;
		px::compute_basis(n, r, u);
		EXPECT_NEAR(1, r.magnitude(), 1e-5f);
		EXPECT_NEAR(1, u.magnitude(), 1e-5f);
		EXPECT_NEAR(0, r.dot(n), 1e-5f);
		EXPECT_NEAR(0, u.dot(n), 1e-5f);
		expect_near(n, r.cross(u));
	}
	// A plane shape turned so its normal is +z, through z = 2.
	px::Plane p = px::plane_equation_from_transform(px::Transform({5, 1, 2}, px::Quat(-1.5707963f, px::Vec3(0, 1, 0))));
	expect_near({0, 0, 1}, p.n);
	EXPECT_NEAR(-2, p.d, 1e-5f);

	for (px::Vec3 to : {px::Vec3(0, 0, 1), px::Vec3(-1, 0, 0), px::Vec3(1, 0, 0)})
		expect_near(to, px::shortest_rotation({1, 0, 0}, to).rotate({1, 0, 0}));
	float hh;
	px::Transform pose = px::transform_from_segment({0, 0, 1}, {0, 0, 3}, &hh);
	EXPECT_NEAR(1, hh, 1e-6f);
	expect_near({0, 0, 2}, pose.p);
	expect_near({0, 0, 3}, pose.transform({hh, 0, 0}));
}

class BoxPruning : public PhysicsKit {};

TEST_F(BoxPruning, lists_each_overlapping_pair_once_in_order_of_minimum_x)
{
	std::vector<px::Bounds3> boxes = {
	    {{5, 0, 0}, {6, 1, 1}},   // 0: touches 1's face
	    {{4, 0, 0}, {5, 1, 1}},   // 1
	    {{0, 0, 0}, {1, 1, 1}},   // 2: overlaps 3
	    {{0.5f, 0.5f, 0.5f}, {2, 2, 2}},  // 3
	    {{0.5f, 5, 0}, {1, 6, 1}},         // 4: overlaps 2 and 3 along x and z only
	};
	px::BoxPairs pairs;
	px::complete_box_pruning(boxes.data(), uint32_t(boxes.size()), pairs);
	std::vector<std::pair<uint32_t, uint32_t>> got;
	for (uint32_t i = 0; i < pairs.size(); ++i)
		got.push_back({pairs.first(i), pairs.second(i)});
	EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}, {1, 0}}), got);

	// Against every pair tested by hand, for a crowd.
	std::mt19937 rng(3);
	std::vector<px::Bounds3> crowd;
	for (int i = 0; i < 200; ++i) {
		px::Vec3 c = random_point(rng, 10);
		crowd.push_back({c - px::Vec3(0.6f, 0.6f, 1.2f), c + px::Vec3(0.6f, 0.6f, 1.2f)});
	}
	px::complete_box_pruning(crowd.data(), uint32_t(crowd.size()), pairs);
	std::set<std::pair<uint32_t, uint32_t>> found;
	for (uint32_t i = 0; i < pairs.size(); ++i) {
		uint32_t a = pairs.first(i), b = pairs.second(i);
		EXPECT_LE(crowd[a].minimum.x, crowd[b].minimum.x);
		EXPECT_TRUE(found.insert({std::min(a, b), std::max(a, b)}).second);
	}
	size_t expected = 0;
	for (uint32_t a = 0; a < crowd.size(); ++a)
		for (uint32_t b = a + 1; b < crowd.size(); ++b) {
			bool overlap = true;
			for (int k = 0; k < 3; ++k)
				overlap &= crowd[a].minimum[k] <= crowd[b].maximum[k] && crowd[b].minimum[k] <= crowd[a].maximum[k];
			expected += overlap;
			if (overlap)
				EXPECT_TRUE(found.count({a, b})) << a << " " << b;
		}
	EXPECT_EQ(expected, found.size());
}

class MeshTriangles : public PhysicsKit {};

TEST_F(MeshTriangles, a_box_finds_the_scaled_mesh_and_height_field_triangles_it_overlaps)
{
	// A strip of four unit squares along x, two triangles each.
	std::vector<datagen::CookedVertex> v;
	std::vector<uint32_t> idx;
	for (int i = 0; i <= 4; ++i) {
		v.push_back({float(i), 0, 0});
		v.push_back({float(i), 1, 0});
	}
	for (uint32_t i = 0; i < 4; ++i) {
		uint32_t a = 2 * i;
		idx.insert(idx.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
	}
	datagen::Bytes bytes = datagen::cooked_triangle_mesh(v, idx);
	px::TriangleMesh* mesh = physics->create_triangle_mesh(bytes.data(), bytes.size());
	ASSERT_NE(nullptr, mesh);
	// Scaled by 2 along x and lifted to z = 1: square i spans x 2i to 2i + 2.
	px::TriangleMeshGeometry g(mesh, px::MeshScale(px::Vec3(2, 1, 1), px::Quat()));
	px::Transform pose(px::Vec3(0, 0, 1));
	px::OverlapTriangles found;
	// Around x 4.5: square 2 only (triangles 4 and 5).
	EXPECT_EQ(2u, found.find_overlap({px::Mat33(), {4.5f, 0.5f, 1}, {0.25f, 0.25f, 0.25f}}, g, pose));
	EXPECT_EQ((std::set<uint32_t>{4, 5}), std::set<uint32_t>(found.indices(), found.indices() + found.size()));
	// Above the strip: nothing.
	EXPECT_EQ(0u, found.find_overlap({px::Mat33(), {4.5f, 0.5f, 1.5f}, {0.25f, 0.25f, 0.25f}}, g, pose));
	px::Triangle t;
	ASSERT_TRUE(px::get_triangle(g, pose, 4, t));
	expect_near({4, 0, 1}, t.verts[0]);
	expect_near({6, 0, 1}, t.verts[1]);
	EXPECT_FALSE(px::get_triangle(g, pose, 8, t));
	mesh->release();

	// 3 x 3 samples scaled by 2 along rows and columns, the middle one at height 1.
	std::vector<datagen::CookedHeightSample> samples(9);
	samples[4].height = 1;
	samples[0].material0 = px::HEIGHT_FIELD_HOLE;
	datagen::Bytes field_bytes = datagen::cooked_height_field(3, 3, samples);
	px::HeightField* field = physics->create_height_field(field_bytes.data(), field_bytes.size());
	ASSERT_NE(nullptr, field);
	px::HeightFieldGeometry hg(field, 0, 1, 2, 2);
	// Over the whole field, low: every triangle but the hole.
	EXPECT_EQ(7u, found.find_overlap({px::Mat33(), {2, 0.25f, 2}, {3, 0.3f, 3}}, hg, px::Transform()));
	EXPECT_EQ(0u, std::count(found.indices(), found.indices() + found.size(), 0u));
	// Around the raised middle sample, world (2, 1, 2): the six triangles that share it.
	EXPECT_EQ(6u, found.find_overlap({px::Mat33(), {2, 1, 2}, {0.05f, 0.05f, 0.05f}}, hg, px::Transform()));
	for (uint32_t i = 0; i < found.size(); ++i) {
		ASSERT_TRUE(px::get_triangle(hg, px::Transform(), found.indices()[i], t));
		int shared = 0;
		for (const px::Vec3& p : t.verts)
			shared += (p - px::Vec3(2, 1, 2)).magnitude() < 1e-6f;
		EXPECT_EQ(1, shared);
	}
	field->release();
}

// A capsule along z (radius 0.5, half height 1) swept along x.
const px::CapsuleGeometry STANDING(0.5f, 1);
const px::Transform UPRIGHT(px::Vec3(0, 0, 0), px::Quat(-1.5707963f, px::Vec3(0, 1, 0)));

TEST(GeometrySweeps, capsules_and_spheres_meet_spheres_capsules_boxes_and_triangles_where_the_closed_form_says)
{
	const px::Vec3 x(1, 0, 0);
	struct Case {
		const char* name;
		px::GeometryHolder other;
		px::Transform pose;
		float distance;
		px::Vec3 normal, impact;
	} cases[] = {
	    // A sphere level with the capsule's middle, 4 away: 4 - 0.5 - 1.
	    {"sphere", px::GeometryHolder(px::SphereGeometry(1)), px::Transform({4, 0, 0}), 2.5f, {-1, 0, 0}, {3, 0, 0}},
	    // A sphere a little below the top of the capsule's axis: meets the cap,
	    // |(3, 1.8) - (t, 1)| = 1.
	    {"sphere over the cap", px::GeometryHolder(px::SphereGeometry(0.5f)), px::Transform({3, 0, 1.8f}), 2.4f,
	     {-0.6f, 0, -0.8f}, {2.7f, 0, 1.4f}},
	    {"box face", px::GeometryHolder(px::BoxGeometry(1, 1, 1)), px::Transform({5, 0, 0}), 3.5f, {-1, 0, 0}, {4, 0, 0}},
	    // A capsule lying along y at x 3, z 0.
	    {"crossing capsule", px::GeometryHolder(px::CapsuleGeometry(0.25f, 2)),
	     px::Transform({3, 0, 0}, px::Quat(1.5707963f, px::Vec3(0, 0, 1))), 2.25f, {-1, 0, 0}, {2.75f, 0, 0}},
	};
	for (const Case& c : cases) {
		px::SweepHit hit;
		ASSERT_TRUE(px::sweep_geometry(x, 10, STANDING, UPRIGHT, c.other.any(), c.pose, hit)) << c.name;
		EXPECT_NEAR(c.distance, hit.distance, 2e-5f) << c.name;
		expect_near(c.normal, hit.normal, 1e-3f);
		// Along a face every height of the capsule is nearest: only x is fixed.
		if (c.impact.z == 0)
			EXPECT_NEAR(c.impact.x, hit.impact.x, 1e-3f) << c.name;
		else
			expect_near(c.impact, hit.impact, 1e-3f);
		EXPECT_FALSE(px::sweep_geometry(x, c.distance - 0.01f, STANDING, UPRIGHT, c.other.any(), c.pose, hit)) << c.name;
	}
	// Overlapping at the start: distance 0, against the sweep.
	px::SweepHit hit;
	ASSERT_TRUE(px::sweep_geometry(x, 10, STANDING, UPRIGHT, px::BoxGeometry(1, 1, 1), px::Transform({1, 0, 0}), hit));
	EXPECT_EQ(0, hit.distance);
	expect_near({-1, 0, 0}, hit.normal);
	// A sphere swept back at a capsule.
	ASSERT_TRUE(px::sweep_geometry(-x, 10, px::SphereGeometry(0.5f), px::Transform({3, 0, 0}), STANDING, UPRIGHT, hit));
	EXPECT_NEAR(2, hit.distance, 2e-5f);
	expect_near({1, 0, 0}, hit.normal, 1e-3f);
	// Grazing: passing 0.001 clear of a sphere is a miss.
	EXPECT_FALSE(px::sweep_geometry(x, 10, STANDING, UPRIGHT, px::SphereGeometry(0.5f), px::Transform({4, 1.001f, 0}), hit));
	// A slanted approach to a box edge against the exact answer: the capsule's
	// axis meets the edge x = 4, y = 1 at the distance where the radius closes it.
	const px::Vec3 dir = px::Vec3(1, 0.2f, 0).get_normalized();
	ASSERT_TRUE(px::sweep_geometry(dir, 10, STANDING, UPRIGHT, px::BoxGeometry(1, 1, 1), px::Transform({5, 2, 0}), hit));
	// The edge x 4, y 1 (z from -1 to 1) reached by the segment at distance 0.5
	// in the xy plane: |(4, 1) - t dir| = 0.5.
	float b = 4 * dir.x + 1 * dir.y, c2 = 17 - 0.25f;
	ASSERT_GT(b * b, c2);
	float exact = b - std::sqrt(b * b - c2);
	EXPECT_NEAR(exact, hit.distance, 1e-4f);
}

TEST(GeometrySweeps, triangles_give_the_nearest_with_its_index_and_a_hint_past_the_end_is_not_used)
{
	// Two walls across x, at 3 and 2, and one behind the capsule.
	std::vector<px::Triangle> tris = {
	    {{{3, -5, -5}, {3, 5, -5}, {3, 0, 5}}},
	    {{{2, -5, -5}, {2, 5, -5}, {2, 0, 5}}},
	    {{{-3, -5, -5}, {-3, 5, -5}, {-3, 0, 5}}},
	};
	px::SweepHit hit;
	for (uint32_t hint : {0u, 1u, 2u, 7u}) {
		uint32_t h = hint;
		ASSERT_TRUE(px::sweep_triangles({1, 0, 0}, 10, STANDING, UPRIGHT, uint32_t(tris.size()), tris.data(), hit,
		                                px::SceneQueryFlag::DISTANCE, &h));
		EXPECT_EQ(1u, hit.face_index);
		EXPECT_EQ(1u, h);
		EXPECT_NEAR(1.5f, hit.distance, 2e-5f);
		expect_near({-1, 0, 0}, hit.normal, 1e-3f);
	}
	EXPECT_FALSE(px::sweep_triangles({1, 0, 0}, 1.4f, STANDING, UPRIGHT, uint32_t(tris.size()), tris.data(), hit));
	EXPECT_FALSE(px::sweep_triangles({1, 0, 0}, 10, STANDING, UPRIGHT, 0, tris.data(), hit));
	// Bad arguments answer nothing.
	EXPECT_FALSE(px::sweep_triangles({NAN, 0, 0}, 10, STANDING, UPRIGHT, uint32_t(tris.size()), tris.data(), hit));
}

}  // namespace geometry_utils_test_internal
