#pragma once
// The MessageDialog Lua module: the console's dialog that shows
// a system message: a restriction of chat or of user-generated content.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_msg_dialog_ps4 {

void load(LuaEnvironment& env);

}  // namespace script_interface_msg_dialog_ps4

}  // namespace kelvaron
