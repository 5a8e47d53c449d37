/*
 * Builds small flow graphs with the datagen writer, serializes them to a blob and reads that blob
 * in place as a `FlowResource`, with no separate parse step. A graph that passes the checker is
 * then walked through the accessors to compare nodes, query lists, out lists and external tables
 * with what was written. A graph damaged by one edit must instead be refused with a message that
 * contains an expected text. Further tests pin the byte layouts of flow events and out-event
 * arrays, the checker's limit at the end of the blob, and the clearing of subroutine links after a
 * successful check. The blob has to outlive each reference taken into it.
 */
#include "application/flow/flow_nodes.h"
#include "application/flow/flow_resource.h"
#include "tools/datagen/flow_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kelvaron;
using datagen::FlowPayload;

namespace flow_resource_test_internal {

// An event node (fired by external event "go") that feeds a counter, whose
// value a plus node reads as a query.
datagen::FlowRecord small_flow()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	// The four slots lie one after another behind the 32-byte instance header, at 32, 36, 40 and
	// 44. The broken cases further down write these offsets as plain numbers, so adding or
	// reordering slots here changes what they test.
	const uint32_t disabled = image.u32(0);
	const uint32_t increment = image.f32(1.0f);
	const uint32_t value = image.f32(0.0f);
	const uint32_t sum = image.f32(0.0f);
	// The single out list leads to in-event 0 of node 1, the counter.
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	// The three payload words are followed directly by the out list. The query list goes into the
	// node's header fields, not into the payload, and names node 2.
	f.nodes.push_back({31, {{2, datagen::FLOW_QUERY}}, FlowPayload().f32(0).u32(increment).u32(value).out({})});
	f.nodes.push_back({54, {}, FlowPayload().u32(value).u32(value).u32(sum)});
	// External event "go" enters node 0 through its slot 0.
	f.external_events = {{datagen::id32("go"), {0, 0}}};
	// The variable shares the counter's value slot, so it has no storage of its own.
	f.external_variables = {{datagen::id32("n"), value, datagen::FLOW_FLOAT}};
	f.image = image.bytes;
	return f;
}

// The checker returns null for a good blob, and a `std::string` must not be built from null, so
// success becomes the empty string.
std::string check(const datagen::Bytes& b) { return flow_resource::check(b.data(), b.size()) ? flow_resource::check(b.data(), b.size()) : ""; }

}  // namespace flow_resource_test_internal

using namespace flow_resource_test_internal;

// Covers the written graph field by field, after the checker has accepted it; reading offsets from
// a blob that failed the check could leave the buffer, hence the ASSERT before the cast.
TEST(FlowResource, a_written_flow_passes_and_reads_in_place)
{
	const datagen::Bytes b = datagen::flow_blob(small_flow());
	ASSERT_EQ("", check(b));
	const FlowResource& fr = *reinterpret_cast<const FlowResource*>(b.data());
	EXPECT_EQ(3u, fr.num_nodes);
	EXPECT_EQ(flow_nodes::COUNTER_NODE, flow_node(fr, 1).type);
	// Offset 0 stands for a node without a query list, so it must be tested before the offset is
	// followed.
	EXPECT_EQ(0u, flow_node(fr, 0).query_nodes_offset);
	const OutEvent& q = flow_at<OutEvent>(fr, flow_node(fr, 1).query_nodes_offset);
	ASSERT_EQ(1u, q.count);
	// The writer's FLOW_QUERY connection arrives as an ordinary flow event whose event half is
	// QUERY_EVENT.
	EXPECT_EQ(make_flow_event(2, QUERY_EVENT), out_event_events(q)[0]);
	EXPECT_EQ(datagen::id32("go"), flow_external_events(fr)[0].id);
	// The initial dynamic data follows the resource part of the blob, so it begins
	// `resource_data_size` bytes in.
	EXPECT_EQ(0, memcmp(flow_dynamic_data(fr), b.data() + fr.resource_data_size, fr.dynamic_data_size));
}

