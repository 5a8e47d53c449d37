/*
 * Registers the unit functions group by group and keeps the application they reach through
 * application(), which must not be called before load has set the pointer.
 */
#include "application/script/interface/if_unit.h"

#include "application/script/interface/if_unit_functions.h"

namespace kelvaron::script_interface_unit {

namespace if_unit_internal {

Application* _application = nullptr;

}  // namespace if_unit_internal

Application& application() { return *if_unit_internal::_application; }

void load(LuaEnvironment& env, Application& app)
{
	if_unit_internal::_application = &app;
	load_nodes(env);
	load_render(env);
	load_physics(env);
	load_animation(env);
	load_data(env);
}

}  // namespace kelvaron::script_interface_unit
