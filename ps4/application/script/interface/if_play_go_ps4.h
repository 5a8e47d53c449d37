#pragma once
// The PlayGoSystem Lua module: how far the chunks of a package that installs
// while the game runs have come, the installation speed, and asking for
// chunks first, over the application's play-go manager.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_play_go_ps4 {

void load(LuaEnvironment& env);

}  // namespace script_interface_play_go_ps4

}  // namespace kelvaron
