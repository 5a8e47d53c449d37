// The flock visualizer: speed classes with hysteresis, camera ranking, unit
// types handed to the agents nearest the camera, poses copied from the
// templates, released agents, and its Lua table on a booted game.

#include "game/flock_visualizer.h"

#include "application/world/unit.h"
#include "engine/ai/flock.h"
#include "engine/scene/scene_graph.h"
#include "tests/game/game_lua_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace flock_visualizer_test {

// Gives each test a booted game with a flock of three agents, a visualizer v that starts at agent
// 0 and 15 template units, the number set_templates demands. No units are added and no templates
// set, so each test chooses its own.
class FlockVisualizerLua : public test::GameLua {
protected:
	void SetUp() override
	{
		using namespace test::lua_render_modules_fixture_internal;
		// Captured and thrown away, which keeps the boot output out of the test log.
		testing::internal::CaptureStdout();
		start("", {{"units/other.unit", one_mesh_unit()}, {"units/other.material", paint_material_file()}},
		      "unit units/other\nmaterial units/other\n");
		testing::internal::GetCapturedStdout();
		// Agents 0, 1 and 2 at 30, 10 and 20 along y from the camera, which looks along y.
		ASSERT_EQ("", run("w = Application.new_world() f = Flock() "
		                  "Flock.add_agent(f, Vector3(0, 30, 0), 1, 1) Flock.add_agent(f, Vector3(0, 10, 0), 1, 1) "
		                  "Flock.add_agent(f, Vector3(0, 20, 0), 1, 1) "
		                  // New agents hold, and a holding agent is released: these go where they stand.
		                  "for i = 0, 2 do Flock.go_to(f, i, Flock.agent_position(f, i)) end "
		                  "v = FlockVisualizer(f, w, 0) FlockVisualizer.set_camera(v, Vector3(0, 0, 0), Vector3(0, 1, 0)) "
		                  "templates = {} for i = 1, 15 do templates[i] = World.spawn_unit(w, 'units/thing') end"));
		// Each userdata holds a pointer to the C++ object, hence the double pointer in the casts.
		// The tests can then act through Lua and check the result directly in C++.
		lua_State* L = game->script().state();
		lua_getglobal(L, "v");
		visualizer = *static_cast<FlockVisualizer**>(lua_touserdata(L, -1));
		lua_getglobal(L, "f");
		flock = *static_cast<Flock**>(lua_touserdata(L, -1));
		// Removes both globals from the stack, so the Lua calls of the tests start from a balanced
		// one.
		lua_pop(L, 2);
	}

	// Both pointers are read from the Lua globals v and f, and the fixture never deletes them.
	// They are of use only while Lua keeps the objects: a test that destroys f must not read flock
	// afterwards.
	FlockVisualizer* visualizer = nullptr;
	Flock* flock = nullptr;
};

}  // namespace flock_visualizer_test

using flock_visualizer_test::FlockVisualizerLua;

TEST(FlockVisualizerRules, speed_classes_change_with_hysteresis)
{
	// The class depends on the previous one as well as on the speed. A walking agent still walks
	// at 0.06, while a standing one does not start at 0.15; a running agent still runs at 0.3,
	// while a walking one does not start at 0.4. A class can also be skipped in a single step: 0.8
	// goes from 0 to 2 and 0.09 from 2 to 0.
	struct Case {
		unsigned from;
		float speed;
		unsigned to;
	} cases[] = {
	    {0, 0.0f, 0}, {0, 0.15f, 0}, {0, 0.5f, 1}, {0, 0.75f, 1}, {0, 0.8f, 2},   // from standing
	    {1, 0.06f, 1}, {1, 0.04f, 0}, {1, 0.4f, 1}, {1, 0.41f, 2},                // from walking
	    {2, 0.3f, 2}, {2, 0.2f, 1}, {2, 0.1f, 1}, {2, 0.09f, 0},                  // from running
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.to, FlockVisualizer::speed_class(c.from, c.speed)) << c.from << " at " << c.speed;
}

