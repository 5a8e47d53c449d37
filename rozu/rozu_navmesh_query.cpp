/*
 * Answers path, position, area and ray questions on a Detour mesh, and rewrites the flags and
 * areas of its polygons. Most searches convert the engine position to Detour's axes, find a start
 * polygon through the object's filter, run one Detour search from there and convert the result
 * back. Init must come before any search, because a new object has no mesh. The filter and the
 * polygon buffer are shared by the calls on one object: the ray cast and the box marking change
 * the filter for their own duration, and several searches overwrite the buffer.
 */
#include "rozu/rozu_navmesh_query.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/oobb.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "rozu/axes.h"
#include "rozu/navmesh_tile_check.h"
#include "rozu/rozu_tilecache.h"

#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace rozu_navmesh_query_internal {

// Half sizes in Detour's order, with up in the middle: a position at height 10 is searched from 5
// to 15, but only 1 to each side.
const float SEARCH_EXTENTS[3] = {1.0f, 5.0f, 1.0f};
// Used to find the end polygon of a ray cast whose polygon list did not fit. The end point comes
// from the cast itself, so less height is searched.
const float RAYCAST_EXTENTS[3] = {1.0f, 1.0f, 1.0f};

// The start polygon of a query at p (engine axes): 0 when none passes the
// filter within the extents. nearest (Detour axes) is filled when given.
dtPolyRef start_polygon(RozuNavmeshQuery* q, const Vector3& p, const float* extents, float* nearest)
{
	float pos[3];
	rozu::to_detour(p, pos);
	dtPolyRef ref = 0;
	float scratch[3];
	// Detour takes positions that are not numbers (or far beyond any mesh)
	// into its nearest-edge search, which then reads through a null pointer.
	dtStatus status = rozu::position_valid(pos) && rozu::extents_valid(extents)
	                      ? q->detour_query.findNearestPoly(pos, extents, &q->detour_filter, &ref,
	                                                        nearest ? nearest : scratch)
	                      : DT_FAILURE | DT_INVALID_PARAM;
	// Only bad input or a failed search is logged. A search that finds no polygon succeeds with
	// ref still 0 and returns that without a warning, so callers must test the result before they
	// read nearest.
	if (dtStatusFailed(status)) {
		logging::warning("RozuQuery", "Find nearest polygon failed, invalid parameters.");
		return 0;
	}
	return ref;
}

}  // namespace rozu_navmesh_query_internal

using namespace rozu_navmesh_query_internal;

RozuNavmeshQuery* rozu_navmesh_query_create(Allocator& a) { return a.make_new<RozuNavmeshQuery>(a); }

void rozu_navmesh_query_destroy(RozuNavmeshQuery* query)
{
	if (query)
		query->allocator.make_delete(query);
}

// The mesh is borrowed: destroying the query does not free it, so it has to outlive the query. A
// failed init is only asserted, not returned.
void rozu_navmesh_query_init(RozuNavmeshQuery* query, dtNavMesh* mesh, int max_num_searchnodes)
{
	query->detour_navmesh = mesh;
	dtStatus status_init = query->detour_query.init(mesh, max_num_searchnodes);
	KV_ASSERT(dtStatusSucceed(status_init), "");
}

dtNavMesh* rozu_navmesh_query_navmesh(RozuNavmeshQuery* query) { return query->detour_navmesh; }

// The new mask stays in force for all later searches on this object, so a caller that wants it for
// one search writes the returned mask back.
uint16_t rozu_navmesh_query_set_filter_include_flags(RozuNavmeshQuery* query, uint16_t new_flags)
{
	uint16_t old = query->detour_filter.getIncludeFlags();
	query->detour_filter.setIncludeFlags(new_flags);
	return old;
}

uint16_t rozu_navmesh_query_set_filter_exclude_flags(RozuNavmeshQuery* query, uint16_t new_flags)
{
	uint16_t old = query->detour_filter.getExcludeFlags();
	query->detour_filter.setExcludeFlags(new_flags);
	return old;
}

bool rozu_navmesh_query_poll_dirty() { return rozu_tilecache_poll_dirty(); }
void rozu_navmesh_query_set_dirty(bool dirty) { rozu_tilecache_set_dirty(dirty); }

