// The pad stand-in's default back end: its script files, the frames it counts
// by the user service, the pad library's handles and statuses, and what it
// prints while a script plays.

#include "platform/pad/pad.h"
#include "platform/pad/virtual_pad.h"
#include "platform/pad/virtual_pad_script.h"
#include "platform/system/system.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace pad = platform::pad;
namespace vp = platform::pad::virtual_pad;
namespace script = platform::pad::virtual_pad_script;

namespace {

// Scripts, users, handles and injected failures are global to the process. Some tests here end
// with users signed in and pads open, so a test relies on the resets around it rather than on the
// tidiness of the one before.
class VirtualPad : public testing::Test {
protected:
	VirtualPad()
	{
		vp::reset();
		pad::clear_injected_failures();
		platform::system::clear_injected_failures();
		pad::init();
	}
	~VirtualPad() override
	{
		vp::reset();
		pad::clear_injected_failures();
		platform::system::clear_injected_failures();
	}

	// One frame's worth of user events, as the program asks for them.
	static std::string frame()
	{
		std::string events;
		platform::system::UserServiceEvent e;
		// The drain ends at the first nonzero status. A complete drain moves vp::frame() on by
		// one, from -1 to 0 the first time, so a test reaches frame n after n + 1 calls.
		while (platform::system::user_service_get_event(&e) == 0)
			events += std::string(e.event_type == platform::system::USER_SERVICE_EVENT_TYPE_LOGIN ? "+" : "-") +
			          std::to_string(e.user_id) + " ";
		return events;
	}