TEST(FlockVisualizerRules, cost_is_the_squared_distance_and_more_behind_the_camera)
{
	// Both targets are 3 across and 4 along from the camera, so the squared distance is 9 + 16 =
	// 25. The one at y = -3 lies behind and costs 2 * 25 + 100 = 150. Small whole numbers are
	// exact in float, which is why plain equality works.
	const Vector3 camera{1, 1, 0}, forward{0, 1, 0};
	EXPECT_EQ(25.0f, FlockVisualizer::compute_cost(camera, forward, Vector3{4, 5, 0}));
	EXPECT_EQ(2.0f * 25.0f + 100.0f, FlockVisualizer::compute_cost(camera, forward, Vector3{4, -3, 0}));
	// Both points are 5 away, one ahead and one behind, so distance alone would not separate them.
	EXPECT_LT(FlockVisualizer::compute_cost(camera, forward, Vector3{1, 6, 0}),
	          FlockVisualizer::compute_cost(camera, forward, Vector3{1, -4, 0}))
	    << "a tie goes to the agent in front";
}

TEST(FlockVisualizerRules, scale_repeats_every_eleven_agents_and_agent_five_is_one)
{
	// Agent 5 must be exactly 1, while the ends are compared with a rounding tolerance. The three
	// values lie on a line with 0.02 per agent: 0.90 + 5 * 0.02 = 1 and 0.90 + 10 * 0.02 = 1.10.
	EXPECT_EQ(1.0f, FlockVisualizer::agent_scale(5));
	EXPECT_FLOAT_EQ(0.90f, FlockVisualizer::agent_scale(0));
	EXPECT_FLOAT_EQ(1.10f, FlockVisualizer::agent_scale(10));
	for (unsigned k = 0; k < 30; ++k)
		EXPECT_EQ(FlockVisualizer::agent_scale(k), FlockVisualizer::agent_scale(k + 11)) << k;
}

TEST_F(FlockVisualizerLua, the_types_added_first_go_to_the_agents_nearest_the_camera_and_agents_keep_their_materials)
{
	// Unit types are handed out by rank and materials by agent index. The squared distances are
	// 900, 100 and 400 for agents 0, 1 and 2, so the two units/thing go to agents 1 and 2 and
	// units/other to agent 0. The materials stay in the order of the add_unit calls, so agent 2
	// has the material of units/other on a units/thing.
	ASSERT_EQ("", run("FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') "
	                  "FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') "
	                  "FlockVisualizer.add_unit(v, 'units/other', 'units/other') "
	                  "FlockVisualizer.set_templates(v, templates) FlockVisualizer.visualize(v, 0.1)"));
	const IdString64 a("units/thing"), b("units/other");
	// Kept to compare after the second frame: the same pointer shows that the agent still has the
	// very same unit, not merely one of the same type.
	Unit* before = visualizer->agent_unit(2);
	EXPECT_EQ(a, visualizer->agent_unit_type(1)) << "nearest";
	EXPECT_EQ(a, visualizer->agent_unit_type(2));
	EXPECT_EQ(b, visualizer->agent_unit_type(0)) << "farthest";
	EXPECT_EQ(a, visualizer->agent_material(0)) << "materials stay with the agents";
	EXPECT_EQ(b, visualizer->agent_material(2));
	// Settled: the next frame swaps nothing.
	ASSERT_EQ("", run("FlockVisualizer.visualize(v, 0.1)"));
	EXPECT_EQ(before, visualizer->agent_unit(2));
}

TEST_F(FlockVisualizerLua, units_take_the_agents_poses_with_their_scale_and_the_templates_nodes)
{
	// Lua lists count from 1, so templates[2] is template 1, the one agent 1 copies. The node
	// index is not shifted: node 1 here is local(1) below.
	ASSERT_EQ("", run("for i = 1, 3 do FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') end "
	                  "Unit.set_local_position(templates[2], 1, Vector3(7, 8, 9)) "
	                  "FlockVisualizer.set_templates(v, templates) FlockVisualizer.visualize(v, 0.1)"));
	for (unsigned k = 0; k < 3; ++k) {
		Unit* u = visualizer->agent_unit(k);
		ASSERT_NE(nullptr, u);
		// Node 0 takes the agent's position and scale, whereas the nodes below it come from the
		// template; node 1 is checked after the loop.
		const LocalTransform& root = u->scene_graph().local(0);
		const Vector3 p = flock->agent_position(k);
		EXPECT_EQ(p.y, root.pos.y) << k;
		const float s = FlockVisualizer::agent_scale(k);
		EXPECT_EQ(s, root.scale.x) << k;
		EXPECT_EQ(s, root.scale.z) << k;
		// Standing agents copy template k (speed class 0, phase k).
		EXPECT_EQ(static_cast<int>(k), visualizer->agent_template(k));
	}
	const LocalTransform& node = visualizer->agent_unit(1)->scene_graph().local(1);
	EXPECT_EQ(7.0f, node.pos.x);
	EXPECT_EQ(9.0f, node.pos.z);
}

