#include "game/if_game_extensions.h"

namespace kelvaron::script_interface_game_extensions {

void load(LuaEnvironment&, MyGame*, Application&) {}

}  // namespace kelvaron::script_interface_game_extensions
