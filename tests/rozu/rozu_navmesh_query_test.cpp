/*
 * Exercises navmesh queries on a sample level: straight paths, position checks, flag filters, box
 * and water marking, raycasts and area searches. A fixture builds a fresh navmesh and query for
 * each test, so a filter or polygon flag changed in one test does not reach the next. Within a
 * test that state does persist: marking rewrites flags on the shared navmesh, and the query's
 * include and exclude flags decide which polygons later lookups can see. Expected values come from
 * the level's geometry, with tolerances where the mesh only approximates it.
 */
#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"
#include "rozu/rozu.h"
#include "rozu/rozu_navmesh_query.h"
#include "rozu/setup.h"
#include "tests/rozu/rozu_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kelvaron;

namespace {

// The sample level (engine axes): a floor of 24 by 20 at height 0 with a wall
// from (10, 0) to (10, 14); a ramp up to a platform at height 2 beyond y = 20;
// an island at x 30..36, y 0..6, height -0.7, that no walk reaches.
class RozuQuery : public testing::Test {
protected:
	RozuQuery() : bytes(rozu_test::sample_navmesh_set())
	{
		// Creation takes a pointer into bytes, which is a member and so stays alive as long as the
		// navmesh does.
		navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
		EXPECT_NE(nullptr, navmesh);
		rozu_navmesh_init(navmesh);
		query = rozu_navmesh_query_create(rozu_allocator());
		// The query is bound to the navmesh's inner mesh, so the navmesh has to be created and
		// initialised before this call.
		rozu_navmesh_query_init(query, rozu_navmesh_navmesh(navmesh), 2048);
	}
	~RozuQuery() override
	{
		// Teardown runs in reverse order of setup: the query refers to the navmesh and goes first.
		rozu_navmesh_query_destroy(query);
		rozu_navmesh_destroy(navmesh);
	}

	// Turns a position into a polygon reference for comparing results. ref starts at 0, so a
	// lookup that writes nothing returns 0 besides failing the test. EXPECT is used because ASSERT
	// cannot return from a function with a value.
	uint32_t polygon_at(const Vector3& p)
	{
		uint32_t ref = 0;
		EXPECT_TRUE(rozu_navmesh_query_closest_polygon_info(query, p, {1, 1, 5}, &ref, nullptr, nullptr));
		return ref;
	}
	uint16_t flags_at(const Vector3& p)
	{
		Vector3 on;
		uint16_t flags = 0;
		EXPECT_TRUE(rozu_navmesh_query_closest_poly_type(query, p, on, flags));
		return flags;
	}

