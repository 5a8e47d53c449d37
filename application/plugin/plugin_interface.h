#pragma once
// The one function through which plug-ins reach the engine's tables, and the
// services the plug-in manager points those tables at (the application is
// reached through application_globals).

namespace kelvaron {

class LuaEnvironment;
class ResourceManager;

namespace plugin_interface {

// The table for id (see engine_api.h), or null for an id without one and for
// the Lua and resource tables while their service is not set.
void* get_engine_api(unsigned id);

void set_resource_manager(ResourceManager* rm);
void set_script_environment(LuaEnvironment* env);

}  // namespace plugin_interface

}  // namespace kelvaron
