/*
 * Tracks which navigation objects are alive in one Lua registry table per kind, keyed by the
 * object's address. The add and remove functions write those tables through set, while get and
 * unused_resource consult them through live before a pointer is used. World links are kept
 * separately by script_owned_objects, always in slot 1.
 */
#include "rozu/interface/rozu_live_objects.h"

#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/id_string.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/sized_resource.h"

namespace kelvaron::rozu_live_objects {

namespace rozu_live_objects_internal {

// Both arrays are indexed by Kind, so their order has to follow the enum.
const char* const NAMES[NUM_KINDS] = {"RozuNavmesh", "RozuNavmeshQuery", "RozuTileCache", "RozuCrowd", "dtNavMesh",
                                      "Navigation resource"};
const char* const REGISTRY_FIELDS[NUM_KINDS] = {"rozu.live.navmesh",  "rozu.live.query",
                                                "rozu.live.tilecache", "rozu.live.crowd",
                                                "rozu.live.dtnavmesh", "rozu.live.resource"};

// The kind's table in the registry, made when missing, on the top of the stack.
void push_table(lua_State* L, Kind kind) { script_owned_objects::push_registry_table(L, REGISTRY_FIELDS[kind]); }

// Storing nil deletes the key in Lua, so removing an absent object is harmless and adding one
// twice leaves a single entry. An address reused by a new object becomes live again once it is
// added.
void set(lua_State* L, Kind kind, void* object, bool alive)
{
	push_table(L, kind);
	lua_pushlightuserdata(L, object);
	if (alive)
		lua_pushboolean(L, 1);
	else
		lua_pushnil(L);
	// The table lies below the key and the value, hence -3. The raw set pops both, leaving just
	// the table to pop, so the caller's stack is unchanged.
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

}  // namespace rozu_live_objects_internal

using namespace rozu_live_objects_internal;

const char* name(Kind kind) { return NAMES[kind]; }

void add(lua_State* L, Kind kind, void* object) { set(L, kind, object, true); }

void remove(lua_State* L, Kind kind, void* object) { set(L, kind, object, false); }

bool live(lua_State* L, Kind kind, void* object)
{
	push_table(L, kind);
	lua_pushlightuserdata(L, object);
	lua_rawget(L, -2);
	const bool found = !lua_isnil(L, -1);
	// Drops the looked-up value and the table, so callers keep their stack indices.
	lua_pop(L, 2);
	return found;
}

void* get(LuaStack& stack, int i, Kind kind)
{
	void* object = stack.get_pointer(i);
	// Only the address is compared, never what it points to, so a freed pointer can be tested. The
	// error does not return, so the pointer handed back is live.
	if (!live(stack.state(), kind, object))
		luaL_error(stack.state(), "%s has been released", NAMES[kind]);
	return object;
}

void link_world(LuaStack& stack, int world) { script_owned_objects::link(stack, -1, 1, world); }

bool world_gone(LuaStack& stack, int i) { return !script_owned_objects::linked(stack, i, 1); }

void unlink_world(LuaStack& stack, int i) { script_owned_objects::unlink(stack, i); }

Lookup unused_resource(lua_State* L, ResourceManager& resources, const char* type, const IdString64& name,
                       const char* what, SizedResource*& resource)
{
	const IdString64 type_id(type);
	if (!resources.can_get(type_id, name))
		return Lookup::MISSING;
	resource = static_cast<SizedResource*>(resources.get_void_ptr(type_id, name));
	if (!resource)
		return Lookup::NOT_LOADED;
	// The key is the address of the data, not of the SizedResource, and must equal what create
	// adds and release removes.
	if (live(L, RESOURCE, resource->data()))
		luaL_error(L, "The %s %s already backs a live object", what, name.to_id_hex());
	return Lookup::FOUND;
}

}  // namespace kelvaron::rozu_live_objects
