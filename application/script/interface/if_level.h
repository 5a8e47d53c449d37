#pragma once
// The "Level" module: a script's hold on a level spawned in one of its
// worlds; and "LevelEditorLiveInterface", edits of every level spawned from
// one resource, in every world.

namespace kelvaron {

class Application;
class Level;
class LuaEnvironment;
class LuaStack;
class World;

namespace script_interface_level {

void load(LuaEnvironment& env, Application& app);

// The world of the application (its debug world included) that holds the
// level p at any depth of nesting; null when none does. p is only compared.
World* world_of_level(const void* p);
// The level at i. Anything no world holds, a destroyed level among them,
// raises the type error naming "Level" without being read.
Level& level_argument(LuaStack& stack, int i);
// Whether p is the navigation mesh of a level of a live world; p is only compared.
bool is_level_navigation_mesh(const void* p);

}  // namespace script_interface_level

}  // namespace kelvaron