// Works in two steps: findPath gives the corridor of polygons, and findStraightPath pulls a line
// of corner points through it. Nothing is appended until both have succeeded, so result is
// unchanged when this returns false.
bool rozu_navmesh_query_find_straight_path(RozuNavmeshQuery* query, const Vector3& from, const Vector3& to,
                                           Array<Vector3>& result)
{
	dtPolyRef start = start_polygon(query, from, SEARCH_EXTENTS, nullptr);
	if (!start)
		return false;
	dtPolyRef end = start_polygon(query, to, SEARCH_EXTENTS, nullptr);
	if (!end)
		return false;
	float a[3], b[3];
	// The positions as given go into the search, not the nearest points on the mesh, which were
	// not asked for above.
	rozu::to_detour(from, a);
	rozu::to_detour(to, b);
	int n_polygons = 0;
	dtStatus status = query->detour_query.findPath(start, end, a, b, &query->detour_filter, query->polygons,
	                                               &n_polygons, ROZU_QUERY_MAX_POLYGONS);
	// A path that stops short of the end, or is cut at the buffer's size, still counts as success
	// in Detour and goes on from here.
	if (dtStatusFailed(status))
		return false;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// Room for 100 points of three 4-byte floats, 1200 bytes. A path with more corners is cut
	// there and still returns true.
	float* points = static_cast<float*>(ta.allocate(sizeof(float) * 3 * ROZU_QUERY_MAX_STRAIGHT_PATH, 4));
	int n = 0;
	status = query->detour_query.findStraightPath(a, b, query->polygons, n_polygons, points, nullptr, nullptr, &n,
	                                              ROZU_QUERY_MAX_STRAIGHT_PATH, 0);
	if (dtStatusFailed(status))
		return false;
	result.reserve(result.size() + unsigned(n));
	for (int i = 0; i < n; ++i)
		result.push_back(rozu::from_detour(points + 3 * i));
	return true;
}

// True when an accepted polygon is found within the search extents, so a position somewhat beside
// or above the mesh counts as valid too. The answer depends on the filter's current flags.
bool rozu_navmesh_query_valid_position(RozuNavmeshQuery* query, const Vector3& position)
{
	float nearest[3];
	return start_polygon(query, position, SEARCH_EXTENTS, nearest) != 0;
}

// Moves the position to the nearest point of the mesh. out_pos is left alone when no polygon is
// found.
bool rozu_navmesh_query_constrain_to_polygon(RozuNavmeshQuery* query, const Vector3& position, Vector3& out_pos)
{
	KV_ASSERT(query->detour_navmesh, "");
	float nearest[3];
	if (!start_polygon(query, position, SEARCH_EXTENTS, nearest))
		return false;
	out_pos = rozu::from_detour(nearest);
	return true;
}

bool rozu_navmesh_query_closest_polygon_info(RozuNavmeshQuery* query, const Vector3& position, const Vector3& extents,
                                             uint32_t* poly_ref, Vector3* nearest_polypos, float* height)
{
	float ext[3], nearest[3];
	// The extents come in the engine's axes here, unlike the constants above, and need their own
	// conversion.
	rozu::extents_to_detour(extents, ext);
	dtPolyRef ref = start_polygon(query, position, ext, nearest);
	if (!ref)
		return false;
	// Done first because it is the one remaining step that can fail: on a false return none of the
	// out-arguments has been written.
	if (height) {
		float h = 0.0f;
		if (dtStatusFailed(query->detour_query.getPolyHeight(ref, nearest, &h)))
			return false;
		*height = h;
	}
	if (nearest_polypos)
		*nearest_polypos = rozu::from_detour(nearest);
	if (poly_ref)
		*poly_ref = ref;
	return true;
}

// The search goes through the filter, so a polygon whose flags the filter rejects is passed over
// and the flags of another one nearby may be returned.
bool rozu_navmesh_query_closest_poly_type(RozuNavmeshQuery* query, const Vector3& position,
                                          Vector3& polygon_position, uint16_t& polygon_flags)
{
	KV_ASSERT(query->detour_navmesh, "");
	float nearest[3];
	dtPolyRef ref = start_polygon(query, position, SEARCH_EXTENTS, nearest);
	if (!ref)
		return false;
	polygon_position = rozu::from_detour(nearest);
	dtStatus status_polyflags = query->detour_navmesh->getPolyFlags(ref, &polygon_flags);
	KV_ASSERT(dtStatusSucceed(status_polyflags), "");
	return true;
}

