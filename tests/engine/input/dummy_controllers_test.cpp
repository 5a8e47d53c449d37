// The keyboard's characters, the touch panel's contacts and the dummy devices
// that stand in for what the console does not have.

#include "engine/input/dummy_controllers.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvaron;

namespace {

Allocator& a() { return memory_globals::default_allocator(); }

// Copies the characters out of the controller, so the result can be compared with a plain vector
// and outlives the next update.
std::vector<int> keystrokes(const KeyboardInputController& k)
{
	unsigned n = 0;
	const int* c = k.keystrokes(n);
	return std::vector<int>(c, c + n);
}

TEST(KeyboardInputController, reports_a_frames_characters_after_its_update)
{
	DummyKeyboard k(a());
	for (int c = 'a'; c < 'a' + 11; ++c)
		k.on_char_down(c);
	// Characters are held back until update(), so a reader sees the same set during a whole frame.
	EXPECT_TRUE(keystrokes(k).empty());
	k.update(0.0f);
	// The eleventh was dropped; the first ten in arrival order.
	std::vector<int> ten;
	for (int c = 'a'; c < 'a' + 10; ++c)
		ten.push_back(c);
	EXPECT_EQ(ten, keystrokes(k));
	// Reading does not use the characters up; a second reader in the same frame gets them too.
	EXPECT_EQ(ten, keystrokes(k));

	// A code 0 records nothing: the next character takes its entry.
	k.on_char_down('x');
	k.on_char_down(0);
	k.on_char_down('y');
	k.update(0.0f);
	EXPECT_EQ((std::vector<int>{'x', 'y'}), keystrokes(k));
	// An update with nothing typed since the last one clears the list instead of repeating it.
	k.update(0.0f);
	EXPECT_TRUE(keystrokes(k).empty());
}

TEST(DummyControllers, have_their_devices_layouts)
{
	DummyPad pad(a());
	DummyMouse mouse(a());
	DummyKeyboard keyboard(a());
	EXPECT_EQ(14u, pad.button_index(IdString32("x")));
	EXPECT_EQ(2u, pad.axis_index("dpad"));
	EXPECT_EQ(DeadZoneMode::CIRCULAR, pad.dead_zone(0).mode);
	EXPECT_EQ(9u, mouse.button_index(IdString32("wheel_down")));
	EXPECT_EQ(267u, keyboard.num_buttons());
	EXPECT_EQ(199u, keyboard.button_index(IdString32("f12")));
	// An index inside the keyboard's range may have no name; it then reads as an empty string, not
	// null.
	EXPECT_STREQ("", keyboard.button_name(20));
	EXPECT_STREQ("oem_3 (~ `)", keyboard.button_name(143));
	EXPECT_STREQ("oem_7 (\" ')", keyboard.button_name(147));
	// One key, two names: both find it, it reads as the second.
	EXPECT_EQ(161u, keyboard.button_index(IdString32("roya")));
	EXPECT_EQ(161u, keyboard.button_index(IdString32("touroku")));
	EXPECT_STREQ("touroku", keyboard.button_name(161));
	EXPECT_STREQ("jump", keyboard.button_name(162));

	const struct {
		const InputController& c;
		const char* type;
		const char* name;
		InputController::Category category;
	} kinds[] = {{pad, "dummy_pad", "dummy_pad", InputController::GAMEPAD},
	             {mouse, "dummy_mouse", "dummy_mouse", InputController::MOUSE},
	             {keyboard, "dummy_keyboard", "dummy_keyboard", InputController::KEYBOARD}};
	for (const auto& k : kinds) {
		EXPECT_STREQ(k.type, k.c.type());
		EXPECT_STREQ(k.name, k.c.name());
		EXPECT_EQ(k.category, k.c.category());
		EXPECT_EQ(0u, k.c.num_rumble_motors());
	}
}

TEST(DummyControllers, never_connect_or_change)
{
	DummyPad pad(a());
	DummyTouchPanel panel(a());
	DummyKeyboard keyboard(a());
	// Several frames are run because a connection or button edge lasts only one update; a single
	// frame could miss a change on a later one.
	for (int frame = 0; frame < 3; ++frame) {
		pad.update(0.1f);
		panel.update(0.1f);
		keyboard.update(0.1f);
	}
	const InputController* all[] = {&pad, &panel, &keyboard};
	for (const InputController* c : all) {
		EXPECT_FALSE(c->active() || c->connected() || c->disconnected());
		EXPECT_FALSE(c->pressed().any() || c->released().any());
	}
	EXPECT_EQ(0.0f, pad.axis(0).x);
	EXPECT_EQ(0u, panel.num_contacts());
	EXPECT_STREQ("generic_touch_panel", panel.type());
	EXPECT_STREQ("dummy_touch_panel", panel.name());
	EXPECT_TRUE(keystrokes(keyboard).empty());
	Array<unsigned> contacts(a());
	panel.contacts(contacts);
	EXPECT_EQ(0u, contacts.size());
}

// A panel with contacts in the slots a test chooses.
class TestPanel : public TouchPanel {
public:
	explicit TestPanel(Allocator& a) : TouchPanel(a) { _name = "test panel"; }
	// Nothing is polled: touch() writes the state directly, so contacts count at once without an
	// update.
	void poll() override {}
	// A touched slot stays alive, as nothing here lifts it. The slot must be below 64, the panel's
	// limit.
	void touch(unsigned slot, float x, float y)
	{
		_state.alive[slot] = true;
		_state.location[slot] = vector2(x, y);
	}
	void set_primary(unsigned slot) { _state.primary_contact = slot; }
};

TEST(TouchPanel, lists_live_contacts_by_slot)
{
	TestPanel p(a());
	EXPECT_STREQ("touch_panel", p.type());
	EXPECT_EQ(1.0f, p.resolution().x);
	EXPECT_EQ(1.0f, p.accelerator_resolution().z);
	// Touched out of order on purpose: the list must come back as 3, 40, 63. Slot 63 is the last
	// one a panel has.
	p.touch(40, 0.5f, 0.25f);
	p.touch(3, 0.1f, 0.2f);
	p.touch(63, 1.0f, 1.0f);
	p.set_primary(40);
	EXPECT_EQ(3u, p.num_contacts());
	Array<unsigned> slots(a());
	// The entry put in beforehand shows that contacts() appends and does not clear: the size
	// becomes 1 + 3 = 4 and the slots start at index 1. Callers that reuse an array must empty it
	// themselves.
	slots.push_back(99);
	p.contacts(slots);
	ASSERT_EQ(4u, slots.size());
	EXPECT_EQ(3u, slots[1]);
	EXPECT_EQ(40u, slots[2]);
	EXPECT_EQ(63u, slots[3]);
	EXPECT_EQ(0.25f, p.location(40).y);
	EXPECT_TRUE(p.is_primary(40));
	EXPECT_FALSE(p.is_primary(3));
}

// Slot 64 is the first invalid one. The assertion carries no message of its own, so only line ends
// follow the condition.
TEST(TouchPanelDeathTest, a_slot_beyond_the_panel_asserts)
{
	TestPanel p(a());
	EXPECT_EXIT(p.alive(64), testing::ExitedWithCode(1), "Assertion failed: id < MAX_CONTACTS\n\n\n");
}

}  // namespace
