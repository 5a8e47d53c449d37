#pragma once
// Stand-in for the console's system modules, user-level thread library, user
// service and common dialogs: bookkeeping that answers success, with a hook that
// makes a chosen call fail for tests.

#include <cstdint>

namespace platform::system {

using UserId = int32_t;

int load_module(uint16_t id);
int unload_module(uint16_t id);
bool is_module_loaded(uint16_t id);

int ult_initialize();
int ult_finalize();

int user_service_initialize(const void* params);
int user_service_terminate();

int common_dialog_initialize();

// Dialog statuses as the console reports them.
constexpr int DIALOG_STATUS_NONE = 0;
constexpr int DIALOG_STATUS_INITIALIZED = 1;
constexpr int DIALOG_STATUS_RUNNING = 2;
constexpr int DIALOG_STATUS_FINISHED = 3;

struct ErrorDialogParam {
	int32_t error_code;
	UserId user_id;
};
void error_dialog_param_initialize(ErrorDialogParam* p);
int error_dialog_initialize();
int error_dialog_terminate();
int error_dialog_open(const ErrorDialogParam* p);
int error_dialog_close();
int error_dialog_update_status();
int error_dialog_get_status();

struct MsgDialogSystemMessageParam {
	int32_t sys_msg_type;
};
struct MsgDialogParam {
	int32_t mode;
	const MsgDialogSystemMessageParam* sys_msg_param;
	UserId user_id;
};
void msg_dialog_param_initialize(MsgDialogParam* p);
int msg_dialog_initialize();
int msg_dialog_terminate();
int msg_dialog_open(const MsgDialogParam* p);
int msg_dialog_close();
int msg_dialog_update_status();
int msg_dialog_get_status();

// The fatal error box the program shows before it ends. The console draws
// nothing; here the title and the text go to standard error, so whoever ran
// the program learns why it stopped.
void message_box(const char* title, const char* text);

// Test hooks.
struct DialogRecord {
	int32_t error_code;
	int32_t mode;
	int32_t sys_msg_type;
	UserId user_id;
};
DialogRecord last_error_dialog();
DialogRecord last_msg_dialog();
// The next call whose name equals `call` (for example "error_dialog_open" or
// "load_module") returns `code` instead of succeeding.
void inject_failure(const char* call, int code);
void clear_injected_failures();

}  // namespace platform::system
