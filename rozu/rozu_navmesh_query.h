#pragma once
// Questions about a Detour navigation mesh in the engine's axes: paths, points
// on the mesh, polygons near a point or inside a shape, connectivity, straight
// walks; and the marking of polygon flags and areas (water, ice, barriers,
// blocked areas). One query object is not re-entrant.

#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cstdint>

namespace kelvaron {

class Allocator;
struct OOBB;

// Polygon flags (16 bits on each Detour polygon).
struct RozuNavmeshPolyFlags {
	enum : uint16_t {
		INVALID = 0,
		WALK = 1,
		DEEP_WATER = 2,
		NOTELEPORT = 4,
		BLOCK = 8,
		BARRIER = 16,
		SHALLOW_WATER = 32,
		MID_DEEP_WATER = 64,
		ICE = 128,
		DISABLED = 256,
		// Every flag below DISABLED.
		ALL = 255,
	};
};

// Polygon area types (6 bits on each Detour polygon).
struct RozuNavmeshPolyAreas {
	enum : uint8_t { GROUND = 0, WATER = 1, BARRIER = 2 };
};

namespace rozu_navmesh_query {
enum FlagOperation { REMOVE_FLAGS = 0, ADD_FLAGS = 1, OVERWRITE_FLAGS = 2 };
}

constexpr int ROZU_QUERY_MAX_POLYGONS = 256;
constexpr int ROZU_QUERY_MAX_STRAIGHT_PATH = 100;

struct RozuNavmeshQuery {
	explicit RozuNavmeshQuery(Allocator& a) : allocator(a) {}

	Allocator& allocator;
	dtNavMesh* detour_navmesh = nullptr;
	dtQueryFilter detour_filter;
	dtNavMeshQuery detour_query;
	// Scratch of path finding, shape searches and ray casts, valid until the next such call.
	dtPolyRef polygons[ROZU_QUERY_MAX_POLYGONS];
};

// Remembers a filter's include and exclude masks and writes them back when it ends.
class ScopedFilterFlags {
public:
	explicit ScopedFilterFlags(dtQueryFilter& filter)
	    : _filter(filter), _original_include_flags(filter.getIncludeFlags()),
	      _original_exclude_flags(filter.getExcludeFlags())
	{
	}
	~ScopedFilterFlags()
	{
		_filter.setIncludeFlags(_original_include_flags);
		_filter.setExcludeFlags(_original_exclude_flags);
	}
	ScopedFilterFlags(const ScopedFilterFlags&) = delete;
	ScopedFilterFlags& operator=(const ScopedFilterFlags&) = delete;

private:
	dtQueryFilter& _filter;
	uint16_t _original_include_flags;
	uint16_t _original_exclude_flags;
};

RozuNavmeshQuery* rozu_navmesh_query_create(Allocator& a);
void rozu_navmesh_query_destroy(RozuNavmeshQuery* query);
void rozu_navmesh_query_init(RozuNavmeshQuery* query, dtNavMesh* mesh, int max_num_searchnodes);
dtNavMesh* rozu_navmesh_query_navmesh(RozuNavmeshQuery* query);
// Both return the previous mask.
uint16_t rozu_navmesh_query_set_filter_include_flags(RozuNavmeshQuery* query, uint16_t new_flags);
uint16_t rozu_navmesh_query_set_filter_exclude_flags(RozuNavmeshQuery* query, uint16_t new_flags);
// The process-wide navigation dirty flag of the tile caches.
bool rozu_navmesh_query_poll_dirty();
void rozu_navmesh_query_set_dirty(bool dirty);

// Appends the path's corner points to result (not cleared first); a path to an
// unreachable end leads towards the reachable point nearest to it.
bool rozu_navmesh_query_find_straight_path(RozuNavmeshQuery* query, const Vector3& from, const Vector3& to,
                                           Array<Vector3>& result);
bool rozu_navmesh_query_valid_position(RozuNavmeshQuery* query, const Vector3& position);
bool rozu_navmesh_query_constrain_to_polygon(RozuNavmeshQuery* query, const Vector3& position, Vector3& out_pos);
// Each out-argument may be null.
bool rozu_navmesh_query_closest_polygon_info(RozuNavmeshQuery* query, const Vector3& position, const Vector3& extents,
                                             uint32_t* poly_ref, Vector3* nearest_polypos, float* height);
bool rozu_navmesh_query_closest_poly_type(RozuNavmeshQuery* query, const Vector3& position,
                                          Vector3& polygon_position, uint16_t& polygon_flags);
void rozu_navmesh_query_polygon_type(RozuNavmeshQuery* query, uint32_t num_polygons, const uint32_t* polygon_refs,
                                     uint16_t* polygon_flags);
bool rozu_navmesh_query_polygons_around_circle(RozuNavmeshQuery* query, const Vector3& circle_center, float radius,
                                               int max_num_out, uint32_t* out_poly_indices, int& out_num_index);
bool rozu_navmesh_query_polygons_around_cone(RozuNavmeshQuery* query, const Vector3& cone_center, const Vector3& left,
                                             const Vector3& right, int max_num_out, uint32_t* out_poly_indices,
                                             int& out_num_index);
// True only for a complete path; closest_to_position may be null.
bool rozu_navmesh_query_points_connected(RozuNavmeshQuery* query, const Vector3& from, const Vector3& to,
                                         Vector3* closest_to_position);
bool rozu_navmesh_query_raycast_closest_position(RozuNavmeshQuery* query, uint32_t start_polyref,
                                                 const Vector3& start_position, const Vector3& end_position,
                                                 Vector3& closest_to_position, uint32_t& closest_polyref);
// num_changed_polygons and polygon_refs may be null.
bool rozu_navmesh_query_change_polygon_flags_oobb(RozuNavmeshQuery* query, const OOBB& o,
                                                  uint16_t search_polygon_flags, uint16_t new_polygon_flags,
                                                  int* num_changed_polygons, Array<uint32_t>* polygon_refs,
                                                  rozu_navmesh_query::FlagOperation op);
bool rozu_navmesh_query_prepare_water_areatypes(RozuNavmeshQuery* query, uint8_t areatype, bool frozen,
                                                float water_level, float shallow_interval,
                                                float shallow_deep_interval);

}  // namespace kelvaron
