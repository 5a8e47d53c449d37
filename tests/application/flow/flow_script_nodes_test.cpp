// Flow graphs that run the game's Lua, as a game meets them: a level whose
// unit's flow event reaches the level flow, whose script nodes call into the
// boot script's tables with typed arguments, read back named results and
// out-events, run chunks of Lua text and call the world's callback object.

#include "application/application.h"
#include "application/flow/flow_global_options.h"
#include "application/flow/flow_node_support.h"
#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/script/lua_environment.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using datagen::id32;

namespace flow_script_nodes_test_internal {

constexpr uint32_t NONE = datagen::FLOW_UNCONNECTED;
constexpr uint32_t UNCOMPILED = 0xFFFFFFFEu;
enum : uint32_t { NIL = 0, UNIT = 1, FLOAT = 5, BOOL = 6, STRING = 7 };

std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The unit's flow raises its external out-event "pinged" at "ping".
datagen::Bytes pinger_unit()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0);
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({24, {}, FlowPayload().u32(id32("pinged"))});
	f.external_events = {{id32("ping"), {0, 0}}};
	f.image = image.bytes;
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.flow = datagen::flow_blob(f);
	d.flow_dynamic_data = f.image;
	return datagen::unit_resource(d);
}

// A custom script function record: kind, then one or two texts.
datagen::Bytes function_record(uint8_t kind, const std::string& a, const std::string& b = "")
{
	datagen::Bytes out{kind};
	out.insert(out.end(), a.begin(), a.end());
	out.push_back(0);
	if (kind == 1) {
		out.insert(out.end(), b.begin(), b.end());
		out.push_back(0);
	}
	return out;
}

struct Arg {
	uint32_t type;
	uint32_t slot;
	std::string name;
};
datagen::Bytes argument_records(const std::vector<Arg>& args)
{
	datagen::Bytes out;
	for (const Arg& a : args) {
		datagen::put_u32(out, a.type);
		datagen::put_u32(out, a.slot);
		out.insert(out.end(), a.name.begin(), a.name.end());
		out.push_back(0);
		while (out.size() % 4)
			out.push_back(0);
	}
	return out;
}

// The nodes of the level flow and the slots the tests read.
enum : uint16_t { UNIT_NODE, CUSTOM, OUT_COUNT, HIT_COUNT, GLOBAL, GLOBAL_COUNT, DO, DO_COUNT, BROKEN_DO, CALL,
                  CALL_COUNT, FUNCTIONS, FUNCTIONS_COUNT, SPAWNER, ORDER, ASKER, PAIR, NUM_NODES };

