// Module functions made from a handle reader, an engine getter or setter and
// the shared argument checks.

#include "application/script/lua_binding.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {

namespace {

using test::LuaTestEnvironment;

// A plain object with one member for each shape the wrappers take: getters returning float,
// unsigned, bool and Vector3, a setter with one value, an action without arguments, and a setter
// that takes a key before its value.
struct Gauge {
	float level = 1.0f;
	unsigned ticks = 3;
	bool on = false;
	Vector3 at{1.0f, 2.0f, 3.0f};

	float get_level() const { return level; }
	void set_level(float l) { level = l; }
	unsigned get_ticks() const { return ticks; }
	bool is_on() const { return on; }
	void switch_on() { on = true; }
	Vector3 position() const { return at; }
	float marks[4] = {};
	void set_mark(unsigned i, float v) { marks[i] = v; }
};

// Lua holds the address of this object as its handle, so it has static storage and SetUp assigns a
// new value to it in place rather than making another object.
Gauge live_gauge;

// The only live gauge is live_gauge; anything else is refused as a module's
// reader refuses a released handle.
Gauge& gauge(LuaStack& stack)
{
	// lua_touserdata gives null for nil and other values that are not userdata, so those end in
	// the same refusal as a foreign pointer. luaL_error does not return, so the reference below is
	// reached only with the right handle.
	if (lua_touserdata(stack.state(), stack.index(1)) != &live_gauge)
		luaL_error(stack.state(), "Gauge has been released");
	return live_gauge;
}

class LuaBinding : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The object is shared by the tests, so what an earlier one switched on or stored is reset
		// here.
		live_gauge = Gauge{};
		using lua_binding::action;
		using lua_binding::getter;
		using lua_binding::setter;
		t.env->add_module_function("Gauge", "level", &getter<gauge, &Gauge::get_level>);
		t.env->add_module_function("Gauge", "ticks", &getter<gauge, &Gauge::get_ticks>);
		t.env->add_module_function("Gauge", "is_on", &getter<gauge, &Gauge::is_on>);
		t.env->add_module_function("Gauge", "position", &getter<gauge, &Gauge::position>);
		// A lambda without captures can stand where a member function pointer does, for a value
		// that is computed: with the default level of 1 it pushes 2.
		t.env->add_module_function("Gauge", "doubled", &getter<gauge, [](Gauge& g) { return 2.0f * g.level; }>);
		t.env->add_module_function("Gauge", "set_level",
		                           &setter<gauge, &Gauge::set_level, &LuaStack::get_non_negative_float>);
		t.env->add_module_function("Gauge", "switch_on", &action<gauge, &Gauge::switch_on>);
		// The key reader keeps the index within 0 to 3, the four elements of marks; set_mark
		// itself indexes the array without a check.
		constexpr auto mark = [](LuaStack& s, int i) { return unsigned(s.get_int_in(i, 0, 3)); };
		t.env->add_module_function(
		    "Gauge", "set_mark", &lua_binding::keyed_setter<gauge, &Gauge::set_mark, mark, &LuaStack::get_finite_float>);
		lua_pushlightuserdata(t.L, &live_gauge);
		lua_setglobal(t.L, "g");
		// A real, non-null pointer that differs from the gauge's own address, because ticks lies
		// after level. It must be refused by comparison and not merely for being null.
		lua_pushlightuserdata(t.L, &live_gauge.ticks);
		lua_setglobal(t.L, "gone");
	}

	LuaTestEnvironment t;
};

TEST_F(LuaBinding, GettersPushTheEngineValueAsItsType)
{
	ASSERT_EQ("", t.run("level, ticks, on, p, d = Gauge.level(g), Gauge.ticks(g), Gauge.is_on(g), "
	                    "Gauge.position(g), Gauge.doubled(g)"));
	EXPECT_EQ("1", t.eval("level"));
	EXPECT_EQ("3", t.eval("ticks"));
	EXPECT_EQ("false", t.eval("on"));
	lua_getglobal(t.L, "p");
	const Vector3* p = LuaStack(t.L).get_vector3(-1);
	ASSERT_NE(nullptr, p);
	// The third component tells that the whole vector came through, not just its start.
	EXPECT_EQ(3.0f, p->z);
	lua_pop(t.L, 1);
	EXPECT_EQ("2", t.eval("d"));
}

TEST_F(LuaBinding, SettersAndActionsChangeTheObjectAfterTheirChecks)
{
	ASSERT_EQ("", t.run("Gauge.set_level(g, 0.25) Gauge.switch_on(g)"));
	EXPECT_EQ(0.25f, live_gauge.level);
	EXPECT_TRUE(live_gauge.on);

	// Keys are passed on unshifted: Lua's 2 is marks[2], counted from 0.
	ASSERT_EQ("", t.run("Gauge.set_mark(g, 2, 1.5)"));
	EXPECT_EQ(1.5f, live_gauge.marks[2]);

	// The value's check refuses with the standard argument error, and nothing changes.
	const std::string bad_value = t.run("Gauge.set_level(g, -1)");
	// The handle is argument 1, so the value of a plain setter is argument 2.
	EXPECT_NE(std::string::npos, bad_value.find("bad argument #2 to 'set_level'")) << bad_value;
	EXPECT_EQ(0.25f, live_gauge.level);
	// The key is read before the value.
	const std::string bad_key = t.run("Gauge.set_mark(g, 4, 0/0)");
	// Both arguments are bad here, 4 being past the last key 3 and 0/0 not being finite. An error
	// that names argument 2 and not 3 shows which was read first.
	EXPECT_NE(std::string::npos, bad_key.find("bad argument #2 to 'set_mark'")) << bad_key;
	EXPECT_EQ(1.5f, live_gauge.marks[2]);
}

TEST_F(LuaBinding, TheHandleIsReadBeforeAnythingElse)
{
	// Several of these calls also have a bad or absent value or key, and the handle's message must
	// still be the one that comes out.
	for (const char* call : {"Gauge.level(gone)", "Gauge.set_level(gone, -1)", "Gauge.set_level(gone)",
	                         "Gauge.switch_on(gone)", "Gauge.doubled(nil)", "Gauge.set_mark(gone, 9, 0/0)"}) {
		const std::string error = t.run(call);
		EXPECT_NE(std::string::npos, error.find("Gauge has been released")) << call << ": " << error;
	}
	// The values SetUp gave are still there, so no refused call got as far as the object.
	EXPECT_FALSE(live_gauge.on);
	EXPECT_EQ(1.0f, live_gauge.level);
}

}  // namespace

}  // namespace kelvaron
