#pragma once
// Stand-in for the console's system modules, user-level thread library, user
// service and common dialogs: bookkeeping that answers success, with a hook that
// makes a chosen call fail for tests.

#include <cstddef>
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

// The signed-in users and their sign-ins and sign-outs come from the pads'
// back end (platform/pad/back_end.h).
constexpr int USER_SERVICE_EVENT_TYPE_LOGIN = 0;
constexpr int USER_SERVICE_EVENT_TYPE_LOGOUT = 1;
constexpr int USER_SERVICE_ERROR_NO_EVENT = static_cast<int>(0x80960007u);
constexpr int USER_SERVICE_ERROR_NOT_LOGGED_IN = static_cast<int>(0x80960009u);

struct UserServiceEvent {
	int32_t event_type;
	UserId user_id;
};

// 0 and the user who started the program, or an error when there is none.
int user_service_get_initial_user(UserId* user);
// 0 and the next event, or USER_SERVICE_ERROR_NO_EVENT when the queue is empty.
int user_service_get_event(UserServiceEvent* event);
// The user's name as the console shows it, copied as strncpy does: a name of
// `size` bytes or more fills the buffer and has no terminator in it.
constexpr int USER_SERVICE_ERROR_INVALID_ARGUMENT = static_cast<int>(0x80960002u);
int user_service_get_user_name(UserId user, char* name, size_t size);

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
// A user's name; until set, "User<id>".
void set_user_name(UserId user, const char* name);
DialogRecord last_error_dialog();
DialogRecord last_msg_dialog();
// The player dismisses the running dialog: its next status update reports it finished.
void dismiss_error_dialog();
void dismiss_msg_dialog();
// The next call whose name equals `call` (for example "error_dialog_open",
// "load_module" or "user_service_get_initial_user") returns `code` instead of succeeding.
void inject_failure(const char* call, int code);
void clear_injected_failures();

}  // namespace platform::system
