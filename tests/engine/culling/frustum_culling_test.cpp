/*
 * Checks the frustum cull of boxes by three routes: the plain call over an array, the job that
 * splits the array into chunks, and the job that also packs what each chunk keeps. The small cases
 * cull one box at a time against a fixed camera, while the threaded ones compare the jobs' output
 * with the plain call byte for byte. An independent judge projects a box's corners into clip space
 * and tells when culling that box would be wrong. The arrays and the matrix handed to a job stay
 * alive until its task has been waited for.
 */
#include "engine/culling/frustum_culling.h"
#include "tests/engine/culling/culling_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::culling;
using test::box;
using test::I;
using test::pose;

namespace {

Vector4 clip(const Matrix4x4I& vp, const Vector3& p)
{
	alignas(16) float f[4];
	_mm_store_ps(f, transform(vp, vector4i(p.x, p.y, p.z, 1.0f)).v);
	return {f[0], f[1], f[2], f[3]};
}

// Depth runs from 0 to w here, not from -w to w. A point exactly on a plane counts as outside, and
// so does any point with w of zero or less, since no x lies between -w and w then.
bool strictly_inside(const Vector4& q)
{
	return -q.w < q.x && q.x < q.w && -q.w < q.y && q.y < q.w && 0.0f < q.z && q.z < q.w;
}

// The camera at the origin looking along +y: near 0.5, far 200.
struct Scene {
	Scene() : camera(test::camera_at(matrix4x4_identity())), vp(test::view_projection(camera)) {}
	Object cull(const Object& o)
	{
		Object out;
		vfc_oobb_cull(&out, &o, 1, vp);
		return out;
	}
	bool passes(const Object& o) { return cull(o).visibility_flag & PASSED_CULLING; }
	// Must stay declared before vp: members are initialised in declaration order, and vp is
	// computed from the camera.
	RenderCamera camera;
	Matrix4x4I vp;
};

}  // namespace

TEST(FrustumCulling, boxes_against_the_planes)
{
	Scene s;
	EXPECT_TRUE(s.passes(box(I, {-1, 9, -1}, {1, 11, 1}, 1)));
	// Entirely behind the near plane, then straddling it.
	EXPECT_FALSE(s.passes(box(I, {-1, -3, -1}, {1, 0.4f, 1}, 2)));
	EXPECT_TRUE(s.passes(box(I, {-1, -3, -1}, {1, 0.6f, 1}, 3)));
	// Beyond the far plane, and far off to one side.
	EXPECT_FALSE(s.passes(box(I, {-1, 201, -1}, {1, 210, 1}, 4)));
	// At depth 20 the view reaches 20 * tan(0.6), about 13.7, to each side, so a box centred at x
	// = -100 is wholly outside the left plane.
	EXPECT_FALSE(s.passes(box(pose(0.3f, {-100, 20, 0}), {-1, -1, -1}, {1, 1, 1}, 5)));
	// A bar across the top-left edge of the volume: outside it, but not all
	// outside one and the same plane, so kept.
	Matrix4x4 across = matrix4x4_identity();
	// The bar's long axis rises at 45 degrees. At depth 10 the view ends at about 6.8 to the left
	// and above, while the bar runs from about (-20, 3) to (-3, 20) in x and z. Its lower end is
	// outside the left plane but below the top one, its upper end the reverse, so no single plane
	// has all eight corners outside.
	const float h = std::sqrt(0.5f);
	axis(across, 0) = {h, 0, h};
	axis(across, 2) = {-h, 0, h};
	translation(across) = {-11.5f, 10, 11.5f};
	const Object corner = box(across, {-12, -0.5f, -0.5f}, {12, 0.5f, 0.5f}, 6);
	EXPECT_TRUE(s.passes(corner));
	Vector3 corners[8];
	test::world_corners(corner, corners);
	for (const Vector3& c : corners)
		EXPECT_FALSE(strictly_inside(clip(s.vp, c)));
	// An object that arrives having passed always leaves having passed.
	const Object always = box(I, {-1, -3, -1}, {1, 0.4f, 1}, 7, VISIBLE | PASSED_CULLING | ALWAYS_VISIBLE);
	// This is the box that failed above as number 2, so nothing but its incoming flags can keep
	// it.
	EXPECT_EQ(7, s.cull(always).visibility_flag);
}

TEST(FrustumCulling, everything_but_flag_and_extents_is_copied)
{
	Scene s;
	const Object in = box(pose(0.5f, {1, 20, 2}), {-1, -2, -3}, {1, 2, 3}, 41, VISIBLE, 9);
	const Object out = s.cull(in);
	// The byte compare stops where the extents begin; id, type and flag are checked by name below.
	EXPECT_EQ(0, memcmp(&in, &out, offsetof(Object, screen_extents_ndc)));
	EXPECT_EQ(41u, out.id);
	EXPECT_EQ(9u, out.type);
	EXPECT_EQ(VISIBLE | PASSED_CULLING, out.visibility_flag);
}

