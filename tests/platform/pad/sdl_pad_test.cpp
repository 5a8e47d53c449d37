// The pads as SDL2 game controllers, driven by one of SDL's virtual joysticks:
// plugging in signs a user in, its buttons and sticks reach the pad library,
// motors and light bar reach the controller, pulling it out signs the user out.

#include "platform/pad/back_end.h"
#include "platform/pad/pad.h"
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace pad = platform::pad;

namespace {

// Holds the latest values given to the two callbacks below, as a new call overwrites the old ones.
// SDL passes its address back as userdata, so it must outlive the attached joystick.
struct Sent {
	Uint16 low = 0, high = 0;
	Uint8 r = 0, g = 0, b = 0;
};

// Stands in for the controller's motors: SDL calls it with the joystick's userdata, and the 0
// returned reports success.
int SDLCALL rumble(void* sent, Uint16 low, Uint16 high)
{
	static_cast<Sent*>(sent)->low = low;
	static_cast<Sent*>(sent)->high = high;
	return 0;
}

int SDLCALL led(void* sent, Uint8 r, Uint8 g, Uint8 b)
{
	Sent& s = *static_cast<Sent*>(sent);
	s.r = r;
	s.g = g;
	s.b = b;
	return 0;
}

class SdlPad : public testing::Test {
protected:
	// The virtual pad's state is global to the process, so it is reset on both sides of a test.
	SdlPad() { pad::virtual_pad::reset(); }
	~SdlPad() override { pad::virtual_pad::reset(); }

	// Drains the user events into one string, such as "+1 " for user 1 signing in. The tests make
	// no other update call between changing a joystick and checking the pad, so this drain is also
	// what brings SDL's changes in.
	static std::string frame()
	{
		std::string events;
		platform::system::UserServiceEvent e;
		while (platform::system::user_service_get_event(&e) == 0)
			events += std::string(e.event_type == platform::system::USER_SERVICE_EVENT_TYPE_LOGIN ? "+" : "-") +
			          std::to_string(e.user_id) + " ";
		return events;
	}
};

TEST_F(SdlPad, a_plugged_in_controller_is_a_signed_in_users_pad)
{
	char error[256] = "";
	ASSERT_TRUE(pad::use_sdl_game_controllers(error, sizeof(error))) << error;
	pad::init();
	EXPECT_EQ("", frame());

	Sent sent;
	SDL_VirtualJoystickDesc desc;
	// Callbacks not set below stay null. The version must be filled in afterwards, as SDL refuses
	// a description whose version it does not know.
	SDL_zero(desc);
	desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
	desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
	// With the full controller layout, SDL_CONTROLLER_* values serve directly as the joystick's
	// axis and button numbers below.
	desc.naxes = SDL_CONTROLLER_AXIS_MAX;
	desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
	desc.name = "test pad";
	desc.userdata = &sent;
	desc.Rumble = &rumble;
	desc.SetLED = &led;
	int device = SDL_JoystickAttachVirtualEx(&desc);
	ASSERT_GE(device, 0) << SDL_GetError();
	// SDL counts opens of a joystick, so this one, used to feed input, does not get in the way of
	// the back end's own.
	SDL_Joystick* joystick = SDL_JoystickOpen(device);
	ASSERT_NE(nullptr, joystick) << SDL_GetError();

	EXPECT_EQ("+1 ", frame());
	int h = pad::open(1, 0, 0, nullptr);
	ASSERT_GE(h, 0);

	// Values set on a virtual joystick show only after SDL's next update, so the frame() below
	// must come before read_state.
	SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
	SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
	SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
	SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 32767);
	SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
	EXPECT_EQ("", frame());
	pad::PadData d{};
	ASSERT_EQ(0, pad::read_state(h, &d));
	EXPECT_TRUE(d.connected);
	// The comparison is exact: the fully pulled right trigger has to show in analog_buttons.r2
	// without adding a button bit.
	EXPECT_EQ(pad::BUTTON_CROSS | pad::BUTTON_LEFT, d.buttons);
	EXPECT_EQ(0, d.left_stick.x);
	EXPECT_EQ(255, d.left_stick.y);
	EXPECT_EQ(255, d.analog_buttons.r2);
	EXPECT_EQ(1.0f, d.orientation.w);
	pad::ControllerInformation info{};
	ASSERT_EQ(0, pad::get_controller_information(h, &info));
	EXPECT_TRUE(info.connected);
	EXPECT_EQ(1920, info.touch_pad_info.resolution.x);

	pad::VibrationParam v{128, 255};
	EXPECT_EQ(0, pad::set_vibration(h, &v));
	// Motor bytes are widened to 16 bits by repeating the byte: 128 * 257 is 0x8080, and 255 * 257
	// is 0xFFFF, so full strength stays full strength.
	EXPECT_EQ(128 * 257, sent.low);
	EXPECT_EQ(0xFFFF, sent.high);
	pad::Color c{0x33, 0x66, 0x99, 0};
	EXPECT_EQ(0, pad::set_light_bar(h, &c));
	EXPECT_EQ(0x99, sent.b);

	SDL_JoystickClose(joystick);
	ASSERT_EQ(0, SDL_JoystickDetachVirtual(device));
	EXPECT_EQ("-1 ", frame());
	// The handle outlives its user: reading still succeeds and reports the loss through connected,
	// and the handle must still be closed.
	ASSERT_EQ(0, pad::read_state(h, &d));
	EXPECT_FALSE(d.connected);
	EXPECT_EQ(0, pad::close(h));

	// Back to the virtual pad: its users, not SDL's.
	pad::close_back_end();
	EXPECT_EQ("", frame());
}

// A joystick that is no game controller signs nobody in, however many frames
// look, and does not stand in the way of a pad plugged in after it.
TEST_F(SdlPad, a_joystick_that_is_no_game_controller_is_left_alone)
{
	char error[256] = "";
	ASSERT_TRUE(pad::use_sdl_game_controllers(error, sizeof(error))) << error;
	SDL_VirtualJoystickDesc desc;
	SDL_zero(desc);
	desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
	desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
	desc.naxes = 3;
	desc.nbuttons = 2;
	desc.name = "test flight stick";
	int stick = SDL_JoystickAttachVirtualEx(&desc);
	ASSERT_GE(stick, 0) << SDL_GetError();
	// Checks the premise: if SDL had a controller mapping for this stick, the empty frames below
	// would prove nothing.
	ASSERT_FALSE(SDL_IsGameController(stick));
	EXPECT_EQ("", frame());
	EXPECT_EQ("", frame());

	desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
	desc.naxes = SDL_CONTROLLER_AXIS_MAX;
	desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
	desc.name = "test pad";
	int device = SDL_JoystickAttachVirtualEx(&desc);
	ASSERT_GE(device, 0) << SDL_GetError();
	// The controller becomes user 1 although the stick was attached first, so ignored joysticks
	// use up no user number.
	EXPECT_EQ("+1 ", frame());
	EXPECT_EQ("", frame());

	// Removing a joystick can shift the device indices after it. The pad was attached last, so
	// taking it out first keeps the stick's index valid.
	ASSERT_EQ(0, SDL_JoystickDetachVirtual(device));
	EXPECT_EQ("-1 ", frame());
	ASSERT_EQ(0, SDL_JoystickDetachVirtual(stick));
	EXPECT_EQ("", frame());
	pad::close_back_end();
}

}  // namespace
