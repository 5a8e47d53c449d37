#pragma once
// Set-up, per-frame update and shut-down of the navigation layer. No navigation
// mesh set exists yet, so the update has nothing to step.

namespace kelvaron {

class ResourceManager;
class ThreadManager;
class LuaEnvironment;
class Application;

void rozu_setup(ResourceManager& resource_manager, ThreadManager& thread_manager);
void rozu_update(float dt);
void rozu_shutdown();
bool rozu_is_setup();

// Registers the navigation Lua modules; they have no functions yet.
void rozu_script_interface_setup(LuaEnvironment& environment, Application& application);

}  // namespace kelvaron
