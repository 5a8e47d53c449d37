// The input manager on the virtual pad: its controllers, the binding of
// signed-in users to pad slots, and the frame.

#include "engine/input/input_manager.h"

#include "engine/input/dummy_controllers.h"
#include "engine/input/ps4_pad.h"
#include "tests/engine/support/virtual_pad_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <cstdio>
#include <vector>

using namespace kelvaron;
namespace vp = platform::pad::virtual_pad;

namespace {

class InputManagerTest : public test::VirtualPadTest {
protected:
	PS4Pad& pad(InputManager& m, int i) { return *static_cast<PS4Pad*>(m.pad(i)); }

	// The user bound to each slot, -1 for none.
	std::vector<int> slots(InputManager& m)
	{
		std::vector<int> users;
		for (int i = 0; i < m.num_pads(); ++i)
			users.push_back(pad(m, i).user_id());
		return users;
	}
};

TEST_F(InputManagerTest, owns_the_controllers_in_update_order)
{
	InputManager m{ConstConfigItem()};
	EXPECT_EQ(11, m.num_controllers());
	EXPECT_EQ(7, m.num_pads());
	EXPECT_EQ(1, m.num_touch_panels());
	EXPECT_EQ(m.touch_panel(0), m.controller(0));
	EXPECT_EQ(m.keyboard(), m.controller(1));
	EXPECT_EQ(m.mouse(), m.controller(2));
	EXPECT_EQ(m.tablet(), m.controller(3));
	for (int i = 0; i < 7; ++i)
		EXPECT_EQ(m.pad(i), m.controller(4 + i));
	EXPECT_EQ(nullptr, m.simulated_touch_panel());
	EXPECT_STREQ("dummy_keyboard", m.keyboard()->type());
	EXPECT_STREQ("dummy_pad", m.tablet()->type());
	EXPECT_STREQ("PS4 Pad 3", m.pad(3)->name());
}

TEST_F(InputManagerTest, the_initial_user_has_slot_0_from_the_start)
{
	vp::set_initial_user(42);
	InputManager m{ConstConfigItem()};
	EXPECT_EQ((std::vector<int>{42, -1, -1, -1, -1, -1, -1}), slots(m));
	EXPECT_TRUE(m.pad(0)->active());
	// The construction's own update had the edge: the first frame has none.
	m.update(0.016f);
	EXPECT_TRUE(m.pad(0)->active());
	EXPECT_FALSE(m.pad(0)->connected());
}

TEST_F(InputManagerTest, without_an_initial_user_every_slot_starts_free)
{
	InputManager none{ConstConfigItem()};
	EXPECT_EQ(std::vector<int>(7, -1), slots(none));

	vp::set_initial_user(42);
	platform::system::inject_failure("user_service_get_initial_user", -1);
	InputManager failed{ConstConfigItem()};
	EXPECT_EQ(std::vector<int>(7, -1), slots(failed));
}

TEST_F(InputManagerTest, users_take_the_lowest_free_slot_as_they_sign_in_and_out)
{
	InputManager m{ConstConfigItem()};
	vp::login(10);
	vp::login(11);
	m.update(0.0f);
	vp::login(12);
	m.update(0.0f);
	EXPECT_EQ((std::vector<int>{10, 11, 12, -1, -1, -1, -1}), slots(m));
	vp::logout(12);
	vp::login(13);
	m.update(0.0f);
	EXPECT_EQ((std::vector<int>{10, 11, 13, -1, -1, -1, -1}), slots(m));
	// Twice the same user: one slot. A user who never signed in: nothing.
	vp::login(13);
	vp::logout(99);
	m.update(0.0f);
	EXPECT_EQ((std::vector<int>{10, 11, 13, -1, -1, -1, -1}), slots(m));
	vp::logout(10);
	m.update(0.0f);
	EXPECT_EQ((std::vector<int>{-1, 11, 13, -1, -1, -1, -1}), slots(m));
	EXPECT_TRUE(m.pad(0)->disconnected());
}

TEST_F(InputManagerTest, every_event_is_applied_before_any_pad_is_read)
{
	InputManager m{ConstConfigItem()};
	platform::pad::PadData d = rest();
	d.buttons = platform::pad::BUTTON_CROSS;
	vp::set_state(5, d);
	vp::login(4);
	vp::login(5);
	vp::logout(4);
	m.update(0.0f);
	// User 5 came second and still got slot 1; its pad was read in the same frame.
	EXPECT_EQ((std::vector<int>{-1, 5, -1, -1, -1, -1, -1}), slots(m));
	EXPECT_TRUE(m.pad(1)->connected());
	EXPECT_TRUE(m.pad(1)->pressed()[6]);
}

TEST_F(InputManagerTest, the_motors_follow_the_envelope_frame_by_frame)
{
	vp::set_initial_user(1);
	InputManager m{ConstConfigItem()};
	InputController& p = *m.pad(0);
	// Attack 0.125, sustain 0.5, release 0.5, on the small motor; the large at half.
	p.set_rumble(1, 0.5f);
	p.rumble_effect(0, 0.0f, 0.0f, 1.0f, 1.0f, 0.125f, 0.0f, 0.5f, 0.5f);
	const struct {
		float age;
		int small;
	} frames[] = {{0.0625f, 128}, {0.125f, 255}, {0.625f, 255}, {0.875f, 128}, {1.0f, 64}, {1.125f, 0}};
	float age = 0.0f;
	for (const auto& f : frames) {
		m.update(f.age - age);
		age = f.age;
		EXPECT_EQ(f.small, vp::vibration(1).small_motor) << "age " << f.age;
		EXPECT_EQ(128, vp::vibration(1).large_motor) << "age " << f.age;
	}
}

using InputManagerDeathTest = InputManagerTest;

TEST_F(InputManagerDeathTest, an_eighth_user_finds_no_pad)
{
	InputManager m{ConstConfigItem()};
	for (int user = 1; user <= 7; ++user)
		vp::login(user);
	m.update(0.0f);
	vp::login(8);
	EXPECT_EXIT(m.update(0.0f), testing::ExitedWithCode(1),
	            "Assertion failed: first_free_pad != UINT_MAX\n\nMore users than pads\n");
}

TEST_F(InputManagerDeathTest, an_eighth_user_binds_nothing_when_the_report_returns)
{
	auto check = [this] {
		test::ScopedReturningReports reports;
		InputManager m{ConstConfigItem()};
		for (int user = 1; user <= 8; ++user)
			vp::login(user);
		vp::login(9);
		m.update(0.0f);
		bool seven = slots(m) == std::vector<int>{1, 2, 3, 4, 5, 6, 7};
		// A slot that frees up goes to the next user who signs in.
		vp::logout(3);
		vp::login(9);
		m.update(0.0f);
		bool reused = slots(m) == std::vector<int>{1, 2, 9, 4, 5, 6, 7};
		fprintf(stderr, "seven=%d reused=%d\n", seven, reused);
		exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "seven=1 reused=1");
}

}  // namespace
