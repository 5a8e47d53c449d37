// Flow as a user meets it: a game's Lua spawns a unit whose flow counts the
// events it is sent, reads and writes the flow's variables, and waits for a
// delay to run out in the world's time.

#include "application/application.h"
#include "application/flow/flow_node_support.h"
#include "application/script/lua_environment.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;

namespace flow_lua_test_internal {

std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// "count" feeds a counter whose value is the variable "n"; "wait" starts a
// delay of 0.5 s after which a second counter, the variable "fired", counts;
// node 5 embeds the flow "flows/sub", which only autoload brings in. The
// variables "aim" and "slot" only hold what scripts write.
datagen::Bytes counter_unit()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t count_disabled = image.u32(0), wait_disabled = image.u32(0);
	const uint32_t one = image.f32(1.0f), n = image.f32(0.0f), fired = image.f32(0.0f), delay = image.f32(0.5f);
	const uint32_t aim = image.vec3(1, 2, 3), slot = image.u32(4);
	f.nodes.push_back({0, {}, FlowPayload().u32(count_disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(n).out({})});
	f.nodes.push_back({0, {}, FlowPayload().u32(wait_disabled).out_array({{{3, 0}}})});
	f.nodes.push_back({6, {}, FlowPayload().u32(delay).out({{4, 0}})});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(fired).out({})});
	f.nodes.push_back({40, {}, FlowPayload().u64(datagen::id64("flows/sub")).u64(0).u32(0).u32(datagen::FLOW_UNCONNECTED).nested({}, {}, {}, {}, {})});
	f.external_events = {{datagen::id32("count"), {0, 0}}, {datagen::id32("wait"), {2, 0}}};
	f.external_variables = {{datagen::id32("n"), n, datagen::FLOW_FLOAT},
	                        {datagen::id32("fired"), fired, datagen::FLOW_FLOAT},
	                        {datagen::id32("aim"), aim, datagen::FLOW_VECTOR3},
	                        {datagen::id32("slot"), slot, datagen::FLOW_UNSIGNED}};
	f.preload_dependencies = {{datagen::id64("flow"), datagen::id64("flows/sub")}};
	f.image = image.bytes;
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.flow = datagen::flow_blob(f);
	d.flow_dynamic_data = f.image;
	return datagen::unit_resource(d);
}

datagen::Bytes sub_flow()
{
	datagen::FlowRecord f;
	f.image.resize(48);
	return datagen::flow_blob(f);
}

class LuaFlow : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"units/counter.unit", text(counter_unit())}, {"flows/sub.flow", text(sub_flow())}},
		                     test::lua_settings("autoload = true\n"), "unit units/counter\n"));
		ASSERT_NE(nullptr, app);
	}
};

}  // namespace flow_lua_test_internal

using namespace flow_lua_test_internal;

