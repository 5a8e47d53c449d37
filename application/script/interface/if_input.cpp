// The Lua input module: the general functions of every controller, the pads'
// and the keyboard's own, and the tables of the input manager's controllers.

#include "application/script/interface/if_input.h"

#include "application/application.h"
#include "application/script/interface/if_input_support.h"
#include "application/script/lua_environment.h"
#include "engine/input/input_manager.h"
#include "engine/input/keyboard_input_controller.h"
#include "engine/input/ps4_pad.h"
#include "engine/input/touch_panel.h"
#include "foundation/math/color_bytes.h"
#include "foundation/utility/encoding.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace if_input_internal {

using namespace if_input_support;

int category(lua_State* L)
{
	// The controller is not a Lua argument: the function was registered with a pointer to it, so
	// the script's own arguments start at 1 throughout.
	InputController& c = controller(L);
	switch (c.category()) {
	case InputController::GAMEPAD: lua_pushstring(L, "gamepad"); break;
	case InputController::TOUCH_PANEL: lua_pushstring(L, "touch_panel"); break;
	case InputController::MOUSE: lua_pushstring(L, "mouse"); break;
	case InputController::KEYBOARD: lua_pushstring(L, "keyboard"); break;
	// luaL_error does not return, so the return below is reached only with a string pushed.
	default: luaL_error(L, "Unknown category for input controller '%s'.", c.name());
	}
	return 1;
}

int set_down_threshold(lua_State* L)
{
	float t = LuaStack(L).get_finite_float(1);
	// Clamps to 0 to 1: 1.5 becomes 1 and -0.2 becomes 0. get_finite_float has already refused
	// NaN.
	controller(L).set_down_threshold(t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f);
	return 0;
}

int set_rumble_enabled(lua_State* L)
{
	controller(L).set_rumble_enabled(LuaStack(L).get_bool(1));
	return 0;
}

int set_rumble(lua_State* L)
{
	InputController& c = controller(L);
	unsigned motor = motor_argument(L, c, 1);
	c.set_rumble(motor, LuaStack(L).get_finite_float(2));
	return 0;
}

// The field of the table at 2 when it is a number, else the default; a number
// that is no finite float is the script's error.
float number_field(lua_State* L, const char* name, float fallback)
{
	lua_getfield(L, 2, name);
	// The test is on the real type, so a numeric string such as "0.5" gives the default too. The
	// probed value is popped at once to keep the stack level, and the field is then read again by
	// name to have it checked as finite.
	const bool number = lua_type(L, -1) == LUA_TNUMBER;
	lua_pop(L, 1);
	return number ? LuaStack(L).get_number_field(2, name, LuaStack::FINITE_NUMBER) : fallback;
}

int rumble_effect(lua_State* L)
{
	InputController& c = controller(L);
	unsigned motor = motor_argument(L, c, 1);
	// number_field indexes whatever is at 2, so a non-table must be stopped here.
	luaL_checktype(L, 2, LUA_TTABLE);
	float frequency = number_field(L, "frequency", 0.0f);
	// A period overrides a frequency given with it. It is tested apart because number_field's
	// default of 0 could not be told from a period of 0, which is an error.
	lua_getfield(L, 2, "period");
	const bool has_period = lua_type(L, -1) == LUA_TNUMBER;
	lua_pop(L, 1);
	if (has_period) {
		const float period = number_field(L, "period", 0.0f);
		if (period == 0.0f)
			return luaL_error(L, "Rumble effect field 'period' is 0");
		// A period of 0.25 gives a frequency of 4.
		frequency = 1.0f / period;
	}
	float offset = number_field(L, "offset", 0.0f);
	// An empty table is allowed: both levels are then 1 and the other values 0.
	float attack_level = number_field(L, "attack_level", 1.0f);
	float sustain_level = number_field(L, "sustain_level", 1.0f);
	float attack = number_field(L, "attack", 0.0f);
	float release = number_field(L, "release", 0.0f);
	float sustain = number_field(L, "sustain", 0.0f);
	float decay = number_field(L, "decay", 0.0f);
	// The arguments run attack, decay, sustain, release, not in the order read above; all are
	// floats, so a swap would compile unnoticed.
	uint32_t id = c.rumble_effect(motor, frequency, offset, attack_level, sustain_level, attack, decay, sustain, release);
	// The script hands this id back, with the same motor, to stop_rumble_effect and
	// is_rumble_effect_playing.
	lua_pushinteger(L, static_cast<lua_Integer>(id));
	return 1;
}

int stop_rumble_effect(lua_State* L)
{
	InputController& c = controller(L);
	unsigned motor = motor_argument(L, c, 1);
	c.stop_rumble_effect(motor, static_cast<unsigned>(LuaStack(L).get_int(2)));
	return 0;
}

int is_rumble_effect_playing(lua_State* L)
{
	InputController& c = controller(L);
	unsigned motor = motor_argument(L, c, 1);
	lua_pushboolean(L, c.is_rumble_effect_playing(motor, static_cast<unsigned>(LuaStack(L).get_int(2))));
	return 1;
}

