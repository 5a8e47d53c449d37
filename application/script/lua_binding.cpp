#include "application/script/lua_binding.h"

#include "application/script/lua_environment.h"

namespace kelvaron::lua_binding {

void add_module_functions(LuaEnvironment& env, const char* module, const ModuleFunction* functions, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		env.add_module_function(module, functions[i].name, functions[i].f);
}

}  // namespace kelvaron::lua_binding
