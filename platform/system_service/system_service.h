#pragma once
// Stand-in for the console's system service parameters: the settings a user
// makes on the console (language, date format and the like), read by id.
// Here they keep fixed values a test may change.

#include <cstdint>

namespace platform::system_service {

constexpr int PARAM_ID_LANG = 1;
constexpr int PARAM_ID_DATE_FORMAT = 2;
constexpr int PARAM_ID_TIME_FORMAT = 3;
constexpr int PARAM_ID_TIME_ZONE = 4;
constexpr int PARAM_ID_SUMMERTIME = 5;
constexpr int PARAM_ID_ENTER_BUTTON_ASSIGN = 1000;

// The languages as the console numbers them, the two used most.
constexpr int LANG_JAPANESE = 0;
constexpr int LANG_ENGLISH_US = 1;

constexpr int ERROR_PARAMETER = static_cast<int>(0x80A10003u);

// 0 and the value, or ERROR_PARAMETER for an id the console does not have.
int param_get_int(int param_id, int32_t* value);

// Test hooks.
// Any id may be given a value, also one the console does not have.
void set_param_int(int param_id, int32_t value);
// The next call whose name equals `call` ("param_get_int", "get_status",
// "receive_event") returns `code`.
void inject_failure(const char* call, int code);
// The code injected for the call, taken; 0 when none was.
int injected_failure(const char* call);
void clear_injected_failures();
// English (United States), day-month-year, 24 hours, UTC, no summer time,
// cross to enter; no events, in the foreground.
void reset();

}  // namespace platform::system_service
