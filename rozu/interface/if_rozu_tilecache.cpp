/*
 * Binds tile caches to Lua: scripts create one from a loaded resource, change and query it through
 * light userdata, and release it themselves. Creation records the cache, its Detour mesh and its
 * resource bytes as live and links the cache to its world; release undoes all of this before
 * destroying the cache. The calls in between go through cache_argument, which raises a Lua error
 * for a released cache or a lost world. Detour work itself is left to the rozu_tilecache
 * functions, so the code here mostly checks and converts arguments. The load function must run
 * first, because it stores the application that create reads.
 */
#include "application/application.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/sized_resource.h"
#include "rozu/interface/rozu_live_objects.h"
#include "rozu/interface/rozu_script_interface.h"
#include "rozu/rozu_tilecache.h"

namespace kelvaron {

namespace if_rozu_tilecache_internal {

const char* const MODULE = "RozuTileCache";

Application* tilecache_application = nullptr;

constexpr float DEFAULT_OBSTACLE_HEIGHT = 2.0f;
// The obstacle stands from this far below the given point.
constexpr float OBSTACLE_DEPTH = 1.0f;

// The cast relies on get raising a Lua error for a pointer not recorded under TILECACHE, so a
// stale pointer is never dereferenced here. The world is not checked, which lets release still
// accept a cache whose world is gone.
RozuTileCache& live_cache(LuaStack& stack, int i)
{
	return *static_cast<RozuTileCache*>(rozu_live_objects::get(stack, i, rozu_live_objects::TILECACHE));
}

// A cache whose world went first is only released.
RozuTileCache& cache_argument(LuaStack& stack, int i)
{
	RozuTileCache& cache = live_cache(stack, i);
	// luaL_error leaves the function by a jump, so the return below is reached only while the
	// world link holds.
	if (rozu_live_objects::world_gone(stack, i))
		luaL_error(stack.state(), "World has been released");
	return cache;
}

// A nil counts as left out, so a script can skip an optional argument and still pass a later one,
// such as nil for the height followed by an area.
bool given(LuaStack& stack, int i) { return stack.size() >= i && !stack.is_nil(i); }

int create(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	SizedResource* resource = nullptr;
	const rozu_live_objects::Lookup found = rozu_live_objects::unused_resource(
	    L, *tilecache_application->resource_manager(), "rozu_tilecache", name, "tile cache", resource);
	// An unknown resource gives the script no return value at all, while one that is known but not
	// loaded gives an explicit nil.
	if (found == rozu_live_objects::Lookup::MISSING)
		return 0;
	if (found == rozu_live_objects::Lookup::NOT_LOADED) {
		stack.push_nil();
		return 1;
	}
	RozuTileCache* cache = rozu_tilecache_create(&world, resource->data(), resource->size);
	if (!cache) {
		// The bytes come from outside: a script that gets nil is told why.
		logging::error("Rozu", "Tile cache %s is refused: its data is no tile cache Detour can take", name.to_id_hex());
		stack.push_nil();
		return 1;
	}
	// Three records are made because three pointers can come back: the cache, the mesh that
	// navmesh hands out, and the bytes, which unused_resource looks up to refuse a second cache
	// over them. Release has to remove the same three.
	rozu_live_objects::add(L, rozu_live_objects::TILECACHE, cache);
	rozu_live_objects::add(L, rozu_live_objects::DETOUR_NAVMESH, rozu_tilecache_navmesh(cache));
	rozu_live_objects::add(L, rozu_live_objects::RESOURCE, resource->data());
	stack.push_pointer(cache);
	// The link is made to the object on top of the stack, so this must directly follow
	// push_pointer.
	rozu_live_objects::link_world(stack, 1);
	return 1;
}

int release(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = live_cache(stack, 1);
	// The order matters. The world is forgotten first, so that destruction does not reach into a
	// world that is gone, and the link is read before unlink_world drops it. The records are
	// removed while the cache still exists, since the mesh and the resource address are both read
	// from it.
	if (rozu_live_objects::world_gone(stack, 1))
		rozu_tilecache_forget_world(&cache);
	rozu_live_objects::unlink_world(stack, 1);
	rozu_live_objects::remove(L, rozu_live_objects::TILECACHE, &cache);
	rozu_live_objects::remove(L, rozu_live_objects::DETOUR_NAVMESH, rozu_tilecache_navmesh(&cache));
	// The resource's data starts with the game data header, the tile set right after it.
	rozu_live_objects::remove(L, rozu_live_objects::RESOURCE,
	                          reinterpret_cast<unsigned char*>(&cache.compressed_tileset) - sizeof(RozuHeader));
	rozu_tilecache_destroy(&cache);
	return 0;
}

int update(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	rozu_tilecache_update(&cache, stack.get_non_negative_float(2));
	return 0;
}

int navmesh(lua_State* L)
{
	LuaStack stack(L);
	// This is the pointer create recorded under DETOUR_NAVMESH, so lookups of that kind accept it
	// until the cache is released.
	stack.push_pointer(rozu_tilecache_navmesh(&cache_argument(stack, 1)));
	return 1;
}

int flood_fill_disable(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	rozu_tilecache_flood_fill_disable(&cache, stack.get_id(2));
	return 0;
}

int set_debug_rendering_enabled(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	rozu_tilecache_set_debug_rendering_enabled(&cache, stack.get_bool(2));
	return 0;
}

int set_debug_rendering_mode(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	const char* mode = stack.get_cstring(2);
	// Only the low 16 bits are kept: 0x12345 becomes 0x2345. Values above 0x7FFF turn negative as
	// a short but keep their bit pattern. An omitted argument gives 0.
	const short include_flags = given(stack, 3) ? short(stack.get_id(3) & 0xFFFF) : 0;
	const short exclude_flags = given(stack, 4) ? short(stack.get_id(4) & 0xFFFF) : 0;
	rozu_tilecache_set_debug_rendering_mode(&cache, mode, include_flags, exclude_flags);
	return 0;
}

int add_cylinder_obstacle(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	Vector3 position = stack.get_finite_vector3(2);
	const float radius = stack.get_non_negative_float(3);
	const uint8_t hollow = uint8_t(stack.get_int(4));
	const float height = given(stack, 5) ? stack.get_non_negative_float(5) : DEFAULT_OBSTACLE_HEIGHT;
	const uint8_t area = given(stack, 6) ? uint8_t(stack.get_int(6)) : 0;
	// Lowers the base so the obstacle begins below the given point: a z of 5 is passed on as 4.
	// The height is not lengthened to make up for it.
	position.z -= OBSTACLE_DEPTH;
	uint32_t handle = 0;
	// The handle is meaningful only on success; a refused obstacle reaches the script as nil, not
	// as handle 0.
	if (!rozu_tilecache_add_cylinder_obstacle(&cache, position, radius, height, hollow, area, handle)) {
		stack.push_nil();
		return 1;
	}
	stack.push_id(handle);
	return 1;
}

int remove_obstacle(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	const uint32_t handle = stack.get_id(2);
	// A full request queue is reported before the removal is attempted, so the script learns that
	// the obstacle is still there. Handle 0 skips this test and goes straight to the removal call.
	if (handle != 0 && rozu_tilecache_requests_full(&cache))
		return luaL_error(L, "Cannot remove obstacle %d: every obstacle request of this frame is taken, update the "
		                     "tile cache first",
		                  int(handle));
	rozu_tilecache_remove_obstacle(&cache, handle);
	return 0;
}

int get_stats(lua_State* L)
{
	LuaStack stack(L);
	RozuTileCache& cache = cache_argument(stack, 1);
	int obstacles = 0, requests = 0, obstacle_limit = 0, request_limit = 0;
	// The four counts are pushed in the order they are filled, and the script receives them as
	// separate results: obstacles, requests, then the two limits.
	getStats(&cache, obstacles, requests, obstacle_limit, request_limit);
	stack.push_int(obstacles);
	stack.push_int(requests);
	stack.push_int(obstacle_limit);
	stack.push_int(request_limit);
	return 4;
}

}  // namespace if_rozu_tilecache_internal

void rozu_tilecache_script_interface_load(LuaEnvironment& env, Application& application, Allocator&)
{
	using namespace if_rozu_tilecache_internal;
	// Stored before the functions are registered, because create dereferences it without a null
	// check. The application must outlive the scripts' use of create.
	tilecache_application = &application;
	env.add_module_function(MODULE, "create", &create);
	env.add_module_function(MODULE, "release", &release);
	env.add_module_function(MODULE, "update", &update);
	env.add_module_function(MODULE, "navmesh", &navmesh);
	env.add_module_function(MODULE, "flood_fill_disable", &flood_fill_disable);
	env.add_module_function(MODULE, "set_debug_rendering_enabled", &set_debug_rendering_enabled);
	env.add_module_function(MODULE, "set_debug_rendering_mode", &set_debug_rendering_mode);
	env.add_module_function(MODULE, "add_cylinder_obstacle", &add_cylinder_obstacle);
	env.add_module_function(MODULE, "remove_obstacle", &remove_obstacle);
	env.add_module_function(MODULE, "get_stats", &get_stats);
}

}  // namespace kelvaron
