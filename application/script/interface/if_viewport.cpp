#include "application/script/interface/if_viewport.h"

#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/renderer/viewport.h"

#include <cmath>

namespace kelvaron {

namespace if_viewport_internal {

// The rectangle is in fractions of the render target. The device turns it into
// whole pixels, so a value that is not finite, or far enough out to overflow
// that conversion, is refused; anything within this many targets of the
// origin stays allowed (a viewport may slide in from off screen).
constexpr double MAX_RECT_MAGNITUDE = 1024.0;

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= MAX_RECT_MAGNITUDE; }

}  // namespace if_viewport_internal

namespace script_interface_viewport {

using namespace if_viewport_internal;

int set_rect(lua_State* L)
{
	LuaStack stack(L);
	Viewport& viewport = script_interface_application::live_viewport(stack, 1);
	const float x = stack.get_float(2), y = stack.get_float(3), width = stack.get_float(4), height = stack.get_float(5);
	if (!usable(x) || !usable(y) || !usable(width) || !usable(height))
		return luaL_error(L, "Viewport rectangle (%f, %f, %f, %f) is out of range", x, y, width, height);
	viewport.set_rect(x, y, width, height);
	return 0;
}

int set_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::set_data(stack, script_interface_application::live_viewport(stack, 1).dynamic_data());
}

int get_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::get_data(stack, script_interface_application::live_viewport(stack, 1).dynamic_data());
}

int has_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::has_data(stack, script_interface_application::live_viewport(stack, 1).dynamic_data());
}

void load(LuaEnvironment& environment)
{
	environment.add_module_function("Viewport", "set_rect", set_rect);
	environment.add_module_function("Viewport", "set_data", set_data);
	environment.add_module_function("Viewport", "get_data", get_data);
	environment.add_module_function("Viewport", "has_data", has_data);
}

}  // namespace script_interface_viewport

}  // namespace kelvaron