// Slot i starts after 4 + 4·count bytes of each earlier slot.
TEST(FlowResource, out_event_array_slots_follow_each_other_without_padding)
{
	struct Case {
		std::vector<datagen::FlowOutList> slots;
		unsigned slot;
		unsigned offset;
	};
	// First case: slot 0 takes 4 + 3·4 = 16 bytes and the empty slot 1 takes 4, so slot 2 starts
	// at 20. Second case: 12 + 4 + 8 = 24. An empty slot still costs its count word.
	const Case cases[] = {
	    {{{{0, 0}, {0, 1}, {0, 2}}, {}, {}}, 2, 20},
	    {{{{0, 0}, {0, 1}}, {}, {{0, 3}}, {}}, 3, 24},
	    {{{}}, 0, 0},
	};
	for (const Case& c : cases) {
		// `p` owns the bytes that `a` refers to, so it has to stay alive until the comparison is
		// done.
		const FlowPayload p = FlowPayload().out_array(c.slots);
		const OutEventArray& a = *reinterpret_cast<const OutEventArray*>(p.bytes.data());
		EXPECT_EQ(c.offset, reinterpret_cast<const char*>(&out_event(a, c.slot)) - reinterpret_cast<const char*>(&a));
	}
}

// In memory a flow event is node | event << 16; the packed ids that actors and
// levels carry are node << 16 | event.
TEST(FlowResource, flow_event_layouts)
{
	// Node 3 with event 7 is 0x00070003 in memory and 0x00030007 in packed form; the cast in the
	// last line picks the overload that swaps the halves.
	const flow_event e = make_flow_event(3, 7);
	uint32_t memory;
	memcpy(&memory, &e, 4);
	EXPECT_EQ(3u | 7u << 16, memory);
	EXPECT_EQ(e, make_flow_event(uint32_t(3u << 16 | 7u)));
}