// Fills polygon_flags entry by entry beside polygon_refs, so it needs room for num_polygons
// values. The references must still be valid in the mesh; the filter plays no part.
void rozu_navmesh_query_polygon_type(RozuNavmeshQuery* query, uint32_t num_polygons, const uint32_t* polygon_refs,
                                     uint16_t* polygon_flags)
{
	KV_ASSERT(query->detour_navmesh, "");
	for (uint32_t i = 0; i < num_polygons; ++i) {
		dtStatus status_polyflags = query->detour_navmesh->getPolyFlags(polygon_refs[i], &polygon_flags[i]);
		KV_ASSERT(dtStatusSucceed(status_polyflags), "");
	}
}

// Detour spreads from the start polygon to neighbours that touch the circle, so a polygon inside
// it that cannot be reached this way is not returned. More than max_num_out hits are cut off, and
// the result is still true.
bool rozu_navmesh_query_polygons_around_circle(RozuNavmeshQuery* query, const Vector3& circle_center, float radius,
                                               int max_num_out, uint32_t* out_poly_indices, int& out_num_index)
{
	float centre[3];
	dtPolyRef start = start_polygon(query, circle_center, SEARCH_EXTENTS, centre);
	if (!start) {
		out_num_index = 0;
		return false;
	}
	// start_polygon has put the nearest mesh point here; the circle is to lie round the position
	// that was asked for.
	rozu::to_detour(circle_center, centre);
	// start_polygon has checked the position and the extents, but the radius has not been looked
	// at before this.
	if (!std::isfinite(radius) || std::fabs(radius) > rozu::MAX_EXTENT)
		return false;
	dtStatus status = query->detour_query.findPolysAroundCircle(start, centre, radius, &query->detour_filter,
	                                                            out_poly_indices, nullptr, nullptr, &out_num_index,
	                                                            max_num_out);
	return dtStatusSucceed(status);
}

bool rozu_navmesh_query_polygons_around_cone(RozuNavmeshQuery* query, const Vector3& cone_center, const Vector3& left,
                                             const Vector3& right, int max_num_out, uint32_t* out_poly_indices,
                                             int& out_num_index)
{
	float scratch[3];
	dtPolyRef start = start_polygon(query, cone_center, SEARCH_EXTENTS, scratch);
	if (!start) {
		out_num_index = 0;
		return false;
	}
	float shape[12];
	// The cone is a triangle given as four points, with the tip entered twice, followed by the
	// right and the left end.
	rozu::to_detour(cone_center, shape);
	rozu::to_detour(cone_center, shape + 3);
	rozu::to_detour(right, shape + 6);
	rozu::to_detour(left, shape + 9);
	// The tip has passed this check in start_polygon; the two ends have not been checked yet.
	if (!rozu::position_valid(shape + 6) || !rozu::position_valid(shape + 9))
		return false;
	dtStatus status = query->detour_query.findPolysAroundShape(start, shape, 4, &query->detour_filter,
	                                                           out_poly_indices, nullptr, nullptr, &out_num_index,
	                                                           max_num_out);
	return dtStatusSucceed(status);
}

// Searches between the nearest mesh points, not the positions as given. If both lie on the same
// polygon, the path is that one polygon and the answer is true.
bool rozu_navmesh_query_points_connected(RozuNavmeshQuery* query, const Vector3& from, const Vector3& to,
                                         Vector3* closest_to_position)
{
	float a[3], b[3];
	dtPolyRef start = start_polygon(query, from, SEARCH_EXTENTS, a);
	if (!start)
		return false;
	dtPolyRef end = start_polygon(query, to, SEARCH_EXTENTS, b);
	if (!end)
		return false;
	int path_count = 0;
	dtStatus status = query->detour_query.findPath(start, end, a, b, &query->detour_filter, query->polygons,
	                                               &path_count, ROZU_QUERY_MAX_POLYGONS);
	if (dtStatusFailed(status))
		return false;
	// This is the target moved onto the mesh. It is written even if the path turns out not to
	// reach it.
	if (closest_to_position)
		*closest_to_position = rozu::from_detour(b);
	KV_ASSERT(path_count != 0, "");
	// For an unreachable target findPath succeeds with a path to the polygon closest to it, so
	// only the last entry tells. A path of more than 256 polygons is cut and also counts as not
	// connected.
	return path_count != 0 && query->polygons[path_count - 1] == end;
}

