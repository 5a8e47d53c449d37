/*
 * Builds small flow graphs in memory, loads them as "flow" resources and checks how a flow
 * embedded in another flow's node is laid out, linked, triggered and refused. Each test turns
 * FlowRecords into a loose database, loads it, and lets build_instance fill one buffer with the
 * parent's variables and the nested blocks behind them. Events then go to the parent's node
 * through a TriggerContext that holds the parent resource and the start of that buffer. The
 * results are read from three places: the resource's nodes, the block headers and the captured
 * log.
 */
#include "application/flow/flow_node_support.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/loose_database_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using datagen::FlowRecord;
using test::Lines;

namespace flow_subroutines_test_internal {

// A subroutine node embedding flow `name`, with the nested description given.
datagen::FlowNodeRecord subroutine(const char* name, uint32_t enabled, const std::vector<uint32_t>& in_events = {},
                                   const std::vector<uint32_t>& out_events = {},
                                   const std::vector<std::array<uint32_t, 3>>& in_variables = {},
                                   const std::vector<datagen::FlowOutList>& out_slots = {})
{
	// The value `enabled` is an offset into the parent's image, not a flag; tests that trigger no
	// event pass 0xFFFFFFFF instead of a slot.
	return {40, {}, FlowPayload().u64(datagen::id64(name)).u64(0).u32(0).u32(enabled).nested(in_events, out_events, in_variables, {}, out_slots)};
}

// A flow without nodes whose image has just a size, for tests that look only at where blocks land.
FlowRecord with_image(unsigned bytes)
{
	FlowRecord f;
	f.image.resize(bytes);
	return f;
}

// The loaded "flow" resources of a loose database, on a world's services.
struct Flows {
	explicit Flows(const std::vector<std::pair<std::string, FlowRecord>>& flows)
	    : db(database(flows)), s(1, &db)
	{
		const IdString64 type("flow");
		s.rm.register_type(type).load(&flow_resource::load, &flow_resource::destroy);
		for (const auto& f : flows) {
			// A parent may be listed ahead of the flows it embeds, as P is before A: each load is
			// requested before the one flush, and the tests build instances only after it.
			s.rm.load(IdString32(), type, IdString64(f.first.c_str()), nullptr);
			names.push_back(f.first);
		}
		s.rm.flush();
	}
	// Gives back each load of the constructor; this body runs before the members go, so the
	// resource manager in `s` and the database are still there.
	~Flows()
	{
		for (const std::string& name : names)
			s.rm.unload(IdString64("flow"), IdString64(name.c_str()), nullptr);
	}
	static datagen::LooseDatabase database(const std::vector<std::pair<std::string, FlowRecord>>& flows)
	{
		datagen::LooseDatabase d;
		for (const auto& f : flows)
			d.resources.push_back({datagen::id64("flow"), datagen::id64(f.first), {{0, datagen::flow_blob(f.second), {}}}});
		return d;
	}
	const FlowResource* get(const char* name)
	{
		return static_cast<const FlowResource*>(s.rm.get_void_ptr(IdString64("flow"), IdString64(name)));
	}

	// Declared before `s`, which is constructed with its address: the database is built first and
	// destroyed after the services.
	datagen::LooseDatabase db;
	test::WorldServices s;
	std::vector<std::string> names;
};

}  // namespace flow_subroutines_test_internal

using namespace flow_subroutines_test_internal;

