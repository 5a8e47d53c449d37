#include "application/flow/flow_nodes.h"
#include "tests/application/flow/flow_graph_fixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using test::FlowGraph;
using test::printer;
using test::Lines;

namespace flow_dispatch_test_internal {

// Dispatch to the depth limit may nest thousands of calls (the dispatcher
// runs a sequence's last out-events in a loop, but not every kind's); a
// sanitized, unoptimised build's frames outgrow the main thread's 8 MiB on
// the way, so these run on a thread with room for them.
template <class F>
void on_a_deep_stack(F f)
{
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, 256u << 20);
	pthread_t thread;
	auto body = [](void* p) -> void* {
		(*static_cast<F*>(p))();
		return nullptr;
	};
	if (pthread_create(&thread, &attr, body, &f) != 0)
		abort();
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attr);
}

// A sequence node whose first slot runs itself again.
datagen::FlowRecord self_feeding()
{
	datagen::FlowRecord f;
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{0, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	return f;
}

const char* const DEPTH_ERROR = "Flow|Max flow recursion depth exceeded, do you have a flow node that triggers itself?";

// Node 0's first slot counts in node 1, then runs node 0 `times` times.
datagen::FlowRecord counting_feeder(unsigned times, uint32_t& count)
{
	datagen::FlowRecord f = self_feeding();
	datagen::FlowImage image;
	const uint32_t one = image.f32(1);
	count = image.f32(0);
	std::vector<datagen::FlowEventRef> first = {{1, 0}};
	first.insert(first.end(), times, {0, 0});
	f.nodes[0].payload = FlowPayload().out_array({first, {}, {}, {}, {}, {}, {}, {}});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(count).out({})});
	f.image = image.bytes;
	return f;
}

}  // namespace flow_dispatch_test_internal

using namespace flow_dispatch_test_internal;

// A graph that runs itself (its data, or the unit a script put in its
// variable, makes it) stops at the depth limit with an error, and the game
// goes on: nothing runs past the limit, and the depth is back at 0 for the
// next event. The whole chain stops there: a node that runs itself more than
// once does not start again at each of the thousands of levels on the way
// back out, which would never end.
TEST(FlowDispatch, a_node_feeding_itself_stops_at_the_recursion_limit)
{
	for (unsigned times : {1u, 2u, 3u}) {
		on_a_deep_stack([times] {
			uint32_t count = 0;
			FlowGraph g(counting_feeder(times, count));
			g.in(0);
			EXPECT_EQ(4094.0f, g.slot<float>(count)) << times;
			EXPECT_EQ(0, flow::flow_recursion_depth());
			g.in(0);
			EXPECT_EQ(8188.0f, g.slot<float>(count)) << times;
			EXPECT_EQ((Lines{DEPTH_ERROR, DEPTH_ERROR}), g.log.other) << times;
		});
	}
}

// A node whose list of one runs itself goes round in the dispatcher's loop
// and stops at the same limit, with the same error, each time it is run.
TEST(FlowDispatch, a_node_whose_single_connection_runs_itself_stops_at_the_recursion_limit)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t enabled = image.u32(1);
	f.nodes.push_back({flow_nodes::RELAY_NODE, {}, FlowPayload().u32(enabled).out({{0, 0}})});
	f.image = image.bytes;
	FlowGraph g(f);
	g.in(0);
	EXPECT_EQ(0, flow::flow_recursion_depth());
	g.in(0);
	EXPECT_EQ((Lines{DEPTH_ERROR, DEPTH_ERROR}), g.log.other);
}

// A chain of open gates runs in the dispatcher's loop and counts every gate
// toward the depth limit, as every other node: the last of 4094 gates hands
// its event to a print at depth 4095, the last that runs; one gate more and
// the chain stops at the limit with its error, before the print.
TEST(FlowDispatch, a_chain_of_gates_counts_every_gate_toward_the_depth_limit)
{
	for (unsigned gates : {4094u, 4095u}) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t open = image.u32(1);
		for (unsigned i = 0; i < gates; ++i)
			f.nodes.push_back({flow_nodes::RELAY_NODE, {}, FlowPayload().u32(open).out({{static_cast<uint16_t>(i + 1), 0}})});
		printer(f, "end");
		f.image = image.bytes;
		FlowGraph g(f);
		{
			test::StackAtLines at(g.log);
			g.in(0);
			if (gates == 4094u)
				EXPECT_EQ((std::vector<int>{4095}), at.depths);
		}
		EXPECT_EQ(0, flow::flow_recursion_depth());
		if (gates == 4094u) {
			EXPECT_EQ((Lines{"end"}), g.log.lines);
			EXPECT_EQ(Lines{}, g.log.other);
		} else {
			EXPECT_EQ(Lines{}, g.log.lines);
			EXPECT_EQ((Lines{DEPTH_ERROR}), g.log.other);
		}
	}
}