bool rozu_navmesh_query_raycast_closest_position(RozuNavmeshQuery* query, uint32_t start_polyref,
                                                 const Vector3& start_position, const Vector3& end_position,
                                                 Vector3& closest_to_position, uint32_t& closest_polyref)
{
	// Restores the caller's masks on every return below. In between, any polygon with at least one
	// of the low eight flags can be crossed; one that has only DISABLED, or no flag, cannot.
	ScopedFilterFlags scope(query->detour_filter);
	query->detour_filter.setIncludeFlags(RozuNavmeshPolyFlags::ALL);
	query->detour_filter.setExcludeFlags(0);
	float a[3], b[3], normal[3];
	rozu::to_detour(start_position, a);
	rozu::to_detour(end_position, b);
	if (!rozu::position_valid(a) || !rozu::position_valid(b))
		return false;
	float t = 0.0f;
	int visited = 0;
	dtStatus raycast_status = query->detour_query.raycast(start_polyref, a, b, &query->detour_filter, &t, normal,
	                                                      query->polygons, &visited, ROZU_QUERY_MAX_POLYGONS);
	KV_ASSERT(dtStatusSucceed(raycast_status), "");
	if (!dtStatusSucceed(raycast_status))
		return false;
	// t is the share of the way to the first wall: from x = 2 to x = 10 with t = 0.25 the walk
	// ends at x = 4.
	if (t > 0.0f && t < 1.0f) {
		closest_to_position = start_position + (end_position - start_position) * t;
	} else if (t == FLT_MAX) {
		closest_to_position = end_position;
	} else {
		logging::warning("rozu_navmesh_query", "No navmesh avaliable for moving to position");
		return false;
	}
	// The ray crossed more than 256 polygons, so the last one stored is not where it ended, and
	// the polygon is looked up at the end point instead.
	if (dtStatusDetail(raycast_status, DT_BUFFER_TOO_SMALL)) {
		float p[3], nearest[3];
		rozu::to_detour(closest_to_position, p);
		dtPolyRef ref = 0;
		dtStatus fn_status = query->detour_query.findNearestPoly(p, RAYCAST_EXTENTS, &query->detour_filter, &ref, nearest);
		KV_ASSERT(dtStatusSucceed(fn_status), "");
		closest_polyref = ref;
	} else {
		closest_polyref = visited > 0 ? query->polygons[visited - 1] : start_polyref;
	}
	return true;
}