	// Declared first, so it is constructed before the other members and destroyed after them, once
	// the destructor body has released the query and navmesh.
	rozu_test::RozuLayer layer;
	rozu_test::ResourceBytes bytes;
	RozuNavMesh* navmesh = nullptr;
	RozuNavmeshQuery* query = nullptr;
};

TEST_F(RozuQuery, APathInsideOnePolygonIsItsTwoEnds)
{
	Vector3 a = {2.5f, 2.5f, 0}, b = {3.0f, 2.8f, 0};
	// The rest of the test holds only if both points share a polygon, so this stops it early if
	// the sample mesh is ever cut differently.
	ASSERT_EQ(polygon_at(a), polygon_at(b));
	Array<Vector3> path(rozu_allocator());
	// A marker already in the array: one old entry plus two path ends makes the size of 3 checked
	// below, and the path starts at index 1.
	path.push_back({9, 9, 9});
	ASSERT_TRUE(rozu_navmesh_query_find_straight_path(query, a, b, path));
	// Appended after what was there.
	ASSERT_EQ(3u, path.size());
	EXPECT_NEAR(a.x, path[1].x, 1e-4f);
	EXPECT_NEAR(a.y, path[1].y, 1e-4f);
	EXPECT_NEAR(b.x, path[2].x, 1e-4f);
	EXPECT_NEAR(b.y, path[2].y, 1e-4f);
}

TEST_F(RozuQuery, APathGoesAroundTheWall)
{
	Array<Vector3> path(rozu_allocator());
	ASSERT_TRUE(rozu_navmesh_query_find_straight_path(query, {5, 5, 0}, {15, 5, 0}, path));
	// The wall lies on the direct line at y = 5, so at least one corner must stand between the two
	// ends.
	ASSERT_GE(path.size(), 3u);
	bool passes_the_end = false;
	for (const Vector3& p : path)
		passes_the_end |= p.y > 13.5f && p.x > 9 && p.x < 11;
	// The wall ends at (10, 14), so a correct detour has a corner inside the window x 9 to 11, y
	// above 13.5.
	EXPECT_TRUE(passes_the_end);
	EXPECT_NEAR(15.0f, path[path.size() - 1].x, 1e-3f);
	EXPECT_TRUE(rozu_navmesh_query_points_connected(query, {5, 5, 0}, {15, 5, 0}, nullptr));
}

TEST_F(RozuQuery, APathToTheIslandIsPartialAndItsPointsAreNotConnected)
{
	Vector3 from = {3, 3, 0}, to = {33, 3, -0.7f};
	Array<Vector3> path(rozu_allocator());
	// Success here does not mean the goal was reached; a partial path also returns true. Callers
	// that need to know must ask points_connected, as below.
	ASSERT_TRUE(rozu_navmesh_query_find_straight_path(query, from, to, path));
	ASSERT_GE(path.size(), 2u);
	// It ends on the floor's edge nearest the island.
	EXPECT_LT(path[path.size() - 1].x, 24.0f);
	EXPECT_GT(path[path.size() - 1].x, 22.0f);
	Vector3 closest = {0, 0, 0};
	// closest is filled in even though the answer is false. It lies on the island under the
	// target, near (33, 3, -0.7), not at the end of the partial path.
	EXPECT_FALSE(rozu_navmesh_query_points_connected(query, from, to, &closest));
	EXPECT_NEAR(33.0f, closest.x, 1e-3f);
	EXPECT_NEAR(-0.7f, closest.z, 0.15f);
}

TEST_F(RozuQuery, PositionsAreOnTheMeshWithinFiveUnitsAbove)
{
	// With the floor at height 0, z = 4 and z = -4 are within five units and z = 7 is not. x = -3
	// is off the floor's edge, and x = 27 falls in the gap between the floor's end at 24 and the
	// island's start at 30, three units from both.
	struct Case {
		Vector3 p;
		bool valid;
	} cases[] = {
	    {{5, 5, 4}, true}, {{5, 5, 7}, false}, {{5, 5, -4}, true}, {{-3, 5, 0}, false}, {{27, 3, 0}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.valid, rozu_navmesh_query_valid_position(query, c.p)) << c.p.x << " " << c.p.y << " " << c.p.z;

	Vector3 on;
	// Only the height is pulled to the surface, from 3 to about 0; x stays where it was.
	ASSERT_TRUE(rozu_navmesh_query_constrain_to_polygon(query, {5, 5, 3}, on));
	EXPECT_NEAR(0.0f, on.z, 0.15f);
	EXPECT_NEAR(5.0f, on.x, 1e-4f);
	float height = 0;
	Vector3 nearest;
	uint32_t ref = 0;
	// The platform at height 2 is one unit below the point, inside the vertical extent of 2. The
	// height returned is that of the surface, not the 3 passed in.
	ASSERT_TRUE(rozu_navmesh_query_closest_polygon_info(query, {16, 23, 3}, {1, 1, 2}, &ref, &nearest, &height));
	EXPECT_NEAR(2.0f, height, 0.15f);
	EXPECT_NE(0u, ref);
}

TEST_F(RozuQuery, PositionsThatAreNotNumbersFindNothing)
{
	const float nan = NAN, inf = INFINITY;
	Array<Vector3> path(rozu_allocator());
	testing::internal::CaptureStdout();
	EXPECT_FALSE(rozu_navmesh_query_valid_position(query, {nan, 5, 0}));
	EXPECT_FALSE(rozu_navmesh_query_find_straight_path(query, {5, 5, 0}, {inf, 5, 0}, path));
	// 1e30 is a finite number, yet it must be refused just like infinity and NaN.
	EXPECT_FALSE(rozu_navmesh_query_points_connected(query, {5, 5, 0}, {5, 5, 1e30f}, nullptr));
	EXPECT_FALSE(rozu_navmesh_query_closest_polygon_info(query, {5, 5, 0}, {nan, 1, 1}, nullptr, nullptr, nullptr));
	std::string out = testing::internal::GetCapturedStdout();
	// Looks for the message anywhere in the captured text, so it does not prove that each of the
	// calls above printed it.
	EXPECT_NE(std::string::npos, out.find("[RozuQuery] Find nearest polygon failed, invalid parameters.")) << out;
	uint32_t refs[8];
	int n = 0;
	EXPECT_FALSE(rozu_navmesh_query_polygons_around_circle(query, {5, 5, 0}, nan, 8, refs, n));
	EXPECT_FALSE(rozu_navmesh_query_polygons_around_cone(query, {5, 5, 0}, {nan, 9, 0}, {8, 9, 0}, 8, refs, n));
	Vector3 closest;
	uint32_t ref = 0;
	EXPECT_FALSE(rozu_navmesh_query_raycast_closest_position(query, polygon_at({5, 5, 0}), {5, 5, 0}, {5, nan, 0},
	                                                          closest, ref));
	// The failed path search must not have appended even its valid start point.
	EXPECT_EQ(0u, path.size());
}

TEST_F(RozuQuery, IncludeFlagsWithoutWalkFindNoStartPolygon)
{
	// The setter returns the previous flags, here the initial 0xFFFF. The floor polygons carry
	// WALK and not ICE, so this filter hides them from the searches below.
	EXPECT_EQ(0xFFFF, rozu_navmesh_query_set_filter_include_flags(query, RozuNavmeshPolyFlags::ICE));
	EXPECT_FALSE(rozu_navmesh_query_valid_position(query, {5, 5, 0}));
	Array<Vector3> path(rozu_allocator());
	EXPECT_FALSE(rozu_navmesh_query_find_straight_path(query, {5, 5, 0}, {6, 5, 0}, path));
	EXPECT_EQ(0u, path.size());
	// Starts at -1 so that the 0 checked below proves the failing call wrote the count.
	int n = -1;
	uint32_t refs[8];
	EXPECT_FALSE(rozu_navmesh_query_polygons_around_circle(query, {5, 5, 0}, 2.0f, 8, refs, n));
	EXPECT_EQ(0, n);
	rozu_navmesh_query_set_filter_include_flags(query, RozuNavmeshPolyFlags::WALK);
	// The same position is valid again, which shows that the filter alone caused the failures.
	EXPECT_TRUE(rozu_navmesh_query_valid_position(query, {5, 5, 0}));
}

TEST_F(RozuQuery, BoxMarkingIsIdempotentAndRestoresTheFilter)
{
	const uint16_t include = RozuNavmeshPolyFlags::WALK | RozuNavmeshPolyFlags::ICE;
	const uint16_t exclude = RozuNavmeshPolyFlags::BLOCK;
	rozu_navmesh_query_set_filter_include_flags(query, include);
	rozu_navmesh_query_set_filter_exclude_flags(query, exclude);

	Matrix4x4 pose = matrix4x4_identity();
	set_translation(pose, {5, 5, 0});
	OOBB box = oobb(pose, {-0.5f, -0.5f, -1}, {0.5f, 0.5f, 1});
	// Looked up before marking, while the polygon does not yet carry BLOCK, which the query's
	// filter now excludes.
	uint32_t under = polygon_at({5, 5, 0});
	Array<uint32_t> refs(rozu_allocator());
	int changed = 0;
	// On the second pass the polygon already has BLOCK, yet it must still be found, counted as
	// changed and listed first. Marking therefore cannot depend on the caller's exclude flags.
	for (int i = 0; i < 2; ++i) {
		ASSERT_TRUE(rozu_navmesh_query_change_polygon_flags_oobb(query, box, RozuNavmeshPolyFlags::WALK,
		                                                         RozuNavmeshPolyFlags::BLOCK, &changed, &refs,
		                                                         rozu_navmesh_query::ADD_FLAGS));
		ASSERT_GE(changed, 1);
		EXPECT_EQ(unsigned(changed), refs.size());
		EXPECT_EQ(under, refs[0]);
		uint16_t flags = 0;
		rozu_navmesh_query_polygon_type(query, 1, &under, &flags);
		EXPECT_EQ(RozuNavmeshPolyFlags::WALK | RozuNavmeshPolyFlags::BLOCK, flags) << "after marking " << i + 1;
	}
	// Setting the value already expected and checking the returned one reads the filter without
	// altering it.
	EXPECT_EQ(include, rozu_navmesh_query_set_filter_include_flags(query, include));
	EXPECT_EQ(exclude, rozu_navmesh_query_set_filter_exclude_flags(query, exclude));

	// Removing a flag the polygon lacks changes nothing.
	ASSERT_TRUE(rozu_navmesh_query_change_polygon_flags_oobb(query, box, RozuNavmeshPolyFlags::ALL,
	                                                         RozuNavmeshPolyFlags::ICE, nullptr, nullptr,
	                                                         rozu_navmesh_query::REMOVE_FLAGS));
	uint16_t flags = 0;
	rozu_navmesh_query_polygon_type(query, 1, &under, &flags);
	EXPECT_EQ(RozuNavmeshPolyFlags::WALK | RozuNavmeshPolyFlags::BLOCK, flags);
	// The polygon under the centre is changed even without the search flags.
	ASSERT_TRUE(rozu_navmesh_query_change_polygon_flags_oobb(query, box, RozuNavmeshPolyFlags::DEEP_WATER,
	                                                         RozuNavmeshPolyFlags::SHALLOW_WATER, &changed, nullptr,
	                                                         rozu_navmesh_query::OVERWRITE_FLAGS));
	// The polygon carries WALK and BLOCK, not the DEEP_WATER searched for, so only the one under
	// the centre counts. Overwriting then drops both old flags and leaves SHALLOW_WATER alone.
	EXPECT_EQ(1, changed);
	rozu_navmesh_query_polygon_type(query, 1, &under, &flags);
	EXPECT_EQ(RozuNavmeshPolyFlags::SHALLOW_WATER, flags);
	EXPECT_EQ(include, rozu_navmesh_query_set_filter_include_flags(query, include));
}

TEST_F(RozuQuery, ARayThatCannotLeaveItsStartWarnsAndFails)
{
	uint32_t start = polygon_at({1, 5, 0});
	// The 7s and 99 are markers: a failed raycast must leave both outputs untouched.
	Vector3 closest = {7, 7, 7};
	uint32_t closest_ref = 99;
	testing::internal::CaptureStdout();
	// The ray starts one unit outside the floor's edge at x = 0 and heads further away, although
	// the start polygon itself is valid.
	bool hit = rozu_navmesh_query_raycast_closest_position(query, start, {-1, 5, 0}, {-3, 5, 0}, closest, closest_ref);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(hit);
	EXPECT_NE(std::string::npos, out.find("[rozu_navmesh_query] No navmesh avaliable for moving to position")) << out;
	EXPECT_EQ(7.0f, closest.x);
	EXPECT_EQ(99u, closest_ref);
}

TEST_F(RozuQuery, RaysStopAtWallsOrReachTheirEnd)
{
	uint32_t start = polygon_at({5, 5, 0});
	Vector3 closest;
	uint32_t ref = 0;
	// Into the wall at x = 10 (eroded back to 9.25).
	ASSERT_TRUE(rozu_navmesh_query_raycast_closest_position(query, start, {5, 5, 0}, {15, 5, 0}, closest, ref));
	EXPECT_NEAR(9.25f, closest.x, 0.3f);
	EXPECT_NEAR(5.0f, closest.y, 1e-3f);
	// Steps back 0.1 from the hit so the lookup lands inside the polygon the ray ended in rather
	// than on its border.
	EXPECT_EQ(polygon_at(closest - Vector3{0.1f, 0, 0}), ref);
	// Along the floor without a wall.
	ASSERT_TRUE(rozu_navmesh_query_raycast_closest_position(query, start, {5, 5, 0}, {5, 11, 0}, closest, ref));
	// Compared exactly: an unobstructed ray gives back its requested end.
	EXPECT_EQ(11.0f, closest.y);
	EXPECT_EQ(polygon_at({5, 11, 0}), ref);
}

TEST_F(RozuQuery, WaterMarkingByDepth)
{
	const uint16_t walk = RozuNavmeshPolyFlags::WALK;
	// The last three numbers are the water level, the shallow limit and the deep limit. The island
	// at -0.7 lies between -0.5 and -1.0, hence MID_DEEP_WATER. Marked polygons lose WALK, but
	// flags_at still finds them because this query keeps its initial include flags.
	ASSERT_TRUE(rozu_navmesh_query_prepare_water_areatypes(query, RozuNavmeshPolyAreas::WATER, false, 0.0f, -0.5f, -1.0f));
	EXPECT_EQ(RozuNavmeshPolyFlags::MID_DEEP_WATER, flags_at({33, 3, -0.7f}));
	// At or above the water level: untouched.
	EXPECT_EQ(walk, flags_at({5, 5, 0}));
	unsigned char area = 0;
	rozu_navmesh_navmesh(navmesh)->getPolyArea(polygon_at({33, 3, -0.7f}), &area);
	EXPECT_EQ(RozuNavmeshPolyAreas::WATER, area);

	// The true argument adds ICE to the depth flag. The next call passes false and expects
	// DEEP_WATER alone, so each marking replaces the earlier flags.
	ASSERT_TRUE(rozu_navmesh_query_prepare_water_areatypes(query, RozuNavmeshPolyAreas::WATER, true, 0.0f, -0.5f, -1.0f));
	EXPECT_EQ(RozuNavmeshPolyFlags::MID_DEEP_WATER | RozuNavmeshPolyFlags::ICE, flags_at({33, 3, -0.7f}));
	// Deeper than the deep threshold, and shallower than the shallow one.
	rozu_navmesh_query_prepare_water_areatypes(query, RozuNavmeshPolyAreas::WATER, false, 0.0f, -0.5f, -0.6f);
	// With the deep limit raised to -0.6, the island at -0.7 is below it. In the next call the
	// shallow limit drops to -0.95, which puts the same island above it.
	EXPECT_EQ(RozuNavmeshPolyFlags::DEEP_WATER, flags_at({33, 3, -0.7f}));
	rozu_navmesh_query_prepare_water_areatypes(query, RozuNavmeshPolyAreas::WATER, false, 0.0f, -0.95f, -1.0f);
	EXPECT_EQ(RozuNavmeshPolyFlags::SHALLOW_WATER, flags_at({33, 3, -0.7f}));
}

TEST_F(RozuQuery, PolygonsAroundACircleAndACone)
{
	uint32_t refs[64];
	int n = 0;
	ASSERT_TRUE(rozu_navmesh_query_polygons_around_circle(query, {5, 5, 0}, 3.0f, 64, refs, n));
	EXPECT_GE(n, 2);
	// The polygon containing the centre comes first in the results, for the cone as well.
	EXPECT_EQ(polygon_at({5, 5, 0}), refs[0]);
	int m = 0;
	// The cone is given by its tip and two far corners, here opening towards larger y.
	ASSERT_TRUE(rozu_navmesh_query_polygons_around_cone(query, {5, 5, 0}, {2, 9, 0}, {8, 9, 0}, 64, refs, m));
	EXPECT_GE(m, 1);
	EXPECT_EQ(polygon_at({5, 5, 0}), refs[0]);
	EXPECT_FALSE(rozu_navmesh_query_polygons_around_circle(query, {50, 50, 0}, 3.0f, 64, refs, n));
	// n still held the count from the first search, so the failing call must have reset it.
	EXPECT_EQ(0, n);
}

}  // namespace
