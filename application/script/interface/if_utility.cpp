#include "application/script/interface/if_utility.h"

#include "application/application_globals.h"

namespace kelvaron::script_interface_utility {

void load(LuaEnvironment& environment, Application& application)
{
	// Every handler reaches the application's services through the one that loaded the modules.
	application_globals::set_application(&application);
	using namespace if_utility_internal;
	resource_package::load(environment);
	mod::load(environment);
	// Qualified: the profiler of the foundation is a namespace of the same name.
	if_utility_internal::profiler::load(environment);
	script_interface_script::load(environment);
	localizer::load(environment);
	utf8::load(environment);
	ref_tracker::load(environment);
	console_connection::load(environment);
}

}  // namespace kelvaron::script_interface_utility
