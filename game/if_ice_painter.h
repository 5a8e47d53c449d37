#pragma once
// The Lua table "VertexColorManipulator" (game/ice_painter.h).

namespace kelvaron {

class LuaEnvironment;

namespace script_vertex_color_manipulator {

void load(LuaEnvironment& env);

}  // namespace script_vertex_color_manipulator

}  // namespace kelvaron
