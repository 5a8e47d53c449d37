// The Lua tests of the Input module, on an input manager over the virtual pad
// with user 1 bound to the first pad: the cases in input_test.lua.

#include "application/script/interface/if_input.h"
#include "engine/input/input_manager.h"
#include "engine/input/touch_panel.h"
#include "tests/application/script/interface/lua_module_test_runner.h"
#include "tests/engine/support/virtual_pad_fixture.h"

namespace kelvaron {
namespace {

namespace vp = platform::pad::virtual_pad;

// Runs a Lua script against the Input bindings while the script itself plays the hardware. Each
// vp_ function takes the user id as argument 1, converted here, and either changes the virtual pad
// or reads its motors or light bar back. The first test registers them beside the bindings and
// passes a callback that steps the input manager; the second binds a hand-made touch panel
// instead.
int user_argument(lua_State* L) { return static_cast<int>(luaL_checkinteger(L, 1)); }

// vp_state(user, buttons, left stick x, left stick y, l2)
int vp_state(lua_State* L)
{
	// Starts from the pad's present state, so fields without an argument here keep their values.
	platform::pad::PadData d = vp::state(user_argument(L));
	d.buttons = static_cast<uint32_t>(luaL_checkinteger(L, 2));
	// The casts keep the low 8 bits: 256 arrives as 0, -1 as 255.
	d.left_stick = {static_cast<uint8_t>(luaL_checkinteger(L, 3)), static_cast<uint8_t>(luaL_checkinteger(L, 4))};
	d.analog_buttons.l2 = static_cast<uint8_t>(luaL_checkinteger(L, 5));
	vp::set_state(user_argument(L), d);
	return 0;
}

int vp_dead_zones(lua_State* L)
{
	platform::pad::ControllerInformation info = vp::information(user_argument(L));
	info.stick_info = {static_cast<uint8_t>(luaL_checkinteger(L, 2)), static_cast<uint8_t>(luaL_checkinteger(L, 3))};
	vp::set_information(user_argument(L), info);
	return 0;
}

int vp_login(lua_State* L)
{
	vp::login(user_argument(L));
	return 0;
}

int vp_logout(lua_State* L)
{
	vp::logout(user_argument(L));
	return 0;
}

int vp_vibration(lua_State* L)
{
	platform::pad::VibrationParam v = vp::vibration(user_argument(L));
	lua_pushinteger(L, v.large_motor);
	lua_pushinteger(L, v.small_motor);
	return 2;
}

int vp_light_bar(lua_State* L)
{
	platform::pad::Color c = vp::light_bar(user_argument(L));
	lua_pushinteger(L, c.r);
	lua_pushinteger(L, c.g);
	lua_pushinteger(L, c.b);
	return 3;
}

class LuaInputModule : public test::VirtualPadTest {};

TEST_F(LuaInputModule, EdgeCases)
{
	vp::set_initial_user(1);
	InputManager input{ConstConfigItem()};
	test::LuaModuleTest m;
	// The manager is declared before m and so destroyed after it, outliving the script functions
	// bound to it.
	script_input_controller::load(*m.t.env, input);
	const struct {
		const char* name;
		lua_CFunction fn;
	} helpers[] = {{"vp_state", &vp_state},   {"vp_dead_zones", &vp_dead_zones}, {"vp_login", &vp_login},
	               {"vp_logout", &vp_logout}, {"vp_vibration", &vp_vibration},   {"vp_light_bar", &vp_light_bar}};
	for (const auto& h : helpers)
		m.t.env->add_global_function(h.name, h.fn);
	EXPECT_EQ("", m.run("input_test.lua", [&] { input.update(0.05f); }));
}

using LuaInputModuleDeathTest = LuaInputModule;

// An edge flag that no panel reports is the panel's fault, not the script's.
TEST_F(LuaInputModuleDeathTest, an_unknown_edge_flag_asserts)
{
	class OddPanel : public TouchPanel {
	public:
		explicit OddPanel(Allocator& a) : TouchPanel(a)
		{
			_name = "odd";
			_state.alive[3] = true;
			// Slot 3 holds the flag value 3; the empty poll() leaves both as set here.
			_state.edges[3] = 3;
		}
		void poll() override {}
	};
	OddPanel panel(allocator());
	test::LuaModuleTest m;
	script_input_controller::add_touch_interface(*m.t.env, "Odd", panel);
	// Shows that the contact is found, so the exit below comes from its flag.
	EXPECT_EQ("", m.t.run("assert(Odd.num_contacts() == 1 and Odd.has_contact(3))"));
	// The call ends a child process, and the text is matched against its stderr.
	EXPECT_EXIT(m.t.run("Odd.edge(3)"), testing::ExitedWithCode(1), "Assertion failed: false\n\nInvalid edge flag!\n");
}

}  // namespace
}  // namespace kelvaron
