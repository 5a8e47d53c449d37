#pragma once
// The virtual pad: the pad library's default back end. Users sign in and out
// and their pads' readings change when a test or a script file says so; what
// the program sends to a pad (vibration, light bar) can be read back.
//
// The virtual pad counts frames by the user service: a frame begins with the
// first request for a user event after the queue last reported empty, which a
// program does once a frame before it reads its pads. The first such frame is
// frame 0.

#include "platform/kernel/system_allocator.h"
#include "platform/pad/pad.h"

#include <cstddef>

namespace platform::pad::virtual_pad {

// Forgets every user, queued event, reading, read-back and script; the frame
// count starts again. The virtual pad becomes the back end if SDL's was in use.
void reset();

void set_initial_user(UserId user);
void clear_initial_user();
// Signs a user in or out: the event reaches the program with the next user
// events it asks for, and from then on the user counts as signed in or out.
void login(UserId user);
void logout(UserId user);
bool signed_in(UserId user);

// A user's pad reading and information. A user nobody set reads a connected
// pad at rest: sticks at 127, no buttons, upright, touch pad 1920 by 943,
// stick dead zones of 13.
void set_state(UserId user, const PadData& data);
PadData state(UserId user);
void set_information(UserId user, const ControllerInformation& info);
ControllerInformation information(UserId user);

// What the program last sent to the user's pad, and how many times.
VibrationParam vibration(UserId user);
unsigned vibration_count(UserId user);
Color light_bar(UserId user);
unsigned light_bar_count(UserId user);

// The frame the virtual pad is in (-1 before the first).
int frame();

// A script: what happens to which user in which frame (the format is in
// virtual_pad_script.h). Replaces any earlier script; a script that does not
// parse changes nothing and says why in error ("<name>:<line>: <reason>").
// While a script is loaded, every step played and every change the program
// makes to a pad's vibration or light bar is printed on standard output as a
// line starting "[virtual_pad] frame <n>".
bool load_script(const char* text, size_t size, const char* name, SystemString& error);
bool load_script_file(const char* path, SystemString& error);

}  // namespace platform::pad::virtual_pad