	// Loads text under the fixed name "test.pad", which is why expected messages start with
	// "test.pad:" and a line number. The length is passed along, so text may hold zero bytes.
	static bool load(const std::string& text, std::string* error = nullptr)
	{
		platform::SystemString why;
		bool ok = vp::load_script(text.data(), text.size(), "test.pad", why);
		if (error)
			*error = why.c_str();
		return ok;
	}
};

TEST_F(VirtualPad, parses_every_command)
{
	// The lines are out of frame order on purpose, with frame 7 first and a frame 3 line last, to
	// test the sorting. A carriage return, a leading tab, a blank line and both kinds of comment
	// must be dropped without harm.
	const std::string text = "# a comment\n"
	                         "initial_user 9\n"
	                         "\n"
	                         "7 logout 2   # trailing comment\r\n"
	                         "2 login 2\n"
	                         "3 press 2 cross l1 touch_pad\n"
	                         "4 release 2 l1\n"
	                         "3 stick 2 right 0 255\n"
	                         "3 trigger 2 r2 200\n"
	                         "3 orientation 2 0 0 0.5 -0.5\n"
	                         "3 acceleration 2 1e-3 -2 3\n"
	                         "3 angular_velocity 2 0 0 6.25\n"
	                         "3 touch 2 1 17 100 65535\n"
	                         "4 untouch 2 1\n"
	                         "5 unplug 2\n"
	                         "\t6 plug 2\n"
	                         "3 dead_zone 2 0 255\n";
	script::Script s;
	platform::SystemString error;
	// Goes to the parser directly instead of through load(), because the sorted steps can then be
	// inspected.
	ASSERT_TRUE(script::parse(text.data(), text.size(), "all.pad", s, error)) << error.c_str();
	EXPECT_TRUE(s.has_initial_user);
	EXPECT_EQ(9, s.initial_user);
	ASSERT_EQ(14u, s.steps.size());
	// By frame, and by line within a frame.
	EXPECT_EQ(2, s.steps[0].frame);
	// Eight lines belong to frame 3. They fill steps 1 to 8 in line order, so press comes first at
	// 1 and dead_zone, the last line of the text, lands at 8, ahead of the frame 4 steps.
	EXPECT_EQ(3, s.steps[1].frame);
	EXPECT_EQ(pad::BUTTON_CROSS | pad::BUTTON_L1 | pad::BUTTON_TOUCH_PAD, s.steps[1].buttons);
	EXPECT_STREQ("3 press 2 cross l1 touch_pad", s.steps[1].text.c_str());
	EXPECT_EQ(script::Command::DEAD_ZONE, s.steps[8].command);
	EXPECT_EQ(7, s.steps.back().frame);
	EXPECT_STREQ("7 logout 2", s.steps.back().text.c_str());
}

// A script and a piece of the message it must give. The error is searched for as a substring, so a
// case may leave out the file name and line.
struct BadScript {
	const char* text;
	const char* error;
};

TEST_F(VirtualPad, refuses_a_broken_script_naming_its_line)
{
	// Numeric cases sit just outside their ranges, such as 2147483648 for a user or 256 for a
	// stick byte. The case with two empty lines shows that these count towards the line number,
	// and "+3" that a sign is refused even where the value would fit.
	const BadScript cases[] = {
	    {"3 jump 1", "test.pad:1: unknown command 'jump'"},
	    {"\n\n-1 login 1", "test.pad:3: frame '-1' is not a whole number from 0 to 1000000000"},
	    {"1000000001 login 1", "frame '1000000001' is not a whole number from 0 to 1000000000"},
	    {"x login 1", "frame 'x' is not a whole number"},
	    {"+3 login 1", "frame '+3' is not a whole number"},
	    {"3", "test.pad:1: a command must follow the frame"},
	    {"3 login", "login: the user is missing"},
	    {"3 login 0", "user '0' is not a whole number from 1 to 2147483647"},
	    {"3 login 2147483648", "user '2147483648' is not a whole number"},
	    {"3 login 1 2", "login takes 0 argument(s) after the user, not 1"},
	    {"3 press 1", "press takes one or more buttons after the user"},
	    {"3 press 1 cross x", "'x' is no button"},
	    {"3 stick 1 middle 0 0", "'middle' is neither left nor right"},
	    {"3 stick 1 left 0 256", "stick byte '256' is not a whole number from 0 to 255"},
	    {"3 trigger 1 l3 0", "'l3' is neither l2 nor r2"},
	    {"3 orientation 1 0 0 nan 1", "'nan' is not a finite number"},
	    {"3 acceleration 1 0 inf 1", "'inf' is not a finite number"},
	    {"3 acceleration 1 0 1x 1", "'1x' is not a finite number"},
	    {"3 touch 1 2 0 0 0", "finger '2' is not a whole number from 0 to 1"},
	    {"3 touch 1 0 256 0 0", "touch id '256'"},
	    {"3 touch 1 0 0 65536 0", "touch x '65536'"},
	    {"3 dead_zone 1 13", "dead_zone takes 2 argument(s) after the user, not 1"},
	    {"initial_user", "initial_user takes one user"},
	    {"initial_user -4", "user '-4' is not a whole number"},
	};
	for (const BadScript& c : cases) {
		std::string error;
		EXPECT_FALSE(load(c.text, &error)) << c.text;
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << " gave " << error;
	}
	std::string error;
	// The explicit length of 20 is needed: built from the literal alone, the string would end at
	// the zero byte, and the parser would see a merely incomplete second line.
	EXPECT_FALSE(load(std::string("3 login 1\n3 lo\0gin 1", 20), &error));
	EXPECT_EQ("test.pad:2: the line holds a zero byte", error);
	// A refused script leaves the one before in place.
	ASSERT_TRUE(load("1 login 4\n"));
	// The first line is valid by itself, so this shows that loading is all or nothing: user 5 must
	// not appear in the frames below.
	EXPECT_FALSE(load("1 login 5\n2 nonsense 1\n"));
	EXPECT_EQ("", frame());
	// The second drain is frame 1, where the earlier script signs in user 4. The refused load has
	// neither replaced its steps nor moved the frame count.
	EXPECT_EQ("+4 ", frame());

	// One byte over the limit. Blank lines are valid script text, so size is the one reason left
	// to refuse it.
	std::string huge(script::MAX_SIZE + 1, '\n');
	EXPECT_FALSE(load(huge, &error));
	EXPECT_NE(std::string::npos, error.find("bytes is more than a script may hold")) << error;
}

TEST_F(VirtualPad, plays_a_script_frame_by_frame)
{
	ASSERT_TRUE(load("initial_user 1\n3 login 2\n5 press 2 cross\n5 stick 2 left 0 127\n6 release 2 cross\n"
	                 "7 logout 2\n"));
	// The initial user is known before any frame has run. It brings no sign-in event of its own,
	// as the empty expected string for frame 0 shows.
	pad::UserId initial = 0;
	EXPECT_EQ(0, platform::system::user_service_get_initial_user(&initial));
	EXPECT_EQ(1, initial);
	EXPECT_EQ(-1, vp::frame());
	const char* expected[] = {"", "", "", "+2 ", "", "", "", "-2 "};
	for (int f = 0; f <= 7; ++f) {
		EXPECT_EQ(expected[f], frame()) << "frame " << f;
		EXPECT_EQ(f, vp::frame());
		// The state can be asked for whether or not user 2 is signed in: before the first stick
		// command it reads as centred, with x at 127.
		pad::PadData d = vp::state(2);
		bool cross = (d.buttons & pad::BUTTON_CROSS) != 0;
		EXPECT_EQ(f == 5, cross) << "frame " << f;
		// Input lasts until a later command changes it. The stick stays at 0 from frame 5 on, even
		// past the sign-out in frame 7, while cross is held in frame 5 alone because frame 6
		// releases it.
		EXPECT_EQ(f >= 5 ? 0 : 127, d.left_stick.x) << "frame " << f;
		EXPECT_EQ(f >= 3 && f < 7, vp::signed_in(2)) << "frame " << f;
	}
}

TEST_F(VirtualPad, loads_script_files_and_says_why_it_cannot)
{
	kelvaron::io_test::TempDirectory dir;
	platform::SystemString error;
	EXPECT_FALSE(vp::load_script_file((dir / "missing.pad").c_str(), error));
	EXPECT_NE(nullptr, strstr(error.c_str(), "missing.pad: cannot be opened")) << error.c_str();
	// A directory exists but holds no script bytes, which tests the reading error apart from the
	// opening error above.
	EXPECT_FALSE(vp::load_script_file(dir.c_str(), error));
	EXPECT_NE(nullptr, strstr(error.c_str(), ": cannot be read")) << error.c_str();
	// The temporary stream is destroyed at the end of this statement, so the text is flushed and
	// the file closed before it is loaded.
	std::ofstream(dir / "good.pad") << "0 login 3\n";
	EXPECT_TRUE(vp::load_script_file((dir / "good.pad").c_str(), error)) << error.c_str();
	EXPECT_EQ("+3 ", frame());
}

TEST_F(VirtualPad, hands_out_one_handle_per_signed_in_user)
{
	EXPECT_EQ(pad::ERROR_USER_NOT_SIGNED_IN, pad::open(1, 0, 0, nullptr));
	// This queues the sign-in; it takes effect once frame() has delivered the event, which the
	// refused open below relies on.
	vp::login(1);
	// Not signed in until the program hears of it.
	EXPECT_EQ(pad::ERROR_USER_NOT_SIGNED_IN, pad::open(1, 0, 0, nullptr));
	frame();
	// The second and third arguments must be 0 here. A refused call uses up nothing, since the
	// valid open that follows gets a handle and not ERROR_ALREADY_OPENED.
	EXPECT_EQ(pad::ERROR_INVALID_ARGUMENT, pad::open(1, 1, 0, nullptr));
	EXPECT_EQ(pad::ERROR_INVALID_ARGUMENT, pad::open(1, 0, 1, nullptr));
	int h = pad::open(1, 0, 0, nullptr);
	ASSERT_GE(h, 0);
	EXPECT_EQ(pad::ERROR_ALREADY_OPENED, pad::open(1, 0, 0, nullptr));

	pad::PadData d{};
	EXPECT_EQ(0, pad::read_state(h, &d));
	EXPECT_TRUE(d.connected);
	EXPECT_EQ(127, d.left_stick.x);
	pad::ControllerInformation info{};
	EXPECT_EQ(0, pad::get_controller_information(h, &info));
	EXPECT_EQ(1920, info.touch_pad_info.resolution.x);
	EXPECT_EQ(13, info.stick_info.dead_zone_left);
	EXPECT_EQ(pad::ERROR_INVALID_ARGUMENT, pad::read_state(h, nullptr));
	// Three kinds of bad handle: one never given out, a negative one and one far past the sixteen
	// pads that can be open.
	EXPECT_EQ(pad::ERROR_INVALID_HANDLE, pad::read_state(h + 1, &d));
	EXPECT_EQ(pad::ERROR_INVALID_HANDLE, pad::read_state(-1, &d));
	EXPECT_EQ(pad::ERROR_INVALID_HANDLE, pad::read_state(1000, &d));

	pad::VibrationParam v{200, 10};
	EXPECT_EQ(0, pad::set_vibration(h, &v));
	pad::Color c{1, 2, 3, 0};
	EXPECT_EQ(0, pad::set_light_bar(h, &c));
	// What was sent through the handle is read back by user number, from the virtual pad's side.
	EXPECT_EQ(200, vp::vibration(1).large_motor);
	EXPECT_EQ(1u, vp::vibration_count(1));
	EXPECT_EQ(3, vp::light_bar(1).b);

	// A signed-out user's pad reads as not connected until it is closed.
	vp::logout(1);
	frame();
	EXPECT_EQ(0, pad::read_state(h, &d));
	EXPECT_FALSE(d.connected);
	EXPECT_EQ(0, pad::close(h));
	// The first close gave the handle up, so closing it again is an error and not a silent
	// success.
	EXPECT_EQ(pad::ERROR_INVALID_HANDLE, pad::close(h));

	// An injected failure is used up by one call: the first read returns -7 and the next one
	// succeeds.
	pad::inject_failure("read_state", -7);
	vp::login(2);
	frame();
	int h2 = pad::open(2, 0, 0, nullptr);
	EXPECT_EQ(-7, pad::read_state(h2, &d));
	EXPECT_EQ(0, pad::read_state(h2, &d));
}

TEST_F(VirtualPad, runs_out_of_handles_after_sixteen_pads)
{
	// Signs in one user more than there are handles, so the last open fails for want of a handle
	// and not because its user is unknown.
	for (int user = 1; user <= 17; ++user)
		vp::login(user);
	frame();
	for (int user = 1; user <= 16; ++user)
		EXPECT_GE(pad::open(user, 0, 0, nullptr), 0) << user;
	EXPECT_EQ(pad::ERROR_NO_HANDLE, pad::open(17, 0, 0, nullptr));
}

TEST_F(VirtualPad, prints_what_a_script_does_and_what_the_pad_is_sent)
{
	ASSERT_TRUE(load("1 login 1\n"));
	// Capturing starts after the load, so the expected text covers the played step and the values
	// sent, not the loading.
	testing::internal::CaptureStdout();
	frame();
	frame();
	int h = pad::open(1, 0, 0, nullptr);
	pad::VibrationParam v{128, 0};
	pad::set_vibration(h, &v);
	// Repeats the same vibration on purpose: the expected output holds one vibration line, so an
	// unchanged value is not printed again.
	pad::set_vibration(h, &v);
	pad::Color c{0x12, 0x34, 0x56, 0};
	pad::set_light_bar(h, &c);
	std::string out = testing::internal::GetCapturedStdout();
	// The frame number is that of the latest drain: the second one is frame 1. The colour prints
	// as red, green and blue in hexadecimal, without the fourth byte.
	EXPECT_EQ("[virtual_pad] frame 1: 1 login 1\n"
	          "[virtual_pad] frame 1 user 1 vibration large 128 small 0\n"
	          "[virtual_pad] frame 1 user 1 light_bar 0x123456\n",
	          out);
}

}  // namespace