// Blocks follow the parent's image depth first: A, A's own A1, then B; A1's
// offset counts from A's block, and each header names its owner.
TEST(FlowSubroutines, blocks_are_laid_out_depth_first_and_linked_to_their_owner)
{
	FlowRecord parent = with_image(40);
	parent.nodes = {subroutine("A", 0xFFFFFFFFu), subroutine("B", 0xFFFFFFFFu)};
	FlowRecord a = with_image(48);
	a.nodes = {subroutine("A1", 0xFFFFFFFFu)};
	Flows flows({{"P", parent}, {"A", a}, {"A1", with_image(56)}, {"B", with_image(64)}});
	const FlowResource* p = flows.get("P");
	FlowDynamicData dd(memory_globals::default_allocator());
	flow::build_instance(p, dd, nullptr, flows.s.rm);
	// P fills bytes 0 to 39, A starts at 40, A1 at 40 + 48 = 88 and B at 88 + 56 = 144, 208 bytes
	// in all. The four sizes differ, so swapped blocks would change the offsets.
	ASSERT_EQ(40u + 48 + 56 + 64, dd.size());
	// The offsets and the embedded resources are read from the nodes of the flow resources, not
	// from the instance buffer.
	const auto& node_a = flow_payload<flow_nodes::FlowSubroutineNode>(flow_node(*p, 0));
	const auto& node_b = flow_payload<flow_nodes::FlowSubroutineNode>(flow_node(*p, 1));
	const auto& node_a1 = flow_payload<flow_nodes::FlowSubroutineNode>(flow_node(*flows.get("A"), 0));
	EXPECT_EQ(40u, node_a.sub_flow_dynamic_data);
	EXPECT_EQ(48u, node_a1.sub_flow_dynamic_data);
	EXPECT_EQ(40u + 48 + 56, node_b.sub_flow_dynamic_data);
	EXPECT_EQ(flows.get("A"), flow_nodes::flow_subroutine_node_resource(*p, 0));
	const FlowDynamicDataHeader ha = read_flow_header(dd.begin() + 40);
	const FlowDynamicDataHeader ha1 = read_flow_header(dd.begin() + 88);
	const FlowDynamicDataHeader hb = read_flow_header(dd.begin() + 144);
	EXPECT_EQ(p, ha.flow());
	EXPECT_EQ(dd.begin(), ha.dynamic_data());
	// The owning node is an index into the owner's nodes: A hangs on P's node 0 and B on node 1.
	EXPECT_EQ(0u, ha.owning_node);
	EXPECT_EQ(flows.get("A"), ha1.flow());
	EXPECT_EQ(dd.begin() + 40, ha1.dynamic_data());
	EXPECT_EQ(p, hb.flow());
	EXPECT_EQ(1u, hb.owning_node);
	// The outermost block has no owner, so its header names no flow.
	EXPECT_EQ(nullptr, read_flow_header(dd.begin()).flow());
}

namespace flow_subroutines_test_internal {

// P's node 0 embeds S: in-event 0 raises S's "poke", and S's "ping" raises
// its out-event 0x30005, which P's node answers with the last slot whose id
// ends in 5. P's string slot goes into S's "name".
struct Nested {
	Nested(const std::string& name)
	{
		FlowRecord s;
		datagen::FlowImage si;
		const uint32_t disabled = si.u32(0);
		s_name = si.str("");
		s.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
		s.nodes.push_back({24, {}, FlowPayload().u32(0x30005u)});
		// S lists only "ping", so the parent's "poke" runs no node here and the string tests
		// exercise the copy of "name" alone.
		s.external_events = {{datagen::id32("ping"), {0, 0}}};
		s.external_variables = {{datagen::id32("name"), s_name, datagen::FLOW_STRING}};
		s.image = si.bytes;
		FlowRecord p;
		datagen::FlowImage pi;
		p_name = pi.str("");
		const uint32_t enabled = pi.u32(1);
		// Holds index 0 for the subroutine node, which can be written only once the printers'
		// indices for its out slots are known.
		p.nodes.push_back({});
		const uint16_t first = test::printer(p, "first"), second = test::printer(p, "second");
		p.nodes[0] = subroutine("S", enabled, {datagen::id32("poke"), datagen::id32("ping")},
		                        {0x10005u, 0x20005u}, {{{datagen::id32("name"), p_name, 128}}}, {{{first, 0}}, {{second, 0}}});
		p.image = pi.bytes;
		flows = std::make_unique<Flows>(std::vector<std::pair<std::string, FlowRecord>>{{"P", p}, {"S", s}});
		const FlowResource* fr = flows->get("P");
		dd = std::make_unique<FlowDynamicData>(memory_globals::default_allocator());
		flow::build_instance(fr, *dd, nullptr, flows->s.rm);
		tc.flow = fr;
		// Taken after build_instance, which sizes the buffer; a pointer taken earlier could be
		// stale.
		tc.dynamic_data = dd->begin();
		memset(tc.dynamic_data + p_name, 0, 128);
		// Copies at most the slot's 128 bytes: 127 characters leave one zero at the end, 128 leave
		// none.
		memcpy(tc.dynamic_data + p_name, name.data(), std::min<size_t>(name.size(), 128));
	}
	const char* nested_name()
	{
		// S's block starts at the node's offset in P's buffer, and `s_name` counts from the start
		// of that block.
		const auto& node = flow_payload<flow_nodes::FlowSubroutineNode>(flow_node(*tc.flow, 0));
		return tc.dynamic_data + node.sub_flow_dynamic_data + s_name;
	}

