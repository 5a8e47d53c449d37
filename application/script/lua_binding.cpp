/*
 * Pushes units onto the Lua stack by reference, with nil for a null pointer, and registers a
 * module's function table with the Lua environment row by row.
 */
#include "application/script/lua_binding.h"

#include "application/script/lua_environment.h"
#include "application/world/unit.h"

namespace kelvaron::lua_binding {

void push_unit(LuaStack& stack, const Unit* unit)
{
	if (unit)
		stack.push_unit_reference(unit->reference());
	else
		stack.push_nil();
}

void add_module_functions(LuaEnvironment& env, const char* module, const ModuleFunction* functions, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		env.add_module_function(module, functions[i].name, functions[i].f);
}

}  // namespace kelvaron::lua_binding
