#include "ps4/ps4_psn/psn/psn.h"

namespace kelvaron {

namespace psn {

namespace psn_internal {
bool set_up = false;
}

void setup(ThreadManager&, ConstConfigItem&, Application&) { psn_internal::set_up = true; }
void update() {}
void shutdown() { psn_internal::set_up = false; }
bool is_setup() { return psn_internal::set_up; }

}  // namespace psn

namespace script_interface_psn {

void load(LuaEnvironment&, Application&) {}

}  // namespace script_interface_psn

}  // namespace kelvaron
