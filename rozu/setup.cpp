#include "rozu/setup.h"

namespace kelvaron {

namespace setup_internal {
bool set_up = false;
}

void rozu_setup(ResourceManager&, ThreadManager&) { setup_internal::set_up = true; }
void rozu_update(float) {}
void rozu_shutdown() { setup_internal::set_up = false; }
bool rozu_is_setup() { return setup_internal::set_up; }

void rozu_script_interface_setup(LuaEnvironment&, Application&) {}

}  // namespace kelvaron