	std::unique_ptr<Flows> flows;
	std::unique_ptr<FlowDynamicData> dd;
	flow::TriggerContext tc;
	uint32_t p_name, s_name;
};

}  // namespace flow_subroutines_test_internal

TEST(FlowSubroutines, the_later_of_two_out_event_ids_with_equal_low_bits_fires)
{
	Nested n("x");
	test::FlowLog log;
	// In-event 1 is "ping": S's node 0 runs node 1, which raises 0x30005. Both 0x10005 and 0x20005
	// end in 5, and the later one, slot 1, leads to "second".
	flow::trigger_in_event(n.tc, make_flow_event(0, 1));
	EXPECT_EQ(Lines{"second"}, log.lines);
	// Disabled (event n + 1 = 3), the node ignores its in-events until event 2.
	flow::trigger_in_event(n.tc, make_flow_event(0, 3));
	flow::trigger_in_event(n.tc, make_flow_event(0, 1));
	flow::trigger_in_event(n.tc, make_flow_event(0, 2));
	flow::trigger_in_event(n.tc, make_flow_event(0, 1));
	// Of the three "ping" events the middle one met a disabled node, so two lines are logged.
	EXPECT_EQ((Lines{"second", "second"}), log.lines);
}

TEST(FlowSubroutines, a_string_of_127_characters_crosses_into_the_nested_flow)
{
	// With its closing zero the string fills the 128-byte slot exactly.
	const std::string name(127, 'x');
	Nested n(name);
	flow::trigger_in_event(n.tc, make_flow_event(0, 0));
	EXPECT_EQ(name, n.nested_name());
}

TEST(FlowSubroutinesDeathTest, a_string_of_128_characters_is_too_long)
{
	// The flow is built inside the statement, so the whole setup runs in the process that is
	// expected to die.
	EXPECT_DEATH(
	    {
		    Nested n(std::string(128, 'x'));
		    flow::trigger_in_event(n.tc, make_flow_event(0, 0));
	    },
	    "Flow string variable too long");
}