int stop_all_rumble_effects(lua_State* L)
{
	InputController& c = controller(L);
	c.stop_all_rumble_effects(motor_argument(L, c, 1));
	return 0;
}

int set_rumble_paused(lua_State* L)
{
	controller(L).set_rumble_paused(LuaStack(L).get_bool(1));
	return 0;
}

int dead_zone(lua_State* L)
{
	InputController& c = controller(L);
	DeadZoneSetting dz = c.dead_zone(axis_argument(L, c, 1));
	// The mode goes out as the number that add_interface publishes as CIRCULAR, INDEPENDENT or
	// RAW, and set_dead_zone takes the pair back in the same order.
	lua_pushinteger(L, dz.mode);
	lua_pushnumber(L, dz.size);
	return 2;
}

int set_dead_zone(lua_State* L)
{
	InputController& c = controller(L);
	LuaStack s(L);
	unsigned i = axis_argument(L, c, 1);
	DeadZoneSetting dz;
	// The range test relies on CIRCULAR being the lowest and RAW the highest mode; a mode added
	// outside them would be refused.
	dz.mode = static_cast<DeadZoneMode::Enum>(s.get_int_in(2, DeadZoneMode::CIRCULAR, DeadZoneMode::RAW));
	dz.size = s.get_non_negative_float(3);
	dz.customized = true;
	// Applied last, so a bad mode or size leaves the old dead zone in place.
	c.set_dead_zone(i, dz);
	return 0;
}

int set_light_bar_color(lua_State* L)
{
	PS4Pad& pad = static_cast<PS4Pad&>(controller(L));
	// The first component, alpha in a colour made by Color, is not used: Color(255, 10, 20, 30)
	// sends 10, 20 and 30, with 0 in its place.
	const Quaternion& q = LuaStack(L).get_finite_quaternion(1);
	// Each component is its integer's low 8 bits; one that lies outside the
	// integers gives 0.
	pad.set_light_bar_color(math::pack_argb(0.0f, q.y, q.z, q.w));
	return 0;
}

int user_id(lua_State* L)
{
	PS4Pad& pad = static_cast<PS4Pad&>(controller(L));
	// Without a user the script gets no value at all, which reads as nil.
	if (!pad.has_user())
		return 0;
	lua_pushinteger(L, pad.user_id());
	return 1;
}

int keystrokes(lua_State* L)
{
	KeyboardInputController& k = static_cast<KeyboardInputController&>(controller(L));
	unsigned count = 0;
	const int* codes = k.keystrokes(count);
	lua_createtable(L, static_cast<int>(count), 0);
	for (unsigned i = 0; i < count; ++i) {
		// Codes below 32 stay numbers, to be compared with constants such as Keyboard.ENTER; the
		// rest become text. The codes 13 and 65 come out as 13 and "A".
		if (codes[i] < 32) {
			lua_pushinteger(L, codes[i]);
		} else {
			// The length comes from end, so no closing zero is needed, and 8 bytes cover the 4
			// that UTF-8 takes at most.
			char text[8];
			char* end = encoding::utf8_encode(codes[i], text);
			lua_pushlstring(L, text, static_cast<size_t>(end - text));
		}
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
	return 1;
}

struct Constant {
	const char* name;
	int value;
};

// All lie below 32, the limit under which keystrokes returns a number instead of text.
const Constant keyboard_constants[] = {
    {"LEFT", 1},    {"RIGHT", 2},   {"UP", 3},         {"DOWN", 4},       {"INSERT", 5},  {"HOME", 6},
    {"END", 7},     {"BACKSPACE", 8}, {"TAB", 9},      {"PAGE_UP", 11},   {"PAGE_DOWN", 12}, {"ENTER", 13},
    {"F1", 14},     {"F2", 15},     {"F3", 16},        {"F4", 17},        {"F5", 18},     {"F6", 19},
    {"F7", 20},     {"F8", 21},     {"F9", 22},        {"F10", 23},       {"F11", 24},    {"F12", 25},
    {"DELETE", 26}, {"ESCAPE", 27},
};

}  // namespace if_input_internal

