/*
 * Keeps an in-memory pad for each user, fed by direct calls or by a parsed script, and serves it
 * to the pad library as a back end. Time moves only through requests for user events: the first
 * request after an empty answer starts a frame and plays the script steps due by then, which
 * change readings at once and queue sign-ins and sign-outs for delivery. Motor and light bar
 * values sent by the program are stored with counts so that they can be read back. The free
 * functions at the end forward to one shared object, whose single mutex guards its whole state.
 */
#include "platform/pad/virtual_pad.h"

#include "platform/pad/back_end.h"
#include "platform/pad/virtual_pad_script.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

namespace platform::pad {

namespace virtual_pad_internal {

// One touch slot by finger number. It keeps its place while the finger is up, unlike the packed
// list in a reading, so a finger can be lifted by number.
struct Finger {
	bool down;
	TouchPoint point;
};

struct User {
	bool signed_in = false;
	PadData data{};
	ControllerInformation info{};
	Finger fingers[MAX_TOUCH_NUM] = {};
	VibrationParam vibration{};
	unsigned vibration_count = 0;
	Color light_bar{};
	unsigned light_bar_count = 0;
};

// The orientation is the identity quaternion, with w at 1 rather than all zeros, so it stands for
// no rotation.
PadData rest_state()
{
	PadData d{};
	d.left_stick = {127, 127};
	d.right_stick = {127, 127};
	d.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
	d.connected = true;
	return d;
}

ControllerInformation rest_information()
{
	ControllerInformation i{};
	i.touch_pad_info.resolution.x = 1920;
	i.touch_pad_info.resolution.y = 943;
	i.stick_info = {13, 13};
	i.connected = true;
	return i;
}

// Public methods take _lock themselves; the private ones, and set_touch, expect it to be held
// already. std::mutex is not recursive, so a method that holds the lock must call sign_locked
// rather than sign.
class VirtualPad : public BackEnd {
public:
	void reset()
	{
		std::lock_guard<std::mutex> hold(_lock);
		_users.clear();
		_events.clear();
		_history.clear();
		_has_initial_user = false;
		_initial_user = 0;
		// With -1 here and _drained true, the next request for an event starts frame 0.
		_frame = -1;
		_drained = true;
		_script = virtual_pad_script::Script();
		_next_step = 0;
		_echo = false;
	}

	bool initial_user(UserId* user) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		if (!_has_initial_user)
			return false;
		*user = _initial_user;
		return true;
	}

	bool next_user_event(UserEvent* event) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		// With "0 login 1" loaded, the first call starts frame 0, plays the step and returns the
		// login. The second finds the queue empty, sets _drained and returns false. The third
		// starts frame 1. A caller that stops before it gets false stays in the same frame.
		if (_drained) {
			++_frame;
			_drained = false;
			play_steps();
		}
		if (_events.empty()) {
			_drained = true;
			return false;
		}
		*event = _events.front();
		_events.pop_front();
		// A user is signed in from the moment the program hears of it.
		at(event->user_id).signed_in = event->type == USER_EVENT_LOGIN;
		return true;
	}

