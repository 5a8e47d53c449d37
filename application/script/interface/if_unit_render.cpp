#include "application/script/interface/if_unit_functions.h"

namespace kelvaron::script_interface_unit {

void load_render(LuaEnvironment&) {}

}  // namespace kelvaron::script_interface_unit
