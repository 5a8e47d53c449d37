#pragma once
// The Lua module "VideoPlayer": a world's video players' speed, looping and
// frame counters, and the zozazed event that carries a video's sound.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_video_player {

void load(LuaEnvironment& environment);

}  // namespace script_interface_video_player

}  // namespace kelvaron
