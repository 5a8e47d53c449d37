#pragma once
// Stand-in for the console's save-data dialog: the system's own screen that
// tells the player about a save directory, for one a message such as how many
// blocks a save lacks.
//
// Nothing is drawn here. An opened dialog runs until the program closes it or
// a test plays the player closing it; a test reads back what was opened.

#include "platform/save_data/save_data.h"

#include <cstdint>

namespace platform::save_data_dialog {

constexpr int STATUS_NONE = 0;
constexpr int STATUS_INITIALIZED = 1;
constexpr int STATUS_RUNNING = 2;
constexpr int STATUS_FINISHED = 3;

constexpr int32_t MODE_SYSTEM_MSG = 3;
constexpr int32_t DISP_TYPE_SAVE = 1;
// The system message telling how many blocks the save lacks.
constexpr int32_t SYSMSG_TYPE_NOSPACE_CONTINUABLE = 8;

constexpr int ERROR_PARAM = static_cast<int>(0x80B80001u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80B80002u);
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80B80003u);
constexpr int ERROR_NOT_RUNNING = static_cast<int>(0x80B80004u);
constexpr int ERROR_BUSY = static_cast<int>(0x80B80005u);

struct SystemMessageParam {
	int32_t sys_msg_type;
	uint64_t value;
};

struct Items {
	save_data::UserId user_id;
	const save_data::TitleId* title_id;
	const save_data::DirName* dir_name;
};

struct Param {
	int32_t mode;
	int32_t disp_type;
	const Items* items;
	const SystemMessageParam* sys_msg_param;
};

struct CloseParam {
	int32_t reserved;
};

// Zeroes the record.
void param_initialize(Param* param);
int initialize();
int terminate();
int open(const Param* param);
int close(const CloseParam* param);
int update_status();
int get_status();

// Test hooks.
struct Opened {
	int32_t mode;
	int32_t disp_type;
	int32_t sys_msg_type;
	uint64_t value;
	save_data::UserId user_id;
	bool has_title_id;
	save_data::TitleId title_id;
	save_data::DirName dir_name;
};
// The last dialog opened; false when none was.
bool last_opened(Opened* out);
// The player closes the running dialog.
void finish();
// The next call whose name equals `call` ("initialize", "terminate", "open",
// "close") returns `code`.
void inject_failure(const char* call, int code);
// Back to no dialog and nothing injected.
void reset();

}  // namespace platform::save_data_dialog
