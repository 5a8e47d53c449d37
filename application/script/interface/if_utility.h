#pragma once
// The Lua utility modules: "ResourcePackage" and "Mod", "Profiler" with its
// console commands, "Script" (the Lua host seen from scripts) with the engine's
// global tostring, "Localizer", "Utf8", "RefTracker" and "ConsoleConnection";
// and the two small ones loaded on their own, "CommandWindow" and "DLC".

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_utility {

// Loads every module of the list above but the last two, in that order.
void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_utility

namespace script_interface_script {

// The module "Script" and the global "tostring" that knows the engine's types.
void load(LuaEnvironment& environment);

}  // namespace script_interface_script

namespace if_utility_internal {

namespace resource_package {
void load(LuaEnvironment& environment);
}
namespace mod {
void load(LuaEnvironment& environment);
}
namespace profiler {
// The module and the console commands "profiler", "loading_profiler",
// "memory_tree", "statistics", "graph" and "perfhud".
void load(LuaEnvironment& environment);
// At the frame's end, on the main thread: closes the scopes the scripts
// opened and left open, with one warning naming the first, so that the
// thread's events still go to the profiler every frame.
void end_frame();
}
namespace localizer {
void load(LuaEnvironment& environment);
}
namespace utf8 {
void load(LuaEnvironment& environment);
}
namespace ref_tracker {
void load(LuaEnvironment& environment);
// Trackers made and not yet collected.
unsigned instances();
}
namespace console_connection {
void load(LuaEnvironment& environment);
}

}  // namespace if_utility_internal

namespace script_interface_cmd_window {
void load(LuaEnvironment& environment);
}

namespace script_interface_dlc {
void load(LuaEnvironment& environment);
}

}  // namespace kelvaron
