#pragma once
// The virtual pad's script files: which user signs in or out and what their pad
// reads, frame by frame. One step a line:
//
//   # a comment runs from '#' to the end of its line; blank lines are skipped
//   initial_user <user>                          the user who started the program
//   <frame> login <user>                         signs the user in
//   <frame> logout <user>                        signs the user out
//   <frame> press <user> <button>...             buttons go down: l1 l3 r1 r3 triangle circle
//   <frame> release <user> <button>...             cross square up right down left options touch_pad
//   <frame> stick <user> left|right <x> <y>      stick bytes 0 to 255 (127 at rest, y grows downwards)
//   <frame> trigger <user> l2|r2 <value>         0 to 255
//   <frame> orientation <user> <x> <y> <z> <w>   a quaternion
//   <frame> acceleration <user> <x> <y> <z>      in units of gravity
//   <frame> angular_velocity <user> <x> <y> <z>  in radians per second
//   <frame> touch <user> <finger> <id> <x> <y>   finger 0 or 1 on the touch pad; id 0 to 255, x and y 0 to 65535
//   <frame> untouch <user> <finger>              the finger leaves the touch pad
//   <frame> unplug <user>                        the pad is switched off
//   <frame> plug <user>                          the pad is switched on again
//   <frame> dead_zone <user> <left> <right>      the sticks' dead zones, 0 to 255 (over 128 of the travel)
//
// Frames are 0 to 1000000000, users 1 to 2147483647. What a step sets holds
// until another step changes it; the steps of one frame apply in file order.

#include "platform/kernel/system_allocator.h"
#include "platform/pad/pad.h"

#include <cstddef>

namespace platform::pad::virtual_pad_script {

enum class Command {
	LOGIN,
	LOGOUT,
	PRESS,
	RELEASE,
	STICK,
	TRIGGER,
	ORIENTATION,
	ACCELERATION,
	ANGULAR_VELOCITY,
	TOUCH,
	UNTOUCH,
	UNPLUG,
	PLUG,
	DEAD_ZONE,
};

struct Step {
	int frame;
	unsigned line;
	Command command;
	UserId user;
	// press and release: the buttons' bits.
	uint32_t buttons;
	// stick: 0 left, 1 right; trigger: 0 l2, 1 r2; touch and untouch: the finger.
	unsigned which;
	// stick: x, y; trigger: the value; touch: id, x, y; dead_zone: left, right.
	unsigned values[3];
	// orientation: x, y, z, w; acceleration and angular_velocity: x, y, z.
	float floats[4];
	// The line as written, for the log.
	SystemString text;
};

struct Script {
	bool has_initial_user = false;
	UserId initial_user = 0;
	// In frame order; steps of one frame in file order.
	SystemVector<Step> steps;
};

// Scripts are small: larger text is refused.
constexpr size_t MAX_SIZE = 1u << 20;
constexpr int MAX_FRAME = 1000000000;

// Parses a script. On failure error holds "<name>:<line>: <reason>" and out is untouched.
bool parse(const char* text, size_t size, const char* name, Script& out, SystemString& error);

}  // namespace platform::pad::virtual_pad_script
