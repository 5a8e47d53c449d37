#pragma once
// Set-up, per-frame update and shut-down of the navigation layer: its three
// named allocators and the routing of every Detour allocation and assertion
// into the engine.

namespace kelvaron {

class Allocator;
class ResourceManager;
class ThreadManager;
class LuaEnvironment;
class Application;

// Makes "rozu_allocator" and "recast_detour_allocator", points Detour's memory
// and assertion hooks at the engine, then sets up the tile caches.
void rozu_setup(ResourceManager& resource_manager, ThreadManager& thread_manager);
// Makes "rozu_tilecache".
void rozu_tilecache_setup(ResourceManager& resource_manager, ThreadManager& thread_manager);
// The layer's per-frame hook; nothing steps here.
void rozu_update(float dt);
// Deletes the allocators in reverse order (each reports the blocks it still
// holds) and hands Detour its own allocator back, so that a Detour object made
// later never reaches a deleted one.
void rozu_shutdown();
void rozu_tilecache_shutdown();
bool rozu_is_setup();

// Valid from rozu_setup to rozu_shutdown.
Allocator& rozu_allocator();
Allocator& recast_detour_allocator();
Allocator& rozu_tilecache_allocator();

// Registers the navigation Lua modules: RozuNavmesh and Rozu, RozuNavmeshQuery,
// RozuTileCache and RozuCrowd, whose objects are made on "rozu_allocator".
void rozu_script_interface_setup(LuaEnvironment& environment, Application& application);

}  // namespace kelvaron
