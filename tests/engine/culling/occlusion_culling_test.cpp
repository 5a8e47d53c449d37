#include "engine/culling/frustum_culling.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/scene/line_object.h"
#include "tests/engine/culling/culling_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::culling;
using test::box;
using test::I;

namespace {

const unsigned GREEN = 0xFF00FF00u, RED = 0xFFFF0000u;

// A camera at the origin looking along +y, its occluder selection and
// occludee test over the given objects, waited for.
struct Occlusion {
	explicit Occlusion(test::CullingJobs& j, const Matrix4x4& camera_world = I)
	    : jobs(j), camera(test::camera_at(camera_world)), pad(memory_globals::default_allocator()),
	      lines(memory_globals::default_allocator(), 1), occluders(25)
	{
		io = PrepareOccludersIO();
		io.scratch_pad = &pad;
		io.n_wanted_occluders = 15;
		io.min_edge_length = 2.0f;
		io.occluders = occluders.data();
		io.vfc_cull_kernel = vfc_kernel;
		io.camera_world = matrix4x4i(camera.world());
		io.camera_view_projection = test::view_projection(camera);
		io.debug_lines = &lines;
	}
	void prepare(const std::vector<Object>& candidates)
	{
		io.n_src_occluders = static_cast<uint32_t>(candidates.size());
		io.src_occluders = candidates.data();
		io.n_occluders = 0xDEAD;
		jobs.jobs.wait(prepare_occluders(&io, jobs.jobs));
	}
	std::vector<Object> test(const std::vector<Object>& objects, bool draw = false)
	{
		std::vector<Object> out(objects.size());
		OcclusionCullIO cull = {};
		cull.dest = out.data();
		cull.src = objects.data();
		cull.n_objects = static_cast<uint32_t>(objects.size());
		cull.occluders = occluders.data();
		cull.n_occluders = io.n_occluders;
		cull.debug_draw_occludees = draw;
		cull.debug_lines = &lines;
		jobs.jobs.wait(occlusion_cull(&cull, jobs.jobs));
		return out;
	}
	test::CullingJobs& jobs;
	RenderCamera camera;
	Array<char> pad;
	LineObject lines;
	std::vector<Occluder> occluders;
	PrepareOccludersIO io;
};

// A wall 20 wide and high, 1 deep, whose near face is at y = 20.
Object wall(uint32_t id, float x = 0.0f) { return box(I, {x - 10, 20, -10}, {x + 10, 21, 10}, id); }
Object small(uint32_t id, const Vector3& at, uint8_t flag = VISIBLE | PASSED_CULLING)
{
	return box(I, at - Vector3{0.5f, 0.5f, 0.5f}, at + Vector3{0.5f, 0.5f, 0.5f}, id, flag);
}

bool hidden(const Object& o) { return !(o.visibility_flag & PASSED_CULLING); }

bool inside(const Occluder& occluder, const Vector3& p)
{
	for (const Vector4I& plane : occluder.planes) {
		const Vector3 n = vector3(plane);
		if (dot(n, p) - get_w(plane) < -1e-4f * (1.0f + std::fabs(get_w(plane))))
			return false;
	}
	return true;
}

}  // namespace

TEST(OcclusionCullingThreaded, a_wall_hides_what_is_behind_it)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	o.prepare({wall(1)});
	// Only the face towards the camera makes an occluder.
	ASSERT_EQ(1u, o.io.n_occluders);
	const Vector4I& face = o.occluders[0].planes[0];
	EXPECT_NEAR(1.0f, get_y(face), 1e-6f);
	EXPECT_NEAR(20.0f, get_w(face), 1e-5f);

	const std::vector<Object> out = o.test({small(10, {0, 40, 0}), small(11, {30, 40, 0}), small(12, {0, 10, 0}),
	                                        small(13, {0, 40, 0}, VISIBLE | PASSED_CULLING | ALWAYS_VISIBLE),
	                                        small(14, {19.8f, 40, 0})});
	EXPECT_TRUE(hidden(out[0]));
	EXPECT_FALSE(hidden(out[1]));
	EXPECT_FALSE(hidden(out[2]));
	EXPECT_FALSE(hidden(out[3]));
	// Its sphere crosses a side plane.
	EXPECT_FALSE(hidden(out[4]));
	EXPECT_EQ(VISIBLE, out[0].visibility_flag);
	EXPECT_EQ(10u, out[0].id);
}

TEST(OcclusionCullingThreaded, nothing_to_build_leaves_objects_as_they_are)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	o.prepare({});
	EXPECT_EQ(0u, o.io.n_occluders);
	// Candidates out of view build nothing either.
	o.prepare({box(I, {-10, -30, -10}, {10, -20, 10}, 1)});
	EXPECT_EQ(0u, o.io.n_occluders);
	const std::vector<Object> in = {small(1, {0, 40, 0}), small(2, {0, 5, 0})};
	const std::vector<Object> out = o.test(in);
	EXPECT_EQ(0, memcmp(in.data(), out.data(), sizeof(Object) * in.size()));

	o.io.n_wanted_occluders = 0;
	o.prepare({wall(1)});
	EXPECT_EQ(0u, o.io.n_occluders);
	OcclusionCullIO empty = {};
	EXPECT_EQ(NO_TASK, occlusion_cull(&empty, jobs.jobs));
}