namespace script_input_controller {

// The functions carry the controller's address, so it must outlive the scripts' use of the module.
void add_interface(LuaEnvironment& env, const char* module, InputController& controller)
{
	using namespace if_input_internal;
	using IC = InputController;
	// indexed_value pairs a getter with the reader that checks its index, so a button getter needs
	// button_argument and an axis getter axis_argument.
	static const Function entries[] = {
	    {"type", &controller_value<&IC::type>},
	    {"name", &controller_value<&IC::name>},
	    {"category", &category},
	    {"num_buttons", &controller_value<&IC::num_buttons>},
	    {"button", &indexed_value<&IC::button, button_argument>},
	    {"pressed", &indexed_value<button_pressed, button_argument>},
	    {"released", &indexed_value<button_released, button_argument>},
	    {"any_pressed", &any_pressed},
	    {"any_released", &any_released},
	    {"set_down_threshold", &set_down_threshold},
	    {"down_threshold", &controller_value<&IC::down_threshold>},
	    {"set_rumble_enabled", &set_rumble_enabled},
	    {"num_rumble_motors", &controller_value<&IC::num_rumble_motors>},
	    {"set_rumble", &set_rumble},
	    {"rumble_effect", &rumble_effect},
	    {"stop_rumble_effect", &stop_rumble_effect},
	    {"is_rumble_effect_playing", &is_rumble_effect_playing},
	    {"stop_all_rumble_effects", &stop_all_rumble_effects},
	    {"set_rumble_paused", &set_rumble_paused},
	    {"is_rumble_paused", &controller_value<&IC::is_rumble_paused>},
	    {"button_name", &indexed_value<&IC::button_name, button_argument>},
	    {"button_locale_name", &indexed_value<&IC::button_locale_name, button_argument>},
	    {"button_index", &index_of_name<IdString32, &IC::has_button, &IC::button_index>},
	    {"num_axes", &controller_value<&IC::num_axes>},
	    {"axis", &axis},
	    {"axis_name", &indexed_value<&IC::axis_name, axis_argument>},
	    {"axis_index", &index_of_name<const char*, &IC::has_axis, &IC::axis_index>},
	    {"dead_zone", &dead_zone},
	    {"set_dead_zone", &set_dead_zone},
	};
	add_functions(env, module, entries, sizeof(entries) / sizeof(entries[0]), controller);
	env.set_module_number(module, "CIRCULAR", DeadZoneMode::CIRCULAR);
	env.set_module_number(module, "INDEPENDENT", DeadZoneMode::INDEPENDENT);
	env.set_module_number(module, "RAW", DeadZoneMode::RAW);
	env.add_module_function(module, "rumble_motor_name", &indexed_value<&IC::rumble_motor_name, motor_argument>,
	                        &controller);
	env.add_module_function(module, "rumble_motor_index",
	                        &index_of_name<const char*, &IC::has_rumble_motor, &IC::rumble_motor_index>, &controller);
	env.add_module_function(module, "active", &controller_value<&IC::active>, &controller);
	env.add_module_function(module, "connected", &controller_value<&IC::connected>, &controller);
	env.add_module_function(module, "disconnected", &controller_value<&IC::disconnected>, &controller);
}

void add_ps4_pad_interface(LuaEnvironment& env, const char* module, InputController& pad)
{
	env.add_module_function(module, "set_light_bar_color", &if_input_internal::set_light_bar_color, &pad);
	env.add_module_function(module, "user_id", &if_input_internal::user_id, &pad);
}

void add_keyboard_interface(LuaEnvironment& env, const char* module, KeyboardInputController& keyboard)
{
	// The address must be taken as an InputController's, the type controller(L) gives back;
	// keystrokes then casts down from it.
	InputController& controller = keyboard;
	env.add_module_function(module, "keystrokes", &if_input_internal::keystrokes, &controller);
	for (const if_input_internal::Constant& c : if_input_internal::keyboard_constants)
		env.set_module_number(module, c.name, c.value);
}

void load(LuaEnvironment& env, InputManager& input)
{
	for (int i = 0; i < input.num_touch_panels(); ++i) {
		char module[16];
		// Few enough to number in a byte, which the name always holds.
		snprintf(module, sizeof(module), "TouchPanel%u", static_cast<unsigned char>(i + 1));
		add_touch_interface(env, module, *input.touch_panel(i));
	}
	// The unnumbered name stands for the first panel, the one TouchPanel1 also names.
	add_touch_interface(env, "TouchPanel", *input.touch_panel(0));
	if (TouchPanel* simulated = input.simulated_touch_panel()) {
		add_touch_interface(env, "SimulatedTouchPanel", *simulated);
		add_touch_interface(env, "SimulatedTouchPanel1", *simulated);
	}
	add_interface(env, "Mouse", *input.mouse());
	add_interface(env, "Keyboard", *input.keyboard());
	for (int i = 0; i < input.num_pads(); ++i) {
		// "Pad255" with its closing zero takes 7 bytes, so a number cut to a byte fits.
		char module[10];
		snprintf(module, sizeof(module), "Pad%u", static_cast<unsigned char>(i + 1));
		InputController& pad = *input.pad(i);
		add_interface(env, module, pad);
		// Other pads do not get these functions at all, which is what lets them cast to PS4Pad
		// without a test.
		if (strcmp(pad.type(), PS4Pad::type()) == 0)
			add_ps4_pad_interface(env, module, pad);
	}
	add_interface(env, "Tablet", *input.tablet());
	// Adds to the module that add_interface filled above; keystrokes works on the keyboard class
	// alone, so it is no part of the general table.
	add_keyboard_interface(env, "Keyboard", *input.keyboard());
}

void load(LuaEnvironment& env, Application& app)
{
	// An application whose input is not set up has no controllers to show.
	if (InputManager* input = app.input_manager())
		load(env, *input);
}

}  // namespace script_input_controller

namespace script_interface_input {

void load(LuaEnvironment& env, Application& app) { script_input_controller::load(env, app); }

}  // namespace script_interface_input

}  // namespace kelvaron
