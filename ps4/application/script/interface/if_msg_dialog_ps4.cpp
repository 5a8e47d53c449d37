/*
 * Exposes the console's message dialog to Lua through the shared dialog_module templates, then
 * adds the message types a script can name.
 */
#include "ps4/application/script/interface/if_msg_dialog_ps4.h"

#include "application/script/lua_environment.h"
#include "ps4/application/script/interface/dialog_module.h"
#include "ps4/foundation/ps4/dialogs.h"

namespace kelvaron::script_interface_msg_dialog_ps4 {

namespace if_msg_dialog_ps4_internal {

// Plain forwards: dialog_module checks the dialog's state before calling initialize, terminate,
// open or close.
struct MessageDialog {
	static constexpr const char* NAME = "Message Dialog";
	static void initialize() { msg_dialog::initialize(); }
	static void terminate() { msg_dialog::terminate(); }
	static void open(int32_t type, platform::system::UserId user) { msg_dialog::open(type, user); }
	static void close() { msg_dialog::close(); }
	static int update() { return msg_dialog::update(); }
	static int status() { return msg_dialog::status(); }
};

}  // namespace if_msg_dialog_ps4_internal

void load(LuaEnvironment& env)
{
	dialog_module::load<if_msg_dialog_ps4_internal::MessageDialog>(env, "MessageDialog");
	// Scripts pass one of these as the first argument of open, and it reaches msg_dialog::open
	// unchanged as type.
	env.set_module_number("MessageDialog", "CHAT_RESTRICTION", 1);
	env.set_module_number("MessageDialog", "UGC_RESTRICTION", 2);
}

}  // namespace kelvaron::script_interface_msg_dialog_ps4
