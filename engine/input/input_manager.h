#pragma once
// InputManager: owns every input controller of the program, binds the
// console's signed-in users to the seven pad slots as they sign in and out,
// and updates every controller once a frame.

#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class InputController;
class KeyboardInputController;
class PS4Pad;
class TouchPanel;

class InputManager {
public:
	// Nothing of the settings is read on the console. The pad library must be
	// started first (init_ps4pad).
	explicit InputManager(const ConstConfigItem& settings);
	~InputManager();

	// Applies every queued sign-in and sign-out, then updates every controller.
	void update(float dt);

	// Every controller: 0 the touch panel, 1 the keyboard, 2 the mouse, 3 the
	// tablet, 4 to 10 the pads of slots 0 to 6.
	int num_controllers() const { return static_cast<int>(_controllers.size()); }
	InputController* controller(int i) const { return _controllers[static_cast<unsigned>(i)]; }
	KeyboardInputController* keyboard() const { return _keyboard; }
	InputController* mouse() const { return _mouse; }
	InputController* tablet() const { return _tablet; }
	int num_touch_panels() const { return static_cast<int>(_touch_panels.size()); }
	TouchPanel* touch_panel(int i) const { return _touch_panels[static_cast<unsigned>(i)]; }
	TouchPanel* simulated_touch_panel() const { return _simulated_touch_panel; }
	int num_pads() const { return static_cast<int>(_pads.size()); }
	InputController* pad(int i) const { return _pads[static_cast<unsigned>(i)]; }

	InputManager(const InputManager&) = delete;
	InputManager& operator=(const InputManager&) = delete;

private:
	// The console's part: the pads with the initial user, and the sign-in events.
	void create_pads();
	void apply_user_events();

	TraceAllocator _allocator;
	Vector<InputController*> _controllers;
	Vector<InputController*> _pads;
	Vector<TouchPanel*> _touch_panels;
	KeyboardInputController* _keyboard;
	InputController* _mouse;
	InputController* _tablet;
	TouchPanel* _simulated_touch_panel;
};

}  // namespace kelvaron
