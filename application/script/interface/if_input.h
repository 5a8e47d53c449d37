#pragma once
// The Lua input module: one global table per controller of the input manager
// ("Keyboard", "Mouse", "Pad1" to "Pad7", "TouchPanel1" and "TouchPanel",
// "Tablet"), each carrying the functions of its kind of controller bound to
// that controller.

namespace kelvaron {

class Application;
class InputController;
class InputManager;
class KeyboardInputController;
class LuaEnvironment;
class TouchPanel;

namespace script_interface_input {

void load(LuaEnvironment& environment, Application& application);

}  // namespace script_interface_input

namespace script_input_controller {

// The tables of every controller of the application's input manager.
void load(LuaEnvironment& environment, Application& application);
void load(LuaEnvironment& environment, InputManager& input);

// The function sets, each bound to one controller, in the named table.
void add_interface(LuaEnvironment& environment, const char* module, InputController& controller);
void add_touch_interface(LuaEnvironment& environment, const char* module, TouchPanel& panel);
void add_ps4_pad_interface(LuaEnvironment& environment, const char* module, InputController& pad);
void add_keyboard_interface(LuaEnvironment& environment, const char* module, KeyboardInputController& keyboard);

}  // namespace script_input_controller

}  // namespace kelvaron