TEST_F(FlockVisualizerLua, a_holding_agent_is_released_for_good)
{
	// The first frame gives all three agents units, so the null unit after the hold shows a
	// release and not a unit that was never there.
	ASSERT_EQ("", run("for i = 1, 3 do FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') end "
	                  "FlockVisualizer.set_templates(v, templates) FlockVisualizer.visualize(v, 0.1) Flock.hold(f, 1) "
	                  "FlockVisualizer.visualize(v, 0.1)"));
	EXPECT_EQ(nullptr, visualizer->agent_unit(1));
	EXPECT_TRUE(flock->is_dead(1));
	EXPECT_NE(nullptr, visualizer->agent_unit(0));
	// One more frame must not give the dead agent a new unit.
	ASSERT_EQ("", run("FlockVisualizer.visualize(v, 0.1)"));
	EXPECT_EQ(nullptr, visualizer->agent_unit(1));
}

TEST_F(FlockVisualizerLua, wrong_template_lists_are_lua_errors_and_nothing_happens_without_units)
{
	ASSERT_EQ("", run("FlockVisualizer.visualize(v, 0.1)")) << "no units, no templates";
	// A list of another size is a Lua error naming the count, before any unit is read.
	EXPECT_EQ("bad argument #2 to 'set_templates' (num_units == NUM_SPEEDS * NUM_PHASES: 1 template units given, "
	          "15 wanted)",
	          error_of("FlockVisualizer.set_templates(v, {templates[1]})"));
	// The sixteenth entry is a string, not a unit. The error still names the count, which shows
	// that the size is checked before the entries are read.
	EXPECT_EQ("bad argument #2 to 'set_templates' (num_units == NUM_SPEEDS * NUM_PHASES: 16 template units given, "
	          "15 wanted)",
	          error_of("local t = {} for i = 1, 15 do t[i] = templates[i] end t[16] = 'x' "
	                   "FlockVisualizer.set_templates(v, t)"));
	// Neither refused list leaves a partial set of templates behind.
	EXPECT_EQ(0u, visualizer->num_templates());
	// Units without templates have no poses to copy: the frame is refused
	// before any agent is ranked or released.
	ASSERT_EQ("", run("FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') Flock.hold(f, 0)"));
	EXPECT_EQ("FlockVisualizer has no templates: set_templates comes before visualize",
	          error_of("FlockVisualizer.visualize(v, 0.1)"));
	// -1 means that no template has been picked for the agent yet, so the refused frame did not
	// get as far as choosing poses.
	EXPECT_EQ(-1, visualizer->agent_template(0));
	EXPECT_FALSE(flock->is_dead(0)) << "the holding agent is not released by a refused frame";
	// go_to ends the hold on agent 0; without it the now complete frame would release the agent
	// instead of giving it template 0.
	ASSERT_EQ("", run("Flock.go_to(f, 0, Flock.agent_position(f, 0)) FlockVisualizer.set_templates(v, templates) "
	                  "FlockVisualizer.visualize(v, 0.1)"));
	EXPECT_EQ(0, visualizer->agent_template(0));

	EXPECT_EQ("Unit not found " + std::string(IdString64("nope").to_id_hex()),
	          error_of("FlockVisualizer.add_unit(v, 'nope', 'units/thing')"));
	// This destroys templates[3] for good, so it has to come after the last step that needs the
	// whole list.
	EXPECT_EQ("Accessing a deleted unit.",
	          error_of("local t = {} for i = 1, 15 do t[i] = templates[i] end World.destroy_unit(w, t[3]) "
	                   "FlockVisualizer.set_templates(v, t)"));
	ASSERT_EQ("", run("FlockVisualizer.clear_units(v) FlockVisualizer.visualize(v, 0.1)"));
	EXPECT_EQ(0u, visualizer->num_units());
}

