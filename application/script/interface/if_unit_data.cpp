// The "Unit" module's script data, names and name hashes, liveness, ids,
// flow events and variables, and the float properties of a unit's objects.

#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/script_interface.h"
#include "application/world/unit.h"
#include "application/world/unit_properties.h"
#include "application/world/unit_resource.h"

#include <cfloat>

namespace kelvaron::script_interface_unit {

namespace if_unit_data_internal {

namespace args = script_unit_arguments;

const char* const MODULE = "Unit";
// The most bytes a flow variable takes from Lua.
const unsigned MAX_FLOW_VARIABLE_SIZE = 128;
const unsigned MAX_PROPERTY_KEYS = 8;
// What get_property reads where the path reaches nothing.
const float NO_PROPERTY = FLT_MAX;

IdString64 resource_name(const Unit& u) { return u.resource() ? u.resource()->name() : IdString64(); }

// Eight bytes whose hash as a resource name is the id, so scripts can hand
// them on wherever a resource name goes.
void push_name_hash(LuaStack& stack, IdString64 id)
{
	const unsigned long long key = id.pre_image();
	char bytes[8];
	for (unsigned i = 0; i < 8; ++i)
		bytes[i] = static_cast<char>(key >> (8 * i));
	stack.push_string(bytes, sizeof(bytes));
}

int set_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::set_data(stack, args::unit(stack, 1).dynamic_data());
}

int get_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::get_data(stack, args::unit(stack, 1).dynamic_data());
}

int has_data(lua_State* L)
{
	LuaStack stack(L);
	return script_render_objects::has_data(stack, args::unit(stack, 1).dynamic_data());
}

int debug_name(lua_State* L)
{
	LuaStack stack(L);
	stack.push_cstring(args::display_name(args::unit(stack, 1)));
	return 1;
}

int name_hash(lua_State* L)
{
	LuaStack stack(L);
	push_name_hash(stack, resource_name(args::unit(stack, 1)));
	return 1;
}

int resource_name_hash(lua_State* L)
{
	LuaStack stack(L);
	push_name_hash(stack, stack.get_id_string_64(1));
	return 1;
}

// The one function that answers for a destroyed unit instead of refusing it.
int alive(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(!stack.is_nil(1) && stack.get_unit_pointer(1) != nullptr);
	return 1;
}

// A unit takes an id once; a second one is refused before the id changes.
int set_id(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString64 id = stack.get_id_string_64(2);
	if (u.has_id())
		return luaL_error(L, "Unit %s already has an id: a unit takes one id, once", args::display_name(u));
	u.set_id(id);
	return 0;
}

// Only the low 31 bits reach Lua: they are exact in a number.
int id(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	if (!u.has_id()) {
		stack.push_nil();
		return 1;
	}
	stack.push_double(static_cast<double>(u.id().id() & 0x7fffffffull));
	return 1;
}

int is_a(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	stack.push_bool(stack.get_id_string_64(2) == resource_name(u));
	return 1;
}

int flow_event(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	u.trigger_flow_event(stack.get_id_string_32(2));
	return 0;
}

int flow_variable(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	unsigned type = 0;
	void* storage = u.flow_external_variable(stack.get_id_string_32(2), type);
	if (!storage)
		return 0;
	script_interface::push_c_variable_to_lua(stack, type, storage);
	return 1;
}

// A variable the unit's flow lacks is not an error: nothing is written.
int set_flow_variable(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	unsigned type = 0;
	void* storage = u.flow_external_variable(stack.get_id_string_32(2), type);
	if (storage)
		script_interface::copy_lua_variable_to_c(stack, 3, type, storage, MAX_FLOW_VARIABLE_SIZE);
	return 0;
}

int trigger_flow_unit_spawned(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).trigger_flow_unit_spawned();
	return 0;
}

// The property path of the names at 2 .. 1 + n, ended by zeros.
void property_key(LuaStack& stack, int n, unsigned (&key)[MAX_PROPERTY_KEYS + 1])
{
	if (n > static_cast<int>(MAX_PROPERTY_KEYS))
		luaL_error(stack.state(), "Too many property keys");
	for (unsigned& k : key)
		k = 0;
	for (int i = 0; i < n; ++i)
		key[i] = stack.get_id_string_32(2 + i).id();
}

int set_property(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	// The value is the last argument, and there is one even when no name is given.
	const int value_at = stack.size() < 2 ? 2 : stack.size();
	unsigned key[MAX_PROPERTY_KEYS + 1];
	property_key(stack, value_at - 2, key);
	// Lights and cameras draw with the value: one that is not finite would
	// poison every frame they are in.
	const float value = stack.get_finite_float(value_at);
	unit_properties::set_property(u, key, value);
	return 0;
}

int get_property(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	unsigned key[MAX_PROPERTY_KEYS + 1];
	property_key(stack, stack.size() - 1, key);
	const float value = unit_properties::get_property(u, key);
	if (value == NO_PROPERTY)
		return 0;
	stack.push_float(value);
	return 1;
}

}  // namespace if_unit_data_internal

void load_data(LuaEnvironment& env)
{
	using namespace if_unit_data_internal;
	const char* m = MODULE;
	env.add_module_function(m, "set_data", set_data);
	env.add_module_function(m, "get_data", get_data);
	env.add_module_function(m, "has_data", has_data);
	env.add_module_function(m, "debug_name", debug_name);
	env.add_module_function(m, "name_hash", name_hash);
	env.add_module_function(m, "resource_name_hash", resource_name_hash);
	env.add_module_function(m, "alive", alive);
	env.add_module_function(m, "set_id", set_id);
	env.add_module_function(m, "id", id);
	env.add_module_function(m, "is_a", is_a);
	env.add_module_function(m, "flow_event", flow_event);
	env.add_module_function(m, "flow_variable", flow_variable);
	env.add_module_function(m, "set_flow_variable", set_flow_variable);
	env.add_module_function(m, "trigger_flow_unit_spawned", trigger_flow_unit_spawned);
	env.add_module_function(m, "set_property", set_property);
	env.add_module_function(m, "get_property", get_property);
}

}  // namespace kelvaron::script_interface_unit