	bool signed_in(UserId user) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		// Looks the user up without at(), so that asking about an unknown user does not create
		// one.
		auto it = _users.find(user);
		return it != _users.end() && it->second.signed_in;
	}

	unsigned sign_history(unsigned from, UserEvent* out, unsigned max) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		unsigned n = 0;
		// from is an index into the history, which is not shortened when events are delivered.
		// With 5 entries, from 3 and max 8 give 2 events; a from at or past the end gives 0.
		// Events still waiting in the queue are included.
		for (size_t i = from; i < _history.size() && n < max; ++i)
			out[n++] = _history[i];
		return n;
	}

	void read(UserId user, PadData* data) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		User& u = at(user);
		*data = u.data;
		// Only the caller's copy is changed. The stored flag keeps what plug, unplug or set_state
		// gave it, so it shows again once the user signs in.
		if (!u.signed_in)
			data->connected = false;
	}

	void information(UserId user, ControllerInformation* info) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		*info = at(user).info;
	}

	void vibrate(UserId user, const VibrationParam& param) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		User& u = at(user);
		// Compared before the new value is stored, so a level repeated each frame prints one line
		// while the count still rises with each call.
		if (_echo && (u.vibration.large_motor != param.large_motor || u.vibration.small_motor != param.small_motor))
			printf("[virtual_pad] frame %d user %d vibration large %u small %u\n", _frame, user, param.large_motor,
			       param.small_motor);
		u.vibration = param;
		++u.vibration_count;
		flush();
	}

	void light_bar(UserId user, const Color& color) override
	{
		std::lock_guard<std::mutex> hold(_lock);
		User& u = at(user);
		// The first colour sent counts as a change even if it equals the initial one; the count of
		// 0 tells that nothing was sent before.
		bool changed = u.light_bar_count == 0 || u.light_bar.r != color.r || u.light_bar.g != color.g ||
		               u.light_bar.b != color.b;
		if (_echo && changed)
			printf("[virtual_pad] frame %d user %d light_bar 0x%02x%02x%02x\n", _frame, user, color.r, color.g,
			       color.b);
		u.light_bar = color;
		++u.light_bar_count;
		flush();
	}

	// The test hooks.
	void set_initial_user(bool has, UserId user)
	{
		std::lock_guard<std::mutex> hold(_lock);
		_has_initial_user = has;
		_initial_user = user;
		// Signed in directly, without an event or a history entry: the program learns of this user
		// from initial_user(), not from the queue.
		if (has)
			at(user).signed_in = true;
	}

	void sign(UserId user, bool in)
	{
		std::lock_guard<std::mutex> hold(_lock);
		sign_locked(user, in);
	}

	template <class F>
	auto with_user(UserId user, F f)
	{
		std::lock_guard<std::mutex> hold(_lock);
		// f runs under the lock, so it must not call a locking method of the pad. The plain auto
		// return type hands back a copy, so no reference into _users outlives the lock.
		return f(at(user));
	}

	int frame()
	{
		std::lock_guard<std::mutex> hold(_lock);
		return _frame;
	}

	void set_script(virtual_pad_script::Script&& script)
	{
		std::lock_guard<std::mutex> hold(_lock);
		_script = std::move(script);
		// The frame count goes on. A script loaded in frame 10 with steps for frames 3 and 11
		// plays both, in that order, when frame 11 starts.
		_next_step = 0;
		_echo = true;
		// A script that names no initial user leaves the one set earlier in place.
		if (_script.has_initial_user) {
			_has_initial_user = true;
			_initial_user = _script.initial_user;
			at(_initial_user).signed_in = true;
		}
	}

	// Rebuilds the packed touch list from the finger slots. With only finger 1 down, its point
	// lands in touch[0] and touch_num is 1.
	static void set_touch(User& u)
	{
		TouchData& t = u.data.touch_data;
		t = TouchData{};
		for (const Finger& f : u.fingers)
			if (f.down)
				t.touch[t.touch_num++] = f.point;
	}

private:
	User& at(UserId user)
	{
		auto it = _users.find(user);
		if (it != _users.end())
			return it->second;
		// A first mention creates the user with a pad at rest, signed out. References into a
		// std::map survive later insertions, so the returned one holds until reset() clears the
		// map.
		User& u = _users[user];
		u.data = rest_state();
		u.info = rest_information();
		return u;
	}

	void sign_locked(UserId user, bool in)
	{
		// Queues and records the event but leaves signed_in alone; next_user_event() sets that on
		// delivery.
		UserEvent e{in ? USER_EVENT_LOGIN : USER_EVENT_LOGOUT, user};
		_events.push_back(e);
		_history.push_back(e);
	}

	void flush()
	{
		if (_echo)
			fflush(stdout);
	}

	// Plays every step due by this frame, in order.
	void play_steps()
	{
		using virtual_pad_script::Command;
		// Relies on the steps being sorted by frame, since it stops at the first one not yet due.
		// "<=" rather than "==" lets steps for frames already past catch up.
		while (_next_step < _script.steps.size() && _script.steps[_next_step].frame <= _frame) {
			const virtual_pad_script::Step& s = _script.steps[_next_step++];
			printf("[virtual_pad] frame %d: %s\n", _frame, s.text.c_str());
			User& u = at(s.user);
			PadData& d = u.data;
			switch (s.command) {
			case Command::LOGIN: sign_locked(s.user, true); break;
			case Command::LOGOUT: sign_locked(s.user, false); break;
			// Adds to the buttons already down; release clears just the named bits, so buttons can
			// be held across steps.
			case Command::PRESS: d.buttons |= s.buttons; break;
			case Command::RELEASE: d.buttons &= ~s.buttons; break;
			case Command::STICK: {
				AnalogStick& stick = s.which == 0 ? d.left_stick : d.right_stick;
				// The narrowing casts here and below lose nothing: the parser has limited these
				// values to the range of their target type.
				stick.x = static_cast<uint8_t>(s.values[0]);
				stick.y = static_cast<uint8_t>(s.values[1]);
				break;
			}
			case Command::TRIGGER:
				(s.which == 0 ? d.analog_buttons.l2 : d.analog_buttons.r2) = static_cast<uint8_t>(s.values[0]);
				break;
			case Command::ORIENTATION: d.orientation = {s.floats[0], s.floats[1], s.floats[2], s.floats[3]}; break;
			case Command::ACCELERATION: d.acceleration = {s.floats[0], s.floats[1], s.floats[2]}; break;
			case Command::ANGULAR_VELOCITY: d.angular_velocity = {s.floats[0], s.floats[1], s.floats[2]}; break;
			case Command::TOUCH:
				// The parser keeps the finger number below MAX_TOUCH_NUM, so it is a valid index
				// here.
				u.fingers[s.which] = Finger{true, TouchPoint{static_cast<uint16_t>(s.values[1]),
				                                             static_cast<uint16_t>(s.values[2]),
				                                             static_cast<uint8_t>(s.values[0])}};
				set_touch(u);
				break;
			case Command::UNTOUCH:
				u.fingers[s.which].down = false;
				set_touch(u);
				break;
			case Command::UNPLUG: d.connected = false; break;
			case Command::PLUG: d.connected = true; break;
			case Command::DEAD_ZONE:
				u.info.stick_info = {static_cast<uint8_t>(s.values[0]), static_cast<uint8_t>(s.values[1])};
				break;
			}
		}
		fflush(stdout);
	}

	std::mutex _lock;
	std::map<UserId, User, std::less<UserId>, SystemAllocator<std::pair<const UserId, User>>> _users;
	SystemDeque<UserEvent> _events;
	SystemVector<UserEvent> _history;
	bool _has_initial_user = false;
	UserId _initial_user = 0;
	int _frame = -1;
	bool _drained = true;
	virtual_pad_script::Script _script;
	size_t _next_step = 0;
	bool _echo = false;
};