// Each broken blob is refused with an error that names the field.
TEST(FlowResource, broken_blobs_are_refused_naming_the_field)
{
	using Edit = std::function<void(datagen::FlowRecord&)>;
	struct Case {
		const char* name;
		Edit edit;
		// Text that must occur in the checker's message. `name` is only printed when a case fails.
		const char* field;
	};
	const Case cases[] = {
	    {"kind past the table", [](auto& f) { f.nodes[2].type = 102; }, "not a node kind"},
	    {"kind not run here", [](auto& f) { f.nodes[2].type = 3; }, "not run by this build"},
	    {"connection into a kind without a handler",
	     [](auto& f) { f.nodes.push_back({65, {}, FlowPayload().u32(0).out_array({{}, {}, {}})}); f.nodes[0].payload = FlowPayload().u32(32).out_array({{{3, 0}}}); },
	     "takes no in-event"},
	    {"connection past the nodes", [](auto& f) { f.nodes[0].payload = FlowPayload().u32(32).out_array({{{9, 0}}}); },
	     "names node 9"},
	    {"external event past the nodes", [](auto& f) { f.external_events[0].event.node = 7; }, "external_events_offset"},
	    {"external event slot past the kind's slots",
	     [](auto& f) { f.nodes.push_back({56, {}, FlowPayload().u32(32).out_array({{}, {}})}); f.external_events.push_back({1, {3, 2}}); },
	     "external_events_offset"},
	    {"slot past the dynamic data", [](auto& f) { f.nodes[2].payload = FlowPayload().u32(32).u32(32).u32(1000); },
	     "outside the dynamic data"},
	    {"slot inside the instance header", [](auto& f) { f.nodes[2].payload = FlowPayload().u32(32).u32(32).u32(4); },
	     "outside the dynamic data"},
	    {"unsorted external events",
	     [](auto& f) { f.external_events.push_back({1, {0, 0}}); f.keep_external_order = true; },
	     "out of id order"},
	    {"unsorted external variables",
	     [](auto& f) { f.external_variables.push_back({1, 36, datagen::FLOW_FLOAT}); f.keep_external_order = true; },
	     "out of id order"},
	    {"string variable without its NUL",
	     [](auto& f) {
		     // The offset is taken before the image grows, so the variable starts exactly at the
		     // added bytes. All 128 of them are 'x', which leaves the string without an end inside
		     // its slot.
		     f.external_variables.push_back({2, static_cast<uint32_t>(f.image.size()), datagen::FLOW_STRING});
		     f.image.resize(f.image.size() + 128, 'x');
	     },
	     "no terminating NUL"},
	    {"external variable past the dynamic data",
	     [](auto& f) { f.external_variables[0].offset = 44; f.external_variables[0].type = datagen::FLOW_STRING; },
	     "external_variables_offset"},
	    {"node index past the blob", [](auto& f) { f.header_overrides = {{1, 0xFFFFFF00u}}; }, "node_index_offset"},
	    {"nodes past the blob", [](auto& f) { f.header_overrides = {{0, 5000}}; }, "node_index_offset"},
	    {"image past the blob", [](auto& f) { f.header_overrides = {{14, 100000}}; }, "resource_data_size"},
	    {"an instance header in the image", [](auto& f) { f.image[8] = 1; }, "instance header"},
	    {"no room for the instance header", [](auto& f) { f.header_overrides = {{14, 16}}; }, "dynamic_data_size"},
	    {"query list past the blob", [](auto& f) { f.nodes[1].query = {{40, datagen::FLOW_QUERY}}; }, "query_nodes_offset"},
	    {"nested variable larger than any slot",
	     [](auto& f) {
		     // Slot 36 itself is valid; the size of 4096 is what has to be refused.
		     f.nodes.push_back({40, {}, FlowPayload().u64(1).u64(0).u32(0).u32(32).nested({}, {}, {{{1, 36, 4096}}}, {}, {})});
	     },
	     "larger than any slot"},
	    {"script text past the blob", [](auto& f) { f.nodes.push_back({5, {}, FlowPayload().u32(0xFFFFFF00u).u32(32).out({})}); },
	     "runs past the blob without its terminating NUL"},
	    {"script argument of no script type",
	     [](auto& f) {
		     // One argument of type 13 on a valid slot comes first, then four unconnected ones of
		     // type 0, so only the first can cause the refusal.
		     FlowPayload p;
		     p.u32(0).extra_text("f").u32(13).u32(32);
		     for (int i = 0; i < 4; ++i)
			     p.u32(0).u32(datagen::FLOW_UNCONNECTED);
		     f.nodes.push_back({16, {}, p.out({})});
	     },
	     "script type 13"},
	    {"custom script references past the dynamic data",
	     [](auto& f) {
		     // The function record is the well-formed {0, 'f', 0} and only the reference offset,
		     // 1000, lies outside the image. The next case swaps this round: a valid offset with 7
		     // as the record's first byte.
		     f.nodes.push_back({17, {}, FlowPayload().u32(32).u32(1000).u32(1).extra_bytes({0, 'f', 0}).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0)});
	     },
	     "custom script references"},
	    {"custom script function of no kind",
	     [](auto& f) {
		     f.nodes.push_back({17, {}, FlowPayload().u32(32).u32(32).u32(1).extra_bytes({7, 'f', 0}).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0)});
	     },
	     "no function record"},
	    {"custom script result a table cannot fill",
	     [](auto& f) {
		     // No functions are listed here, so the check gets as far as the one result, whose
		     // type is 11.
		     f.nodes.push_back({17, {}, FlowPayload().u32(32).u32(32).u32(0).u32(0).u32(0).u32(0).u32(1).extra_words({11, 32, 1}).u32(0).u32(0)});
	     },
	     "custom script result has script type 11"},
	    {"subroutine index naming another kind", [](auto& f) { f.header_overrides = {{9, 1}, {10, 60}}; },
	     "flow_subroutine_index_offset"},
	};
	// Each case edits a fresh graph, so damage does not add up. A blob that is wrongly accepted
	// gives an empty string, in which no field text is found, and the case fails.
	for (const Case& c : cases) {
		datagen::FlowRecord f = small_flow();
		c.edit(f);
		const std::string e = check(datagen::flow_blob(f));
		EXPECT_NE(std::string::npos, e.find(c.field)) << c.name << ": " << e;
	}
	// The cases above override header word 14, so the header takes at least 15·4 = 60 bytes, and
	// 59 is too short to hold it. The empty blob may even have a null data pointer.
	EXPECT_NE("", check(datagen::Bytes(59, 0)));
	EXPECT_NE("", check(datagen::Bytes()));
}

