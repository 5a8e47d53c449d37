// The pads as SDL2's game controllers, for desktop runs with a real pad: each
// controller plugged in signs a user in (the first one found at start-up is
// the user who started the program), unplugging it signs the user out.

#include "platform/pad/back_end.h"

#include <SDL.h>

#include <new>

namespace platform::pad {

namespace sdl_pad_internal {

// SDL gives no touch pad resolution or stick dead zones: a pad's usual ones.
constexpr uint16_t TOUCH_RESOLUTION_X = 1920;
constexpr uint16_t TOUCH_RESOLUTION_Y = 943;
constexpr uint8_t STICK_DEAD_ZONE = 13;
// The program sends motor levels every frame while a pad is active; each
// lasts a little longer than a frame, so the motors stop when it stops.
constexpr uint32_t RUMBLE_MILLISECONDS = 250;

struct ButtonBit {
	SDL_GameControllerButton button;
	uint32_t bit;
};

const ButtonBit buttons[] = {
    {SDL_CONTROLLER_BUTTON_A, BUTTON_CROSS},
    {SDL_CONTROLLER_BUTTON_B, BUTTON_CIRCLE},
    {SDL_CONTROLLER_BUTTON_X, BUTTON_SQUARE},
    {SDL_CONTROLLER_BUTTON_Y, BUTTON_TRIANGLE},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, BUTTON_L1},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, BUTTON_R1},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, BUTTON_L3},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, BUTTON_R3},
    {SDL_CONTROLLER_BUTTON_START, BUTTON_OPTIONS},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, BUTTON_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, BUTTON_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, BUTTON_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, BUTTON_RIGHT},
    {SDL_CONTROLLER_BUTTON_TOUCHPAD, BUTTON_TOUCH_PAD},
};

// A stick axis from -32768 to 32767 as a byte from 0 to 255; both grow right and down.
uint8_t stick_byte(Sint16 v) { return static_cast<uint8_t>((static_cast<int>(v) + 32768) >> 8); }

// A trigger from 0 to 32767 as a byte from 0 to 255.
uint8_t trigger_byte(Sint16 v)
{
	int t = v < 0 ? 0 : v;
	return static_cast<uint8_t>((t * 255 + 16383) / 32767);
}

class SdlPads : public BackEnd {
public:
	~SdlPads() override
	{
		for (Pad& p : _pads)
			SDL_GameControllerClose(p.controller);
		SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
	}

	bool start(SystemString& error)
	{
		SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
		if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
			error = SystemString("SDL cannot start its game controllers: ") + SDL_GetError();
			return false;
		}
		// The pads are read when the program asks; nothing needs SDL's event queue.
		SDL_GameControllerEventState(SDL_IGNORE);
		scan();
		if (!_events.empty()) {
			_has_initial_user = true;
			_initial_user = _events.front().user_id;
			_events.pop_front();
		}
		return true;
	}

	bool initial_user(UserId* user) override
	{
		if (!_has_initial_user)
			return false;
		*user = _initial_user;
		return true;
	}

	bool next_user_event(UserEvent* event) override
	{
		if (_drained) {
			scan();
			_drained = false;
		}
		if (_events.empty()) {
			_drained = true;
			return false;
		}
		*event = _events.front();
		_events.pop_front();
		return true;
	}

	bool signed_in(UserId user) override { return find(user) != nullptr; }

	unsigned sign_history(unsigned from, UserEvent* out, unsigned max) override
	{
		unsigned n = 0;
		for (size_t i = from; i < _history.size() && n < max; ++i)
			out[n++] = _history[i];
		return n;
	}

	void read(UserId user, PadData* data) override
	{
		*data = PadData{};
		data->orientation.w = 1.0f;
		SDL_GameController* c = find(user);
		if (!c || !SDL_GameControllerGetAttached(c))
			return;
		data->connected = true;
		for (const ButtonBit& b : buttons)
			if (SDL_GameControllerGetButton(c, b.button))
				data->buttons |= b.bit;
		data->left_stick = {stick_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX)),
		                    stick_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY))};
		data->right_stick = {stick_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX)),
		                     stick_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY))};
		data->analog_buttons = {trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT)),
		                        trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT))};
		float v[3];
		if (SDL_GameControllerGetSensorData(c, SDL_SENSOR_ACCEL, v, 3) == 0)
			data->acceleration = {v[0] / SDL_STANDARD_GRAVITY, v[1] / SDL_STANDARD_GRAVITY,
			                      v[2] / SDL_STANDARD_GRAVITY};
		if (SDL_GameControllerGetSensorData(c, SDL_SENSOR_GYRO, v, 3) == 0)
			data->angular_velocity = {v[0], v[1], v[2]};
		if (SDL_GameControllerGetNumTouchpads(c) > 0) {
			int fingers = SDL_GameControllerGetNumTouchpadFingers(c, 0);
			for (int f = 0; f < fingers && data->touch_data.touch_num < MAX_TOUCH_NUM; ++f) {
				Uint8 down = 0;
				float x = 0.0f, y = 0.0f, pressure = 0.0f;
				if (SDL_GameControllerGetTouchpadFinger(c, 0, f, &down, &x, &y, &pressure) != 0 || !down)
					continue;
				TouchPoint& t = data->touch_data.touch[data->touch_data.touch_num++];
				t.x = static_cast<uint16_t>(clamp01(x) * (TOUCH_RESOLUTION_X - 1));
				t.y = static_cast<uint16_t>(clamp01(y) * (TOUCH_RESOLUTION_Y - 1));
				t.id = static_cast<uint8_t>(f);
			}
		}
	}

	void information(UserId user, ControllerInformation* info) override
	{
		*info = ControllerInformation{};
		info->touch_pad_info.resolution.x = TOUCH_RESOLUTION_X;
		info->touch_pad_info.resolution.y = TOUCH_RESOLUTION_Y;
		info->stick_info = {STICK_DEAD_ZONE, STICK_DEAD_ZONE};
		SDL_GameController* c = find(user);
		info->connected = c && SDL_GameControllerGetAttached(c);
	}

	void vibrate(UserId user, const VibrationParam& param) override
	{
		if (SDL_GameController* c = find(user))
			SDL_GameControllerRumble(c, static_cast<Uint16>(param.large_motor * 257),
			                         static_cast<Uint16>(param.small_motor * 257), RUMBLE_MILLISECONDS);
	}

	void light_bar(UserId user, const Color& color) override
	{
		if (SDL_GameController* c = find(user))
			SDL_GameControllerSetLED(c, color.r, color.g, color.b);
	}