TEST(FrustumCulling, screen_extents_of_the_corners)
{
	Scene s;
	// The box is lopsided in x and z, so mirrored or swapped extents would not match. The expected
	// order is min x, min y, max x, max y.
	const Object o = s.cull(box(I, {-1, 9, -2}, {3, 11, 1}, 1));
	alignas(16) float e[4];
	_mm_store_ps(e, o.screen_extents_ndc.v);
	float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
	Vector3 corners[8];
	test::world_corners(o, corners);
	for (const Vector3& c : corners) {
		const Vector4 q = clip(s.vp, c);
		// The small term keeps a w of exactly 0 from dividing by zero.
		const float ndc[2] = {q.x / (q.w + 0.0001f), q.y / (q.w + 0.0001f)};
		for (unsigned k = 0; k < 2; ++k) {
			lo[k] = std::fmin(lo[k], ndc[k]);
			hi[k] = std::fmax(hi[k], ndc[k]);
		}
	}
	EXPECT_NEAR(lo[0], e[0], 1e-5f);
	EXPECT_NEAR(lo[1], e[1], 1e-5f);
	EXPECT_NEAR(hi[0], e[2], 1e-5f);
	EXPECT_NEAR(hi[1], e[3], 1e-5f);
	EXPECT_LT(e[0], 0.0f);
	EXPECT_GT(e[2], 0.0f);

	// Corners behind the eye are divided as they are, without clamping.
	const Object behind = s.cull(box(I, {-1, -1, -1}, {1, 1, 1}, 2));
	// The corners at y = -1 have a negative w, so the divide swaps left and right. Those at y = 1
	// land at about 1 / tan(0.6) = 1.46 on either side, which already exceeds the screen.
	_mm_store_ps(e, behind.screen_extents_ndc.v);
	EXPECT_LT(e[0], -1.0f);
	EXPECT_GT(e[2], 1.0f);
}

TEST(FrustumCulling, compaction_keeps_visible_passed_objects_in_order)
{
	EXPECT_FALSE(failed_visibility_test(box(I, {}, {}, 0, 3)));
	EXPECT_FALSE(failed_visibility_test(box(I, {}, {}, 0, 7)));
	// With 3 and 7 above, these are all eight combinations of the three low bits; each one here
	// lacks bit 1 or bit 2, and both are needed to be kept.
	for (uint8_t flag : {0, 1, 2, 4, 5, 6})
		EXPECT_TRUE(failed_visibility_test(box(I, {}, {}, 0, flag))) << int(flag);

	// Multiples of 3 get flag 3, the other odd numbers get 7 and the rest get 1, so 2, 4 and 8 are
	// the ones to drop.
	std::vector<Object> objects;
	for (uint32_t i = 0; i < 10; ++i)
		objects.push_back(box(I, {}, {}, i, static_cast<uint8_t>(i % 3 == 0 ? 3 : i % 2 ? 7 : 1)));
	Object* end = remove_culled_objects(objects.data(), objects.data() + objects.size());
	std::vector<uint32_t> kept;
	for (Object* o = objects.data(); o != end; ++o)
		kept.push_back(o->id);
	EXPECT_EQ((std::vector<uint32_t>{0, 1, 3, 5, 6, 7, 9}), kept);

	std::vector<Object> none = {box(I, {}, {}, 0, 1), box(I, {}, {}, 1, 2)};
	EXPECT_EQ(none.data(), remove_culled_objects(none.data(), none.data() + 2));
	std::vector<Object> all = {box(I, {}, {}, 0, 3), box(I, {}, {}, 1, 7)};
	EXPECT_EQ(all.data() + 2, remove_culled_objects(all.data(), all.data() + 2));
	EXPECT_EQ(1u, all[1].id);
}

TEST(FrustumCullingThreaded, no_objects_start_no_job)
{
	test::CullingJobs jobs(2);
	Matrix4x4I vp;
	set_to_identity_matrix(vp);
	EXPECT_EQ(NO_TASK, camera_frustum_cull(nullptr, nullptr, 0, &vp, jobs.jobs, vfc_kernel));
}