// Each kind keeps its connections after the fields its payload starts with;
// the last list of each case names the printer, node 1.
TEST(FlowResource, out_lists_are_found_where_each_kinds_payload_puts_them)
{
	using namespace flow_nodes;
	struct Case {
		const char* name;
		uint32_t kind;
		std::function<FlowPayload(uint32_t slot, uint32_t unit)> payload;
		// Byte offset of the out lists from the start of the payload, and below it the number of
		// lists.
		unsigned at;
		unsigned count;
	};
	const datagen::FlowOutList to_printer = {{1, 0}};
	// The offsets add up the fields in front: three words make 12 for the counter, and an 8-byte
	// name, 16 floats and a unit slot make 8 + 64 + 4 = 76 for spawn unit. The counter's single
	// list reads as an array of one slot.
	const Case cases[] = {
	    {"counter", COUNTER_NODE, [&](uint32_t s, uint32_t) { return FlowPayload().f32(1).u32(s).u32(s).out(to_printer); }, 12, 1},
	    {"spawn unit", SPAWN_UNIT_NODE,
	     [&](uint32_t, uint32_t u) {
		     FlowPayload p;
		     p.u64(datagen::id64("units/box"));
		     // Elements 0, 5, 10 and 15 are 1, which makes the pose an identity matrix.
		     for (int i = 0; i < 16; ++i)
			     p.f32(i % 5 == 0 ? 1.0f : 0.0f);
		     return p.u32(u).out_array({{}, to_printer});
	     },
	     76, 2},
	    {"link unit", LINK_UNIT_NODE,
	     [&](uint32_t, uint32_t u) { return FlowPayload().u32(u).u32(0).u32(u).u32(0).out_array({{}, to_printer}); }, 16, 2},
	    {"for loop", FOR_LOOP_NODE,
	     [&](uint32_t s, uint32_t) { return FlowPayload().u32(s).u32(s).u32(s).u32(s).out_array({{}, to_printer}); }, 16, 2},
	    {"event", EVENT_NODE, [&](uint32_t s, uint32_t) { return FlowPayload().u32(s).out_array({{}, {}, to_printer}); }, 4, 3},
	    {"level unit", LEVEL_UNIT_NODE,
	     [&](uint32_t, uint32_t u) { return FlowPayload().u32(u).nested({}, {7, 8}, {}, {}, {{}, to_printer}); }, 36, 2},
	    {"print", DEBUG_PRINT_NODE, [&](uint32_t, uint32_t) { return FlowPayload().text("no lists"); }, 0, 0},
	};
	for (const Case& c : cases) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t slot = image.f32(0);
		const uint32_t unit = image.unit();
		f.nodes.push_back({c.kind, {}, c.payload(slot, unit)});
		f.nodes.push_back({DEBUG_PRINT_NODE, {}, FlowPayload().text("printed")});
		// The external event uses slot 2, the last of this node's three lists, so the checker must
		// count all three to accept it.
		if (c.kind == EVENT_NODE)
			f.external_events = {{datagen::id32("go"), {0, 2}}};
		f.image = image.bytes;
		const datagen::Bytes b = datagen::flow_blob(f);
		ASSERT_EQ("", check(b)) << c.name;
		const FlowResource& fr = *reinterpret_cast<const FlowResource*>(b.data());
		const flow_resource::OutLists l = flow_resource::out_lists(fr, 0);
		EXPECT_EQ(c.count, l.count) << c.name;
		// A kind without lists has nothing to look up, and `l.count - 1` would wrap round to a
		// huge slot number.
		if (!c.count)
			continue;
		// `offset` counts from the start of the resource, so the node's own position and its
		// header come on top of the payload offset.
		EXPECT_EQ(flow_node_index(fr)[0] + sizeof(FlowResourceNode) + c.at, l.offset) << c.name;
		const OutEvent& last = out_event(flow_at<OutEventArray>(fr, l.offset), l.count - 1);
		ASSERT_EQ(1u, last.count) << c.name;
		EXPECT_EQ(make_flow_event(1, 0), out_event_events(last)[0]) << c.name;
	}
}

