#pragma once
// The "Level" module: a script's hold on a level spawned in one of its
// worlds; and "LevelEditorLiveInterface", edits of every level spawned from
// one resource, in every world.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_level {

void load(LuaEnvironment& env, Application& app);

}  // namespace script_interface_level

}  // namespace kelvaron
