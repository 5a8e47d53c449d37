/*
 * Gives Lua scripts Detour's navigation mesh queries: paths, raycasts, polygon searches and
 * changes to polygon flags and areas. A script creates a query on a live mesh, passes it as the
 * first argument to the functions that work on that mesh, and releases it in the end. Wrong
 * arguments raise errors, while a search without a result gives nil or false. Flags and areas are
 * written to the mesh and not to the query, so others that use the same mesh see the change.
 */
#include "application/application.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"
#include "foundation/memory/allocator.h"
#include "rozu/interface/rozu_live_objects.h"
#include "rozu/interface/rozu_script_interface.h"
#include "rozu/rozu_navmesh_query.h"

#include <cstring>

namespace kelvaron {

namespace if_rozu_navmesh_query_internal {

const char* const MODULE = "RozuNavmeshQuery";

// Provides the memory of new queries and of the path array in find_straight_path; null until the
// load function runs.
Allocator* query_allocator = nullptr;

// Detour's node pool counts its nodes in 16 bits.
constexpr int MAX_SEARCH_NODES = 65535;
// Used when the script leaves out the number of nodes or passes nil for it.
constexpr int DEFAULT_SEARCH_NODES = 1024;

// Checks the query and then the mesh it points to, which it does not own. The functions below read
// query.detour_navmesh without a further test because of this. release avoids it, so that a query
// can be freed after its mesh.
RozuNavmeshQuery& query_argument(LuaStack& stack, int i)
{
	RozuNavmeshQuery* query =
	    static_cast<RozuNavmeshQuery*>(rozu_live_objects::get(stack, i, rozu_live_objects::QUERY));
	// Its mesh goes with the navigation mesh set or tile cache that held it.
	if (!rozu_live_objects::live(stack.state(), rozu_live_objects::DETOUR_NAVMESH, query->detour_navmesh))
		luaL_error(stack.state(), "%s has been released", rozu_live_objects::name(rozu_live_objects::DETOUR_NAVMESH));
	return *query;
}

// The bitwise or of the numbers from `from` on.
uint16_t flags_from(LuaStack& stack, int from)
{
	unsigned mask = 0;
	for (int i = from; i <= stack.size(); ++i)
		mask |= stack.get_id(i);
	// Polygon flags have 16 bits; anything above them is dropped.
	return uint16_t(mask);
}

// Takes the mesh and, optionally, the number of nodes a search may use. All arguments are checked
// before the query is created, so an error leaves nothing behind to free.
int create(lua_State* L)
{
	LuaStack stack(L);
	dtNavMesh* mesh = static_cast<dtNavMesh*>(stack.get_pointer(1));
	if (!mesh)
		return luaL_error(L, "A query needs a navigation mesh, got a null pointer");
	// Called for its check alone: the pointer was read above, and here it has to be that of a live
	// mesh.
	rozu_live_objects::get(stack, 1, rozu_live_objects::DETOUR_NAVMESH);
	const int nodes = stack.size() >= 2 && !stack.is_nil(2) ? stack.get_int(2) : DEFAULT_SEARCH_NODES;
	// Both ends are allowed: 1 and 65535 pass, 0 and 65536 raise the error.
	if (nodes < 1 || nodes > MAX_SEARCH_NODES)
		return luaL_error(L, "A query searches with 1 to %d nodes, not %d", MAX_SEARCH_NODES, nodes);
	RozuNavmeshQuery* query = rozu_navmesh_query_create(*query_allocator);
	if (!query)
		return luaL_error(L, "No memory for a navigation mesh query");
	rozu_navmesh_query_init(query, mesh, nodes);
	rozu_live_objects::add(L, rozu_live_objects::QUERY, query);
	stack.push_pointer(query);
	return 1;
}

int release(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery* query =
	    static_cast<RozuNavmeshQuery*>(rozu_live_objects::get(stack, 1, rozu_live_objects::QUERY));
	// The query leaves the register before its memory goes. Its mesh belongs to another object and
	// is not touched.
	rozu_live_objects::remove(L, rozu_live_objects::QUERY, query);
	rozu_navmesh_query_destroy(query);
	return 0;
}

// Joins the flags after the query into one mask. Without flags the mask is 0, and Detour's default
// filter then lets no polygon through, since a polygon has to share a bit with the include flags.
int set_include_flags(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	stack.push_int(rozu_navmesh_query_set_filter_include_flags(&query, flags_from(stack, 2)));
	return 1;
}

// The counterpart of the include flags: a mask of 0 excludes nothing.
int set_exclude_flags(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	stack.push_int(rozu_navmesh_query_set_filter_exclude_flags(&query, flags_from(stack, 2)));
	return 1;
}

// Returns the points of the path as an array, or nil when the query finds none.
int find_straight_path(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Vector3 from = stack.get_finite_vector3(2);
	const Vector3 to = stack.get_finite_vector3(3);
	Array<Vector3> path(*query_allocator);
	if (!rozu_navmesh_query_find_straight_path(&query, from, to, path)) {
		stack.push_nil();
		return 1;
	}
	const int t = stack.push_new_table();
	for (unsigned i = 0; i < path.size(); ++i) {
		stack.push_vector3(path[i]);
		// Lua arrays begin at 1, so path[0] becomes entry 1.
		stack.set_table_index(t, int(i) + 1);
	}
	return 1;
}

int valid_position(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	stack.push_bool(rozu_navmesh_query_valid_position(&query, stack.get_finite_vector3(2)));
	return 1;
}

int constrain_to_polygon(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	Vector3 out;
	if (rozu_navmesh_query_constrain_to_polygon(&query, stack.get_finite_vector3(2), out))
		stack.push_vector3(out);
	else
		stack.push_nil();
	return 1;
}

// Returns the nearest point, the height and the polygon's reference, or a single nil. Testing the
// first result is therefore enough for a script.
int get_closest_polygon_info(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Vector3 position = stack.get_finite_vector3(2);
	const Vector3 extents = stack.get_finite_vector3(3);
	uint32_t ref = 0;
	Vector3 nearest;
	float height = 0.0f;
	if (!rozu_navmesh_query_closest_polygon_info(&query, position, extents, &ref, &nearest, &height)) {
		stack.push_nil();
		return 1;
	}
	stack.push_vector3(nearest);
	stack.push_float(height);
	stack.push_id(ref);
	return 3;
}

// Works in two steps: the closest polygon is looked up, and its reference then gives the flags.
// The height is not wanted here, hence the null pointer. The flags come back first and the nearest
// point second.
int polygon_flag_at_position(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Vector3 position = stack.get_finite_vector3(2);
	const Vector3 extents = stack.get_finite_vector3(3);
	uint32_t ref = 0;
	Vector3 nearest;
	if (!rozu_navmesh_query_closest_polygon_info(&query, position, extents, &ref, &nearest, nullptr)) {
		stack.push_nil();
		return 1;
	}
	uint16_t flags = 0;
	rozu_navmesh_query_polygon_type(&query, 1, &ref, &flags);
	stack.push_int(flags);
	stack.push_vector3(nearest);
	return 2;
}

// The arguments from the fifth on are options: a name chooses a mask, and the numbers after it are
// joined into that mask until the next name. So 'search_filter', 1, 4, 'replace_filter', 8 gives a
// search mask of 5 and a replace mask of 8.
int mark_polygons_in_oobb(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Matrix4x4 pose = stack.get_finite_matrix4x4(2);
	const Vector3 half = stack.get_finite_vector3(3);
	const int op = stack.get_int(4);
	// Relies on REMOVE_FLAGS being the lowest operation and OVERWRITE_FLAGS the highest; a new one
	// has to lie between them or move this test. The cast to FlagOperation below depends on it.
	if (op < rozu_navmesh_query::REMOVE_FLAGS || op > rozu_navmesh_query::OVERWRITE_FLAGS)
		return luaL_error(L, "Unknown flag operation %d", op);
	unsigned search = 0, replace = 0;
	// Stays null until the first option name, which is how a number standing before any name is
	// recognised.
	unsigned* mask = nullptr;
	for (int i = 5; i <= stack.size(); ++i) {
		if (stack.is_string(i)) {
			const char* option = stack.to_cstring(i);
			if (strcmp(option, "search_filter") == 0)
				mask = &search;
			else if (strcmp(option, "replace_filter") == 0)
				mask = &replace;
			else
				return luaL_error(L, "Unknown option '%s': options are 'search_filter' and 'replace_filter'", option);
		} else if (stack.is_number(i) && mask) {
			*mask |= stack.get_id(i);
		} else {
			return luaL_error(L, "Argument %d is no option: an option name comes before its flags", i);
		}
	}
	// The third argument is half the size, measured from the pose's origin: under a pose without
	// scale, {1, 2, 3} gives a box of 2 by 4 by 6.
	const OOBB box = oobb(pose, -half, half);
	// A box without volume ends in the same nil as a change that fails.
	if (empty(box)) {
		stack.push_nil();
		return 1;
	}
	int changed = 0;
	if (!rozu_navmesh_query_change_polygon_flags_oobb(&query, box, uint16_t(search), uint16_t(replace), &changed,
	                                                  nullptr, rozu_navmesh_query::FlagOperation(op))) {
		stack.push_nil();
		return 1;
	}
	stack.push_int(changed);
	return 1;
}

// One body for adding and removing flags, chosen at compile time. The second argument is an array
// of polygon references; the flags follow it and end at the first argument that is no number.
template <bool ADD>
int change_polygon_flags(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const int n = stack.table_size(2);
	unsigned mask = 0;
	for (int i = 3; i <= stack.size() && stack.is_number(i); ++i)
		mask |= stack.get_id(i);
	dtNavMesh* mesh = query.detour_navmesh;
	for (int i = 1; i <= n; ++i) {
		stack.push_table_index(2, i);
		const dtPolyRef ref = stack.get_id(-1);
		stack.pop();
		unsigned short flags = 0;
		// A reference Detour refuses counts as a polygon without flags. setPolyFlags refuses it as
		// well, so a stale entry is passed over and the rest of the array is still handled.
		if (dtStatusFailed(mesh->getPolyFlags(ref, &flags)))
			flags = 0;
		// With a mask of 4, adding turns flags 1 into 5 and removing turns 5 back into 1.
		const unsigned short changed = ADD ? (flags | mask) : ((flags & ~mask) & 0xFF);
		mesh->setPolyFlags(ref, changed);
	}
	return 0;
}

// Works on two plain numbers and needs no query. One shared bit among the low eight is enough: 6
// and 2 give true, 4 and 2 give false.
int is_flag_set(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool((stack.get_id(1) & stack.get_id(2) & 0xFFu) != 0);
	return 1;
}

int prepare_water_areatypes(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	// An argument counts as given when it is there and not nil, so a script can pass nil to keep
	// one default and still set a later value.
	auto given = [&](int i) { return stack.size() >= i && !stack.is_nil(i); };
	const uint8_t area = given(2) ? uint8_t(stack.get_int(2)) : 63;
	const bool frozen = given(3) ? stack.get_bool(3) : false;
	const float level = given(4) ? stack.get_finite_float(4) : 0.0f;
	const float shallow = given(5) ? stack.get_finite_float(5) : -0.5f;
	const float shallow_deep = given(6) ? stack.get_finite_float(6) : -1.0f;
	rozu_navmesh_query_prepare_water_areatypes(&query, area, frozen, level, shallow, shallow_deep);
	// The preparation reports nothing that is read here; true means that the arguments were
	// accepted and the call was made.
	stack.push_bool(true);
	return 1;
}

int query_polygon_area(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	// The reference is the last argument, whatever stands between it and the query.
	const dtPolyRef ref = stack.get_id(stack.size());
	unsigned char area = 0;
	// A reference Detour refuses gives area 0 here, whereas query_polygon_area_at_position answers
	// nil.
	if (dtStatusFailed(query.detour_navmesh->getPolyArea(ref, &area)))
		area = 0;
	stack.push_int(area);
	return 1;
}

// A missing or nil area means 0. Detour stores an area in six bits, so the usable values are 0 to
// 63.
int set_area_type(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const dtPolyRef ref = stack.get_id(2);
	const int area = stack.size() >= 3 && !stack.is_nil(3) ? stack.get_int(3) : 0;
	query.detour_navmesh->setPolyArea(ref, static_cast<unsigned char>(area & 0xFF));
	return 0;
}

int query_polygon_area_at_position(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	uint32_t ref = 0;
	unsigned char area = 0;
	// The search reaches 1 along each axis around the position. The area is read second because it
	// needs the reference the search fills in; when the search fails, getPolyArea is not called.
	if (!rozu_navmesh_query_closest_polygon_info(&query, stack.get_finite_vector3(2), {1, 1, 1}, &ref, nullptr, nullptr) ||
	    dtStatusFailed(query.detour_navmesh->getPolyArea(ref, &area))) {
		stack.push_nil();
		return 1;
	}
	stack.push_int(area);
	return 1;
}

// A table of the polygons found and a table of their flags.
int push_polygons(LuaStack& stack, RozuNavmeshQuery& query, const uint32_t* refs, int n)
{
	// Sized for the largest result, so n must not exceed ROZU_QUERY_MAX_POLYGONS; both callers
	// hand that limit to their search.
	uint16_t flags[ROZU_QUERY_MAX_POLYGONS];
	rozu_navmesh_query_polygon_type(&query, uint32_t(n), refs, flags);
	const int t = stack.push_new_table();
	for (int i = 0; i < n; ++i) {
		stack.push_id(refs[i]);
		stack.set_table_index(t, i + 1);
	}
	// Runs in step with the first table: entry i holds the flags of the polygon at entry i there.
	const int f = stack.push_new_table();
	for (int i = 0; i < n; ++i) {
		stack.push_int(flags[i]);
		stack.set_table_index(f, i + 1);
	}
	return 2;
}

// A radius of 0 is accepted, a negative one raises an error. On success push_polygons returns the
// two tables.
int polygons_around_circle(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Vector3 centre = stack.get_finite_vector3(2);
	const float radius = stack.get_non_negative_float(3);
	uint32_t refs[ROZU_QUERY_MAX_POLYGONS];
	int n = 0;
	if (!rozu_navmesh_query_polygons_around_circle(&query, centre, radius, ROZU_QUERY_MAX_POLYGONS, refs, n)) {
		stack.push_nil();
		return 1;
	}
	return push_polygons(stack, query, refs, n);
}

int polygons_around_cone(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const Vector3 apex = stack.get_finite_vector3(2);
	const Vector3 left = stack.get_finite_vector3(3);
	const Vector3 right = stack.get_finite_vector3(4);
	// Reads the fifth argument without using its value; the search works from the apex, left and
	// right alone.
	stack.get_float(5);
	uint32_t refs[ROZU_QUERY_MAX_POLYGONS];
	int n = 0;
	if (!rozu_navmesh_query_polygons_around_cone(&query, apex, left, right, ROZU_QUERY_MAX_POLYGONS, refs, n)) {
		stack.push_nil();
		return 1;
	}
	return push_polygons(stack, query, refs, n);
}

// Pushes both results whether the points are connected or not, so a script has to look at the
// boolean first.
int points_connected(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	// Starts at the origin, so that a defined value is pushed even if the query does not write
	// one.
	Vector3 closest = {0, 0, 0};
	const bool connected = rozu_navmesh_query_points_connected(&query, stack.get_finite_vector3(2), stack.get_finite_vector3(3),
	                                                           &closest);
	stack.push_bool(connected);
	stack.push_vector3(closest);
	return 2;
}

// Gives three results in every case: the query's answer, a position and the polygon reference that
// goes with it.
int raycast_closest_position(lua_State* L)
{
	LuaStack stack(L);
	RozuNavmeshQuery& query = query_argument(stack, 1);
	const uint32_t start_ref = stack.get_id(2);
	const Vector3 start = stack.get_finite_vector3(3);
	const Vector3 end = stack.get_finite_vector3(4);
	Vector3 closest = start;
	uint32_t closest_ref = start_ref;
	// Detour refuses a start that is no polygon, which the query asserts: a
	// script's stale reference fails as a walk that gets nowhere.
	const bool hit = query.detour_navmesh->isValidPolyRef(start_ref) &&
	                 rozu_navmesh_query_raycast_closest_position(&query, start_ref, start, end, closest, closest_ref);
	// A failed cast may already have written to its outputs; setting them back makes the script
	// see the start and its own reference.
	if (!hit) {
		closest = start;
		closest_ref = start_ref;
	}
	stack.push_bool(hit);
	stack.push_vector3(closest);
	stack.push_id(closest_ref);
	return 3;
}

// Takes no query: the mark is shared by all of them, so clearing it through clear_dirty clears it
// for every script that polls.
int poll_dirty(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(rozu_navmesh_query_poll_dirty());
	return 1;
}

int clear_dirty(lua_State*)
{
	rozu_navmesh_query_set_dirty(false);
	return 0;
}

}  // namespace if_rozu_navmesh_query_internal

// The application is left unnamed because queries need just the allocator; the parameter keeps the
// signature in line with the other load functions.
void rozu_navmesh_query_script_interface_load(LuaEnvironment& env, Application&, Allocator& allocator)
{
	using namespace if_rozu_navmesh_query_internal;
	query_allocator = &allocator;
	env.add_module_function(MODULE, "create", &create);
	env.add_module_function(MODULE, "release", &release);
	env.add_module_function(MODULE, "set_include_flags", &set_include_flags);
	env.add_module_function(MODULE, "set_exclude_flags", &set_exclude_flags);
	env.add_module_function(MODULE, "find_straight_path", &find_straight_path);
	env.add_module_function(MODULE, "valid_position", &valid_position);
	env.add_module_function(MODULE, "constrain_to_polygon", &constrain_to_polygon);
	env.add_module_function(MODULE, "get_closest_polygon_info", &get_closest_polygon_info);
	env.add_module_function(MODULE, "polygon_flag_at_position", &polygon_flag_at_position);
	env.add_module_function(MODULE, "mark_polygons_in_oobb", &mark_polygons_in_oobb);
	// The two instances are separate functions for Lua, which share the body but not the
	// operation.
	env.add_module_function(MODULE, "add_polygon_flags", &change_polygon_flags<true>);
	env.add_module_function(MODULE, "remove_polygon_flags", &change_polygon_flags<false>);
	env.add_module_function(MODULE, "is_flag_set", &is_flag_set);
	env.add_module_function(MODULE, "prepare_water_areatypes", &prepare_water_areatypes);
	env.add_module_function(MODULE, "query_polygon_area", &query_polygon_area);
	env.add_module_function(MODULE, "set_area_type", &set_area_type);
	env.add_module_function(MODULE, "query_polygon_area_at_position", &query_polygon_area_at_position);
	env.add_module_function(MODULE, "polygons_around_circle", &polygons_around_circle);
	env.add_module_function(MODULE, "polygons_around_cone", &polygons_around_cone);
	env.add_module_function(MODULE, "points_connected", &points_connected);
	env.add_module_function(MODULE, "raycast_closest_position", &raycast_closest_position);
	env.add_module_function(MODULE, "poll_dirty", &poll_dirty);
	env.add_module_function(MODULE, "clear_dirty", &clear_dirty);
	// The values a script passes as the fourth argument of mark_polygons_in_oobb.
	env.set_module_number(MODULE, "REMOVE_FLAGS", rozu_navmesh_query::REMOVE_FLAGS);
	env.set_module_number(MODULE, "ADD_FLAGS", rozu_navmesh_query::ADD_FLAGS);
	env.set_module_number(MODULE, "OVERWRITE_FLAGS", rozu_navmesh_query::OVERWRITE_FLAGS);
}

}  // namespace kelvaron