// Sub-flows that nest their owner, or whose variables do not fit the nested
// slots, are left out with an error; their nodes do nothing.
TEST(FlowSubroutines, cycles_and_oversized_variables_are_refused)
{
	FlowRecord self = with_image(32);
	self.nodes = {subroutine("self", 0xFFFFFFFFu)};
	FlowRecord d = with_image(32);
	d.nodes = {subroutine("e", 0xFFFFFFFFu)};
	FlowRecord e = with_image(32);
	e.nodes = {subroutine("d", 0xFFFFFFFFu)};
	FlowRecord small;
	datagen::FlowImage si;
	small.external_variables = {{datagen::id32("speed"), si.f32(0), datagen::FLOW_FLOAT}};
	small.image = si.bytes;
	FlowRecord big;
	datagen::FlowImage bi;
	const uint32_t wide = bi.quat(1, 2, 3, 4);
	// Feeds a 16-byte quaternion slot into "speed", a single float in the nested flow.
	big.nodes = {subroutine("small", 0xFFFFFFFFu, {}, {}, {{{datagen::id32("speed"), wide, 16}}})};
	big.image = bi.bytes;
	Flows flows({{"self", self}, {"d", d}, {"e", e}, {"small", small}, {"big", big}});
	for (const char* name : {"self", "big"}) {
		test::FlowLog log;
		FlowDynamicData dd(memory_globals::default_allocator());
		const FlowResource* fr = flows.get(name);
		flow::build_instance(fr, dd, nullptr, flows.s.rm);
		// The buffer holds the flow's own variables and nothing behind them: no block was added
		// for the refused sub-flow.
		EXPECT_EQ(fr->dynamic_data_size, dd.size()) << name;
		EXPECT_EQ(nullptr, flow_nodes::flow_subroutine_node_resource(*fr, 0)) << name;
		ASSERT_EQ(1u, log.other.size()) << name;
		EXPECT_NE(std::string::npos, log.other[0].find("refused")) << log.other[0];
	}
	// d nests e, which would nest d again: e's node is the one left out.
	test::FlowLog log;
	FlowDynamicData dd(memory_globals::default_allocator());
	flow::build_instance(flows.get("d"), dd, nullptr, flows.s.rm);
	// 32 bytes of d and 32 of e; the cycle is cut at e's node, with one error.
	EXPECT_EQ(64u, dd.size());
	EXPECT_EQ(flows.get("e"), flow_nodes::flow_subroutine_node_resource(*flows.get("d"), 0));
	EXPECT_EQ(nullptr, flow_nodes::flow_subroutine_node_resource(*flows.get("e"), 0));
	EXPECT_EQ(1u, log.other.size());
}

namespace flow_subroutines_test_internal {

// P's subroutine node copies S's string "name" out into the last 4 bytes of
// P's own variables, which S's block follows: the string does not fit, and
// copying it would overwrite the header that links S's block to P.
void copy_a_string_into_a_slot_too_small()
{
	// The refusal has to return here, since the checks after the trigger need the process to go
	// on.
	test::ScopedReturningReports reports;
	FlowRecord s;
	datagen::FlowImage si;
	s.external_variables = {{datagen::id32("name"), si.str("longer than four"), datagen::FLOW_STRING}};
	s.image = si.bytes;
	FlowRecord p;
	datagen::FlowImage pi;
	// The order matters: `small` must be the last slot, so that a copy running past its 4 bytes
	// would reach the header of S's block.
	const uint32_t enabled = pi.u32(1), small = pi.u32(0);
	p.nodes = {{40, {}, FlowPayload().u64(datagen::id64("S")).u64(0).u32(0).u32(enabled).nested({}, {}, {}, {{{datagen::id32("name"), small, 4}}}, {})}};
	p.image = pi.bytes;
	Flows flows({{"P", p}, {"S", s}});
	const FlowResource* fr = flows.get("P");
	FlowDynamicData dd(memory_globals::default_allocator());
	flow::build_instance(fr, dd, nullptr, flows.s.rm);
	flow::TriggerContext tc;
	tc.flow = fr;
	tc.dynamic_data = dd.begin();
	// This query is the only event raised, so it is what makes the node copy "name" out.
	flow::trigger_in_event(tc, make_flow_event(0, QUERY_EVENT));
	uint32_t copied;
	memcpy(&copied, dd.begin() + small, 4);
	const FlowDynamicDataHeader h = read_flow_header(dd.begin() + fr->dynamic_data_size);
	// Goes to stderr because the death test matches that stream: slot 0 means the slot kept its
	// initial value, and 1 that the header still names P and its buffer.
	fprintf(stderr, "slot %u, block linked to its owner: %d\n", copied, h.flow() == fr && h.dynamic_data() == dd.begin());
	exit(0);
}

}  // namespace flow_subroutines_test_internal

TEST(FlowSubroutinesDeathTest, a_string_larger_than_the_slot_it_is_copied_to_is_refused)
{
	// The middle of the pattern also matches newlines, so the error must come first and the line
	// with the intact slot and header after it.
	EXPECT_EXIT(copy_a_string_into_a_slot_too_small(), testing::ExitedWithCode(0),
	            "Flow string variable too long for its slot of 4 bytes: long(.|\n)*slot 0, block linked to its owner: 1");
}
