#pragma once
// Stand-in for the console's web browser dialog: the system's browser shown
// over the game on a page, or on content restricted to a list of domains,
// until the player closes it.
//
// Nothing is drawn or fetched here. An opened dialog runs until a test plays
// the player closing it; a test reads back what was opened.

#include <cstdint>

namespace platform::web_browser_dialog {

constexpr int STATUS_NONE = 0;
constexpr int STATUS_INITIALIZED = 1;
constexpr int STATUS_RUNNING = 2;
constexpr int STATUS_FINISHED = 3;

constexpr int32_t MODE_DEFAULT = 1;
constexpr unsigned DOMAIN_MAX = 20;
constexpr uint32_t PARAM_SIZE = 328;
constexpr uint32_t PREDETERMINED_CONTENT_PARAM_SIZE = 424;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80B80002u);
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80B80003u);
constexpr int ERROR_PARAM = static_cast<int>(0x80B80004u);
constexpr int ERROR_BUSY = static_cast<int>(0x80B80005u);

struct Param {
	uint32_t size;
	int32_t mode;
	int32_t user_id;
	const char* url;
};

struct PredeterminedContentParam {
	uint32_t size;
	const char* domain[DOMAIN_MAX];
};

// Zeroes the record and sets its size.
void param_initialize(Param* param);
int initialize();
int terminate();
int open(const Param* param);
int open_for_predetermined_content(const Param* param, const PredeterminedContentParam* content);
int update_status();

// Test hooks.
struct Opened {
	int32_t mode;
	int32_t user_id;
	char url[1024];
	unsigned domains;
	char domain[DOMAIN_MAX][256];
};
// The last dialog opened; false when none was.
bool last_opened(Opened* out);
// The player closes the running dialog.
void finish();
bool initialized();
// The next call whose name equals `call` ("initialize", "terminate", "open",
// "open_for_predetermined_content") returns `code`.
void inject_failure(const char* call, int code);
// Back to no dialog and nothing injected.
void reset();

}  // namespace platform::web_browser_dialog