// Gates in a chain pass events on as their own handler would, in list order
// and depth first: a closed gate and one whose slot is not connected stop
// their branch only, a gate that an earlier event of a list opens passes the
// next, lists of two go on after their first event's chain, and a chain
// that leaves its gates for another kind of node and comes back counts each
// node once.
TEST(FlowDispatch, gates_in_a_chain_pass_events_in_list_order_and_stop_where_closed)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t open = image.u32(1), closed = image.u32(0), opened = image.u32(0);
	// 0: gate to [1, 2]; 1: gate to [print a, 3]; 2: gate to print e.
	// 3: closed gate to print x; then 4: gate to [5:1, 5:0, 6];
	// 5: gate, closed until its event 1, to sequence 7; 6: unconnected gate to print x.
	// 7: sequence whose first slot runs gate 8 to print d.
	for (unsigned i = 0; i < 9; ++i)
		f.nodes.push_back({flow_nodes::RELAY_NODE, {}, FlowPayload()});
	const uint16_t a = printer(f, "a"), b = printer(f, "b"), c = printer(f, "c"), d = printer(f, "d"),
	               e = printer(f, "e"), x = printer(f, "x");
	f.nodes[0].payload = FlowPayload().u32(open).out({{1, 0}, {2, 0}});
	f.nodes[1].payload = FlowPayload().u32(open).out({{a, 0}, {3, 0}, {4, 0}});
	f.nodes[2].payload = FlowPayload().u32(open).out({{e, 0}});
	f.nodes[3].payload = FlowPayload().u32(closed).out({{x, 0}});
	f.nodes[4].payload = FlowPayload().u32(open).out({{b, 0}, {5, 1}, {5, 0}, {6, 0}});
	f.nodes[5].payload = FlowPayload().u32(opened).out({{7, 0}});
	f.nodes[6].payload = FlowPayload().u32(datagen::FLOW_UNCONNECTED).out({{x, 0}});
	f.nodes[7] = {45, {}, FlowPayload().out_array({{{8, 0}, {c, 0}}, {}, {}, {}, {}, {}, {}, {}})};
	f.nodes[8].payload = FlowPayload().u32(open).out({{d, 0}});
	f.image = image.bytes;
	FlowGraph g(f);
	{
		test::StackAtLines at(g.log);
		g.in(0);
		// a: 0, 1, a; b: 0, 1, 4, b; d: 0, 1, 4, 5, 7, 8, d; c: 0, 1, 4, 5, 7, c; e: 0, 2, e.
		EXPECT_EQ((std::vector<int>{3, 4, 7, 6, 3}), at.depths);
	}
	EXPECT_EQ((Lines{"a", "b", "d", "c", "e"}), g.log.lines);
	EXPECT_EQ(1u, g.slot<uint32_t>(opened));
	EXPECT_EQ(0, flow::flow_recursion_depth());
}

