#include "application/level/level.h"

#include "application/flow/flow_switchboard.h"
#include "engine/input/input_controller.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_world_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace level_events_test_file {

using datagen::FlowPayload;
using datagen::id32;
using test::Lines;

// A keyboard of the one key "a", pressed and released by the test; the
// change shows at its next update.
class KeyA : public InputController {
public:
	explicit KeyA(Allocator& a) : InputController(a)
	{
		_category = KEYBOARD;
		resize_buttons(1);
		name_button(0, "a");
	}
	void poll() override
	{
		if (_next >= 0.0f)
			set_button(0, _next);
		_next = -1.0f;
	}
	void press() { _next = 1.0f; }
	void release() { _next = 0.0f; }

private:
	float _next = -1.0f;
};

constexpr uint16_t TRIGGER_NODE = 3;
constexpr uint16_t UNIT_NODE = 5;

// The level flow: "level_loaded", "level_update" and "ping" print their
// names, the level trigger node prints its slot, a keyboard node "a
// pressed", the level unit node 5 wraps unit record 0, and "score" is an
// external number starting at 1.5.
struct LevelFlow {
	LevelFlow()
	{
		datagen::FlowImage image;
		f.nodes.resize(6);
		const auto external = [&](unsigned node, const char* name) {
			f.nodes[node] = {0, {}, FlowPayload().u32(image.u32(0)).out_array({{{test::printer(f, name), 0}}})};
			f.external_events.push_back({id32(name), {static_cast<uint16_t>(node), 0}});
		};
		external(0, "level_loaded");
		external(1, "level_update");
		external(2, "ping");
		trigger_slot = image.zeros(24, true);
		f.nodes[TRIGGER_NODE] = {36, {}, FlowPayload().u32(trigger_slot).out_array({{{test::printer(f, "enter"), 0}},
		                                                                              {{test::printer(f, "leave"), 0}},
		                                                                              {}})};
		f.nodes[4] = {65, {}, FlowPayload().u32(id32("a")).out_array({{{test::printer(f, "a pressed"), 0}}, {}, {}})};
		unit_slot = image.unit();
		f.nodes[UNIT_NODE] = {10, {}, FlowPayload().u32(unit_slot).nested({}, {}, {}, {}, {})};
		score = image.f32(1.5f);
		f.external_variables = {{id32("score"), score, datagen::FLOW_FLOAT}};
		f.image = image.bytes;
	}
	datagen::FlowRecord f;
	uint32_t trigger_slot = 0;
	uint32_t unit_slot = 0;
	uint32_t score = 0;
};

// A unit whose flow prints "u unit_spawned" at its unit-spawned event.
datagen::UnitResourceDesc flowing_unit()
{
	test::RecordingFlow flow("u");
	flow.external("unit_spawned");
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.flow = flow.blob();
	d.flow_dynamic_data = flow.image();
	return d;
}

struct EventWorld {
	EventWorld() : f({{"levels/events", record()}}, {{"units/flowing", flowing_unit()}}) {}
	datagen::LevelRecord record()
	{
		datagen::LevelRecord r;
		r.flow = datagen::flow_blob(flow.f);
		r.units = {test::pebble_at({0, 0, 0})};
		r.units[0].type = datagen::id64("units/flowing");
		r.level_unit_nodes = {{0, UNIT_NODE, 0}};
		return r;
	}
	LevelFlow flow;
	test::LevelWorld f;
};

float read_f32(const char* p)
{
	float v;
	memcpy(&v, p, 4);
	return v;
}

}  // namespace level_events_test_file

using namespace level_events_test_file;

// While the world's flow is off, the level's events and event data change
// nothing; its external variables still answer.
TEST(LevelEvents, with_the_worlds_flow_disabled_events_change_nothing)
{
	EventWorld e;
	test::FlowLog log;
	Level* level = e.f.load("levels/events");
	log.lines.clear();
	flow::TriggerContext tc;
	level->fill(tc);
	const std::string before(tc.dynamic_data, tc.dynamic_data + tc.flow->dynamic_data_size);
	int marker = 0;
	const auto raise_all = [&] {
		level->trigger_level_loaded();
		level->trigger_level_update();
		level->trigger_external_event(IdString32("ping"));
		level->trigger_external_event(IdString32("no such event"));
		level->trigger_event(make_flow_event(TRIGGER_NODE, 1));
		level->set_event_data(TRIGGER_NODE, IdString32("trigger_actor"), &marker);
	};
	e.f.world().set_flow_enabled(false);
	raise_all();
	EXPECT_EQ(Lines{}, log.lines);
	EXPECT_EQ(before, std::string(tc.dynamic_data, tc.dynamic_data + tc.flow->dynamic_data_size));
	unsigned type = 0;
	char* score = level->flow_external_variable(IdString32("score"), type);
	ASSERT_NE(nullptr, score);
	EXPECT_EQ(unsigned(datagen::FLOW_FLOAT), type);
	EXPECT_EQ(1.5f, read_f32(score));
	EXPECT_EQ(nullptr, level->flow_external_variable(IdString32("lives"), type));

	e.f.world().set_flow_enabled(true);
	raise_all();
	EXPECT_EQ((Lines{"level_loaded", "level_update", "ping", "leave"}), log.lines);
	EXPECT_NE(before, std::string(tc.dynamic_data, tc.dynamic_data + tc.flow->dynamic_data_size));
	e.f.world().destroy_level(*level);
}

