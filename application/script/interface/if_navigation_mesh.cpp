// The Lua module "NavigationMesh": points located and kept on the engine's
// polygon meshes, polygons read and obstructed, A* searches full and partial,
// the portals of a polygon path, merged meshes and the drawing of the last
// search. Meshes arrive as light userdata and are checked by their marker;
// every polygon and vertex index is checked against the mesh before it is
// used, so a script's index never reads outside it.

#include "application/script/interface/if_ai.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/interface/if_level.h"
#include "application/script/interface/if_level_resource.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/world/world.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "engine/scene/line_object.h"

#include <climits>
#include <cstdint>

namespace kelvaron::script_navmesh {

namespace if_navigation_mesh_internal {

using navigation::Mesh;

constexpr unsigned MAX_FUNNEL_PATH = 65535;

Mesh& mesh(LuaStack& stack, int i) { return mesh_argument(stack, i); }

// A negative index reads as a large unsigned one, out of range as well.
unsigned polygon_index(LuaStack& stack, int i, const Mesh& m)
{
	const unsigned p = static_cast<unsigned>(stack.get_int_in(i, INT_MIN, INT_MAX));
	if (p >= m.num_polygons())
		luaL_error(stack.state(), "Polygon index out of range");
	return p;
}

unsigned vertex_index(LuaStack& stack, int i, const Mesh& m)
{
	const unsigned v = static_cast<unsigned>(stack.get_int_in(i, INT_MIN, INT_MAX));
	if (v >= m.num_vertices())
		luaL_error(stack.state(), "Vertex index out of range");
	return v;
}

// The slots of a polygon in use: the first empty vertex slot ends them.
unsigned used_slots(const navigation::Polygon& p)
{
	unsigned n = 0;
	while (n < 6 && p.vertices[n] != navigation::NO_INDEX)
		++n;
	return n;
}

// A new array of the n indices.
template <class Index>
void push_index_table(lua_State* L, const Index* values, unsigned n)
{
	lua_createtable(L, static_cast<int>(n), 0);
	for (unsigned i = 0; i < n; ++i) {
		lua_pushnumber(L, values[i]);
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
}

// The options that follow the endpoints at `first`, by position: each one
// given (an explicit nil included, which is no number) replaces its default.
Mesh::SearchOptions search_options(LuaStack& stack, int first)
{
	// A search expands at most as many polygons as the mesh has, so a count
	// beyond int is no count a script means; weights and costs are finite.
	Mesh::SearchOptions o;
	if (stack.size() >= first)
		o.focus = stack.get_non_negative_float(first);
	if (stack.size() >= first + 1)
		o.max_search_nodes = static_cast<unsigned>(stack.get_int_in(first + 1, 0, INT_MAX));
	if (stack.size() >= first + 2)
		o.max_distance = stack.get_non_negative_float(first + 2);
	return o;
}

int find_polygon(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const unsigned p = navigation::find_polygon(stack.get_finite_vector3(2), m);
	if (p == navigation::NO_POLYGON)
		return 0;
	stack.push_id(p);
	return 1;
}

int find_nearest_polygon(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const unsigned p = navigation::find_nearest_polygon(stack.get_finite_vector3(2), m);
	if (p == navigation::NO_POLYGON)
		return 0;
	stack.push_id(p);
	return 1;
}

int constrain_to_polygon(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	Vector3 point = stack.get_finite_vector3(2);
	const unsigned p = polygon_index(stack, 3, m);
	const bool moved = navigation::constrain_to_polygon(point, m, p);
	stack.push_vector3(point);
	stack.push_bool(moved);
	return 2;
}

int project_to_polygon(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const Vector3 point = stack.get_finite_vector3(2);
	stack.push_vector3(navigation::project_to_polygon(point, m, polygon_index(stack, 3, m)));
	return 1;
}

int update_polygon(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	Vector3 point = stack.get_finite_vector3(2);
	unsigned p = polygon_index(stack, 3, m);
	Vector3 up = {0, 0, 1};
	const bool clamped = navigation::update_polygon(point, up, m, p);
	stack.push_vector3(point);
	stack.push_vector3(up);
	stack.push_id(p);
	stack.push_bool(clamped);
	return 4;
}

int polygon_vertices(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const navigation::Polygon& p = m.polygon(polygon_index(stack, 2, m));
	const unsigned n = used_slots(p);
	for (unsigned i = 0; i < n; ++i)
		stack.push_id(p.vertices[i]);
	return static_cast<int>(n);
}

int polygon_neighbors(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const navigation::Polygon& p = m.polygon(polygon_index(stack, 2, m));
	const unsigned n = used_slots(p);
	for (unsigned i = 0; i < n; ++i) {
		if (p.neighbors[i] == navigation::NO_INDEX)
			stack.push_nil();
		else
			stack.push_id(p.neighbors[i]);
	}
	return static_cast<int>(n);
}

// search(mesh, start polygon, end polygon, ...), search(mesh, start polygon,
// start point, end polygon, end point, ...) or search(mesh, start point, end
// point, ...): the path when the end polygon was reached, else empty.
int search(lua_State* L)
{
	LuaStack stack(L);
	Mesh& m = mesh(stack, 1);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<int> path(ta);
	bool found = false;
	if (stack.is_number(2) && stack.is_number(3)) {
		const unsigned start = polygon_index(stack, 2, m);
		const unsigned end = polygon_index(stack, 3, m);
		found = m.search(static_cast<int>(start), static_cast<int>(end), search_options(stack, 4), path);
	} else if (stack.is_number(2)) {
		const unsigned start = polygon_index(stack, 2, m);
		const Vector3 start_pos = m.to_local(stack.get_finite_vector3(3));
		const unsigned end = polygon_index(stack, 4, m);
		const Vector3 end_pos = m.to_local(stack.get_finite_vector3(5));
		found = m.search(static_cast<int>(start), start_pos, static_cast<int>(end), end_pos, search_options(stack, 6),
		                 path);
	} else {
		const Vector3 a = stack.get_finite_vector3(2);
		const Vector3 b = stack.get_finite_vector3(3);
		const unsigned start = navigation::find_polygon(a, m);
		const unsigned end = navigation::find_polygon(b, m);
		if (start != navigation::NO_POLYGON && end != navigation::NO_POLYGON)
			found = m.search(static_cast<int>(start), m.to_local(a), static_cast<int>(end), m.to_local(b),
			                 search_options(stack, 4), path);
	}
	push_index_table(L, path.begin(), found ? path.size() : 0);
	return 1;
}

// partial_search(mesh, start polygon or point, end point, ...): the path to
// the end, or to the expanded polygon nearest it.
int partial_search(lua_State* L)
{
	LuaStack stack(L);
	Mesh& m = mesh(stack, 1);
	unsigned start;
	Vector3 start_pos;
	if (stack.is_number(2)) {
		start = polygon_index(stack, 2, m);
		start_pos = m.centroid(start);
	} else {
		const Vector3 a = stack.get_finite_vector3(2);
		start = navigation::find_polygon(a, m);
		start_pos = m.to_local(a);
	}
	const Vector3 b = stack.get_finite_vector3(3);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<int> path(ta);
	if (start != navigation::NO_POLYGON) {
		const unsigned end = navigation::find_polygon(b, m);
		const int end_polygon = end == navigation::NO_POLYGON ? -1 : static_cast<int>(end);
		m.search(static_cast<int>(start), start_pos, end_polygon, m.to_local(b), search_options(stack, 4), path);
	}
	push_index_table(L, path.begin(), path.size());
	return 1;
}

// funnel(mesh, path): the left and the right portal vertices of each step,
// or nothing when two steps are not neighbours.
int funnel(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	const int size = stack.table_size(2);
	if (size <= 0)
		return 0;
	const unsigned n = static_cast<unsigned>(size);
	if (n > MAX_FUNNEL_PATH)
		return luaL_error(L, "Funnel path of %d polygons is longer than 65535.", size);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<uint16_t> path(n, ta);
	Array<uint16_t> left(n, ta);
	Array<uint16_t> right(n, ta);
	const int t = stack.index(2);
	for (unsigned i = 0; i < n; ++i) {
		lua_rawgeti(L, t, static_cast<int>(i + 1));
		path[i] = static_cast<uint16_t>(polygon_index(stack, -1, m));
		lua_pop(L, 1);
	}
	const uint32_t portals = navigation::funnel(m, n, path.begin(), left.begin(), right.begin());
	if (portals == 0xFFFFFFFFu)
		return 0;
	push_index_table(L, left.begin(), portals);
	push_index_table(L, right.begin(), portals);
	return 2;
}

int num_polygons(lua_State* L)
{
	LuaStack stack(L);
	stack.push_id(mesh(stack, 1).num_polygons());
	return 1;
}

int num_vertices(lua_State* L)
{
	LuaStack stack(L);
	stack.push_id(mesh(stack, 1).num_vertices());
	return 1;
}

// merge(world, meshes, vertex_merge_tolerance): a new mesh of the world.
int merge(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	const int size = stack.table_size(2);
	navigation::MergeOptions options;
	options.vertex_merge_tolerance = stack.get_non_negative_float(3);
	const unsigned n = size > 0 ? static_cast<unsigned>(size) : 0;
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<const navigation::MeshResource*> resources(n, ta);
	Array<Matrix4x4> poses(n, ta);
	const int t = stack.index(2);
	for (unsigned i = 0; i < n; ++i) {
		lua_rawgeti(L, t, static_cast<int>(i + 1));
		if (!stack.is_pointer(-1))
			return luaL_error(L, "Entry %d of the meshes to merge is not a NavigationMesh.", static_cast<int>(i + 1));
		const Mesh& m = mesh_argument(stack, -1);
		resources[i] = m.resource();
		poses[i] = m.pose();
		lua_pop(L, 1);
	}
	Mesh* merged = world.create_merged_navigation_mesh(n, resources.begin(), poses.begin(), options);
	if (!merged)
		return luaL_error(L, "The navigation meshes cannot be merged; the log says why.");
	stack.push_object(merged);
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	// Only merged meshes are the world's to free; checking the pointer first
	// leaves a level's mesh or a stale value unread.
	const script_handles::Target t = script_handles::target(stack.get_pointer(2));
	auto* mesh = t.marker == script_type_markers::NAVIGATION_MESH_MARKER ? static_cast<Mesh*>(t.object) : nullptr;
	if (t.marker == script_type_markers::NAVIGATION_MESH_MARKER && !mesh)
		lua_type_checks::released_error(L, "NavigationMesh");
	if (!mesh || !world.owns_navigation_mesh(mesh))
		return luaL_error(L, "Navigation mesh not found");
	world.destroy_navigation_mesh(mesh);
	return 0;
}

int visualize_last_search(lua_State* L)
{
	LuaStack stack(L);
	const Mesh& m = mesh(stack, 1);
	m.visualize_last_search(script_render_objects::line_object_argument(stack, 2));
	return 0;
}

}  // namespace if_navigation_mesh_internal

// A mesh lives in a level of a live world, among a world's merged meshes or
// among those LevelResource made: only the address is compared until one of
// them is found to hold it.
bool is_live_navigation_mesh(const void* p)
{
	if (!lua_type_checks::is_object_pointer(p))
		return false;
	if (script_interface_level::is_level_navigation_mesh(p) || script_interface_level_resource::is_made_navigation_mesh(p))
		return true;
	Application* app = application_globals::application();
	if (!app)
		return false;
	const auto* mesh = static_cast<const navigation::Mesh*>(p);
	for (World* w : app->worlds())
		if (w->owns_navigation_mesh(mesh))
			return true;
	return app->debug_world() && app->debug_world()->owns_navigation_mesh(mesh);
}

// The kind's tests, made here directly: the mesh is among the levels', the
// worlds' merged ones or those LevelResource made.
navigation::Mesh& mesh_argument(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	void* p = lua_type_checks::handle_argument(L, stack.index(i), script_type_markers::NAVIGATION_MESH_MARKER,
	                                           "NavigationMesh");
	if (!is_live_navigation_mesh(p))
		lua_type_checks::released_error(L, "NavigationMesh");
	return *static_cast<navigation::Mesh*>(p);
}

void load(LuaEnvironment& environment)
{
	using namespace if_navigation_mesh_internal;
	const lua_binding::ModuleFunction functions[] = {
	    {"find_polygon", &find_polygon},
	    {"find_nearest_polygon", &find_nearest_polygon},
	    {"constrain_to_polygon", &constrain_to_polygon},
	    {"project_to_polygon", &project_to_polygon},
	    {"update_polygon", &update_polygon},
	    {"polygon_vertices", &polygon_vertices},
	    {"vertex", &lua_binding::getter<mesh, &Mesh::global_vertex, vertex_index>},
	    {"polygon_neighbors", &polygon_neighbors},
	    {"is_obstructed", &lua_binding::getter<mesh, &Mesh::is_obstructed, polygon_index>},
	    {"set_obstructed", &lua_binding::action<mesh, &Mesh::set_obstructed, polygon_index, &LuaStack::get_bool>},
	    {"search", &search},
	    {"partial_search", &partial_search},
	    {"funnel", &funnel},
	    {"num_polygons", &num_polygons},
	    {"num_vertices", &num_vertices},
	    {"merge", &merge},
	    {"destroy", &destroy},
	    {"visualize_last_search", &visualize_last_search},
	};
	lua_binding::add_module_functions(environment, "NavigationMesh", functions);
}

}  // namespace kelvaron::script_navmesh
