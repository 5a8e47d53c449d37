#pragma once
// The Lua module "ScatterSystem": brushes, placements and observers of a
// world's scatter system, which the World module hands out.

#include "application/level/scatter_system.h"

namespace kelvaron {

class Application;
class LuaEnvironment;
class LuaStack;

namespace script_interface_scatter_system {

void load(LuaEnvironment& environment, Application& app);
// The brush configuration of the table at i, defaults filled in as make_brush
// fills them.
ScatterSystem::ScatterBrushConfiguration brush_configuration(LuaStack& stack, int i);

}  // namespace script_interface_scatter_system

}  // namespace kelvaron