// A rebuilt instance starts from the resource's image again, and its keyboard
// node is registered once: one press prints once.
TEST(LevelEvents, reloading_the_flow_resets_its_slots_and_registers_keyboard_nodes_once)
{
	EventWorld e;
	KeyA key(memory_globals::default_allocator());
	e.f.world().flow_switchboard()->set_keyboard(&key);
	const unsigned keyboard_nodes = e.f.world().flow_switchboard()->num_keyboard_nodes();
	Level* level = e.f.load("levels/events");
	EXPECT_EQ(keyboard_nodes + 1, e.f.world().flow_switchboard()->num_keyboard_nodes());
	unsigned type = 0;
	char* score = level->flow_external_variable(IdString32("score"), type);
	const float seven = 7.0f;
	memcpy(score, &seven, 4);
	level->reload_flow();
	EXPECT_EQ(keyboard_nodes + 1, e.f.world().flow_switchboard()->num_keyboard_nodes());
	EXPECT_EQ(1.5f, read_f32(level->flow_external_variable(IdString32("score"), type)));

	test::FlowLog log;
	key.press();
	key.update(0.0f);
	e.f.update();
	key.release();
	key.update(0.0f);
	e.f.update();
	EXPECT_EQ(Lines{"a pressed"}, log.lines);
	e.f.world().destroy_level(*level);
	EXPECT_EQ(keyboard_nodes, e.f.world().flow_switchboard()->num_keyboard_nodes());
	e.f.world().flow_switchboard()->set_keyboard(nullptr);
}

// A level without a flow graph has no variables: the answer is null, of type 0.
TEST(LevelEvents, a_level_without_a_flow_has_no_external_variables)
{
	test::LevelWorld f({{"levels/bare", datagen::LevelRecord()}});
	Level* level = f.load("levels/bare");
	unsigned type = 99;
	EXPECT_EQ(nullptr, level->flow_external_variable(IdString32("score"), type));
	EXPECT_EQ(0u, type);
	f.world().destroy_level(*level);
}

// A level flow whose keyboard node prints `tag` when any key goes down.
datagen::Bytes any_key_flow(const std::string& tag)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	f.nodes.push_back({65, {}, FlowPayload().u32(0).out_array({{{1, 0}}, {}, {}})});
	test::printer(f, tag);
	f.image = image.bytes;
	return datagen::flow_blob(f);
}

// A reloaded level rebuilds its own flow before its nested levels': their
// keyboard nodes then hear a key in the order they were registered at first,
// the level's before its nested level's.
TEST(LevelEvents, reloading_the_flow_rebuilds_the_levels_own_flow_before_its_nested_levels)
{
	datagen::LevelRecord inner;
	inner.flow = any_key_flow("inner");
	datagen::LevelRecord outer;
	outer.flow = any_key_flow("outer");
	datagen::LevelNestedLevelRecord ref;
	ref.id = 7;
	ref.level = datagen::id64("levels/inner");
	outer.nested_levels = {ref};
	test::LevelWorld f({{"levels/inner", inner}, {"levels/outer", outer}});
	KeyA key(memory_globals::default_allocator());
	f.world().flow_switchboard()->set_keyboard(&key);
	Level* level = f.load("levels/outer");
	ASSERT_EQ(1u, level->num_nested_levels());
	const auto press = [&] {
		test::FlowLog log;
		key.press();
		key.update(0.0f);
		f.update();
		key.release();
		key.update(0.0f);
		f.update();
		return log.lines;
	};
	EXPECT_EQ((Lines{"outer", "inner"}), press());
	level->reload_flow();
	EXPECT_EQ((Lines{"outer", "inner"}), press());
	f.world().destroy_level(*level);
	f.world().flow_switchboard()->set_keyboard(nullptr);
}

// A unit wrapped by a level unit node is nested under it at spawn and again
// when its own flow reloads, each time with its unit-spawned event; once the
// unit is gone its index is NONE.
TEST(LevelEvents, a_wrapped_units_flow_is_nested_again_when_it_reloads)
{
	EventWorld e;
	test::FlowLog log;
	Level* level = e.f.load("levels/events");
	EXPECT_EQ(Lines{"u unit_spawned"}, log.lines);
	Unit* unit = level->spawned_unit(0);
	ASSERT_TRUE(unit);
	flow::TriggerContext tc;
	level->fill(tc);
	UnitReference held;
	memcpy(&held, tc.dynamic_data + e.flow.unit_slot, sizeof(held));
	EXPECT_EQ(unit->reference(), held) << "the level unit node holds its unit";

	unit->reload_flow();
	EXPECT_EQ((Lines{"u unit_spawned", "u unit_spawned"}), log.lines);
	// A unit that is not the level's re-links nothing.
	Unit* stranger = e.f.world().spawn_unit(IdString64("units/flowing"), matrix4x4_identity());
	log.lines.clear();
	level->reload_unit_flow(stranger);
	EXPECT_EQ(Lines{}, log.lines);
	EXPECT_EQ(Level::NONE, level->unit_index(stranger));

	e.f.world().destroy_unit(*unit);
	EXPECT_EQ(Level::NONE, level->unit_index(unit));
	e.f.world().destroy_unit(*stranger);
	e.f.world().destroy_level(*level);
}

}  // namespace kelvaron
