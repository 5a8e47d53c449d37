/*
 * Builds small flow graphs in memory, feeds in-events to node 0 and compares the printed lines and
 * the values left in state slots. Values are added to an image, which returns a handle for each;
 * node payloads store these handles, and the tests use them to read a slot after the run. An out
 * list names a target node by index and the in-event to send it. As printer appends a node and
 * returns its index, a node whose slots need printers is pushed first with an empty payload and
 * filled in afterwards.
 */
#include "application/flow/flow_nodes.h"
#include "foundation/math/random.h"
#include "tests/application/flow/flow_graph_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowOutList;
using datagen::FlowPayload;
using test::FlowGraph;
using test::printer;
using test::Lines;

namespace flow_control_nodes_test_internal {


// Slot i of the array prints "<i>".
std::vector<FlowOutList> printing_slots(datagen::FlowRecord& f, unsigned n)
{
	// The printers are appended to f, so the node under test must already be in it to keep index
	// 0.
	std::vector<FlowOutList> slots;
	for (unsigned i = 0; i < n; ++i)
		slots.push_back({{printer(f, std::to_string(i)), 0}});
	return slots;
}

// Keeps the process-wide generator where it was.
struct SavedRandom {
	SavedRandom() : seed(global_random().seed()) {}
	// The destructor restores the seed even when an ASSERT leaves the test early, so the seed set
	// by the test does not affect later ones.
	~SavedRandom() { global_random().set_seed(seed); }
	unsigned seed;
};

}  // namespace flow_control_nodes_test_internal

using namespace flow_control_nodes_test_internal;

// The counter changes its value and always fires changed; reset stores the start value.
TEST(FlowControlNodes, counter)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t increment = image.f32(2.0f);
	const uint32_t value = image.f32(0.0f);
	// The payload holds the start value itself, but handles for the increment and the value. The
	// value slot begins at 0 and takes the start value 5 on reset.
	f.nodes.push_back({31, {}, FlowPayload().f32(5.0f).u32(increment).u32(value).out({{1, 0}})});
	printer(f, "changed");
	f.image = image.bytes;
	FlowGraph g(f);
	const struct {
		unsigned event;
		float value;
	} steps[] = {{0, 2.0f}, {0, 4.0f}, {1, 2.0f}, {2, 5.0f}, {7, 5.0f}, {1, 3.0f}};
	// Event 0 adds 2, event 1 subtracts 2 and event 2 resets, so the value goes 0, 2, 4, 2, 5.
	// Event 7 leaves 5 unchanged yet still fires, which makes six lines for six steps.
	for (const auto& s : steps) {
		g.in(0, s.event);
		EXPECT_EQ(s.value, g.slot<float>(value)) << s.event;
	}
	EXPECT_EQ(Lines(6, "changed"), g.log.lines);
}

TEST(FlowControlNodes, compare_fires_by_ordered_comparison)
{
	// Slots 0 to 4 stand for less, less or equal, equal, greater or equal, and greater. With 1 and
	// 2 the first two fire, with 2 and 2 the middle three. A NaN on either side makes all five
	// comparisons false, so nothing fires.
	const struct {
		float a, b;
		Lines fired;
	} cases[] = {{1, 2, {"0", "1"}}, {2, 2, {"1", "2", "3"}}, {3, 2, {"3", "4"}}, {test::FLOW_NAN, 2, {}}, {2, test::FLOW_NAN, {}}};
	for (const auto& c : cases) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t a = image.f32(c.a);
		const uint32_t b = image.f32(c.b);
		f.nodes.push_back({32, {}, FlowPayload()});
		f.nodes[0].payload = FlowPayload().u32(a).u32(b).out_array(printing_slots(f, 5));
		f.image = image.bytes;
		FlowGraph g(f);
		g.in(0);
		EXPECT_EQ(c.fired, g.log.lines) << c.a << " " << c.b;
	}
}

