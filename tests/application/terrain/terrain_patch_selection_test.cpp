/*
 * Runs the quadtree descent that picks terrain patches against small trees and placed cameras, and
 * checks the depth, size, position, morph range and distance of what comes out. Most tests go
 * through select(), which derives the view-projection, the level of detail position and the near
 * plane from a single camera. The frustum test and the sorting test bypass it and work on
 * hand-made objects and patches.
 */
#include "application/terrain/terrain_patch_selection.h"

#include "tests/application/terrain/terrain_test_support.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kelvaron;

namespace terrain_patch_selection_test_internal {

// The quadtree of a record, as the terrain data holds it.
std::vector<terrain::Node> nodes_of(const std::vector<datagen::TerrainNodeRecord>& records)
{
	std::vector<terrain::Node> out;
	for (const auto& r : records)
		out.push_back({r.height_min, r.height_max, {r.children[0], r.children[1], r.children[2], r.children[3]}});
	return out;
}

// The patches of a 1024 x 1024 terrain at the identity, seen by one camera
// that culls, sorts and chooses the level of detail.
std::vector<terrain::Patch> select(const std::vector<terrain::Node>& nodes, const RenderCamera& camera)
{
	// The allocator and the patch array are local, so the result is copied into a std::vector that
	// can outlive them.
	TraceAllocator a("patches", memory_globals::default_allocator(), true);
	terrain::Patches out(a);
	const Matrix4x4I vp = matrix4x4i(camera.view() * camera.projection());
	Vector3 lod = translation(camera.world());
	// The level of detail position keeps the camera's x and y but lies at height 0: a camera at
	// (0, 0, 300) gives (0, 0, 0).
	lod.z = 0.0f;
	terrain::select_nodes(&out, nodes.data(), 0, {0, 0, 0}, {1024, 1024}, 0, vp, lod,
	                      camera.frustum().planes[CameraFrustum::NEAR_PLANE], 1024.0f);
	return std::vector<terrain::Patch>(out.begin(), out.end());
}

// Offsets are patch centres. Exact comparison works because halving 1024 gives whole numbers here:
// leaves at depth 2 are 256 wide, with centres at -384, -128, 128 and 384 on each axis.
bool has_patch_at(const std::vector<terrain::Patch>& patches, float x, float y)
{
	return std::any_of(patches.begin(), patches.end(),
	                   [&](const terrain::Patch& p) { return p.offset.x == x && p.offset.y == y; });
}

}  // namespace terrain_patch_selection_test_internal

using namespace terrain_patch_selection_test_internal;

TEST(TerrainPatchSelection, a_camera_above_the_centre_splits_the_root_down_to_the_leaves_it_sees)
{
	const std::vector<terrain::Node> nodes = nodes_of(datagen::terrain_quadtree(2, 50.0f));
	// From 300 up with a vertical_fov of 1.2, the view reaches 300 x tan(0.6), about 205, to each
	// side on the ground. The inner leaves span 0 to 256 and are seen; the outer ones start at 256
	// and are not.
	const RenderCamera camera = test::terrain_camera(test::looking_down({0, 0, 300}));
	const std::vector<terrain::Patch> patches = select(nodes, camera);
	// An empty result would let the loop below pass without checking anything and would make
	// patches[0] invalid.
	ASSERT_FALSE(patches.empty());
	EXPECT_LE(patches.size(), 16u);
	for (const terrain::Patch& p : patches) {
		// At depth 2: ld = 2 x 1024 / 4 = 512, so morph_distance = -512 and start_morph = 3 x 512.
		EXPECT_EQ(2u, p.subd_level);
		EXPECT_EQ(256.0f, p.scale.x);
		EXPECT_EQ(256.0f, p.scale.y);
		EXPECT_EQ(-512.0f, p.morph_distance);
		EXPECT_EQ(1536.0f, p.start_morph);
		EXPECT_EQ(0u, p.indirection_subd_level);
		EXPECT_EQ(50.0f, p.height_max);
		EXPECT_EQ(culling::VISIBLE | culling::PASSED_CULLING, p.cullable_object.visibility_flag);
	}
	// The four leaves that meet under the camera, in depth-first order of their parents.
	for (float x : {-128.0f, 128.0f})
		for (float y : {-128.0f, 128.0f})
			EXPECT_TRUE(has_patch_at(patches, x, y)) << x << ", " << y;
	// Corners far outside the view are culled with their subtrees.
	EXPECT_FALSE(has_patch_at(patches, -384.0f, -384.0f));
	// The first parent visited is centred at (-256, -256), and the leaf of it that touches the
	// terrain's centre is the one in view.
	EXPECT_EQ(-128.0f, patches[0].offset.x);
	EXPECT_EQ(-128.0f, patches[0].offset.y);
}

TEST(TerrainPatchSelection, a_far_camera_draws_the_root_alone_at_subdivision_zero)
{
	const std::vector<terrain::Node> nodes = nodes_of(datagen::terrain_quadtree(2, 50.0f));
	const RenderCamera camera = test::terrain_camera(test::looking_north({0, -5000, 200}));
	const std::vector<terrain::Patch> patches = select(nodes, camera);
	// The root has children, so it is distance and not a lack of detail that stops the descent
	// here.
	ASSERT_EQ(1u, patches.size());
	const terrain::Patch& p = patches[0];
	EXPECT_EQ(0u, p.subd_level);
	EXPECT_EQ(1024.0f, p.scale.x);
	EXPECT_EQ(0.0f, p.offset.x);
	// The diagonal is about 1448, below 2 x 1024 = 2048, so it is the one used.
	const float r = std::sqrt(1024.0f * 1024.0f * 2.0f);
	EXPECT_FLOAT_EQ(r, p.morph_distance) << "the smaller of the diagonal and 2 x the terrain size";
	EXPECT_FLOAT_EQ(-r, p.start_morph);
	// Distance is measured from the near plane, 0.5 in front of the camera. The camera's height of
	// 200 does not count, because the plane faces along y.
	EXPECT_NEAR(5000.0f - 0.5f, p.camera_distance, 0.01f);
}