// Random scenes: the job's chunks give what one run over the whole array
// gives, in place as well, and no box with a corner strictly inside clip space
// is ever culled.
TEST(FrustumCullingThreaded, random_scenes_keep_every_box_in_view)
{
	test::CullingJobs jobs(4);
	for (unsigned seed : {1u, 7u, 42u, 1234u, 99991u}) {
		SCOPED_TRACE(seed);
		const std::vector<Object> src = test::random_boxes(seed, 10000);
		// The seed also turns the camera, for example 1234 % 60 = 34 gives a yaw of 3.4 radians.
		const RenderCamera camera = test::camera_at(pose(0.1f * static_cast<float>(seed % 60), {0, 0, 2}), 1.0f, 0.5f, 90.0f);
		const Matrix4x4I vp = test::view_projection(camera);

		std::vector<Object> dest(src.size());
		const TaskId task = camera_frustum_cull(dest.data(), src.data(), static_cast<uint32_t>(src.size()), &vp, jobs.jobs, vfc_kernel);
		ASSERT_NE(NO_TASK, task);
		// The second job reads and writes its own copy, so the two jobs can overlap without
		// touching each other's output.
		std::vector<Object> in_place = src;
		const TaskId again = camera_frustum_cull(in_place.data(), in_place.data(), static_cast<uint32_t>(in_place.size()), &vp, jobs.jobs, vfc_kernel);
		jobs.jobs.wait(task);
		jobs.jobs.wait(again);
		std::vector<Object> direct(src.size());
		vfc_oobb_cull(direct.data(), src.data(), static_cast<uint32_t>(src.size()), vp);
		ASSERT_EQ(0, memcmp(direct.data(), dest.data(), sizeof(Object) * dest.size()));
		ASSERT_EQ(0, memcmp(direct.data(), in_place.data(), sizeof(Object) * dest.size()));

		unsigned passed = 0, culled = 0;
		for (const Object& o : dest) {
			Vector3 corners[8];
			test::world_corners(o, corners);
			bool any_inside = false;
			for (const Vector3& c : corners)
				any_inside = any_inside || strictly_inside(clip(vp, c));
			const bool kept = o.visibility_flag & PASSED_CULLING;
			// The check goes one way. A kept box with no corner in view is allowed, because a box
			// can cross the view between its corners.
			ASSERT_TRUE(kept || !any_inside) << "box " << o.id << " has a corner in view but was culled";
			kept ? ++passed : ++culled;
		}
		// Both outcomes occur in every scene.
		EXPECT_GT(passed, 50u);
		EXPECT_GT(culled, 5000u);
	}
}

// A packing cull leaves, chunk by chunk, exactly the objects the whole cull
// and remove_culled_objects keep, in order, and says where they are: for
// sizes of one, one chunk, one chunk and one, and many chunks with hidden
// objects among them.
TEST(FrustumCullingThreaded, a_packing_cull_leaves_each_chunk_s_kept_objects_at_its_start)
{
	test::CullingJobs jobs(4);
	for (unsigned n : {1u, 512u, 513u, 10000u}) {
		SCOPED_TRACE(n);
		std::vector<Object> src = test::random_boxes(n, n, 30.0f);
		// Index 0 is among the hidden ones, so the run with n = 1 keeps nothing.
		for (unsigned i = 0; i < n; i += 7)
			src[i].visibility_flag &= static_cast<uint8_t>(~VISIBLE);
		const RenderCamera camera = test::camera_at(pose(0.3f, {0, 0, 2}), 1.0f, 0.5f, 90.0f);
		const Matrix4x4I vp = test::view_projection(camera);

		std::vector<Object> expected(n);
		vfc_oobb_cull(expected.data(), src.data(), n, vp);
		expected.resize(static_cast<size_t>(remove_culled_objects(expected.data(), expected.data() + n) - expected.data()));

		std::vector<Object> dest(n);
		// The filler is neither a valid offset nor a valid count, so an entry the job failed to
		// write is caught below.
		std::vector<CulledChunk> chunks(cull_chunks(n), CulledChunk{~0u, ~0u});
		ASSERT_EQ((n + 511) / 512, chunks.size());
		jobs.jobs.wait(camera_frustum_cull_packed(dest.data(), src.data(), n, &vp, jobs.jobs, vfc_kernel, chunks.data()));
		std::vector<Object> kept;
		for (unsigned c = 0; c < chunks.size(); ++c) {
			EXPECT_EQ(512 * c, chunks[c].offset);
			// The last chunk may be short: for 10000 objects chunk 19 starts at 9728 and holds
			// 272. This has to stop the test on failure, as the count bounds the copy that
			// follows.
			ASSERT_LE(chunks[c].kept, std::min(512u, n - 512 * c));
			kept.insert(kept.end(), dest.begin() + chunks[c].offset, dest.begin() + chunks[c].offset + chunks[c].kept);
		}
		ASSERT_EQ(expected.size(), kept.size());
		if (n == 10000) {
			// Both outcomes occur.
			EXPECT_GT(kept.size(), 1000u);
			EXPECT_LT(kept.size(), 9000u);
		}
		if (!kept.empty())
			EXPECT_EQ(0, memcmp(expected.data(), kept.data(), sizeof(Object) * kept.size()));
	}
	Matrix4x4I vp;
	set_to_identity_matrix(vp);
	EXPECT_EQ(NO_TASK, camera_frustum_cull_packed(nullptr, nullptr, 0, &vp, jobs.jobs, vfc_kernel, nullptr));
	EXPECT_EQ(0u, cull_chunks(0));
}