// The body adds the loop value to a counter: 0 + 1 + 2.
TEST(FlowControlNodes, for_loop_runs_its_body_and_completes_only_with_the_body_connected)
{
	// An unconnected body suppresses even the completion, while a loop whose start lies past its
	// end completes without a body run. Increments of 0 and -1 never get past the end value 1, so
	// the iteration limit ends those loops after 16385 runs, and a connected completion still
	// fires.
	const struct {
		float start, end, increment;
		bool body, completion;
		unsigned bodies;
		float sum;
		bool completed;
	} cases[] = {
	    {0, 2, 1, true, true, 3, 3, true},
	    {0, 2, 1, true, false, 3, 3, false},
	    {0, 2, 1, false, true, 0, 0, false},
	    {2, 0, 1, true, true, 0, 0, true},
	    {0, 1, 0, true, true, 16385, 0, true},
	    {0, 1, -1, true, false, 16385, -16384 * 16385 / 2.0f, false},
	};
	for (const auto& c : cases) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t start = image.f32(c.start), end = image.f32(c.end), inc = image.f32(c.increment);
		// The loop writes current, which is also the increment of the second counter; that counter
		// therefore adds up the loop values. The first counter's increment is one, so count ends
		// as the number of body runs.
		const uint32_t current = image.f32(0), one = image.f32(1), count = image.f32(0), sum = image.f32(0);
		f.nodes.push_back({57, {}, FlowPayload()});
		// 1 counts the bodies, 2 adds the loop value, 3 prints the completion.
		f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(count).out({})});
		f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(current).u32(sum).out({})});
		printer(f, "done");
		const FlowOutList body = c.body ? FlowOutList{{1, 0}, {2, 0}} : FlowOutList{};
		const FlowOutList done = c.completion ? FlowOutList{{3, 0}} : FlowOutList{};
		f.nodes[0].payload = FlowPayload().u32(start).u32(end).u32(inc).u32(current).out_array({body, done});
		f.image = image.bytes;
		FlowGraph g(f);
		g.in(0);
		SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " by " << c.increment);
		EXPECT_EQ(static_cast<float>(c.bodies), g.slot<float>(count));
		// For an increment of -1 the sum reaches -134225920. That is beyond 2^24, up to which
		// float holds each integer exactly, so the running total may round and long runs are
		// checked by their count.
		if (c.bodies < 100)
			EXPECT_EQ(c.sum, g.slot<float>(sum));
		EXPECT_EQ(c.completed ? Lines{"done"} : Lines{}, g.log.lines);
		const Lines limit = {"Lua|Flow For loop node exceeded max allowed iterations of 16384"};
		EXPECT_EQ(c.bodies == 16385 ? limit : Lines{}, g.log.other);
	}
}

TEST(FlowControlNodes, randomize_counts_connected_slots_and_never_repeats_its_last_pick)
{
	SavedRandom saved;
	datagen::FlowRecord f;
	datagen::FlowImage image;
	// With three connected slots a pick is 0, 1 or 2, so this start value rules out none of them
	// on the first draw.
	const uint32_t last = image.u32(0xFFFFFFFFu);
	f.nodes.push_back({26, {}, FlowPayload()});
	std::vector<FlowOutList> slots(8);
	for (unsigned i : {1u, 4u, 6u})
		slots[i] = {{printer(f, std::to_string(i)), 0}};
	f.nodes[0].payload = FlowPayload().u32(last).out_array(slots);
	f.image = image.bytes;
	// A seed whose first draw of three values is 2: the third connected slot, 6.
	unsigned seed = 0;
	for (;; ++seed) {
		// Each seed gets a fresh generator, whose first draw equals the one the node makes after
		// set_seed.
		Random r(seed);
		if (r(3u) == 2)
			break;
	}
	global_random().set_seed(seed);
	FlowGraph g(f);
	g.in(0);
	EXPECT_EQ(Lines{"6"}, g.log.lines);
	// The stored pick is the position among the connected slots, 2, and not the slot number 6.
	EXPECT_EQ(2u, g.slot<uint32_t>(last));
	for (int i = 0; i < 300; ++i)
		g.in(0);
	// Neighbouring lines are compared over all 301 firings; the set after the loop then shows that
	// each of the three connected slots came up.
	for (size_t i = 1; i < g.log.lines.size(); ++i)
		ASSERT_NE(g.log.lines[i - 1], g.log.lines[i]) << i;
	EXPECT_EQ(3u, std::set<std::string>(g.log.lines.begin(), g.log.lines.end()).size());
}

TEST(FlowControlNodes, randomize_with_one_slot_fires_it_and_keeps_no_pick)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t last = image.u32(0xFFFFFFFFu);
	f.nodes.push_back({26, {}, FlowPayload()});
	std::vector<FlowOutList> slots(8);
	slots[5] = {{printer(f, "5"), 0}};
	f.nodes[0].payload = FlowPayload().u32(last).out_array(slots);
	f.image = image.bytes;
	FlowGraph g(f);
	g.in(0);
	g.in(0);
	EXPECT_EQ((Lines{"5", "5"}), g.log.lines);
	// With one connected slot a repeat is allowed, and the state keeps its start value instead of
	// 0.
	EXPECT_EQ(0xFFFFFFFFu, g.slot<uint32_t>(last));
}