TEST(TerrainPatchSelection, leaves_are_drawn_however_near_and_nodes_behind_the_camera_are_skipped)
{
	// A leaf root under a camera standing on it: drawn whole, and its centre
	// lies behind the near plane.
	const std::vector<terrain::Node> leaf = nodes_of(datagen::terrain_quadtree(0, 50.0f));
	std::vector<terrain::Patch> patches = select(leaf, test::terrain_camera(test::looking_north({0, 0, 10})));
	ASSERT_EQ(1u, patches.size());
	EXPECT_EQ(0u, patches[0].subd_level);
	// The near plane is at y = 0.5 and the root's centre at y = 0, so the distance is about -0.5.
	// A negative distance alone must not drop a patch.
	EXPECT_LT(patches[0].camera_distance, 0.0f);
	// The whole terrain behind the camera: nothing at all.
	patches = select(nodes_of(datagen::terrain_quadtree(3, 50.0f)),
	                 test::terrain_camera(test::looking_north({0, 2000, 10})));
	// The terrain ends at y = 512 while the camera stands at y = 2000 looking along +y, so no node
	// can be in view.
	EXPECT_TRUE(patches.empty());
}

TEST(TerrainPatchSelection, the_frustum_test_needs_one_corner_inside_each_plane_and_always_writes_extents)
{
	Matrix4x4I identity;
	set_to_identity_matrix(identity);
	// `min` and `max` are corner offsets from `centre`. In the straddling row x runs from -1.5 to
	// -0.5, and the corners at -0.5 are enough for the left plane; entirely left means -3.5 to
	// -2.5, with no corner past -1.
	struct Row {
		const char* what;
		Vector3 centre, min, max;
		float w;
		bool inside;
	};
	// Under the identity with w forced by the translation row: a point is in
	// view when |x| < w, |y| < w and 0 < z < w.
	const Row rows[] = {
	    {"inside", {0, 0, 0.5f}, {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}, 1, true},
	    {"straddling the left plane", {-1.0f, 0, 0.5f}, {-0.5f, -0.1f, 0}, {0.5f, 0.1f, 0}, 1, true},
	    {"entirely left", {-3.0f, 0, 0.5f}, {-0.5f, -0.1f, 0}, {0.5f, 0.1f, 0}, 1, false},
	    {"all corners at z <= 0", {0, 0, 0}, {-0.1f, -0.1f, -1}, {0.1f, 0.1f, 0}, 1, false},
	    {"beyond far", {0, 0, 2}, {-0.1f, -0.1f, 0}, {0.1f, 0.1f, 0.5f}, 1, false},
	    {"on a plane exactly: strict", {1.0f, 0, 0.5f}, {0, 0, 0}, {0, 0, 0}, 1, false},
	    {"NaN corners satisfy nothing", {NAN, 0, 0.5f}, {0, 0, 0}, {0, 0, 0}, 1, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		// A fresh object for each row, so a PASSED_CULLING bit from an earlier row cannot carry
		// over.
		culling::Object o{};
		// Putting w into the translation row makes it the clip-space w of each corner, since the
		// view-projection is the identity.
		set_to_translation_matrix(o.m, vector4i(row.centre.x, row.centre.y, row.centre.z, row.w));
		o.min = vector4i(row.min.x, row.min.y, row.min.z, 0);
		o.max = vector4i(row.max.x, row.max.y, row.max.z, 0);
		o.visibility_flag = culling::VISIBLE;
		EXPECT_EQ(row.inside, terrain::inside_view_frustum(o, identity));
		// Passing adds PASSED_CULLING to the flag; failing leaves VISIBLE as it was.
		EXPECT_EQ(row.inside ? culling::VISIBLE | culling::PASSED_CULLING : culling::VISIBLE, o.visibility_flag);
	}
	culling::Object o{};
	set_to_translation_matrix(o.m, vector4i(0, 0, 0.5f, 1));
	o.min = vector4i(-0.5f, -0.25f, 0, 0);
	o.max = vector4i(0.5f, 0.25f, 0, 0);
	terrain::inside_view_frustum(o, identity);
	// The extents are packed as min x, min y, max x, max y. With w = 1 the division changes
	// nothing, so they equal the box's own corners.
	EXPECT_NEAR(-0.5f, get_x(o.screen_extents_ndc), 1e-4f);
	EXPECT_NEAR(-0.25f, get_y(o.screen_extents_ndc), 1e-4f);
	EXPECT_NEAR(0.5f, get_z(o.screen_extents_ndc), 1e-4f);
	EXPECT_NEAR(0.25f, get_w(o.screen_extents_ndc), 1e-4f);
}

TEST(TerrainPatchSelection, patches_sort_front_to_back)
{
	TraceAllocator a("patches", memory_globals::default_allocator(), true);
	terrain::Patches patches(a);
	// A negative distance is included because a patch whose centre is behind the near plane can
	// still be drawn; it has to sort first.
	for (float d : {5.0f, -1.0f, 3.0f}) {
		terrain::Patch p{};
		p.camera_distance = d;
		patches.push_back(p);
	}
	std::sort(patches.begin(), patches.end(), terrain::DepthSortPredicate());
	// Checking both ends is enough: with -1 first and 5 last, 3 can only be in the middle.
	EXPECT_EQ(-1.0f, patches[0].camera_distance);
	EXPECT_EQ(5.0f, patches[2].camera_distance);
}
