#pragma once
// Stand-in for the console's on-screen keyboard dialog: it is opened with a
// parameter block holding the caller's text buffer, runs until the player
// confirms or cancels (a test hook here) or the program aborts it, and is
// then read and ended. Only one keyboard is open at a time.

#include "platform/system/system.h"

#include <cstdint>

namespace platform::ime_dialog {

constexpr int STATUS_NONE = 0;
constexpr int STATUS_RUNNING = 1;
constexpr int STATUS_FINISHED = 2;

constexpr int32_t END_STATUS_OK = 0;
constexpr int32_t END_STATUS_USER_CANCELED = 1;
constexpr int32_t END_STATUS_ABORTED = 2;

constexpr uint32_t MAX_TEXT_LENGTH = 2048;

constexpr int ERROR_BUSY = static_cast<int>(0x80BC0001u);
constexpr int ERROR_NOT_OPENED = static_cast<int>(0x80BC0002u);
constexpr int ERROR_PARAM = static_cast<int>(0x80BC0003u);
constexpr int ERROR_NOT_FINISHED = static_cast<int>(0x80BC0004u);

// Set in the extended parameter's option: its colours apply.
constexpr uint32_t EXT_OPTION_SET_COLOR = 1;

struct Color {
	uint8_t r, g, b, a;
};

struct Param {
	system::UserId user_id;
	int32_t type;
	uint64_t supported_languages;
	int32_t enter_label;
	int32_t input_method;
	void* filter;
	uint32_t option;
	uint32_t max_text_length;
	char16_t* input_text_buffer;
	float posx;
	float posy;
	int32_t horizontal_alignment;
	int32_t vertical_alignment;
	const char16_t* placeholder;
	const char16_t* title;
	int8_t reserved[16];
};

struct ParamExtended {
	uint32_t option;
	Color color_base;
	Color color_line;
	Color color_text_field;
	Color color_preedit;
	Color color_button_default;
	Color color_button_function;
	Color color_button_symbol;
	Color color_text;
	Color color_special;
	int8_t reserved[256];
};

struct Result {
	int32_t end_status;
	int8_t reserved[12];
};

// The library's defaults: an English keyboard of the default type at the
// top left, no limit set.
void param_init(Param* param);
// Opens the keyboard on param's buffer (max_text_length 1 to 2048 units and
// the terminator); the extended parameter may be null.
int init(const Param* param, const ParamExtended* extended);
int get_status();
int abort();
int get_result(Result* result);
int term();

// Test hooks.
// What the last init was given; the placeholder and title are copied, and
// the text buffer pointer is not to be read.
struct Opened {
	Param param;
	ParamExtended extended;
	bool has_extended;
	char16_t placeholder[256];
	char16_t title[256];
	char16_t initial_text[MAX_TEXT_LENGTH + 1];
};
bool last_opened(Opened* out);
// The player types `text` (cut to the keyboard's limit) and confirms, or
// cancels: the keyboard finishes with that end status.
void finish(const char16_t* text, int32_t end_status);
// The next call whose name equals `call` ("init", "get_result", "term")
// returns `code`.
void inject_failure(const char* call, int code);
void reset();

}  // namespace platform::ime_dialog
