#pragma once
// The navigation objects the scripts hold as light userdata, remembered per
// kind while they live: a released object handed back raises "%s has been
// released" instead of being used after it was freed. A library mesh lives as
// long as the navigation mesh set or tile cache that holds it; a query or
// crowd is usable only while its mesh lives.

#include <lua.hpp>

namespace kelvaron {

class IdString64;
class LuaStack;
class ResourceManager;
struct SizedResource;

namespace rozu_live_objects {

enum Kind { NAVMESH, QUERY, TILECACHE, CROWD, DETOUR_NAVMESH, RESOURCE, NUM_KINDS };

// The name a released object of the kind is reported by.
const char* name(Kind kind);
void add(lua_State* L, Kind kind, void* object);
void remove(lua_State* L, Kind kind, void* object);
bool live(lua_State* L, Kind kind, void* object);
// The light userdata at i: any other value raises the type error, one that is
// no live object of the kind "<name> has been released".
void* get(LuaStack& stack, int i, Kind kind);

// A navigation mesh set or tile cache draws into the world it was made in:
// the object pushed on the top keeps that world's userdata, at `world`.
void link_world(LuaStack& stack, int world);
// Whether the world of the object at i is gone (released before it).
bool world_gone(LuaStack& stack, int i);
// The object at i is going: its world link with it.
void unlink_world(LuaStack& stack, int i);

enum class Lookup { MISSING, NOT_LOADED, FOUND };
// The loaded resource of the type and name for a new object, in `resource`
// when FOUND; MISSING when the manager cannot get it. Objects write into their
// resource's bytes, so one that backs a live object raises "The <what> <name>
// already backs a live object".
Lookup unused_resource(lua_State* L, ResourceManager& resources, const char* type, const IdString64& name,
                       const char* what, SizedResource*& resource);

}  // namespace rozu_live_objects

}  // namespace kelvaron