// The visualizer keeps its flock: a flock nothing else holds is not collected
// under it. A flock destroyed, or a world released, before it is a Lua error
// on every use; collecting it afterwards is safe.
TEST_F(FlockVisualizerLua, a_flock_or_world_gone_before_the_visualizer_is_a_lua_error)
{
	// f2 is local to the block, so once the block ends only v2 can keep that flock alive.
	ASSERT_EQ("", run("do local f2 = Flock() Flock.add_agent(f2, Vector3(0, 5, 0), 1, 1) v2 = FlockVisualizer(f2, w, 0) end"));
	// An object with a finalizer is finalized in one collection and freed in a later one, so two
	// are run. The frame that follows would fail if the flock had gone with them.
	ASSERT_EQ("", run("collectgarbage('collect') collectgarbage('collect') "
	                  "FlockVisualizer.add_unit(v2, 'units/thing', 'units/thing') FlockVisualizer.set_templates(v2, templates) "
	                  "FlockVisualizer.visualize(v2, 0.1)"));
	// Calling __gc by hand destroys the flock while v still refers to it, an order that normal
	// collection would not produce on demand.
	ASSERT_EQ("", run("for i = 1, 3 do FlockVisualizer.add_unit(v, 'units/thing', 'units/thing') end "
	                  "FlockVisualizer.set_templates(v, templates) FlockVisualizer.visualize(v, 0.1) Flock.__gc(f)"));
	for (const char* use : {"FlockVisualizer.visualize(v, 0.1)", "FlockVisualizer.clear_units(v)",
	                        "FlockVisualizer.add_unit(v, 'units/thing', 'units/thing')"})
		EXPECT_EQ("Flock has been released", error_of(use)) << use;
	// The flock of v2 is still alive, so the errors below can only come from the world.
	ASSERT_EQ("", run("Application.release_world(w)"));
	for (const char* use : {"FlockVisualizer.visualize(v2, 0.1)", "FlockVisualizer.clear_units(v2)",
	                        "FlockVisualizer.set_camera(v2, Vector3(0, 0, 0), Vector3(0, 1, 0))"})
		EXPECT_EQ("World has been released", error_of(use)) << use;
	// Dropping the globals lets both visualizers be finalized after the flock of one and the world
	// of both are gone.
	ASSERT_EQ("", run("v = nil v2 = nil f = nil collectgarbage('collect') collectgarbage('collect')"));
}

// A unit shows agent base + k of the flock: units past the flock's last agent
// have no agent to stand where, and a frame with them is refused before
// anything moves.
TEST_F(FlockVisualizerLua, units_past_the_flocks_last_agent_are_a_lua_error)
{
	// An empty error means the frame is accepted. With 3 agents the rule is base + units <= 3: 2 +
	// 1 passes, 2 + 2 and 3 + 1 do not. With no units even base 7 passes, since no agent is asked
	// for.
	struct Case {
		int base;
		int units;
		const char* error;
	} cases[] = {
	    {0, 3, ""},
	    {0, 4, "FlockVisualizer shows 4 agents from agent 0, the flock has 3"},
	    {2, 1, ""},
	    {2, 2, "FlockVisualizer shows 2 agents from agent 2, the flock has 3"},
	    {3, 1, "FlockVisualizer shows 1 agents from agent 3, the flock has 3"},
	    {7, 0, ""},
	};
	for (const Case& c : cases) {
		const std::string make = "v3 = FlockVisualizer(f, w, " + std::to_string(c.base) + ") for i = 1, " +
		                         std::to_string(c.units) +
		                         " do FlockVisualizer.add_unit(v3, 'units/thing', 'units/thing') end "
		                         "FlockVisualizer.set_templates(v3, templates)";
		// Setting up must succeed in the refused cases too, because the range is checked by
		// visualize and not by the constructor or add_unit.
		ASSERT_EQ("", run(make.c_str())) << c.base << " " << c.units;
		EXPECT_EQ(c.error, error_of("FlockVisualizer.visualize(v3, 0.1)")) << c.base << " " << c.units;
		// Clears the units explicitly, since setting v3 to nil only leaves the visualizer to a
		// later collection.
		ASSERT_EQ("", run("FlockVisualizer.clear_units(v3) v3 = nil"));
	}
	// The same 4 units from agent 0 that were refused in the table pass once the flock has 4
	// agents.
	ASSERT_EQ("", run("Flock.add_agent(f, Vector3(0, 40, 0), 1, 1) v3 = FlockVisualizer(f, w, 0) "
	                  "for i = 1, 4 do FlockVisualizer.add_unit(v3, 'units/thing', 'units/thing') end "
	                  "FlockVisualizer.set_templates(v3, templates) FlockVisualizer.visualize(v3, 0.1) "
	                  "FlockVisualizer.clear_units(v3)"))
	    << "an agent added since makes the frame whole";
}