private:
	struct Pad {
		SDL_GameController* controller;
		SDL_JoystickID instance;
		UserId user;
	};

	static float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

	SDL_GameController* find(UserId user)
	{
		for (Pad& p : _pads)
			if (p.user == user)
				return p.controller;
		return nullptr;
	}

	// Whether the device was looked at before: a pad, or a joystick that is none.
	bool known(SDL_JoystickID instance) const
	{
		for (const Pad& p : _pads)
			if (p.instance == instance)
				return true;
		for (SDL_JoystickID other : _others)
			if (other == instance)
				return true;
		return false;
	}

	// Takes in what was plugged in or pulled out since the last look.
	void scan()
	{
		SDL_GameControllerUpdate();
		for (size_t i = 0; i < _pads.size();) {
			if (SDL_GameControllerGetAttached(_pads[i].controller)) {
				++i;
				continue;
			}
			_events.push_back(UserEvent{USER_EVENT_LOGOUT, _pads[i].user});
			_history.push_back(_events.back());
			SDL_GameControllerClose(_pads[i].controller);
			_pads.erase(_pads.begin() + static_cast<long>(i));
		}
		// Telling a game controller from another joystick searches SDL's
		// mappings, far dearer than the rest of a frame: each device is asked once.
		int n = SDL_NumJoysticks();
		for (int i = 0; i < n; ++i) {
			SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
			if (known(instance))
				continue;
			SDL_GameController* c = SDL_IsGameController(i) ? SDL_GameControllerOpen(i) : nullptr;
			if (!c) {
				_others.push_back(instance);
				continue;
			}
			SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_ACCEL, SDL_TRUE);
			SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, SDL_TRUE);
			UserId user = _next_user++;
			_pads.push_back(Pad{c, instance, user});
			_events.push_back(UserEvent{USER_EVENT_LOGIN, user});
			_history.push_back(_events.back());
		}
	}

	SystemVector<Pad> _pads;
	// Joysticks that are no game controllers (or would not open), by instance.
	SystemVector<SDL_JoystickID> _others;
	SystemDeque<UserEvent> _events;
	SystemVector<UserEvent> _history;
	bool _drained = true;
	bool _has_initial_user = false;
	UserId _initial_user = 0;
	UserId _next_user = 1;
};

}  // namespace sdl_pad_internal

// On the C heap, like the rest of the stand-in's bookkeeping.
BackEnd* start_sdl_back_end(SystemString& error)
{
	void* memory = malloc(sizeof(sdl_pad_internal::SdlPads));
	if (!memory)
		abort();
	auto* pads = new (memory) sdl_pad_internal::SdlPads();
	if (!pads->start(error)) {
		stop_sdl_back_end(pads);
		return nullptr;
	}
	return pads;
}

void stop_sdl_back_end(BackEnd* b)
{
	b->~BackEnd();
	free(b);
}

}  // namespace platform::pad
