#include "application/script/interface/if_ai.h"

namespace kelvaron::script_interface_ai {

void load(LuaEnvironment& environment, Application& application, Allocator& allocator)
{
	script_broadphase::load(environment, allocator);
	script_flock::load(environment, application, allocator);
	script_navmesh::load(environment);
}

}  // namespace kelvaron::script_interface_ai