bool rozu_navmesh_query_change_polygon_flags_oobb(RozuNavmeshQuery* query, const OOBB& o,
                                                  uint16_t search_polygon_flags, uint16_t new_polygon_flags,
                                                  int* num_changed_polygons, Array<uint32_t>* polygon_refs,
                                                  rozu_navmesh_query::FlagOperation op)
{
	KV_ASSERT(query->detour_navmesh, "");
	ScopedFilterFlags scope(query->detour_filter);
	query->detour_filter.setIncludeFlags(RozuNavmeshPolyFlags::ALL);
	query->detour_filter.setExcludeFlags(0);

	const Vector3& centre = translation(o.tm);
	// The box's own half-extents, as Detour's (x, up, z) without the axis exchange.
	const float extents[3] = {std::fabs(o.max.x), std::fabs(o.max.y), std::fabs(o.max.z)};
	float scratch[3];
	// Searched while the wide masks are in force, so the polygon at the box's centre can start the
	// search even if it lacks the searched flags.
	dtPolyRef start = start_polygon(query, centre, extents, scratch);
	if (!start)
		return false;
	// From here on the search spreads only to polygons that carry at least one of the searched
	// flags.
	query->detour_filter.setIncludeFlags(search_polygon_flags);

	float shape[12];
	// Detour takes the shape as an outline, point after point. In this order each step, including
	// the one from 2 back to 0, changes a single bit of the corner's index.
	const unsigned corners[4] = {0, 1, 3, 2};
	for (int i = 0; i < 4; ++i) {
		rozu::to_detour(corner(o, corners[i]), shape + 3 * i);
		if (!rozu::position_valid(shape + 3 * i))
			return false;
	}
	int num = 0;
	dtStatus status = query->detour_query.findPolysAroundShape(start, shape, 4, &query->detour_filter, query->polygons,
	                                                           nullptr, nullptr, &num, ROZU_QUERY_MAX_POLYGONS);
	if (dtStatusFailed(status))
		return false;
	for (int i = 0; i < num; ++i) {
		uint16_t flags = 0;
		query->detour_navmesh->getPolyFlags(query->polygons[i], &flags);
		// With WALK (1) set and BARRIER (16) given, adding makes 17, removing BARRIER from 17
		// makes 1 again, and overwriting makes 16.
		if (op == rozu_navmesh_query::ADD_FLAGS)
			flags = uint16_t(flags | new_polygon_flags);
		else if (op == rozu_navmesh_query::REMOVE_FLAGS)
			flags = uint16_t(flags & ~new_polygon_flags);
		else
			flags = new_polygon_flags;
		dtStatus status_set = query->detour_navmesh->setPolyFlags(query->polygons[i], flags);
		KV_ASSERT(dtStatusSucceed(status_set), "");
	}
	// Counts the polygons found and written, including those whose flags already had the new
	// value. At most 256 are handled in one call.
	if (num_changed_polygons)
		*num_changed_polygons = num;
	if (polygon_refs) {
		polygon_refs->resize(unsigned(num));
		for (int i = 0; i < num; ++i)
			(*polygon_refs)[unsigned(i)] = query->polygons[i];
	}
	return true;
}

// Marks each polygon that lies wholly below water_level, going through the tiles directly without
// filter or search. The interval limits are compared with vertex heights, so the deeper limit is
// the smaller number.
bool rozu_navmesh_query_prepare_water_areatypes(RozuNavmeshQuery* query, uint8_t areatype, bool frozen,
                                                float water_level, float shallow_interval,
                                                float shallow_deep_interval)
{
	KV_ASSERT(query->detour_navmesh, "");
	// The const reference matters: dtNavMesh offers getTile by index publicly only as a const
	// method.
	const dtNavMesh& mesh = *query->detour_navmesh;
	for (int i = 0; i < mesh.getMaxTiles(); ++i) {
		const dtMeshTile* tile = mesh.getTile(i);
		// The tile array has a fixed size, and unused slots have no header.
		if (!tile || !tile->header || !tile->dataSize)
			continue;
		dtPolyRef base = mesh.getPolyRefBase(tile);
		for (int j = 0; j < tile->header->polyCount; ++j) {
			const dtPoly& poly = tile->polys[j];
			float depth = 0.0f;
			bool water = true;
			// Stops at the first vertex at or above the water, which leaves the whole polygon as
			// it is. Otherwise depth ends as the lowest vertex height, or 0 if that is higher than
			// 0.
			for (int k = 0; k < poly.vertCount && water; ++k) {
				// Detour stores vertices as x, up, z, so the second of the three values is the
				// height.
				float h = tile->verts[3 * poly.verts[k] + 1];
				if (h >= water_level)
					water = false;
				else
					depth = std::min(depth, h);
			}
			if (!water)
				continue;
			// With limits of -0.5 and -2, a depth of -3 is deep, -1 is mid deep and -0.2 is
			// shallow. A depth equal to the deep limit counts as deep.
			uint16_t flags = depth <= shallow_deep_interval ? RozuNavmeshPolyFlags::DEEP_WATER
			                 : depth < shallow_interval    ? RozuNavmeshPolyFlags::MID_DEEP_WATER
			                                               : RozuNavmeshPolyFlags::SHALLOW_WATER;
			if (frozen)
				flags |= RozuNavmeshPolyFlags::ICE;
			// A polygon reference is the tile's base with the polygon's index in the low bits.
			query->detour_navmesh->setPolyArea(base | dtPolyRef(j), areatype);
			// Replaces the whole mask, so WALK and any other earlier flag is gone: frozen deep
			// water ends as 2 + 128 = 130.
			query->detour_navmesh->setPolyFlags(base | dtPolyRef(j), flags);
		}
	}
	return true;
}

}  // namespace kelvaron
