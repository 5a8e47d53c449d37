/*
 * Wraps the system's error and message dialogs in two matching sets of functions that keep no
 * state of their own. Steps that change a dialog's life assert that the system answered 0, while
 * update and status pass its number back untouched for the caller to interpret.
 */
#include "ps4/foundation/ps4/dialogs.h"

#include "foundation/error/error.h"

namespace kelvaron {

namespace sys = platform::system;

namespace error_dialog {

void initialize()
{
	int r = sys::error_dialog_initialize();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "");
}

void terminate()
{
	int r = sys::error_dialog_terminate();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "");
}

void open(int32_t error_code, sys::UserId user_id)
{
	sys::ErrorDialogParam param;
	// Defaults go in before the fields below, because filling them in afterwards could overwrite
	// the error code and user.
	sys::error_dialog_param_initialize(&param);
	param.error_code = error_code;
	param.user_id = user_id;
	int r = sys::error_dialog_open(&param);
	// The cast suits the hex format: a result of -1 prints as 0xffffffff.
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error opening dialog: %#010x", static_cast<unsigned>(r));
}

void close()
{
	int r = sys::error_dialog_close();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error closing dialog: %#010x", static_cast<unsigned>(r));
}

int update() { return sys::error_dialog_update_status(); }
int status() { return sys::error_dialog_get_status(); }

}  // namespace error_dialog

namespace msg_dialog {

void initialize()
{
	int r = sys::msg_dialog_initialize();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "");
}

void terminate()
{
	int r = sys::msg_dialog_terminate();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "");
}

void open(int32_t msg_type, sys::UserId user_id)
{
	// The dialog parameters only point at this local, so it must stay alive until msg_dialog_open
	// has returned.
	sys::MsgDialogSystemMessageParam sys_param{};
	sys_param.sys_msg_type = msg_type;
	sys::MsgDialogParam param;
	sys::msg_dialog_param_initialize(&param);
	param.mode = 3;
	param.sys_msg_param = &sys_param;
	param.user_id = user_id;
	int r = sys::msg_dialog_open(&param);
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error opening dialog: %#010x", static_cast<unsigned>(r));
}

void close()
{
	int r = sys::msg_dialog_close();
	KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error closing dialog: %#010x", static_cast<unsigned>(r));
}

int update() { return sys::msg_dialog_update_status(); }
int status() { return sys::msg_dialog_get_status(); }

}  // namespace msg_dialog

}  // namespace kelvaron
