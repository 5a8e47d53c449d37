#pragma once
// The Lua table "FlockVisualizer" (game/flock_visualizer.h).

namespace kelvaron {

class LuaEnvironment;

namespace script_flock_visualizer {

void load(LuaEnvironment& env);

}  // namespace script_flock_visualizer

}  // namespace kelvaron
