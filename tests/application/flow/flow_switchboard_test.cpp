/*
 * Drives small graphs of keyboard nodes from a keyboard whose edges the test queues by hand, and
 * compares the lines the graphs print with the expected ones. A test registers a graph's nodes
 * with the switchboard under the graph's trigger context, queues edges and runs a frame. The
 * keyboard must update before events are triggered, or the queued edges would not be seen until a
 * frame later. Line order matters in the comparisons, so they also fix the order in which slots
 * fire.
 */
#include "application/flow/flow_switchboard.h"

#include "engine/input/input_controller.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using test::Lines;

namespace flow_switchboard_test_internal {

// A keyboard of keys "a", "b" and "c" whose edges the test sets; they take
// effect at the next update.
class TestKeyboard : public InputController {
public:
	explicit TestKeyboard(Allocator& a) : InputController(a)
	{
		_category = KEYBOARD;
		resize_buttons(3);
		name_button(0, "a");
		name_button(1, "b");
		name_button(2, "c");
	}
	void poll() override
	{
		for (const auto& e : _next)
			set_button(e.first, e.second);
		// Edges count for one update; kept here, they would be applied again on the next one.
		_next.clear();
	}
	void press(unsigned key) { _next.push_back({key, 1.0f}); }
	void release(unsigned key) { _next.push_back({key, 0.0f}); }

private:
	std::vector<std::pair<unsigned, float>> _next;
};

// Keyboard nodes for the keys named ("" is any key), each slot printing
// "<key> pressed|released|held"; a node's held slot is connected when asked.
datagen::FlowRecord keyboard_flow(const std::vector<std::pair<std::string, bool>>& keys)
{
	datagen::FlowRecord f;
	for (const auto& k : keys) {
		const std::string name = k.first.empty() ? "any" : k.first;
		const size_t at = f.nodes.size();
		// The node takes its index before its printers are made and is filled in through that
		// index once theirs are known.
		f.nodes.push_back({});
		const uint16_t pressed = test::printer(f, name + " pressed"), released = test::printer(f, name + " released");
		const datagen::FlowOutList held = k.second ? datagen::FlowOutList{{test::printer(f, name + " held"), 0}} : datagen::FlowOutList{};
		// The out lists stand in the order pressed, released, held. An unconnected held slot is
		// still present, as an empty list, and key id 0 selects any key.
		f.nodes[at] = {65, {}, FlowPayload().u32(k.first.empty() ? 0 : datagen::id32(k.first)).out_array({{{pressed, 0}}, {{released, 0}}, held})};
	}
	return f;
}

// Members are built in declaration order: the services come first because the switchboard takes
// their input. It is destroyed before the keyboard it was given.
struct Board {
	Board() : s(1), keyboard(memory_globals::default_allocator()), board(memory_globals::default_allocator(), s.input)
	{
		board.set_keyboard(&keyboard);
	}
	void frame()
	{
		keyboard.update(0.0f);
		board.trigger_events();
	}
	test::WorldServices s;
	TestKeyboard keyboard;
	FlowSwitchboard board;
};

}  // namespace flow_switchboard_test_internal

using namespace flow_switchboard_test_internal;

TEST(FlowSwitchboard, an_any_key_node_fires_pressed_before_released)
{
	Board b;
	test::FlowGraph g(keyboard_flow({{"", true}}));
	b.board.register_nodes(*g.tc.flow, g.tc);
	b.keyboard.press(1);
	b.keyboard.release(1);
	b.frame();
	b.frame();
	// Both edges were queued for one update. Two frames add no held line, although that slot is
	// connected.
	EXPECT_EQ((Lines{"any pressed", "any released"}), g.log.lines);
}

TEST(FlowSwitchboard, named_keys_fire_their_own_edges_and_held_only_when_connected)
{
	Board b;
	test::FlowGraph g(keyboard_flow({{"a", true}, {"b", false}}));
	b.board.register_nodes(*g.tc.flow, g.tc);
	EXPECT_EQ(2u, b.board.num_keyboard_nodes());
	EXPECT_EQ(1u, b.board.num_held_keyboard_nodes());
	b.keyboard.press(0);
	b.keyboard.press(1);
	b.frame();
	// The held line follows the pressed lines of both nodes, and "b" has none.
	EXPECT_EQ((Lines{"a pressed", "b pressed", "a held"}), g.log.lines);
	g.log.lines.clear();
	b.keyboard.release(0);
	b.frame();
	EXPECT_EQ((Lines{"a released"}), g.log.lines);
}

TEST(FlowSwitchboard, reloading_leaves_no_duplicates_and_others_stay)
{
	Board b;
	test::FlowGraph g(keyboard_flow({{"a", true}}));
	test::FlowGraph other(keyboard_flow({{"a", false}}));
	// Two owners told apart by their unit; the switchboard only compares them.
	alignas(16) static char unit_a[16], unit_b[16];
	g.tc.unit = reinterpret_cast<Unit*>(unit_a);
	other.tc.unit = reinterpret_cast<Unit*>(unit_b);
	b.board.register_nodes(*g.tc.flow, g.tc);
	b.board.register_nodes(*other.tc.flow, other.tc);
	// Each round must replace the one node of this owner. If unregistering removed nothing, three
	// rounds would leave 2 + 3 = 5 nodes instead of 2.
	for (int reload = 0; reload < 3; ++reload) {
		b.board.unregister_nodes(g.tc);
		b.board.register_nodes(*g.tc.flow, g.tc);
	}
	EXPECT_EQ(2u, b.board.num_keyboard_nodes());
	EXPECT_EQ(1u, b.board.num_held_keyboard_nodes());
	b.board.unregister_nodes(g.tc);
	EXPECT_EQ(1u, b.board.num_keyboard_nodes());
	EXPECT_EQ(0u, b.board.num_held_keyboard_nodes());
	b.keyboard.press(0);
	b.frame();
	EXPECT_TRUE(g.log.lines.empty());
	// The owner that stayed registered still gets the key, even though the other one listened to
	// the same key.
	EXPECT_EQ(Lines{"a pressed"}, other.log.lines);
}

TEST(FlowSwitchboard, an_unknown_key_is_logged_once_and_not_registered)
{
	Board b;
	test::FlowGraph g(keyboard_flow({{"zz", true}}));
	b.board.register_nodes(*g.tc.flow, g.tc);
	EXPECT_EQ(0u, b.board.num_keyboard_nodes());
	ASSERT_EQ(1u, g.log.other.size());
	EXPECT_EQ(std::string("Flow|Flow keyboard node key value is invalid ") + IdString32("zz").to_string(), g.log.other[0]);
	b.keyboard.press(0);
	b.frame();
	// The message comes from registering; a frame with a key pressed must not add a second one.
	EXPECT_EQ(1u, g.log.other.size());
	EXPECT_TRUE(g.log.lines.empty());
}
