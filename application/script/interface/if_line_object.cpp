#include "application/script/interface/if_line_object.h"

#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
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

int reset(lua_State* L)
{
	LuaStack stack(L);
	lines(stack).reset();
	return 0;
}

int add_line(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	line_object::line(lo, color, stack.get_finite_vector3(3), stack.get_finite_vector3(4));
	return 0;
}

int add_cone(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Vector3 p1 = stack.get_finite_vector3(3);
	const Vector3 p2 = stack.get_finite_vector3(4);
	const float radius = stack.get_finite_float(5);
	const int segments = segments_at(stack, 6);
	const int bars = optional_count(stack, 7, 10, MAX_SEGMENTS);
	line_object::cone(lo, color, p1, p2, radius, segments, bars);
	return 0;
}

int add_circle(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Vector3 pos = stack.get_finite_vector3(3);
	const float radius = stack.get_finite_float(4);
	const Vector3 normal = stack.get_finite_vector3(5);
	line_object::circle(lo, color, pos, radius, normal, segments_at(stack, 6));
	return 0;
}

int add_sphere(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Vector3 pos = stack.get_finite_vector3(3);
	const float radius = stack.get_finite_float(4);
	const int segments = segments_at(stack, 5);
	const int parts = optional_count(stack, 6, 2, MAX_PARTS);
	line_object::sphere(lo, color, pos, radius, segments, parts);
	return 0;
}

int add_half_sphere(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Vector3 pos = stack.get_finite_vector3(3);
	const float radius = stack.get_finite_float(4);
	const Vector3 normal = stack.get_finite_vector3(5);
	const int segments = segments_at(stack, 6);
	const int parts = optional_count(stack, 7, 2, MAX_PARTS);
	line_object::half_sphere(lo, color, pos, radius, normal, segments, parts);
	return 0;
}

int add_box(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Matrix4x4 tm = stack.get_finite_matrix4x4(3);
	line_object::box(lo, color, tm, stack.get_finite_vector3(4));
	return 0;
}

int add_capsule(lua_State* L)
{
	LuaStack stack(L);
	LineObject& lo = lines(stack);
	const uint32_t color = script_render_objects::color_argument(stack, 2);
	const Vector3 p1 = stack.get_finite_vector3(3);
	const Vector3 p2 = stack.get_finite_vector3(4);
	const float radius = stack.get_finite_float(5);
	const int segments = segments_at(stack, 6);
	const int circles = optional_count(stack, 7, 4, MAX_SEGMENTS);
	const int bars = optional_count(stack, 8, 10, MAX_SEGMENTS);
	line_object::capsule(lo, color, p1, p2, radius, segments, circles, bars);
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
	env.add_module_function(M, "dispatch", dispatch);
	env.add_module_function(M, "reset", reset);
	env.add_module_function(M, "add_line", add_line);
	env.add_module_function(M, "add_cone", add_cone);
	env.add_module_function(M, "add_circle", add_circle);
	env.add_module_function(M, "add_sphere", add_sphere);
	env.add_module_function(M, "add_half_sphere", add_half_sphere);
	env.add_module_function(M, "add_box", add_box);
	env.add_module_function(M, "add_capsule", add_capsule);
	env.add_module_function(M, "add_axes", add_axes);
}

}  // namespace kelvaron::script_interface_line_object
