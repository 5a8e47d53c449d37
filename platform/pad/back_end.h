#pragma once
// What stands behind the pad library and the user service's users: the
// virtual pad, or SDL2's game controllers when the program asks for them.

#include "platform/kernel/system_allocator.h"
#include "platform/pad/pad.h"

namespace platform::pad {

constexpr int USER_EVENT_LOGIN = 0;
constexpr int USER_EVENT_LOGOUT = 1;

struct UserEvent {
	int type;
	UserId user_id;
};

class BackEnd {
public:
	virtual ~BackEnd() {}
	// The user who started the program: true and the id, or false when there is none.
	virtual bool initial_user(UserId* user) = 0;
	// The next sign-in or sign-out: true and the event, or false when none is
	// queued. A program asks until none is left once a frame.
	virtual bool next_user_event(UserEvent* event) = 0;
	virtual bool signed_in(UserId user) = 0;
	// Every sign-in and sign-out made so far (the virtual pad's since its last
	// reset), oldest first, for the libraries that follow the users beside the
	// user service's reader (the NP library): copies those from index `from`
	// on into out, at most max, and returns how many it copied.
	virtual unsigned sign_history(unsigned from, UserEvent* out, unsigned max) = 0;
	virtual void read(UserId user, PadData* data) = 0;
	virtual void information(UserId user, ControllerInformation* info) = 0;
	virtual void vibrate(UserId user, const VibrationParam& param) = 0;
	virtual void light_bar(UserId user, const Color& color) = 0;
};

// The back end in use: the virtual pad unless SDL's was chosen.
BackEnd& back_end();

// Makes SDL2's game controllers the pads and their users (each controller
// plugged in signs a user in, unplugging signs it out). False, with the reason
// in error, when SDL cannot start its game controllers; the virtual pad stays.
bool use_sdl_game_controllers(char* error, unsigned error_size);
// Stops SDL's game controllers when they are in use; the virtual pad stands
// behind the pads again. Every open handle is closed.
void close_back_end();

// Between the stand-in's own files: the virtual pad, and SDL's controllers
// started and stopped.
BackEnd& virtual_back_end();
void use_virtual_pad();
BackEnd* start_sdl_back_end(SystemString& error);
void stop_sdl_back_end(BackEnd* b);

}  // namespace platform::pad
