#pragma once
// The "Storyteller" module: the stories of levels played on a world's story
// player, and their time, speed, loop and end.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_story {

void load_storyteller(LuaEnvironment& env);

}  // namespace script_interface_story

}  // namespace kelvaron
