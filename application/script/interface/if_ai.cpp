#include "application/script/interface/if_ai.h"

namespace kelvaron::script_interface_ai {

void load(LuaEnvironment& environment, Application&, Allocator& allocator)
{
	script_broadphase::load(environment, allocator);
}

}  // namespace kelvaron::script_interface_ai
