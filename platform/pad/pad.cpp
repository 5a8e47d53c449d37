/*
 * Keeps a table of open pads under one lock and passes each reading, vibration or colour to the
 * back end in use. A handle leads to a slot, the slot to a user, and the back end is asked by
 * user. Calls must run init, then open, before the handle-based ones can succeed. Switching back
 * ends closes the handles, so programs have to open their pads again.
 */
#include "platform/pad/pad.h"

#include "platform/fault/injected_failure.h"
#include "platform/pad/back_end.h"

#include <cstring>
#include <mutex>

namespace platform::pad {

namespace pad_internal {

// A user's pad is open at most once, and the console opens few: a handle is
// a slot of this table plus one.
constexpr int MAX_HANDLES = 16;

struct Slot {
	bool open;
	UserId user;
};

// Guards the slots, the flag and both back end pointers. It isn't recursive, so code that holds it
// calls current(), as back_end() would lock again.
std::mutex _lock;
Slot _slots[MAX_HANDLES];
bool _initialized = false;
// Null means the virtual pad.
BackEnd* _back_end = nullptr;
BackEnd* _sdl = nullptr;
fault::InjectedFailure _failures;

int injected(const char* call) { return _failures.take(call); }

BackEnd& current() { return _back_end ? *_back_end : virtual_back_end(); }

// The user of an open handle; false for any other handle.
bool user_of(int handle, UserId& user)
{
	// The range test comes first because it keeps the index inside the table: handle 1 is slot 0,
	// handle 16 is slot 15.
	if (handle < 1 || handle > MAX_HANDLES || !_slots[handle - 1].open)
		return false;
	user = _slots[handle - 1].user;
	return true;
}

void close_all()
{
	for (Slot& s : _slots)
		s.open = false;
}

// A call that hands `arg` to the back end for the user of an open handle.
template <class Arg, class Act>
int with_open_pad(const char* call, int handle, Arg* arg, Act act)
{
	// The lock stays held while act runs, so the back end can't be switched during the call.
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = injected(call))
		return r;
	UserId user;
	if (!arg)
		return ERROR_INVALID_ARGUMENT;
	if (!user_of(handle, user))
		return ERROR_INVALID_HANDLE;
	act(current(), user);
	return 0;
}

}  // namespace pad_internal

using namespace pad_internal;

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

BackEnd& back_end()
{
	std::lock_guard<std::mutex> hold(_lock);
	return current();
}

void use_virtual_pad()
{
	std::lock_guard<std::mutex> hold(_lock);
	close_all();
	if (_sdl)
		stop_sdl_back_end(_sdl);
	_sdl = nullptr;
	_back_end = nullptr;
}

bool use_sdl_game_controllers(char* error, unsigned error_size)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_sdl)
		return true;
	SystemString why;
	// Started before anything is closed, so a failed start leaves the handles and the current back
	// end as they were.
	BackEnd* b = start_sdl_back_end(why);
	if (!b) {
		if (error_size) {
			strncpy(error, why.c_str(), error_size - 1);
			// strncpy writes no terminator when the text fills the space: with error_size 4,
			// "abcdef" becomes "abc".
			error[error_size - 1] = 0;
		}
		return false;
	}
	close_all();
	_sdl = b;
	_back_end = b;
	return true;
}

void close_back_end() { use_virtual_pad(); }

int init()
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = injected("init"))
		return r;
	_initialized = true;
	return 0;
}

int open(UserId user_id, int type, int index, const void* param)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = injected("open"))
		return r;
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	if (type != 0 || index != 0)
		return ERROR_INVALID_ARGUMENT;
	if (!current().signed_in(user_id))
		return ERROR_USER_NOT_SIGNED_IN;
	int free_slot = -1;
	for (int i = 0; i < MAX_HANDLES; ++i) {
		// The search goes on past a free slot, since the user may hold a later one: with slot 0
		// free and the user in slot 1, the result is ERROR_ALREADY_OPENED, not handle 1.
		if (_slots[i].open && _slots[i].user == user_id)
			return ERROR_ALREADY_OPENED;
		if (!_slots[i].open && free_slot < 0)
			free_slot = i;
	}
	if (free_slot < 0)
		return ERROR_NO_HANDLE;
	_slots[free_slot] = Slot{true, user_id};
	return free_slot + 1;
}

int close(int handle)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (int r = injected("close"))
		return r;
	UserId user;
	if (!user_of(handle, user))
		return ERROR_INVALID_HANDLE;
	// The slot's number is free again, so a later open can return the same handle for another
	// user.
	_slots[handle - 1].open = false;
	return 0;
}

int get_controller_information(int handle, ControllerInformation* info)
{
	return with_open_pad("get_controller_information", handle, info,
	                     [info](BackEnd& b, UserId user) { b.information(user, info); });
}

int read_state(int handle, PadData* data)
{
	return with_open_pad("read_state", handle, data, [data](BackEnd& b, UserId user) { b.read(user, data); });
}

int set_vibration(int handle, const VibrationParam* param)
{
	// The lambda may dereference param because with_open_pad returns on null before calling it.
	return with_open_pad("set_vibration", handle, param,
	                     [param](BackEnd& b, UserId user) { b.vibrate(user, *param); });
}

int set_light_bar(int handle, const Color* color)
{
	return with_open_pad("set_light_bar", handle, color,
	                     [color](BackEnd& b, UserId user) { b.light_bar(user, *color); });
}

}  // namespace platform::pad