TEST(FlowResource, a_message_that_ends_the_blob_without_a_nul_is_refused)
{
	datagen::FlowRecord f;
	f.nodes.push_back({1, {}, FlowPayload().text("hello")});
	const datagen::Bytes b = datagen::flow_blob(f);
	const FlowResource& fr = *reinterpret_cast<const FlowResource*>(b.data());
	// Start of the print node's payload, after its 8-byte header; the message begins here.
	const uint32_t at = flow_node_index(fr)[0] + 8;
	// The instances' image kept apart, as a unit keeps it: the blob may end anywhere.
	const datagen::Bytes image(32, 0);
	// "hello" and its NUL take 6 bytes, so this is the shortest size that still holds the whole
	// message.
	EXPECT_EQ(nullptr, flow_resource::check_with_image(b.data(), at + 6, image.data(), image.size()));
	// The size now ends after "hel". The NUL is still in the buffer behind it, so the refusal
	// shows that the checker goes by the size it is given.
	const char* e = flow_resource::check_with_image(b.data(), at + 3, image.data(), image.size());
	ASSERT_NE(nullptr, e);
	EXPECT_NE(nullptr, strstr(e, "NUL"));
}

// A subroutine node's link fields are the runtime's: whatever a file holds
// there is cleared, also for a node the subroutine index leaves out, which no
// instance links.
TEST(FlowResource, the_loaded_subroutine_links_are_cleared)
{
	// Header word 9 is the number of entries in the subroutine index; setting it to 0 hides the
	// node from the index while the node itself stays in the graph.
	for (uint32_t listed : {1u, 0u}) {
		datagen::FlowRecord f;
		// 0xDEADBEEF and 77 fill the two link fields with junk. The check below still has to pass,
		// since these values are not read as offsets.
		f.nodes.push_back({40, {}, FlowPayload().u64(datagen::id64("sub")).u64(0xDEADBEEFull).u32(77).u32(datagen::FLOW_UNCONNECTED).nested({}, {}, {}, {}, {})});
		if (!listed)
			f.header_overrides = {{9, 0}};
		datagen::Bytes b = datagen::flow_blob(f);
		ASSERT_EQ("", check(b));
		// Writes into the blob itself, which is why `b` is not const here.
		flow_resource::clear_subroutine_links(b.data());
		const FlowResource& fr = *reinterpret_cast<const FlowResource*>(b.data());
		const auto& node = flow_payload<flow_nodes::FlowSubroutineNode>(flow_node(fr, 0));
		EXPECT_EQ(0u, node.sub_flow_resource[0] | node.sub_flow_resource[1]) << listed;
		EXPECT_EQ(0u, node.sub_flow_dynamic_data) << listed;
		// The name next to the links must survive the clearing; it is stored as two words, the low
		// one first.
		EXPECT_EQ(datagen::id64("sub"), uint64_t(node.sub_flow_name[0]) | uint64_t(node.sub_flow_name[1]) << 32);
	}
}
