#include "application/script/interface/if_scatter_system.h"

#include "application/application.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit_reference.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "foundation/math/quaternion.h"
#include "foundation/resource/resource_manager.h"

#include <climits>

namespace kelvaron::script_interface_scatter_system {

namespace if_scatter_system_internal {

const char* const TYPE_NAME = "ScatterSystem";
Application* _application = nullptr;

// The value points into a world: once that world is gone it is refused, never read.
World& scatter_world(LuaStack& stack)
{
	ScatterSystem* s = stack.get_heavy_object<ScatterSystem>(1, TYPE_NAME);
	for (World* w : _application->worlds())
		if (w->scatter_system() == s)
			return *w;
	luaL_error(stack.state(), "%s has been released", TYPE_NAME);
	__builtin_unreachable();
}

ScatterSystem& scatter(LuaStack& stack) { return *scatter_world(stack).scatter_system(); }

// An id as scripts hold it: a whole number, -1 being the none the system
// answers when it cannot serve.
unsigned id_argument(LuaStack& stack, int i) { return static_cast<unsigned>(stack.get_int_in(i, -1, INT_MAX)); }

// The scatter system takes a stale id as its caller's fault: each is checked
// against the live entries first.
unsigned live_id(LuaStack& stack, int i, const ScatterSystem& s, bool (ScatterSystem::*has)(unsigned) const,
                 const char* kind)
{
	const unsigned id = id_argument(stack, i);
	if (!(s.*has)(id))
		luaL_error(stack.state(), "ScatterSystem has no %s %d", kind, static_cast<int>(id));
	return id;
}

unsigned brush_id(LuaStack& stack, int i, const ScatterSystem& s)
{
	return live_id(stack, i, s, &ScatterSystem::has_brush, "brush");
}

unsigned unit_id(LuaStack& stack, int i, const ScatterSystem& s)
{
	return live_id(stack, i, s, &ScatterSystem::has_unit, "scatter unit");
}

unsigned observer_id(LuaStack& stack, int i, const ScatterSystem& s)
{
	return live_id(stack, i, s, &ScatterSystem::has_observer, "observer");
}

// The fields of a brush table are read on top of the stack, at its absolute top.
int top_fade_method(LuaStack& s) { return s.get_int_in(s.size(), ScatterSystem::POP, ScatterSystem::SCALE); }
// -1 reads as the unbounded pool it stands for in 32 bits.
int top_pool_size(LuaStack& s) { return s.get_int_in(s.size(), -1, INT_MAX); }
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

Vector3 position_or_origin(LuaStack& stack, int i)
{
	return stack.size() >= i ? stack.get_finite_vector3(i) : Vector3{0, 0, 0};
}

Quaternion rotation_or_identity(LuaStack& stack, int i)
{
	return stack.size() >= i ? stack.get_finite_quaternion(i) : quaternion_identity();
}

// The brush's units come from the world's resources; a unit the world cannot
// spawn, and a preheat past the units the engine can still hold, are refused
// before the brush is made.
void check_brush_units(LuaStack& stack, World& world, const ScatterSystem::ScatterBrushConfiguration& c)
{
	const IdString64 type("unit");
	ResourceManager& rm = world.resource_manager();
	if (!rm.can_get(type, c.unit))
		luaL_error(stack.state(), "Unit not found %s", c.unit.to_id_hex());
	if (!rm.get<UnitResource>(type, c.unit).valid())
		luaL_error(stack.state(), "Unit resource %s was refused when it was loaded", c.unit.to_id_hex());
	const unsigned room = unit_reference::MAX_UNITS - unit_reference::num_units();
	if (c.preheat_pool && c.pool_size != ScatterSystem::NONE && c.pool_size > room)
		luaL_error(stack.state(), "A pool of %u units cannot be preheated: the engine has room for %u more units",
		           c.pool_size, room);
}

int make_brush(lua_State* L)
{
	LuaStack stack(L);
	World& world = scatter_world(stack);
	const ScatterSystem::ScatterBrushConfiguration conf = brush_configuration(stack, 2);
	check_brush_units(stack, world, conf);
	stack.push_int(static_cast<int>(world.scatter_system()->make_brush(conf)));
	return 1;
}

int respawn(lua_State* L)
{
	LuaStack stack(L);
	ScatterSystem& s = scatter(stack);
	const unsigned brush = brush_id(stack, 2, s);
	const Vector3 pos = stack.get_finite_vector3(3);
	const Quaternion rot = stack.get_finite_quaternion(4);
	const unsigned id = id_argument(stack, 5);
	if (!s.can_respawn(id))
		return luaL_error(L, "Scatter unit %d cannot be respawned: only the one unspawned last can", static_cast<int>(id));
	s.respawn(brush, pos, rot, id);
	return 0;
}

}  // namespace if_scatter_system_internal

ScatterSystem::ScatterBrushConfiguration brush_configuration(LuaStack& stack, int t)
{
	using namespace if_scatter_system_internal;
	LuaStack top(stack.state());
	const int table = stack.index(t);
	// Indexing any other value could run the metamethods of its kind (those of
	// the math values among them), whose errors name neither the call nor
	// the argument.
	luaL_checktype(stack.state(), table, LUA_TTABLE);
	ScatterSystem::ScatterBrushConfiguration c;
	top.push_table_field(table, "unit");
	c.unit = top.get_resource_id(top.size());
	top.pop();
	// Spawn distances size the brush's grid and the fade range divides the
	// observers' movement: none may be zero, negative or endless.
	c.spawn_distance = top.get_number_field(table, "spawn_distance", LuaStack::POSITIVE_NUMBER);
	c.unspawn_distance = top.get_number_field(table, "unspawn_distance", LuaStack::NON_NEGATIVE_NUMBER);
	const int pop = ScatterSystem::POP;
	c.fade_method = static_cast<ScatterSystem::FadeMethod>(field<int>(top, table, "fade_method", top_fade_method, &pop));
	c.fade_range = top.get_number_field_or(table, "fade_range", LuaStack::POSITIVE_NUMBER, 5.0f);
	// The fade values follow the method; POP uses none.
	float from = 0.0f, to = 0.0f;
	if (c.fade_method == ScatterSystem::SCALE)
		to = 1.0f;
	else if (c.fade_method == ScatterSystem::SLIDE_Z)
		from = -2.0f;
	c.fade_from = top.get_number_field_or(table, "fade_from", LuaStack::FINITE_NUMBER, from);
	c.fade_to = top.get_number_field_or(table, "fade_to", LuaStack::FINITE_NUMBER, to);
	const int unbounded = -1;
	c.pool_size = static_cast<unsigned>(field<int>(top, table, "pool_size", top_pool_size, &unbounded));
	const bool no = false, yes = true;
	c.preheat_pool = field<bool>(top, table, "preheat_pool", top_bool, &no);
	c.user_setting_density = field<bool>(top, table, "user_setting_density", top_bool, &yes);
	return c;
}

void load(LuaEnvironment& env, Application& app)
{
	using namespace if_scatter_system_internal;
	using lua_binding::action;
	using lua_binding::getter;
	constexpr auto position = &LuaStack::get_finite_vector3;
	_application = &app;
	env.add_module_function(TYPE_NAME, "make_brush", make_brush);
	env.add_module_function(TYPE_NAME, "destroy_brush", &action<scatter, &ScatterSystem::destroy_brush, brush_id>);
	env.add_module_function(TYPE_NAME, "destroy_all_brushes", &action<scatter, &ScatterSystem::destroy_all_brushes>);
	env.add_module_function(TYPE_NAME, "spawn",
	                        &getter<scatter, &ScatterSystem::spawn, brush_id, position_or_origin, rotation_or_identity>);
	env.add_module_function(TYPE_NAME, "unspawn", &action<scatter, &ScatterSystem::unspawn, unit_id>);
	env.add_module_function(TYPE_NAME, "make_observer",
	                        &getter<scatter, &ScatterSystem::make_observer, position, rotation_or_identity>);
	env.add_module_function(TYPE_NAME, "destroy_observer",
	                        &action<scatter, &ScatterSystem::destroy_observer, observer_id>);
	env.add_module_function(TYPE_NAME, "move_observer",
	                        &action<scatter, &ScatterSystem::move_observer, observer_id, position, rotation_or_identity>);
	env.set_module_number(TYPE_NAME, "POP", ScatterSystem::POP);
	env.set_module_number(TYPE_NAME, "SCALE", ScatterSystem::SCALE);
	env.set_module_number(TYPE_NAME, "SLIDE_Z", ScatterSystem::SLIDE_Z);
	env.add_module_function(TYPE_NAME, "respawn", respawn);
}

}  // namespace kelvaron::script_interface_scatter_system
