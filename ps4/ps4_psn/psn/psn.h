#pragma once
// The game's platform online services: sign-in, matching, trophies and the rest.
// None is wired yet: set-up, the per-frame update and shut-down only keep count.

namespace kelvaron {

class ThreadManager;
class ConstConfigItem;
class Application;
class LuaEnvironment;

namespace psn {

void setup(ThreadManager& thread_manager, ConstConfigItem& settings, Application& application);
void update();
void shutdown();
bool is_setup();

}  // namespace psn

namespace script_interface_psn {

// Registers the online services' Lua module; it has no functions yet.
void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_psn

}  // namespace kelvaron
