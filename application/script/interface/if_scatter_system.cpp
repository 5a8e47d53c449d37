#include "application/script/interface/if_scatter_system.h"

#include "application/application.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "foundation/math/quaternion.h"

namespace kelvaron::script_interface_scatter_system {

namespace if_scatter_system_internal {

const char* const TYPE_NAME = "ScatterSystem";
Application* _application = nullptr;

// The value points into a world: once that world is gone it is refused, never read.
ScatterSystem& scatter(LuaStack& stack)
{
	ScatterSystem* s = stack.get_heavy_object<ScatterSystem>(1, TYPE_NAME);
	for (World* w : _application->worlds())
		if (w->scatter_system() == s)
			return *s;
	luaL_error(stack.state(), "%s has been released", TYPE_NAME);
	return *s;
}

// The fields of a brush table are read on top of the stack, at its absolute top.
float top_float(LuaStack& s) { return s.get_float(s.size()); }
int top_int(LuaStack& s) { return s.get_int(s.size()); }
bool top_bool(LuaStack& s) { return s.get_bool(s.size()); }

// The field `name` of the table at absolute index t, read by `read`; the
// fallback when it is nil. Indexing a value that is no table raises the Lua error.
template <class T>
T field(LuaStack& s, int t, const char* name, T (*read)(LuaStack&), const T* fallback)
{
	s.push_table_field(t, name);
	const T value = fallback && s.is_nil(-1) ? *fallback : read(s);
	s.pop();
	return value;
}

Vector3 position_or_origin(LuaStack& stack, int i) { return stack.size() >= i ? *stack.get_vector3(i) : Vector3{0, 0, 0}; }

Quaternion rotation_or_identity(LuaStack& stack, int i)
{
	return stack.size() >= i ? *stack.get_quaternion(i) : quaternion_identity();
}

int make_brush(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const ScatterSystem::ScatterBrushConfiguration conf = brush_configuration(stack, 2);
	stack.push_int(static_cast<int>(s.make_brush(conf)));
	return 1;
}

int destroy_brush(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	s.destroy_brush(stack.get_id(2));
	return 0;
}

int destroy_all_brushes(lua_State* L)
{
	LuaStack stack(L);
	scatter(stack).destroy_all_brushes();
	return 0;
}

int spawn(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const unsigned brush = stack.get_id(2);
	const Vector3 pos = position_or_origin(stack, 3);
	const Quaternion rot = rotation_or_identity(stack, 4);
	stack.push_int(static_cast<int>(s.spawn(brush, pos, rot)));
	return 1;
}

int unspawn(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	s.unspawn(stack.get_id(2));
	return 0;
}

int respawn(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const unsigned brush = stack.get_id(2);
	const Vector3 pos = *stack.get_vector3(3);
	const Quaternion rot = *stack.get_quaternion(4);
	s.respawn(brush, pos, rot, stack.get_id(5));
	return 0;
}

int make_observer(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const Vector3 pos = *stack.get_vector3(2);
	const Quaternion rot = rotation_or_identity(stack, 3);
	stack.push_int(static_cast<int>(s.make_observer(pos, rot)));
	return 1;
}

int destroy_observer(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	s.destroy_observer(stack.get_id(2));
	return 0;
}

int move_observer(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const unsigned id = stack.get_id(2);
	const Vector3 pos = *stack.get_vector3(3);
	const Quaternion rot = rotation_or_identity(stack, 4);
	s.move_observer(id, pos, rot);
	return 0;
}

}  // namespace if_scatter_system_internal

ScatterSystem::ScatterBrushConfiguration brush_configuration(LuaStack& stack, int t)
{
	using namespace if_scatter_system_internal;
	LuaStack top(stack.state());
	const int table = stack.index(t);
	ScatterSystem::ScatterBrushConfiguration c;
	top.push_table_field(table, "unit");
	c.unit = top.get_resource_id(top.size());
	top.pop();
	c.spawn_distance = field<float>(top, table, "spawn_distance", top_float, nullptr);
	c.unspawn_distance = field<float>(top, table, "unspawn_distance", top_float, nullptr);
	const int pop = ScatterSystem::POP;
	c.fade_method = static_cast<ScatterSystem::FadeMethod>(field<int>(top, table, "fade_method", top_int, &pop));
	const float range = 5.0f;
	c.fade_range = field<float>(top, table, "fade_range", top_float, &range);
	// The fade values follow the method; POP uses none.
	float from = 0.0f, to = 0.0f;
	if (c.fade_method == ScatterSystem::SCALE)
		to = 1.0f;
	else if (c.fade_method == ScatterSystem::SLIDE_Z)
		from = -2.0f;
	c.fade_from = field<float>(top, table, "fade_from", top_float, &from);
	c.fade_to = field<float>(top, table, "fade_to", top_float, &to);
	const int unbounded = -1;
	c.pool_size = static_cast<unsigned>(field<int>(top, table, "pool_size", top_int, &unbounded));
	const bool no = false, yes = true;
	c.preheat_pool = field<bool>(top, table, "preheat_pool", top_bool, &no);
	c.user_setting_density = field<bool>(top, table, "user_setting_density", top_bool, &yes);
	return c;
}

void load(LuaEnvironment& env, Application& app)
{
	using namespace if_scatter_system_internal;
	_application = &app;
	env.add_module_function(TYPE_NAME, "make_brush", make_brush);
	env.add_module_function(TYPE_NAME, "destroy_brush", destroy_brush);
	env.add_module_function(TYPE_NAME, "destroy_all_brushes", destroy_all_brushes);
	env.add_module_function(TYPE_NAME, "spawn", spawn);
	env.add_module_function(TYPE_NAME, "unspawn", unspawn);
	env.add_module_function(TYPE_NAME, "make_observer", make_observer);
	env.add_module_function(TYPE_NAME, "destroy_observer", destroy_observer);
	env.add_module_function(TYPE_NAME, "move_observer", move_observer);
	env.set_module_number(TYPE_NAME, "POP", ScatterSystem::POP);
	env.set_module_number(TYPE_NAME, "SCALE", ScatterSystem::SCALE);
	env.set_module_number(TYPE_NAME, "SLIDE_Z", ScatterSystem::SLIDE_Z);
	env.add_module_function(TYPE_NAME, "respawn", respawn);
}

}  // namespace kelvaron::script_interface_scatter_system
