/*
 * Sets up a mouse, a pad and a touch panel with fixed names, categories and, for the first two,
 * named buttons and axes. Each constructor sizes its buttons and axes before naming them by index.
 */
#include "engine/input/dummy_controllers.h"

namespace kelvaron {

DummyMouse::DummyMouse(Allocator& a) : InputController(a)
{
	_type = "dummy_mouse";
	_name = "dummy_mouse";
	_category = MOUSE;
	static const char* const buttons[] = {"left",    "right",   "middle",  "extra_1",  "extra_2",
	                                      "extra_3", "extra_4", "extra_5", "wheel_up", "wheel_down"};
	// The count comes from the name table, so the loop over num_buttons() stays within it; a
	// name's place is its button index, as with wheel_up at 8.
	resize_buttons(sizeof(buttons) / sizeof(buttons[0]));
	for (unsigned i = 0; i < num_buttons(); ++i)
		name_button(i, buttons[i]);
	resize_axes(1);
	name_axis(0, "mouse", dead_zone_setting_raw());
}

DummyPad::DummyPad(Allocator& a) : InputController(a)
{
	_type = "dummy_pad";
	_name = "dummy_pad";
	_category = GAMEPAD;
	static const char* const buttons[] = {"d_up",          "d_down",         "d_left",       "d_right",
	                                      "start",         "back",           "left_thumb",   "right_thumb",
	                                      "left_shoulder", "right_shoulder", "left_trigger", "right_trigger",
	                                      "a",             "b",              "x",            "y"};
	// 16 buttons, numbered by their place in the table: d_up is 0, a is 12.
	resize_buttons(sizeof(buttons) / sizeof(buttons[0]));
	for (unsigned i = 0; i < num_buttons(); ++i)
		name_button(i, buttons[i]);
	resize_axes(3);
	name_axis(0, "left", dead_zone_setting_circular(0.0f));
	name_axis(1, "right", dead_zone_setting_circular(0.0f));
	name_axis(2, "dpad", dead_zone_setting_raw());
}

DummyTouchPanel::DummyTouchPanel(Allocator& a) : TouchPanel(a)
{
	// Unlike the other two, type and name differ here.
	_type = "generic_touch_panel";
	_name = "dummy_touch_panel";
	_category = TOUCH_PANEL;
}

}  // namespace kelvaron
