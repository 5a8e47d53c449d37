#pragma once
// The game's own Lua modules (flock visualizer, hashing, encryption, utilities,
// the ice painter).

namespace kelvaron {

class LuaEnvironment;
class MyGame;
class Application;

namespace script_interface_game_extensions {

void load(LuaEnvironment& environment, MyGame* game, Application& application);

}  // namespace script_interface_game_extensions

}  // namespace kelvaron