TEST(OcclusionCullingThreaded, hidden_candidates_are_skipped_and_drawn)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	o.io.debug_draw_occluders = true;
	// A big box behind the wall is hidden by it and builds nothing.
	o.prepare({box(I, {-3, 40, -3}, {3, 46, 3}, 2), wall(1)});
	ASSERT_EQ(1u, o.io.n_occluders);
	const LineSegments& lines = o.lines.line_segments();
	// Nine lines for the wall's occluder (normal, four edges, four normals), then
	// the hidden box in red.
	ASSERT_EQ(9u + 12u, lines.size());
	for (unsigned i = 0; i < 9; ++i)
		EXPECT_EQ(GREEN, lines[i].c);
	for (unsigned i = 9; i < 21; ++i)
		EXPECT_EQ(RED, lines[i].c);
	EXPECT_NEAR(20.0f, lines[0].p0.y, 1e-5f);
	EXPECT_NEAR(21.0f, lines[0].p1.y, 1e-5f);
}

TEST(OcclusionCullingThreaded, a_face_needs_a_long_first_edge)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	// The camera-facing face (y = min) is measured along x: 1 is too short ...
	o.prepare({box(I, {-0.5f, 20, -10}, {0.5f, 21, 10}, 1)});
	EXPECT_EQ(0u, o.io.n_occluders);
	// ... while a face only 1 high passes on its 4 wide first edge.
	o.prepare({box(I, {-2, 20, -0.5f}, {2, 21, 0.5f}, 1)});
	EXPECT_EQ(1u, o.io.n_occluders);
}

TEST(OcclusionCullingThreaded, equal_areas_go_by_the_larger_index)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	o.io.n_wanted_occluders = 1;
	// Two walls wider than the view both cover the whole screen. After the sort
	// (larger id first) the smaller id has the larger index, and goes first.
	const Object near_wall = box(I, {-100, 20, -100}, {100, 21, 100}, 0);
	const Object far_wall = box(I, {-200, 50, -200}, {200, 51, 200}, 0);
	for (const auto& ids : {std::pair<uint32_t, uint32_t>{3, 8}, std::pair<uint32_t, uint32_t>{8, 3}}) {
		Object a = near_wall, b = far_wall;
		a.id = ids.first;
		b.id = ids.second;
		o.prepare({a, b});
		ASSERT_EQ(1u, o.io.n_occluders);
		EXPECT_NEAR(ids.first < ids.second ? 20.0f : 50.0f, get_w(o.occluders[0].planes[0]), 1e-4f);
	}
}

TEST(OcclusionCullingThreaded, occludees_are_drawn_by_their_result)
{
	test::CullingJobs jobs(2);
	Occlusion o(jobs);
	o.prepare({wall(1)});
	const std::vector<Object> out = o.test({small(10, {0, 40, 0}), small(11, {30, 40, 0}),
	                                        small(12, {0, 40, 0}, VISIBLE | PASSED_CULLING | ALWAYS_VISIBLE)},
	                                       true);
	EXPECT_TRUE(hidden(out[0]));
	// Two spheres of 20 segments and 2 parts: 3 x 20 + 6 x 17 segments each.
	const LineSegments& lines = o.lines.line_segments();
	ASSERT_EQ(2u * 162u, lines.size());
	EXPECT_EQ(RED, lines[0].c);
	EXPECT_EQ(RED, lines[161].c);
	EXPECT_EQ(GREEN, lines[162].c);
	EXPECT_NEAR(30.0f, lines[162].p0.x, 1e-5f);
	EXPECT_NEAR(40.0f + std::sqrt(0.75f), lines[162].p0.y, 1e-5f);
}

// Random scenes: every object that occlusion hides has its eight world corners
// inside all five planes of some occluder.
TEST(OcclusionCullingThreaded, random_scenes_hide_only_covered_objects)
{
	test::CullingJobs jobs(4);
	unsigned total_hidden = 0;
	for (unsigned seed : {3u, 11u, 2024u, 31337u, 777u}) {
		SCOPED_TRACE(seed);
		const std::vector<Object> boxes = test::random_boxes(seed, 10000, 60.0f);
		std::vector<Object> candidates;
		for (const Object& b : boxes)
			if (get_x(b.max) - get_x(b.min) > 6.0f)
				candidates.push_back(b);
		Occlusion o(jobs, test::pose(0.5f * static_cast<float>(seed % 12), {0, 0, 1}));
		o.prepare(candidates);
		EXPECT_LE(o.io.n_occluders, 15u);

		std::vector<Object> visible(boxes.size());
		const Matrix4x4I vp = o.io.camera_view_projection;
		jobs.jobs.wait(camera_frustum_cull(visible.data(), boxes.data(), static_cast<uint32_t>(boxes.size()), &vp,
		                                   jobs.jobs, vfc_kernel));
		visible.resize(static_cast<size_t>(remove_culled_objects(visible.data(), visible.data() + visible.size()) -
		                                   visible.data()));
		const std::vector<Object> out = o.test(visible);
		for (const Object& obj : out) {
			if (!hidden(obj))
				continue;
			++total_hidden;
			Vector3 corners[8];
			test::world_corners(obj, corners);
			bool covered = false;
			for (uint32_t k = 0; k < o.io.n_occluders && !covered; ++k) {
				covered = true;
				for (const Vector3& c : corners)
					covered = covered && inside(o.occluders[k], c);
			}
			ASSERT_TRUE(covered) << "object " << obj.id << " hidden without an occluder covering it";
		}
	}
	EXPECT_GT(total_hidden, 100u);
}
