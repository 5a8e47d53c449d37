#pragma once
// Stand-in for the console's invitation dialog, in its send mode: the player
// picks whom to invite to a session and the dialog reports whom it sent the
// invitation to. Nobody picks anything here: a test scripts what the next
// dialog ends with, and the dialog finishes after the number of status updates
// the script gives. Without a script a dialog runs until a test finishes it.

#include "platform/np/np.h"

#include <cstdint>

namespace platform::invitation_dialog {

constexpr unsigned ADDRESS_USER_LIST_MAX_SIZE = 16;

// Modes and address types.
constexpr int MODE_SEND = 1;
constexpr int ADDRESS_TYPE_USERSELECT = 2;

// Common dialog statuses and results.
constexpr int STATUS_NONE = 0;
constexpr int STATUS_INITIALIZED = 1;
constexpr int STATUS_RUNNING = 2;
constexpr int STATUS_FINISHED = 3;
constexpr int RESULT_OK = 0;
constexpr int RESULT_USER_CANCELED = 1;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80B80003u);
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80B80004u);
constexpr int ERROR_BUSY = static_cast<int>(0x80B80008u);
constexpr int ERROR_PARAM_INVALID = static_cast<int>(0x80B8000Au);
constexpr int ERROR_NOT_RUNNING = static_cast<int>(0x80B8000Bu);
constexpr int ERROR_ARG_NULL = static_cast<int>(0x80B8000Du);

struct SessionId {
	char data[45];
	char term;
	char padding[2];
};

struct OnlineIdList {
	uint32_t count;
	np::OnlineId online_ids[ADDRESS_USER_LIST_MAX_SIZE];
};

struct AddressParam {
	int32_t address_type;
	// With ADDRESS_TYPE_USERSELECT, how many players the user may pick.
	uint32_t max_recipients;
};

struct DataParam {
	const char* user_message;
	const SessionId* session_id;
	AddressParam address_param;
};

struct Param {
	uint32_t size;
	int32_t mode;
	const DataParam* data_param;
	int32_t user_id;
};

struct Result {
	int32_t result;
	// Filled with the players invited when not null.
	OnlineIdList* sent_online_ids;
};

int initialize();
int terminate();
void param_initialize(Param* param);
int open(const Param* param);
// The status, moving on one step of a scripted dialog on each call.
int update_status();
int get_result(Result* result);

// Test hooks.
// The next dialog opened ends with `result` after `updates` calls of
// update_status, sending to the first `count` of `online_ids` (at most the
// dialog's max_recipients and 16).
void script_next(int result, const char* const* online_ids, unsigned count, unsigned updates);
// Ends the running dialog now with the result and players given.
void finish(int result, const char* const* online_ids, unsigned count);
struct OpenRecord {
	int mode;
	int user_id;
	int address_type;
	unsigned max_recipients;
	char user_message[256];
	char session_id[46];
};
OpenRecord last_open();
// The next call whose name equals `call` ("initialize", "terminate", "open",
// "update_status", "get_result") returns `code`.
void inject_failure(const char* call, int code);
void clear_injected_failures();
void reset();

}  // namespace platform::invitation_dialog
