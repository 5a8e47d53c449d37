/*
 * Creates the devices from one allocator, lists them in _controllers and drives them all from
 * there. The constructor runs one update itself, so everything that update needs must be set up
 * before it.
 */
#include "engine/input/input_manager.h"

#include "engine/input/dummy_controllers.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

InputManager::InputManager(const ConstConfigItem& settings)
    : _allocator("input", memory_globals::default_allocator(), true), _controllers(_allocator), _pads(_allocator),
      _touch_panels(_allocator), _keyboard(nullptr), _mouse(nullptr), _tablet(nullptr),
      _simulated_touch_panel(nullptr)
{
	_keyboard = _allocator.make_new<DummyKeyboard>(_allocator);
	_mouse = _allocator.make_new<DummyMouse>(_allocator);
	_touch_panels.push_back(_allocator.make_new<DummyTouchPanel>(_allocator));
	_tablet = _allocator.make_new<DummyPad>(_allocator);

	_controllers.push_back(_touch_panels[0]);
	_controllers.push_back(_keyboard);
	_controllers.push_back(_mouse);
	_controllers.push_back(_tablet);
	create_pads();

	// Every controller's state is valid before the first frame.
	update(0.0f);
}

InputManager::~InputManager()
{
	// Deletes through this list alone, because _keyboard, _mouse, _tablet and _touch_panels point
	// to the same objects.
	for (InputController* c : _controllers)
		_allocator.make_delete(c);
}

void InputManager::update(float dt)
{
	// Comes first so that the updates below already see this frame's sign-ins.
	apply_user_events();
	for (InputController* c : _controllers)
		c->update(dt);
}

}  // namespace kelvaron
