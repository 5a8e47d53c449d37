/*
 * Exposes the console's error dialog to Lua by giving the shared dialog_module templates an
 * adapter over the error_dialog functions.
 */
#include "ps4/application/script/interface/if_error_dialog_ps4.h"

#include "application/script/lua_environment.h"
#include "ps4/application/script/interface/dialog_module.h"
#include "ps4/foundation/ps4/dialogs.h"

namespace kelvaron::script_interface_error_dialog_ps4 {

namespace if_error_dialog_ps4_internal {

// The templates call these static members by name, so they must keep matching what dialog_module
// uses. State checks happen there, before these forwards run; code is the script's first argument,
// cut to 32 bits.
struct ErrorDialog {
	static constexpr const char* NAME = "Error Dialog";
	static void initialize() { error_dialog::initialize(); }
	static void terminate() { error_dialog::terminate(); }
	static void open(int32_t code, platform::system::UserId user) { error_dialog::open(code, user); }
	static void close() { error_dialog::close(); }
	static int update() { return error_dialog::update(); }
	static int status() { return error_dialog::status(); }
};

}  // namespace if_error_dialog_ps4_internal

void load(LuaEnvironment& env) { dialog_module::load<if_error_dialog_ps4_internal::ErrorDialog>(env, "ErrorDialog"); }

}  // namespace kelvaron::script_interface_error_dialog_ps4
