#include "application/script/interface/if_world.h"

namespace kelvaron::script_interface_world {

void load(LuaEnvironment&, Application&) {}

}  // namespace kelvaron::script_interface_world
