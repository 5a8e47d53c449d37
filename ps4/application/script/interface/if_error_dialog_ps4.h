#pragma once
// The ErrorDialog Lua module: the console's dialog that shows
// the system's explanation of a platform error code.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_error_dialog_ps4 {

void load(LuaEnvironment& env);

}  // namespace script_interface_error_dialog_ps4

}  // namespace kelvaron