// A Lua error raised inside a node (a script node's Lua, here the print's
// hook) unwinds through the dispatch: the depth counts down on the way, so
// that later events start from 0.
TEST(FlowDispatch, a_lua_error_that_unwinds_through_the_graph_gives_the_depth_back)
{
	datagen::FlowRecord f;
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{1, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{2, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	printer(f, "deep");
	FlowGraph g(f);
	lua_State* L = luaL_newstate();
	g.log.on_line = [L](const std::string&) {
		EXPECT_EQ(3, flow::flow_recursion_depth());
		luaL_error(L, "raised in the graph");
	};
	lua_pushcfunction(L, [](lua_State* L) -> int {
		static_cast<FlowGraph*>(lua_touserdata(L, 1))->in(0);
		return 0;
	});
	lua_pushlightuserdata(L, &g);
	EXPECT_NE(0, lua_pcall(L, 1, 0, 0));
	EXPECT_STREQ("raised in the graph", lua_tostring(L, -1));
	EXPECT_EQ(0, flow::flow_recursion_depth());
	lua_close(L);
	g.log.on_line = nullptr;
	g.in(0);
	EXPECT_EQ((Lines{"deep", "deep"}), g.log.lines);
}

// A chain of nodes that each end by firing the next (here equal-object
// comparisons) runs in the dispatcher's loop: the native stack at the chain's
// end is where it was at its start, while the depth still counts every node,
// so the limit stops a long chain where it always did.
TEST(FlowDispatch, a_chain_of_nodes_that_end_by_firing_runs_without_nesting)
{
	constexpr unsigned CHAIN = 3000;
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t nil = image.u32(0);
	test::add_chain(f, flow_nodes::COMPARE_OBJECTS_NODE, CHAIN, [&](const datagen::FlowOutList& next) {
		return FlowPayload().u32(datagen::FLOW_NIL).u32(nil).u32(datagen::FLOW_NIL).u32(nil).out_array({next, {}});
	});
	f.image = image.bytes;
	FlowGraph g(f);
	{
		test::StackAtLines at(g.log);
		g.in(0);
		EXPECT_LT(at.spread(), 4096u);
		EXPECT_EQ((std::vector<int>{2, static_cast<int>(CHAIN) + 1}), at.depths);
	}
	EXPECT_EQ((Lines{"top", "bottom"}), g.log.lines);
}

// e1 runs e3 before the list goes on to e2.
TEST(FlowDispatch, out_events_run_depth_first_in_list_order)
{
	datagen::FlowRecord f;
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{1, 0}, {2, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	f.nodes.push_back({45, {}, FlowPayload().out_array({{{3, 0}, {4, 0}}, {}, {}, {}, {}, {}, {}, {}})});
	printer(f, "e2");
	printer(f, "e1");
	printer(f, "e3");
	FlowGraph g(f);
	g.in(0);
	EXPECT_EQ((Lines{"e1", "e3", "e2"}), g.log.lines);
}

TEST(FlowDispatch, external_events_fire_every_record_of_their_name_in_order)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0);
	const uint32_t speed = image.f32(4.0f);
	f.nodes.push_back({0, {}, FlowPayload()});
	const uint16_t a = printer(f, "a"), b = printer(f, "b"), c = printer(f, "c");
	f.nodes[0].payload = FlowPayload().u32(disabled).out_array({{{a, 0}}, {{b, 0}}, {{c, 0}}});
	f.external_events = {{datagen::id32("go"), {0, 1}}, {datagen::id32("go"), {0, 0}}, {datagen::id32("stop"), {0, 2}}};
	f.external_variables = {{datagen::id32("speed"), speed, datagen::FLOW_FLOAT}};
	f.image = image.bytes;
	FlowGraph g(f);
	flow::trigger_external_event(g.tc, IdString32("go"));
	flow::trigger_external_event(g.tc, IdString32("nothing"));
	EXPECT_EQ((Lines{"b", "a"}), g.log.lines);
	unsigned type = 99;
	char* slot = flow::external_variable(g.tc, IdString32("speed"), type);
	ASSERT_NE(nullptr, slot);
	EXPECT_EQ(unsigned(datagen::FLOW_FLOAT), type);
	EXPECT_EQ(g.tc.dynamic_data + speed, slot);
	EXPECT_EQ(nullptr, flow::external_variable(g.tc, IdString32("missing"), type));
	EXPECT_EQ(0u, type);
}

// The check vouches for a nested node's tables only when they hold records:
// empty ones may lie anywhere, even off their alignment, and running the node
// (its in-event, its query and its out side by an external event) reads none
// of them.
TEST(FlowDispatch, a_nested_node_with_empty_tables_reads_none_wherever_they_lie)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t unit = image.unit();
	f.nodes.push_back({flow_nodes::LEVEL_UNIT_NODE, {}, FlowPayload().u32(unit).nested({}, {}, {}, {}, {})});
	f.external_events = {{datagen::id32("go"), {0, 3}}};
	f.image = image.bytes;
	datagen::Bytes b = datagen::flow_blob(f);
	const FlowResource& fr = *reinterpret_cast<const FlowResource*>(b.data());
	// The four table offsets of the description after the node's unit slot.
	const uint32_t description = flow_node_index(fr)[0] + sizeof(FlowResourceNode) + 4;
	for (unsigned field : {1u, 3u, 5u, 7u}) {
		const uint32_t odd = 61;
		memcpy(b.data() + description + 4 * field, &odd, 4);
	}
	ASSERT_EQ(nullptr, flow_resource::check(b.data(), b.size()));
	FlowDynamicData dd(memory_globals::default_allocator());
	dd.resize(fr.dynamic_data_size);
	memcpy(dd.begin(), flow_dynamic_data(fr), fr.dynamic_data_size);
	flow::TriggerContext tc;
	tc.flow = &fr;
	tc.dynamic_data = dd.begin();
	flow::trigger_external_event(tc, IdString32("go"));
	flow::trigger_in_event(tc, make_flow_event(0, 0));
	flow::trigger_in_event(tc, make_flow_event(0, QUERY_EVENT));
}

TEST(FlowDispatch, instance_data_and_contexts_start_empty)
{
	const flow::TriggerContext tc;
	EXPECT_EQ(nullptr, tc.flow);
	EXPECT_EQ(nullptr, tc.dynamic_data);
	EXPECT_EQ(nullptr, tc.static_data);
	EXPECT_EQ(nullptr, tc.unit);
	FlowDynamicData dd(memory_globals::default_allocator());
	dd.resize(40);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(dd.begin()) % 8);
	dd.resize(0);
	EXPECT_EQ(nullptr, dd.begin());
	EXPECT_EQ(0u, dd.size());
}