VirtualPad& the_pad()
{
	// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
	// other globals are constructed.
	static VirtualPad pad;
	return pad;
}

}  // namespace virtual_pad_internal

BackEnd& virtual_back_end() { return virtual_pad_internal::the_pad(); }

namespace virtual_pad {

using virtual_pad_internal::the_pad;
using virtual_pad_internal::User;

void reset()
{
	use_virtual_pad();
	the_pad().reset();
}

void set_initial_user(UserId user) { the_pad().set_initial_user(true, user); }
void clear_initial_user() { the_pad().set_initial_user(false, 0); }
void login(UserId user) { the_pad().sign(user, true); }
void logout(UserId user) { the_pad().sign(user, false); }
bool signed_in(UserId user) { return the_pad().signed_in(user); }

void set_state(UserId user, const PadData& data)
{
	the_pad().with_user(user, [&](User& u) {
		u.data = data;
		// The slots must follow the reading, or a later touch or untouch step would rebuild the
		// list without these touches. A touch_num of 1 marks finger 0 down and finger 1 up.
		for (unsigned i = 0; i < MAX_TOUCH_NUM; ++i)
			u.fingers[i] = {i < data.touch_data.touch_num, data.touch_data.touch[i]};
		return 0;
	});
}

PadData state(UserId user)
{
	// Gives the stored reading, so connected can be true here while read() reports false for a
	// user who is signed out.
	return the_pad().with_user(user, [](User& u) { return u.data; });
}

void set_information(UserId user, const ControllerInformation& info)
{
	the_pad().with_user(user, [&](User& u) { return u.info = info; });
}

ControllerInformation information(UserId user)
{
	return the_pad().with_user(user, [](User& u) { return u.info; });
}

VibrationParam vibration(UserId user)
{
	return the_pad().with_user(user, [](User& u) { return u.vibration; });
}

unsigned vibration_count(UserId user)
{
	return the_pad().with_user(user, [](User& u) { return u.vibration_count; });
}

Color light_bar(UserId user)
{
	return the_pad().with_user(user, [](User& u) { return u.light_bar; });
}

unsigned light_bar_count(UserId user)
{
	return the_pad().with_user(user, [](User& u) { return u.light_bar_count; });
}

int frame() { return the_pad().frame(); }

bool load_script(const char* text, size_t size, const char* name, SystemString& error)
{
	virtual_pad_script::Script script;
	// Parsed into a local script before the pad is touched, so a failure leaves the current script
	// and its position as they were.
	if (!virtual_pad_script::parse(text, size, name, script, error))
		return false;
	the_pad().set_script(std::move(script));
	return true;
}

bool load_script_file(const char* path, SystemString& error)
{
	FILE* f = fopen(path, "rb");
	if (!f) {
		error = SystemString(path) + ": cannot be opened";
		return false;
	}
	SystemString text;
	char buffer[4096];
	size_t n;
	// One byte past the limit is enough to refuse the file.
	while (text.size() <= virtual_pad_script::MAX_SIZE && (n = fread(buffer, 1, sizeof(buffer), f)) > 0)
		text.append(buffer, n);
	// fread returns 0 both at the end of the file and on an error. The stream must be asked which
	// it was before fclose ends its life.
	bool failed = ferror(f) != 0;
	fclose(f);
	if (failed) {
		error = SystemString(path) + ": cannot be read";
		return false;
	}
	return load_script(text.data(), text.size(), path, error);
}

}  // namespace virtual_pad

}  // namespace platform::pad
