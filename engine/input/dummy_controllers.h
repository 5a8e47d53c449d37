#pragma once
// Stand-ins for devices the console does not have: a keyboard, a mouse, a pad
// that serves as the tablet and a touch panel. Each has its device's full named
// layout, so code can look up buttons and axes by name, but never connects:
// every value stays 0 and no edge or character is ever reported.

#include "engine/input/keyboard_input_controller.h"
#include "engine/input/touch_panel.h"

namespace kelvaron {

class DummyKeyboard : public KeyboardInputController {
public:
	static constexpr unsigned NUM_KEYS = 267;
	explicit DummyKeyboard(Allocator& a);
	void poll() override {}
};

class DummyMouse : public InputController {
public:
	explicit DummyMouse(Allocator& a);
	void poll() override {}
};

class DummyPad : public InputController {
public:
	explicit DummyPad(Allocator& a);
	void poll() override {}
};

class DummyTouchPanel : public TouchPanel {
public:
	explicit DummyTouchPanel(Allocator& a);
	void poll() override {}
};

}  // namespace kelvaron
