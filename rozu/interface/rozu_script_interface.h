#pragma once
// The navigation layer's Lua tables, each registered by its own load: the
// objects are light userdata that the scripts make and release themselves.

namespace kelvaron {

class Allocator;
class Application;
class LuaEnvironment;

// RozuNavmesh (navigation mesh sets) and Rozu (the polygon flags).
void rozu_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator);
// RozuNavmeshQuery: queries and polygon marking.
void rozu_navmesh_query_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator);
// RozuTileCache: tile caches and their obstacles.
void rozu_tilecache_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator);
// RozuCrowd: crowds and their agents.
void rozu_crowd_tilecache_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator);

}  // namespace kelvaron
