#include "engine/input/input_manager.h"

namespace kelvaron {

InputManager::InputManager(ConstConfigItem) : _updates(0) {}
InputManager::~InputManager() {}

void InputManager::update(float) { ++_updates; }

}  // namespace kelvaron
