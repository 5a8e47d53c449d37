#pragma once
// The "LevelResource" module: a loaded level read without spawning it, its
// object sets, unit placements, settings and unit script data, and navigation
// meshes made from it; and "DynamicData", the key/value trees it hands out.

namespace kelvaron {

class Allocator;
class Application;
class LuaEnvironment;

namespace script_interface_level_resource {

// The navigation meshes scripts make and do not destroy are freed when the
// Lua state closes.
void load(LuaEnvironment& env, Application& app, Allocator& allocator);
// Whether p is a navigation mesh that create_navigation_mesh made and
// destroy_navigation_mesh has not freed, whose level resource is still
// loaded; p is only compared.
bool is_made_navigation_mesh(const void* p);

}  // namespace script_interface_level_resource

}  // namespace kelvaron