// The level flow:
// - its unit node wraps the level's one unit; "pinged" runs CUSTOM, the
//   function Game.hit with {n = 2.5, unit = the unit}, whose result "seen"
//   and out-events "out" and "hit" count;
// - GLOBAL calls the global function "probe" with (FLOAT, NIL, UNIT, NIL,
//   NIL), then counts;
// - DO runs a chunk with the number as its argument, then counts; BROKEN_DO
//   holds a chunk that does not compile;
// - CALL calls the callback object's "on_unit" with the unit, then counts;
// - FUNCTIONS has three functions: a global, a chunk that returns a
//   function, and a table function that is not one;
// - SPAWNER spawns "units/pinger", its slot 0 runs ORDER, a chunk that
//   notes "slot 0" in the Lua string `order`;
// - ASKER, a counter, asks CUSTOM for its value first; PAIR, a sequence,
//   runs CUSTOM and then OUT_COUNT.
struct ScriptFlow {
	ScriptFlow()
	{
		datagen::FlowImage image;
		f.nodes.resize(NUM_NODES);
		unit = image.unit();
		number = image.f32(2.5f);
		const uint32_t one = image.f32(1.0f);
		const auto counter = [&](uint16_t node, uint32_t& slot) {
			slot = image.f32(0.0f);
			f.nodes[node] = {31, {}, FlowPayload().f32(0).u32(one).u32(slot).out({})};
		};
		counter(OUT_COUNT, out_count);
		counter(HIT_COUNT, hit_count);
		counter(GLOBAL_COUNT, global_count);
		counter(DO_COUNT, do_count);
		counter(CALL_COUNT, call_count);
		counter(FUNCTIONS_COUNT, functions_count);
		f.nodes[UNIT_NODE] = {10, {}, FlowPayload().u32(unit).nested({}, {id32("pinged")}, {}, {}, {{{CUSTOM, 0}}})};

		seen = image.f32(-1.0f);
		block = image.zeros(16, true);
		refs = image.zeros(32, true);
		for (unsigned i = 0; i < 4; ++i)
			memcpy(image.bytes.data() + refs + 8 * i, &UNCOMPILED, 4);
		f.nodes[CUSTOM] = {17, {}, custom(refs, function_record(1, "Game", "hit"), 1,
		                                  {{FLOAT, number, "n"}, {UNIT, unit, "unit"}, {FLOAT, NONE, "missing"}},
		                                  {{OUT_COUNT, 0}}, {{HIT_COUNT, 0}})};

		f.nodes[GLOBAL] = {16, {}, FlowPayload().u32(0).extra_text("probe").u32(FLOAT).u32(number).u32(NIL).u32(NONE).u32(
		                               UNIT).u32(unit).u32(NIL).u32(NONE).u32(NIL).u32(NONE).out({{GLOBAL_COUNT, 0}})};
		do_ref = image.u32(UNCOMPILED);
		f.nodes[DO] = {18, {}, FlowPayload().extra_text("done = (done or 0) + 1 last = ...").u32(do_ref).u32(FLOAT).u32(
		                           number).u32(NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).out(
		                           {{DO_COUNT, 0}})};
		broken_ref = image.u32(UNCOMPILED);
		f.nodes[BROKEN_DO] = {18, {}, FlowPayload().extra_text("this is not Lua").u32(broken_ref).u32(NIL).u32(NONE).u32(
		                                  NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).out(
		                                  {{DO_COUNT, 0}})};
		f.nodes[CALL] = {5, {}, FlowPayload().extra_text("on_unit").u32(unit).out({{CALL_COUNT, 0}})};

		datagen::Bytes functions = function_record(0, "first");
		const datagen::Bytes chunk = function_record(2, "return function(args) chunk_ran = args.n end");
		const datagen::Bytes not_one = function_record(1, "Game", "nothing");
		functions.insert(functions.end(), chunk.begin(), chunk.end());
		functions.insert(functions.end(), not_one.begin(), not_one.end());
		f.nodes[FUNCTIONS] = {17, {}, custom(refs + 8, functions, 3, {{FLOAT, number, "n"}}, {{FUNCTIONS_COUNT, 0}})};

		FlowPayload spawn;
		spawn.u64(datagen::id64("units/pinger"));
		for (int i = 0; i < 16; ++i)
			spawn.f32(i % 5 == 0 ? 1.0f : 0.0f);
		spawned = image.unit();
		f.nodes[SPAWNER] = {2, {}, spawn.u32(spawned).out_array({{{ORDER, 0}}, {}})};
		f.nodes[ORDER] = {18, {}, FlowPayload().extra_text("order = (order or '') .. 'slot 0, '").u32(image.u32(UNCOMPILED)).u32(
		                              NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(NONE).u32(NIL).u32(
		                              NONE).out({})};
		f.nodes[ASKER] = {31, {{CUSTOM, datagen::FLOW_QUERY}}, FlowPayload().f32(0).u32(one).u32(image.f32(0)).out({})};
		f.nodes[PAIR] = {45, {}, FlowPayload().out_array({{{CUSTOM, 0}, {OUT_COUNT, 0}}, {}, {}, {}, {}, {}, {}, {}})};
		f.image = image.bytes;
	}

	// A custom script node over the reference entries at `table`, with a
	// result "seen" and the out-events "out" and, when given, "hit".
	FlowPayload custom(uint32_t table, const datagen::Bytes& functions, uint32_t num_functions,
	                   const std::vector<Arg>& args, const datagen::FlowOutList& out,
	                   const datagen::FlowOutList& hit = {})
	{
		datagen::Bytes results;
		for (uint32_t w : {uint32_t(FLOAT), seen, id32("seen")})
			datagen::put_u32(results, w);
		const bool with_hit = !hit.empty();
		std::vector<uint32_t> names = {id32("out")};
		std::vector<datagen::FlowOutList> slots = {out};
		if (with_hit) {
			names.push_back(id32("hit"));
			slots.push_back(hit);
		}
		FlowPayload p;
		p.u32(block).u32(table).u32(num_functions).extra_bytes(functions).u32(static_cast<uint32_t>(args.size()));
		p.extra_bytes(argument_records(args)).u32(1).extra_bytes(results).u32(static_cast<uint32_t>(names.size()));
		p.extra_words(names).out_array(slots);
		return p;
	}

	datagen::FlowRecord f;
	uint32_t unit, number, out_count, hit_count, global_count, do_count, call_count, functions_count, seen, block, refs,
	    do_ref, broken_ref, spawned;
};

class FlowScripts : public test::LuaApplication {
protected:
	void SetUp() override
	{
		datagen::LevelRecord record;
		record.flow = datagen::flow_blob(flow.f);
		record.flow_image = flow.f.image;
		record.units.resize(1);
		record.units[0].type = datagen::id64("units/pinger");
		record.level_unit_nodes = {{0, UNIT_NODE, 0}};
		const std::string material = text(datagen::material_resource({}));
		start(test::lua_game({{"units/pinger.unit", text(pinger_unit())},
		                      {"levels/script.level", text(datagen::level_blob(record))},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "unit units/pinger\nlevel levels/script\nmaterial core/editor_slave/prototype\n"
		                     "material core/editor_slave/volume\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("world = Application.new_world()"));
		world = app->worlds()[0];
		const auto* resource = static_cast<const LevelResource*>(
		    app->resource_manager()->get_void_ptr(IdString64("level"), IdString64("levels/script")));
		ASSERT_NE(nullptr, resource);
		level = world->load_level(resource, matrix4x4_identity(), IdString64("script"));
		ASSERT_NE(nullptr, level);
		level->fill(tc);
		unit = level->unit_by_index(0);
		ASSERT_NE(nullptr, unit);
		// The test's Lua sees the level's unit as `level_unit`.
		LuaStack stack(lua->L);
		stack.push_unit_reference(unit->reference());
		lua_setglobal(lua->L, "level_unit");
	}
	void TearDown() override
	{
		flow_global_options::script_nodes_enabled = true;
		flow_global_options::num_custom_script_tables = 0;
	}

	float slot(uint32_t offset) const
	{
		float v;
		memcpy(&v, tc.dynamic_data + offset, 4);
		return v;
	}
	int32_t ref(uint32_t offset) const
	{
		int32_t v;
		memcpy(&v, tc.dynamic_data + offset, 4);
		return v;
	}
	void in(uint16_t node, uint16_t event = 0) { flow::trigger_in_event(tc, make_flow_event(node, event)); }

	ScriptFlow flow;
	World* world = nullptr;
	Level* level = nullptr;
	Unit* unit = nullptr;
	flow::TriggerContext tc;
};

}  // namespace flow_script_nodes_test_internal

using namespace flow_script_nodes_test_internal;

// The unit's flow event reaches the level flow through the level unit node;
// the custom script function gets its arguments by name, the number and the
// live unit, and answers with a result and out-events by name: "out = false"
// keeps the default out-event from firing.
TEST_F(FlowScripts, a_level_units_flow_event_runs_a_function_of_the_games_table_with_named_values)
{
	ASSERT_EQ("", run("Game = {} function Game.hit(args, block) "
	                  "  got_n, got_unit, got_missing, got_block = args.n, args.unit, args.missing, block "
	                  "  return {seen = 7, out = false, hit = true, [\"not a result\"] = 1} end"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("2.5", eval("got_n"));
	EXPECT_EQ("true", eval("Unit.alive(got_unit) and got_unit == level_unit"));
	EXPECT_EQ("nil", eval("tostring(got_missing)"));
	EXPECT_EQ("userdata", eval("type(got_block)"));
	EXPECT_EQ(7.0f, slot(flow.seen));
	EXPECT_EQ(0.0f, slot(flow.out_count));
	EXPECT_EQ(1.0f, slot(flow.hit_count));

	// Found once: a new Game.hit is not seen until the Lua resources change.
	ASSERT_EQ("", run("function Game.hit() return nil end"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ(2.0f, slot(flow.hit_count));
	EXPECT_EQ(0.0f, slot(flow.out_count));
	EXPECT_TRUE(lua->errors.empty());
}

// With the security options naming another table the function is refused,
// silently, and nothing runs; with its own table named it runs.
TEST_F(FlowScripts, a_custom_script_calls_only_into_the_tables_the_security_options_name)
{
	ASSERT_EQ("", run("Game = {} function Game.hit(args) calls = (calls or 0) + 1 end"));
	ASSERT_EQ("", run("Mod.set_security_options(Mod.FLOW_CUSTOM_SCRIPT_TABLES, 'Other')"));
	test::FlowLog log;
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("nil", eval("tostring(calls)"));
	EXPECT_EQ(0.0f, slot(flow.out_count));
	EXPECT_EQ(-1, ref(flow.refs)) << "refused";
	EXPECT_TRUE(log.other.empty());
	EXPECT_TRUE(lua->errors.empty());

	TearDown();
	level->reload_flow();
	level->fill(tc);
	ASSERT_EQ("", run("Mod.set_security_options(Mod.FLOW_CUSTOM_SCRIPT_TABLES, 'Game')"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("1", eval("calls"));
	EXPECT_EQ(1.0f, slot(flow.out_count)) << "a function that returns nothing fires the default out";
	EXPECT_EQ(-1.0f, slot(flow.seen)) << "and writes no result";
}

// A flow runs on in its world after the script it calls returns: the script
// cannot release that world meanwhile.
TEST_F(FlowScripts, a_script_the_flow_calls_cannot_release_the_world)
{
	ASSERT_EQ("", run("Game = {} function Game.hit() ok, err = pcall(Application.release_world, world) end"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("false", eval("tostring(ok)"));
	EXPECT_NE(std::string::npos, eval("err").find("A flow is running: the world cannot be released while a flow runs"));
	EXPECT_EQ(1.0f, slot(flow.out_count));
	ASSERT_EQ(1u, app->worlds().size());
	ASSERT_EQ("", run("Application.release_world(world)"));
	EXPECT_TRUE(app->worlds().empty());
}

// Only the worlds whose graphs are running are held: a script that a flow
// calls releases any other world, also one whose flow ran before it, and
// the refusal reaches worlds whose flows run inside another world's.
TEST_F(FlowScripts, a_script_the_flow_calls_can_release_the_worlds_whose_flows_are_not_running)
{
	ASSERT_EQ("", run("other = Application.new_world() other_level = World.load_level(other, 'levels/script') "
	                  "other_unit = Level.unit_by_index(other_level, 0) gone = Application.new_world()"));
	ASSERT_EQ(3u, app->worlds().size());
	// The flow of `world` runs the flow of `other` inside it; each calls hit.
	// The node keeps the function it found first: a later flag picks what it does.
	ASSERT_EQ("", run("Game = {} calls = {} "
	                  "function Game.hit() "
	                  "  local n = #calls + 1 calls[n] = true "
	                  "  if later then ok, err = pcall(Application.release_world, other) "
	                  "  elseif n == 1 then Unit.flow_event(other_unit, 'ping') "
	                  "  else release = {pcall(Application.release_world, world)} "
	                  "    own = {pcall(Application.release_world, other)} "
	                  "    free = {pcall(Application.release_world, gone)} end "
	                  "end"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("2", eval("#calls"));
	const std::string refused = "A flow is running: the world cannot be released while a flow runs";
	EXPECT_EQ("false", eval("tostring(release[1])"));
	EXPECT_NE(std::string::npos, eval("release[2]").find(refused));
	EXPECT_EQ("false", eval("tostring(own[1])"));
	EXPECT_NE(std::string::npos, eval("own[2]").find(refused));
	EXPECT_EQ("true", eval("tostring(free[1])"));
	EXPECT_EQ(2u, app->worlds().size());

	// With no flow of `other` running, the flow of `world` releases it.
	ASSERT_EQ("", run("later = true"));
	ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
	EXPECT_EQ("true", eval("tostring(ok)"));
	ASSERT_EQ(1u, app->worlds().size());
	EXPECT_EQ(world, app->worlds()[0]);
	EXPECT_EQ(2.0f, slot(flow.out_count)) << "the flow of `world` went on after each call";
}

// The graph's world is held also while a script runs as a node's query or as
// one of several events of a list, which the dispatcher runs within the call
// that reached their node.
TEST_F(FlowScripts, a_script_the_flow_asks_or_runs_among_others_cannot_release_the_world)
{
	ASSERT_EQ("", run("Game = {} results = {} "
	                  "function Game.hit() results[#results + 1] = {pcall(Application.release_world, world)} end"));
	in(ASKER);
	in(PAIR);
	ASSERT_EQ("2", eval("#results"));
	const std::string refused = "A flow is running: the world cannot be released while a flow runs";
	for (const char* i : {"1", "2"}) {
		SCOPED_TRACE(i);
		EXPECT_EQ("false", eval(std::string("tostring(results[") + i + "][1])"));
		EXPECT_NE(std::string::npos, eval(std::string("results[") + i + "][2]").find(refused));
	}
	EXPECT_EQ(3.0f, slot(flow.out_count)) << "each run of the script, and the sequence's second event";
	ASSERT_EQ(1u, app->worlds().size());
	ASSERT_EQ("", run("Application.release_world(world)"));
	EXPECT_TRUE(app->worlds().empty());
}

// In-event i runs function i and a query function 0; a function that is not
// one is logged and refused, and an index past the functions does nothing.
TEST_F(FlowScripts, a_custom_script_runs_the_function_its_in_event_names)
{
	ASSERT_EQ("", run("Game = {nothing = 5} function first(args) first_ran = args.n end"));
	test::FlowLog log;
	in(FUNCTIONS, QUERY_EVENT);
	EXPECT_EQ("2.5", eval("first_ran"));
	in(FUNCTIONS, 1);
	EXPECT_EQ("2.5", eval("chunk_ran"));
	EXPECT_EQ(2.0f, slot(flow.functions_count));
	in(FUNCTIONS, 2);
	in(FUNCTIONS, 2);
	EXPECT_EQ(2.0f, slot(flow.functions_count));
	EXPECT_EQ(std::vector<std::string>{"Lua|Flow Lua reference is not a function: Game.nothing"}, log.other)
	    << "logged once: the refusal is kept";
	in(FUNCTIONS, 3);
	EXPECT_EQ(2.0f, slot(flow.functions_count));
}

// What a function answers reaches the flow only through the conversions:
// a key that is not a string or a string too long for its slot is a Lua
// error reported by the script host, never one that unwinds the flow; the
// flagged out-events still fire.
TEST_F(FlowScripts, a_result_table_that_does_not_convert_is_reported_as_a_lua_error)
{
	const struct {
		const char* answer;
		const char* error;
	} cases[] = {{"{[true] = 1, hit = true}", "string expected"},
	             {"{seen = 'seven', hit = true}", "number expected"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.answer);
		lua->errors.clear();
		ASSERT_EQ("", run(std::string("Game = {} function Game.hit() return ") + c.answer + " end"));
		level->reload_flow();
		level->fill(tc);
		const float hits = slot(flow.hit_count);
		ASSERT_EQ("", run("Unit.flow_event(level_unit, 'ping')"));
		ASSERT_EQ(1u, lua->errors.size());
		EXPECT_NE(std::string::npos, lua->errors[0].find(c.error)) << lua->errors[0];
		EXPECT_EQ(-1.0f, slot(flow.seen));
		EXPECT_LE(hits, slot(flow.hit_count));
		EXPECT_EQ(0, flow::flow_recursion_depth());
	}
}

// Arguments pass up to the last one that has a type, a nil one as nil; a
// missing function is logged and the out-event fires all the same; with
// script nodes switched off nothing runs and nothing fires.
TEST_F(FlowScripts, a_global_call_passes_its_typed_arguments_up_to_the_last)
{
	ASSERT_EQ("", run("function probe(...) count, a, b, c = select('#', ...), ... end"));
	in(GLOBAL);
	EXPECT_EQ("3", eval("count"));
	EXPECT_EQ("2.5", eval("a"));
	EXPECT_EQ("nil", eval("tostring(b)"));
	EXPECT_EQ("true", eval("c == level_unit"));
	EXPECT_EQ(1.0f, slot(flow.global_count));

	test::FlowLog log;
	ASSERT_EQ("", run("probe = nil"));
	in(GLOBAL);
	EXPECT_EQ(std::vector<std::string>{"Lua|Function not found: probe"}, log.other);
	EXPECT_EQ(2.0f, slot(flow.global_count));

	ASSERT_EQ("", run("Mod.set_security_options(Mod.FLOW_SCRIPT_NODES_ENABLED, false)"));
	ASSERT_EQ("", run("function probe() count = 0 end on_unit_calls = 0 "
	                  "world_object = {on_unit = function(self, u) on_unit_calls = on_unit_calls + 1 end}"));
	in(GLOBAL);
	in(DO);
	in(CALL);
	EXPECT_EQ("3", eval("count"));
	EXPECT_EQ(2.0f, slot(flow.global_count));
	EXPECT_EQ(0.0f, slot(flow.do_count));
	EXPECT_EQ(0.0f, slot(flow.call_count));
	EXPECT_EQ(static_cast<int32_t>(UNCOMPILED), ref(flow.do_ref)) << "nothing compiled";
}

// A chunk compiles once and gets the typed arguments as its varargs; one
// that does not compile is reported once, kept as failed and never fires.
TEST_F(FlowScripts, a_do_string_compiles_once_and_a_broken_chunk_never_runs)
{
	in(DO);
	const int32_t key = ref(flow.do_ref);
	EXPECT_GT(key, 0);
	in(DO);
	EXPECT_EQ(key, ref(flow.do_ref));
	EXPECT_EQ("2", eval("done"));
	EXPECT_EQ("2.5", eval("last"));
	EXPECT_EQ(2.0f, slot(flow.do_count));

	lua->errors.clear();
	in(BROKEN_DO);
	in(BROKEN_DO);
	EXPECT_EQ(1u, lua->errors.size());
	EXPECT_EQ(-1, ref(flow.broken_ref));
	EXPECT_EQ(2.0f, slot(flow.do_count));
}

// The world's callback object hears about the unit by method; without a
// unit nothing is called and nothing fires.
TEST_F(FlowScripts, a_script_call_calls_the_worlds_callback_object_with_the_unit)
{
	ASSERT_EQ("", run("world_object = {on_unit = function(self, u) heard = (self == world_object) and u end}"));
	lua_getglobal(lua->L, "world_object");
	world->set_script_object_ref(luaL_ref(lua->L, LUA_REGISTRYINDEX));
	in(CALL);
	EXPECT_EQ("true", eval("heard == level_unit"));
	EXPECT_EQ(1.0f, slot(flow.call_count));

	const UnitReference none = unit_reference::null_reference();
	memcpy(tc.dynamic_data + flow.unit, &none, sizeof(none));
	ASSERT_EQ("", run("heard = nil"));
	in(CALL);
	EXPECT_EQ("nil", eval("tostring(heard)"));
	EXPECT_EQ(1.0f, slot(flow.call_count));
}

// The spawn node's slot 0 runs before the world's callback object hears of
// the new unit.
TEST_F(FlowScripts, a_spawn_node_fires_slot_zero_before_the_callback_objects_spawn_unit)
{
	ASSERT_EQ("", run("world_object = {spawn_unit = function(self, u) "
	                  "  order = (order or '') .. 'spawn_unit' spawned = u end}"));
	lua_getglobal(lua->L, "world_object");
	world->set_script_object_ref(luaL_ref(lua->L, LUA_REGISTRYINDEX));
	in(SPAWNER);
	EXPECT_EQ("slot 0, spawn_unit", eval("order"));
	UnitReference r;
	memcpy(&r, tc.dynamic_data + flow.spawned, sizeof(r));
	EXPECT_EQ("true", eval("Unit.alive(spawned)"));
	ASSERT_NE(nullptr, unit_reference::dereference(r));
	EXPECT_EQ(r, unit_reference::dereference(r)->reference());
}
