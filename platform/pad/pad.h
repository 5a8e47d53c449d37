#pragma once
// Stand-in for the console's pad library: a signed-in user's pad is opened,
// read, vibrated and coloured through a handle. Behind it stands a virtual pad
// (the default; tests and script files drive it, platform/pad/virtual_pad.h)
// or SDL2's game controllers (platform/pad/back_end.h chooses).

#include <cstdint>

namespace platform::pad {

using UserId = int32_t;

// Bits of PadData::buttons.
constexpr uint32_t BUTTON_L3 = 0x2;
constexpr uint32_t BUTTON_R3 = 0x4;
constexpr uint32_t BUTTON_OPTIONS = 0x8;
constexpr uint32_t BUTTON_UP = 0x10;
constexpr uint32_t BUTTON_RIGHT = 0x20;
constexpr uint32_t BUTTON_DOWN = 0x40;
constexpr uint32_t BUTTON_LEFT = 0x80;
constexpr uint32_t BUTTON_L1 = 0x400;
constexpr uint32_t BUTTON_R1 = 0x800;
constexpr uint32_t BUTTON_TRIANGLE = 0x1000;
constexpr uint32_t BUTTON_CIRCLE = 0x2000;
constexpr uint32_t BUTTON_CROSS = 0x4000;
constexpr uint32_t BUTTON_SQUARE = 0x8000;
constexpr uint32_t BUTTON_TOUCH_PAD = 0x100000;

constexpr unsigned MAX_TOUCH_NUM = 2;

struct Vector3f {
	float x, y, z;
};

struct Quaternionf {
	float x, y, z, w;
};

// Stick bytes: 0 is full left or up, 255 full right or down, 127 the rest.
struct AnalogStick {
	uint8_t x, y;
};

struct AnalogButtons {
	uint8_t l2, r2;
};

struct TouchPoint {
	uint16_t x, y;
	uint8_t id;
};

struct TouchData {
	uint8_t touch_num;
	TouchPoint touch[MAX_TOUCH_NUM];
};

// One reading of a pad.
struct PadData {
	uint32_t buttons;
	AnalogStick left_stick;
	AnalogStick right_stick;
	AnalogButtons analog_buttons;
	Quaternionf orientation;
	// In units of gravity.
	Vector3f acceleration;
	// In radians per second.
	Vector3f angular_velocity;
	TouchData touch_data;
	bool connected;
};

struct TouchPadInformation {
	struct {
		uint16_t x, y;
	} resolution;
};

// The sticks' dead zones as bytes over 128 of the stick's travel.
struct StickInformation {
	uint8_t dead_zone_left, dead_zone_right;
};

struct ControllerInformation {
	TouchPadInformation touch_pad_info;
	StickInformation stick_info;
	bool connected;
};

struct VibrationParam {
	uint8_t large_motor, small_motor;
};

struct Color {
	uint8_t r, g, b, reserved;
};

// Status codes: 0 is success, failures are negative.
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80920001u);
constexpr int ERROR_INVALID_HANDLE = static_cast<int>(0x80920003u);
constexpr int ERROR_ALREADY_OPENED = static_cast<int>(0x80920004u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80920005u);
constexpr int ERROR_NO_HANDLE = static_cast<int>(0x80920006u);
constexpr int ERROR_USER_NOT_SIGNED_IN = static_cast<int>(0x80920007u);

int init();
// The handle of the user's pad (type 0, index 0), or a negative status: the
// user must be signed in, and a user's pad is open at most once.
int open(UserId user_id, int type, int index, const void* param);
int close(int handle);
int get_controller_information(int handle, ControllerInformation* info);
// A pad whose user has signed out, or whose device is gone, reads as not connected.
int read_state(int handle, PadData* data);
int set_vibration(int handle, const VibrationParam* param);
int set_light_bar(int handle, const Color* color);

// Test hook: the next call of that name ("init", "open", "close",
// "get_controller_information", "read_state", "set_vibration",
// "set_light_bar") returns code instead of doing its work.
void inject_failure(const char* call, int code);
void clear_injected_failures();

}  // namespace platform::pad
