#include "application/script/interface/if_line_object.h"

#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron::script_interface_line_object {

namespace if_line_object_internal {

Application* _application = nullptr;

// The shapes append lines in proportion to their counts: a sphere draws six
// rings of `segments` lines for each of its `parts`. Counts past these would
// have one call allocate without bound.
constexpr int MAX_SEGMENTS = 1024;
constexpr int MAX_PARTS = 64;

// Optional counts are told apart by how many arguments were given, never by
// their type: an explicit nil is an argument and fails its read.
int optional_count(LuaStack& stack, int i, int fallback, int most)
{
	return stack.size() >= i ? stack.get_int_in(i, 0, most) : fallback;
}

int segments_at(LuaStack& stack, int i) { return optional_count(stack, i, 20, MAX_SEGMENTS); }
int bars_at(LuaStack& stack, int i) { return optional_count(stack, i, 10, MAX_SEGMENTS); }
int circles_at(LuaStack& stack, int i) { return optional_count(stack, i, 4, MAX_SEGMENTS); }
int parts_at(LuaStack& stack, int i) { return optional_count(stack, i, 2, MAX_PARTS); }

LineObject& lines(LuaStack& stack) { return script_render_objects::line_object_argument(stack, 1); }

int dispatch(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	LineObject& lo = script_render_objects::line_object_argument(stack, 2);
	// The world would stop the program on a line object it did not make.
	if (!world.has_debug_lines(&lo))
		return luaL_error(L, "Line object %p was not made by this world", static_cast<void*>(&lo));
	script_render_state::check_room(L, world.render_interface().srs(),
	                                sizeof(LineObjectDrawer::DispatchLinesPackage) + 32 +
	                                    uint64_t(sizeof(LineSegment)) * lo.line_segments().size());
	world.dispatch_debug_lines(lo);
	return 0;
}

// The pose's rows scaled by size, not normalised, from its translation.
int add_axes(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const Matrix4x4 tm = stack.get_finite_matrix4x4(2);
	const float size = stack.size() >= 3 ? stack.get_finite_float(3) : 1.0f;
	const Vector3 origin = translation(tm);
	const uint32_t colors[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
	for (unsigned k = 0; k < 3; ++k)
		line_object::line(lo, colors[k], origin, origin + axis(tm, k) * size);
	return 0;
}

}  // namespace if_line_object_internal

Application& application() { return *if_line_object_internal::_application; }

void load(LuaEnvironment& env, Application& app)
{
	using namespace if_line_object_internal;
	_application = &app;
	const char* const M = "LineObject";
	using lua_binding::action;
	constexpr auto color = &script_render_objects::color_argument;
	constexpr auto vector3 = &LuaStack::get_finite_vector3;
	constexpr auto number = &LuaStack::get_finite_float;
	env.add_module_function(M, "dispatch", dispatch);
	env.add_module_function(M, "reset", &action<lines, &LineObject::reset>);
	env.add_module_function(M, "add_line", &action<lines, &line_object::line, color, vector3, vector3>);
	env.add_module_function(M, "add_cone",
	                        &action<lines, &line_object::cone, color, vector3, vector3, number, segments_at, bars_at>);
	env.add_module_function(M, "add_circle",
	                        &action<lines, &line_object::circle, color, vector3, number, vector3, segments_at>);
	env.add_module_function(M, "add_sphere",
	                        &action<lines, &line_object::sphere, color, vector3, number, segments_at, parts_at>);
	env.add_module_function(
	    M, "add_half_sphere",
	    &action<lines, &line_object::half_sphere, color, vector3, number, vector3, segments_at, parts_at>);
	env.add_module_function(M, "add_box",
	                        &action<lines, &line_object::box, color, &LuaStack::get_finite_matrix4x4, vector3>);
	env.add_module_function(
	    M, "add_capsule",
	    &action<lines, &line_object::capsule, color, vector3, vector3, number, segments_at, circles_at, bars_at>);
	env.add_module_function(M, "add_axes", add_axes);
}

}  // namespace kelvaron::script_interface_line_object
