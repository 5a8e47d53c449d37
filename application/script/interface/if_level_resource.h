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

}  // namespace script_interface_level_resource

}  // namespace kelvaron