// Gates: which in-events pass, in order.
TEST(FlowControlNodes, once_toggle_relay_and_branch)
{
	struct Case {
		const char* name;
		uint32_t kind;
		// Start value of the state slot: 1 means already used for once, disabled for the relay and
		// true for the branch.
		uint32_t start;
		std::vector<unsigned> events;
		Lines fired;
	};
	const Case cases[] = {
	    {"once fed twice", 19, 0, {0, 3}, {"0"}},
	    {"once already used", 19, 1, {0}, {}},
	    {"toggle", 25, 0, {0, 0, 0}, {"0", "1", "0"}},
	    {"relay disabled swallows until enabled", 20, 1, {0, 2, 0, 0, 1, 0, 5}, {"0", "0"}},
	    {"branch true", 56, 1, {0}, {"0"}},
	    {"branch false", 56, 0, {0}, {"1"}},
	    {"sequence", 45, 0, {0}, {"0", "1"}},
	};
	for (const Case& c : cases) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t state = image.u32(c.start);
		f.nodes.push_back({c.kind, {}, FlowPayload()});
		// Payload layouts differ by kind: once and relay have a single out list, sequence has
		// eight slots and no state, toggle and branch have a state and two slots. One event makes
		// the sequence fire its connected slots 0 and 3 in order, passing over the empty ones.
		if (c.kind == 19 || c.kind == 20)
			f.nodes[0].payload = FlowPayload().u32(state).out({{printer(f, "0"), 0}});
		else if (c.kind == 45)
			f.nodes[0].payload = FlowPayload().out_array({{{printer(f, "0"), 0}}, {}, {}, {{printer(f, "1"), 0}}, {}, {}, {}, {}});
		else
			f.nodes[0].payload = FlowPayload().u32(state).out_array(printing_slots(f, 2));
		f.image = image.bytes;
		FlowGraph g(f);
		for (unsigned e : c.events)
			g.in(0, e);
		EXPECT_EQ(c.fired, g.log.lines) << c.name;
	}
}

TEST(FlowControlNodes, a_branch_with_only_its_false_slot_ignores_a_true_condition)
{
	for (uint32_t condition : {0u, 1u}) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		const uint32_t slot = image.u32(condition);
		f.nodes.push_back({56, {}, FlowPayload()});
		// Slot 0 belongs to true and stays empty; a true condition must not fall through to slot
		// 1.
		f.nodes[0].payload = FlowPayload().u32(slot).out_array({{}, {{printer(f, "false"), 0}}});
		f.image = image.bytes;
		FlowGraph g(f);
		g.in(0);
		EXPECT_EQ(condition ? Lines{} : Lines{"false"}, g.log.lines);
	}
}

TEST(FlowControlNodes, compare_objects_compares_typed_values)
{
	// The type counts as well as the content: an id made from door differs from the string door.
	// Two nil values are equal.
	const struct {
		uint32_t a_type;
		uint32_t b_type;
		const char* a;
		const char* b;
		const char* fired;
	} cases[] = {
	    {datagen::FLOW_STRING, datagen::FLOW_STRING, "door", "door", "equal"},
	    {datagen::FLOW_STRING, datagen::FLOW_STRING, "door", "gate", "different"},
	    {datagen::FLOW_ID, datagen::FLOW_STRING, "door", "door", "different"},
	    {datagen::FLOW_ID, datagen::FLOW_ID, "door", "door", "equal"},
	    {datagen::FLOW_NIL, datagen::FLOW_NIL, "", "", "equal"},
	};
	for (const auto& c : cases) {
		datagen::FlowRecord f;
		datagen::FlowImage image;
		// Nil carries no content, but the payload still needs a handle, so it gets one to a zero.
		const auto value = [&](uint32_t type, const char* s) {
			return type == datagen::FLOW_STRING ? image.str(s) : type == datagen::FLOW_ID ? image.id(datagen::id64(s)) : image.u32(0);
		};
		const uint32_t a = value(c.a_type, c.a);
		const uint32_t b = value(c.b_type, c.b);
		f.nodes.push_back({37, {}, FlowPayload()});
		const uint16_t eq = printer(f, "equal"), ne = printer(f, "different");
		f.nodes[0].payload = FlowPayload().u32(c.a_type).u32(a).u32(c.b_type).u32(b).out_array({{{eq, 0}}, {{ne, 0}}});
		f.image = image.bytes;
		FlowGraph g(f);
		g.in(0);
		EXPECT_EQ(Lines{c.fired}, g.log.lines) << c.a_type << " " << c.b_type;
	}
}

// An event node's out side fires while enabled; in-event 1 disables, 0 enables.
TEST(FlowControlNodes, event_nodes_fire_their_external_events_while_enabled)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0);
	f.nodes.push_back({0, {}, FlowPayload()});
	f.nodes[0].payload = FlowPayload().u32(disabled).out_array(printing_slots(f, 2));
	// Each entry ties an event id to a node and one of its out slots: open fires slot 1 of node 0,
	// shut fires slot 0. The second open arrives while the node is disabled and prints nothing,
	// and an id without an entry is ignored.
	f.external_events = {{datagen::id32("open"), {0, 1}}, {datagen::id32("shut"), {0, 0}}};
	f.image = image.bytes;
	FlowGraph g(f);
	flow::trigger_external_event(g.tc, IdString32("open"));
	g.in(0, 1);
	flow::trigger_external_event(g.tc, IdString32("open"));
	g.in(0, 0);
	flow::trigger_external_event(g.tc, IdString32("shut"));
	flow::trigger_external_event(g.tc, IdString32("missing"));
	EXPECT_EQ((Lines{"1", "0"}), g.log.lines);
}

TEST(FlowControlNodes, debug_print_logs_its_text_verbatim)
{
	datagen::FlowRecord f;
	// The percent signs would change or break the output if the text were used as a format string.
	printer(f, "100% sure %s");
	FlowGraph g(f);
	g.in(0, 9);
	EXPECT_EQ(Lines{"100% sure %s"}, g.log.lines);
}
