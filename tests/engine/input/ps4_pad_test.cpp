// The console pad on the virtual pad: binding, reading buttons, sticks,
// triggers, motion and touch, driving motors and the light bar, and the
// pad library's failures.

#include "engine/input/ps4_pad.h"
#include "tests/engine/support/virtual_pad_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <cstdio>

using namespace kelvaron;
namespace vp = platform::pad::virtual_pad;

namespace {

// The pad has no user until a test calls bind, so a test that skips bind exercises the unbound
// state. Buttons and axes are addressed by number throughout, and the numbers mean what
// has_the_pads_layout pins down.
class PS4PadTest : public test::VirtualPadTest {
protected:
	// Slot 0 bound to user 1, whose pad reads `data` from the next update on.
	void bind(const platform::pad::PadData& data)
	{
		// Signing in has to precede connect_user: a user who is not signed in has no pad to open,
		// and connecting one asserts on the handle.
		sign_in(1);
		vp::set_state(1, data);
		pad.connect_user(1);
	}
	// The data replaces the whole virtual state, and the pad sees it only through update. Pressed
	// and released compare one update with the one before, so each call counts as one frame.
	void read(const platform::pad::PadData& data)
	{
		vp::set_state(1, data);
		pad.update(0.0f);
	}

	PS4Pad pad{0, allocator()};
};

TEST_F(PS4PadTest, has_the_pads_layout)
{
	EXPECT_STREQ("ps4_pad", pad.type());
	EXPECT_STREQ("PS4 Pad 0", pad.name());
	EXPECT_EQ(InputController::GAMEPAD, pad.category());
	EXPECT_EQ(16u, pad.num_buttons());
	const char* const buttons[] = {"l1",    "l3",   "r1",   "r3",   "triangle", "circle", "cross", "square",
	                               "up",    "right", "down", "left", "options",  "touch",  "l2",    "r2"};
	for (unsigned i = 0; i < 16; ++i)
		EXPECT_STREQ(buttons[i], pad.button_name(i));
	EXPECT_EQ(10u, pad.num_axes());
	EXPECT_EQ(9u, pad.axis_index("touch_2"));
	EXPECT_EQ(3u, pad.axis_index("orientation_forward"));
	EXPECT_STREQ("large", pad.rumble_motor_name(1));
	PS4Pad six(6, allocator());
	EXPECT_STREQ("PS4 Pad 6", six.name());
}

TEST_F(PS4PadTest, an_unbound_pad_reads_disconnected_and_sends_nothing)
{
	// The rumble is set before update because update is what carries motor values to a bound pad;
	// here it must drop them.
	pad.set_rumble(0, 1.0f);
	pad.update(0.1f);
	pad.set_light_bar_color(0xFF0000);
	EXPECT_FALSE(pad.active());
	EXPECT_FALSE(pad.has_user());
	EXPECT_EQ(-1, pad.user_id());
	EXPECT_EQ(0u, vp::vibration_count(1));
	EXPECT_EQ(0u, vp::light_bar_count(1));
}

// x follows (byte - 127) / 128, so 0 gives -127/128 = -0.9921875 and 255 gives 1. y is first
// turned to 255 - byte: 127 becomes 128 and reads 1/128 = 0.0078125. Multiples of 1/128 are exact
// in a float, so the test can compare with EXPECT_EQ.
struct StickCase {
	uint8_t x, y;
	float ax, ay;
};

TEST_F(PS4PadTest, stick_bytes_become_axes_with_y_upwards)
{
	bind(rest());
	// y is turned before the conversion: its byte 128, not 127, reads 0.
	const StickCase cases[] = {{127, 128, 0.0f, 0.0f},         {0, 128, -0.9921875f, 0.0f}, {255, 128, 1.0f, 0.0f},
	                           {127, 0, 0.0f, 1.0f},           {127, 255, 0.0f, -0.9921875f},
	                           {127, 127, 0.0f, 0.0078125f}};
	for (const StickCase& k : cases) {
		platform::pad::PadData d = rest();
		d.left_stick = {k.x, k.y};
		d.right_stick = d.left_stick;
		read(d);
		// The raw setting keeps a dead zone from swallowing the smallest deflection, 1/128.
		DeadZoneSetting raw = dead_zone_setting_raw();
		EXPECT_EQ(k.ax, pad.axis(1, raw).x) << int(k.x) << "," << int(k.y);
		EXPECT_EQ(k.ay, pad.axis(1, raw).y) << int(k.x) << "," << int(k.y);
		EXPECT_EQ(0.0f, pad.axis(1, raw).z);
		EXPECT_EQ(k.ax, pad.axis(2, raw).x) << "right stick";
		EXPECT_EQ(k.ay, pad.axis(2, raw).y) << "right stick";
	}
}

TEST_F(PS4PadTest, buttons_direction_pad_and_triggers)
{
	bind(rest());
	platform::pad::PadData d = rest();
	d.buttons = platform::pad::BUTTON_CROSS | platform::pad::BUTTON_LEFT | platform::pad::BUTTON_RIGHT |
	            platform::pad::BUTTON_UP | platform::pad::BUTTON_TOUCH_PAD;
	// The triggers are buttons 14 and 15 and read as byte / 255. The right one counts as down at
	// 128 (about 0.502) and up again at 127 (about 0.498), so the threshold lies between those two
	// bytes.
	d.analog_buttons = {255, 128};
	read(d);
	EXPECT_EQ(1.0f, pad.button(6));
	EXPECT_TRUE(pad.pressed()[6]);
	EXPECT_EQ(1.0f, pad.button(13));
	EXPECT_EQ(0.0f, pad.button(7));
	// Left and right together cancel.
	EXPECT_EQ(0.0f, pad.axis(0).x);
	EXPECT_EQ(1.0f, pad.axis(0).y);
	EXPECT_EQ(1.0f, pad.button(14));
	EXPECT_TRUE(pad.pressed()[15]);
	d.analog_buttons = {0, 127};
	read(d);
	EXPECT_TRUE(pad.released()[15]);
	EXPECT_FLOAT_EQ(127.0f / 255.0f, pad.button(15));
}

TEST_F(PS4PadTest, orientation_rows_motion_and_touch)
{
	bind(rest());
	platform::pad::PadData d = rest();
	d.acceleration = {0.5f, -1.0f, 2.0f};
	d.angular_velocity = {3.0f, 0.25f, -0.5f};
	read(d);
	// Axes 4, 3 and 5 are the rows of the orientation, which at rest is the identity. Axes 6 and 7
	// pass acceleration and angular velocity through unchanged. A touch axis without a finger has
	// -1 in z, where a finger's id would stand.
	const struct {
		unsigned axis;
		Vector3 v;
	} upright[] = {{4, {1.0f, 0.0f, 0.0f}}, {3, {0.0f, 1.0f, 0.0f}}, {5, {0.0f, 0.0f, 1.0f}},
	               {6, {0.5f, -1.0f, 2.0f}}, {7, {3.0f, 0.25f, -0.5f}}, {8, {0.0f, 0.0f, -1.0f}},
	               {9, {0.0f, 0.0f, -1.0f}}};
	for (const auto& u : upright) {
		EXPECT_EQ(u.v.x, pad.axis(u.axis).x) << pad.axis_name(u.axis);
		EXPECT_EQ(u.v.y, pad.axis(u.axis).y) << pad.axis_name(u.axis);
		EXPECT_EQ(u.v.z, pad.axis(u.axis).z) << pad.axis_name(u.axis);
	}
	// The zero quaternion reads as upright too.
	d.orientation = {0.0f, 0.0f, 0.0f, 0.0f};
	read(d);
	EXPECT_EQ(1.0f, pad.axis(4).x);
	EXPECT_EQ(1.0f, pad.axis(3).y);
	EXPECT_EQ(1.0f, pad.axis(5).z);
	// A quarter turn about z: right becomes forward.
	d.orientation = {0.0f, 0.0f, 0.70710677f, 0.70710677f};
	read(d);
	// The quaternion is ordered x, y, z, w, with sine and cosine of 45 degrees in z and w. It
	// takes (1, 0, 0) to (0, 1, 0) and (0, 1, 0) to (-1, 0, 0); the rounded constants call for a
	// tolerance.
	EXPECT_NEAR(1.0f, pad.axis(4).y, 1e-6f);
	EXPECT_NEAR(-1.0f, pad.axis(3).x, 1e-6f);

	// One finger: only the first touch axis carries it, normalised by the resolution.
	d.touch_data.touch_num = 1;
	d.touch_data.touch[0] = {960, 943, 7};
	read(d);
	// 960 of a width of 1920 gives 0.5, the y of 943 lands on the far edge at 1, and the finger's
	// id arrives in z as a float.
	EXPECT_EQ(0.5f, pad.axis(8).x);
	EXPECT_EQ(1.0f, pad.axis(8).y);
	EXPECT_EQ(7.0f, pad.axis(8).z);
	EXPECT_EQ(-1.0f, pad.axis(9).z);
}

TEST_F(PS4PadTest, a_switched_off_pad_keeps_its_last_values)
{
	platform::pad::PadData d = rest();
	d.buttons = platform::pad::BUTTON_CROSS;
	bind(d);
	pad.update(0.0f);
	EXPECT_TRUE(pad.connected());
	d.connected = false;
	read(d);
	EXPECT_TRUE(pad.disconnected());
	// Losing the pad is not a release: cross stays at 1, so game code waiting for a release must
	// also look at disconnected.
	EXPECT_FALSE(pad.released()[6]);
	EXPECT_EQ(1.0f, pad.button(6));
}

TEST_F(PS4PadTest, stick_dead_zones_come_from_the_platform_unless_game_code_set_them)
{
	// bind is not used here because connect_user reads the stick information, which must be in
	// place first.
	sign_in(1);
	platform::pad::ControllerInformation info = vp::information(1);
	info.stick_info = {13, 26};
	vp::set_information(1, info);
	pad.connect_user(1);
	EXPECT_EQ(DeadZoneMode::CIRCULAR, pad.dead_zone(1).mode);
	// The platform's dead zone is in stick byte units and is divided by 128: 13 / 128 = 0.1015625
	// and 26 / 128 = 0.203125.
	EXPECT_EQ(0.1015625f, pad.dead_zone(1).size);
	EXPECT_EQ(0.203125f, pad.dead_zone(2).size);
	pad.set_dead_zone(1, {DeadZoneMode::INDEPENDENT, 0.3f, true});
	// Connecting again refreshes the dead zones, but the one set by game code survives. This is
	// tracked for each stick, so axis 2 still takes the platform's value.
	pad.connect_user(1);
	EXPECT_EQ(0.3f, pad.dead_zone(1).size);
	EXPECT_EQ(DeadZoneMode::INDEPENDENT, pad.dead_zone(1).mode);
	EXPECT_EQ(0.203125f, pad.dead_zone(2).size);
}

TEST_F(PS4PadTest, motors_and_light_bar_reach_the_pad)
{
	bind(rest());
	pad.set_rumble(1, 0.5f);
	pad.set_rumble(0, 1.0f);
	pad.update(0.1f);
	// Half strength is 127.5 of 255 and rounds up to 128.
	EXPECT_EQ(128, vp::vibration(1).large_motor);
	EXPECT_EQ(255, vp::vibration(1).small_motor);
	pad.set_rumble_paused(true);
	// Pausing stops the motors at once, without waiting for an update.
	EXPECT_EQ(0, vp::vibration(1).large_motor);
	EXPECT_EQ(0, vp::vibration(1).small_motor);
	pad.set_light_bar_color(0x336699);
	platform::pad::Color c = vp::light_bar(1);
	EXPECT_EQ(0x33, c.r);
	EXPECT_EQ(0x66, c.g);
	EXPECT_EQ(0x99, c.b);
	pad.disconnect_user();
	EXPECT_FALSE(pad.has_user());
	EXPECT_EQ(-1, pad.user_id());
}

using PS4PadDeathTest = PS4PadTest;

TEST_F(PS4PadDeathTest, failures_of_the_pad_library_assert_with_the_exact_text)
{
	platform::pad::inject_failure("init", -1);
	EXPECT_EXIT(init_ps4pad(), testing::ExitedWithCode(1), "Assertion failed: !res\n\nCannot initialize pad\n");
	platform::pad::clear_injected_failures();
	// Valid slots are 0 to 6, so 7 is the first one refused.
	EXPECT_EXIT(PS4Pad(7, allocator()), testing::ExitedWithCode(1),
	            "Assertion failed: false\n\nMax 7 controllers supported\n");
	EXPECT_EXIT(PS4Pad(-1, allocator()), testing::ExitedWithCode(1), "Max 7 controllers supported");
	// A user who is not signed in has no pad to open.
	EXPECT_EXIT(pad.connect_user(5), testing::ExitedWithCode(1), "Assertion failed: _handle >= 0\n\n\n");
	// The connect_user above ran in the death test's child process, so this pad is still unbound;
	// bind has to come after this check.
	EXPECT_EXIT(pad.disconnect_user(), testing::ExitedWithCode(1), "Assertion failed: has_user\\(\\)\n\n\n");
	bind(rest());
	for (const char* call : {"read_state", "get_controller_information", "set_vibration", "set_light_bar", "close"}) {
		platform::pad::inject_failure(call, -2);
		EXPECT_EXIT(
		    {
			    pad.update(0.0f);
			    pad.set_light_bar_color(1);
			    pad.disconnect_user();
		    },
		    testing::ExitedWithCode(1), "Assertion failed: !err\n\n\n")
		    << call;
	}
	platform::pad::clear_injected_failures();
}

// A pad made before the library started: a fresh process, in which nothing has
// started it.
class PS4PadUnstartedDeathTest : public testing::Test {
protected:
	// The threadsafe style runs the test binary anew for the child instead of only forking, so the
	// child does not inherit a library that an earlier test started. The flag is global to the
	// process, hence the reset in TearDown.
	void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
	void TearDown() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(PS4PadUnstartedDeathTest, a_pad_needs_the_library_started)
{
	EXPECT_EXIT(PS4Pad(0, memory_globals::default_allocator()), testing::ExitedWithCode(1),
	            "Assertion failed: initialized\n\n\n");
}

// When reports return, a failed call leaves the pad in a state it can go on from.
TEST_F(PS4PadDeathTest, after_returning_reports_a_pad_goes_on)
{
	// The lambda runs in the child process, so the returning reports and injected failures do not
	// reach other tests. Its findings leave through stderr, which EXPECT_EXIT matches.
	auto check = [this] {
		test::ScopedReturningReports reports;
		bind(rest());
		platform::pad::inject_failure("read_state", -2);
		pad.update(0.0f);
		bool gone = !pad.active();
		// The injected failure is not cleared, yet this read succeeds: it strikes a single call.
		pad.update(0.0f);
		bool back = pad.active() && pad.connected();
		platform::pad::inject_failure("open", -3);
		// A failed open while already bound also gives up the earlier binding, leaving no user
		// rather than a stale handle.
		pad.connect_user(1);
		bool unbound = !pad.has_user() && pad.user_id() == -1;
		// With reports returning, the constructor completes even for a slot out of range, but such
		// a pad refuses every user.
		PS4Pad eighth(7, allocator());
		eighth.connect_user(1);
		bool never_binds = !eighth.has_user();
		fprintf(stderr, "gone=%d back=%d unbound=%d never_binds=%d\n", gone, back, unbound, never_binds);
		// EXPECT_EXIT needs the process to end; returning from the lambda would fail the test.
		exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "gone=1 back=1 unbound=1 never_binds=1");
}

}  // namespace