TEST_F(LuaFlow, a_units_flow_counts_events_keeps_variables_and_waits_for_its_delay)
{
	ASSERT_EQ("", run("world = Application.new_world() u = World.spawn_unit(world, 'units/counter')"));
	ASSERT_EQ("", run("for i = 1, 3 do Unit.flow_event(u, 'count') end"));
	EXPECT_EQ("3", eval("Unit.flow_variable(u, 'n')"));
	ASSERT_EQ("", run("Unit.set_flow_variable(u, 'n', 10) Unit.flow_event(u, 'count')"));
	EXPECT_EQ("11", eval("Unit.flow_variable(u, 'n')"));
	EXPECT_EQ("0", eval("select('#', Unit.flow_variable(u, 'missing'))"));

	// What is no number the flow could compute with is refused and leaves the
	// variable as it was.
	for (const auto& [call, error] : std::vector<std::pair<std::string, std::string>>{
	         {"Unit.set_flow_variable(u, 'n', 0 / 0)",
	          "bad argument #3 to 'set_flow_variable' (finite number expected, got nan)"},
	         {"Unit.set_flow_variable(u, 'n', -1 / 0)", "(finite number expected, got -inf)"},
	         {"Unit.set_flow_variable(u, 'n', 1e39)", "(finite number expected, got 1e+39)"},
	         {"Unit.set_flow_variable(u, 'aim', Vector3(0, 0 / 0, 0))", "(finite Vector3 expected, got (0, nan, 0))"},
	         {"Unit.set_flow_variable(u, 'slot', 0 / 0)", "(finite number expected, got nan)"},
	         {"Unit.set_flow_variable(u, 'slot', 1 / 0)", "(finite number expected, got inf)"},
	     }) {
		const std::string got = run(call);
		EXPECT_NE(std::string::npos, got.find(error)) << call << ": " << got;
	}
	EXPECT_EQ("11", eval("Unit.flow_variable(u, 'n')"));
	EXPECT_EQ("true", eval("Vector3.equal(Unit.flow_variable(u, 'aim'), Vector3(1, 2, 3))"));
	EXPECT_EQ("4", eval("Unit.flow_variable(u, 'slot')"));

	ASSERT_EQ("", run("Unit.flow_event(u, 'wait') World.update(world, 0.25)"));
	EXPECT_EQ("0", eval("Unit.flow_variable(u, 'fired')"));
	// At 0.5 s the delay is due at exactly now: it waits for time to pass it.
	ASSERT_EQ("", run("World.update(world, 0.25)"));
	EXPECT_EQ("0", eval("Unit.flow_variable(u, 'fired')"));
	ASSERT_EQ("", run("World.update(world, 0.01)"));
	EXPECT_EQ("1", eval("Unit.flow_variable(u, 'fired')"));
}

// With autoload on, nothing is loaded until it is asked for; bringing the unit
// in got its flow's dependencies: the sub-flow is loaded and embedded in the
// unit's flow instance.
TEST_F(LuaFlow, a_units_flow_dependencies_are_autoloaded_when_it_is_brought_in)
{
	ResourceManager& rm = *app->resource_manager();
	EXPECT_FALSE(rm.is_online(IdString64("flow"), IdString64("flows/sub")));
	ASSERT_EQ("", run("world = Application.new_world() u = World.spawn_unit(world, 'units/counter')"));
	EXPECT_TRUE(rm.is_online(IdString64("flow"), IdString64("flows/sub")));
	Unit* u = app->worlds()[0]->unit(0);
	ASSERT_TRUE(u->resource()->has_flow());
	const FlowResource* sub = static_cast<const FlowResource*>(rm.get_void_ptr(IdString64("flow"), IdString64("flows/sub")));
	EXPECT_EQ(sub, flow_nodes::flow_subroutine_node_resource(*u->resource()->flow(), 0));
	EXPECT_EQ(u->resource()->flow()->dynamic_data_size + 48u, u->flow_dynamic_data_size());
}

// The Lua table of a flow instance, which script nodes keep their values in,
// is made at the first reference on the world's Lua state; every reference is
// a key of its own, and the stack is left as it was.
TEST_F(LuaFlow, an_instances_lua_values_are_kept_under_keys_of_their_own)
{
	ASSERT_EQ("", run("world = Application.new_world()"));
	World& world = *app->worlds()[0];
	ASSERT_NE(nullptr, world.script_environment());
	lua_State* L = world.script_environment()->state();
	const int top = lua_gettop(L);
	FlowStaticData sd(world, nullptr);
	lua_pushstring(L, "door");
	const int first = sd.ref();
	lua_pushstring(L, "door");
	const int second = sd.ref();
	lua_pushnumber(L, 7);
	const int third = sd.ref();
	EXPECT_EQ(top, lua_gettop(L));
	EXPECT_NE(first, second);
	EXPECT_NE(second, third);
	sd.deref(third);
	EXPECT_EQ(7, lua_tonumber(L, -1));
	sd.deref(first);
	EXPECT_STREQ("door", lua_tostring(L, -1));
	lua_pop(L, 2);
	sd.unref(second);
	lua_pushstring(L, "gate");
	const int fourth = sd.ref();
	sd.deref(first);
	sd.deref(fourth);
	EXPECT_STREQ("door", lua_tostring(L, -2));
	EXPECT_STREQ("gate", lua_tostring(L, -1));
	lua_pop(L, 2);
	EXPECT_EQ(top, lua_gettop(L));
}
