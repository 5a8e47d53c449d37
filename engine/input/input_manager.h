#pragma once
// Binds pads to signed-in users and polls every controller once per frame. In
// this form no pad is ever connected, so there is nothing to poll.

#include "foundation/config/const_config.h"

namespace kelvaron {

class InputManager {
public:
	// The settings are read here only: a reboot frees them while the manager lives on.
	explicit InputManager(ConstConfigItem input_settings);
	~InputManager();

	void update(float dt);

	unsigned num_pads() const { return 0; }
	unsigned updates() const { return _updates; }

	InputManager(const InputManager&) = delete;
	InputManager& operator=(const InputManager&) = delete;

private:
	unsigned _updates;
};

}  // namespace kelvaron
