#include "application/script/interface/if_utility.h"

namespace kelvaron::script_interface_utility {

void load(LuaEnvironment& environment, Application& application) { script_interface_script::load(environment); }

}  // namespace kelvaron::script_interface_utility
