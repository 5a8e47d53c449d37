#include "application/flow/flow.h"

#include "application/level/level.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_world_support.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace flow_scene_nodes_test_file {

using datagen::FlowPayload;
using datagen::id32;
using datagen::id64;
using test::Lines;

constexpr uint16_t SPAWN = 0, UNSPAWN = 1, PUSH = 2, ACTOR_POSITION = 3, UNIT_ACTOR = 4, TRIGGER = 5, PLACE = 6,
                   MOVE_TO = 7, UNIT_POSITION = 8, LINK = 9;
constexpr uint32_t NONE = datagen::FLOW_UNCONNECTED;

// A level flow of scene nodes over two unit slots: the spawn node's, and
// "target", an external variable the test sets.
struct SceneFlow {
	SceneFlow()
	{
		datagen::FlowImage image;
		spawned = image.unit();
		target = image.unit();
		actor = image.zeros(8, true);
		position = image.vec3(5, 5, 5);
		trigger_record = image.zeros(24, true);
		const uint32_t three = image.vec3(3, 3, 3);
		f.nodes.resize(10);
		FlowPayload spawn;
		spawn.u64(id64("units/pebble"));
		for (float v : {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f, 0.f, 0.f, 1.f})
			spawn.f32(v);
		spawn.u32(spawned).out_array({{{test::printer(f, "spawned"), 0}}, {{test::printer(f, "unspawned"), 0}}});
		f.nodes[SPAWN] = {2, {}, spawn};
		f.nodes[UNSPAWN] = {21, {}, FlowPayload().u32(target).out({{test::printer(f, "out"), 0}})};
		f.nodes[PUSH] = {44, {}, FlowPayload().u32(target).u32(NONE).u32(NONE).u32(NONE).u32(NONE).out({})};
		f.nodes[ACTOR_POSITION] = {66, {}, FlowPayload().u32(actor).u32(position)};
		f.nodes[UNIT_ACTOR] = {62, {}, FlowPayload().u32(target).u32(0).u32(0).u32(actor)};
		f.nodes[TRIGGER] = {36, {}, FlowPayload().u32(trigger_record).out_array({{{SPAWN, 0}}, {}, {}})};
		FlowPayload place;
		for (float v : {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 2.f, 0.f, 1.f})
			place.f32(v);
		f.nodes[PLACE] = {4, {}, place.u32(target).out({})};
		f.nodes[MOVE_TO] = {101, {}, FlowPayload().u32(three).u32(target).out({})};
		f.nodes[UNIT_POSITION] = {27, {}, FlowPayload().u32(target).u32(NONE).u32(position)};
		f.nodes[LINK] = {42, {}, FlowPayload().u32(target).u32(id32("nope")).u32(spawned).u32(0).out_array(
		                             {{{test::printer(f, "linked"), 0}}, {{test::printer(f, "unlinked"), 0}}})};
		f.external_variables = {{id32("target"), target, datagen::FLOW_UNIT}};
		f.image = image.bytes;
	}
	datagen::FlowRecord f;
	uint32_t spawned, target, actor, position, trigger_record;
};

struct SceneWorld {
	SceneWorld()
	    : f({{"levels/scene", record()}, {"levels/filtered", filtered()}}),
	      level(f.load("levels/scene", test::translation_matrix(10, 0, 0)))
	{
		level->fill(tc);
	}
	~SceneWorld()
	{
		if (level)
			f.world().destroy_level(*level);
	}
	datagen::LevelRecord record()
	{
		datagen::LevelRecord r;
		r.flow = datagen::flow_blob(flow.f);
		r.triggers.resize(1);
		r.triggers[0].radius = {2, 2, 1};
		r.triggers[0].node = TRIGGER;
		r.triggers[0].actor_template = id32("static");
		r.triggers[0].shape_template = id32("trigger");
		return r;
	}
	// The same with its trigger in the object set "off".
	datagen::LevelRecord filtered()
	{
		datagen::LevelRecord r = record();
		r.object_set_names = {"off"};
		r.triggers[0].object_sets = {"off"};
		return r;
	}
	void in(uint16_t node, uint16_t event = 0) { flow::trigger_in_event(tc, make_flow_event(node, event)); }
	void set_target(Unit* u)
	{
		const UnitReference r = u ? u->reference() : unit_reference::null_reference();
		memcpy(tc.dynamic_data + flow.target, &r, sizeof(r));
	}
	template <class T>
	T slot(uint32_t offset)
	{
		T v;
		memcpy(static_cast<void*>(&v), tc.dynamic_data + offset, sizeof(T));
		return v;
	}
	Unit* unit_in(uint32_t offset) { return unit_reference::dereference(slot<UnitReference>(offset)); }

	SceneFlow flow;
	test::LevelWorld f;
	Level* level;
	flow::TriggerContext tc;
};

}  // namespace flow_scene_nodes_test_file

using namespace flow_scene_nodes_test_file;

// A crate falls into the level's trigger; the trigger node's enter slot runs
// the spawn node, whose (1, 0, 0) is placed in the level standing at (10, 0, 0).
TEST(FlowSceneNodes, a_crate_in_a_level_trigger_spawns_a_unit_placed_in_the_level)
{
	SceneWorld s;
	test::FlowLog log;
	Unit* crate = s.f.world().spawn_unit(IdString64("units/crate"), test::translation_matrix(10, 0, 4));
	for (int i = 0; i < 60 && log.lines.empty(); ++i)
		s.f.update();
	ASSERT_EQ(Lines{"spawned"}, log.lines);
	Unit* spawned = s.unit_in(s.flow.spawned);
	ASSERT_TRUE(spawned);
	test::expect_near({11, 0, 0}, translation(spawned->scene_graph().world(0)));
	EXPECT_EQ(nullptr, spawned->level()) << "a flow's unit is not one of the level's records";

	// Unspawning destroys the unit, then fires its slot.
	log.on_line = [&](const std::string&) { EXPECT_EQ(nullptr, s.unit_in(s.flow.spawned)); };
	s.in(SPAWN, 1);
	EXPECT_EQ((Lines{"spawned", "unspawned"}), log.lines);
	log.on_line = nullptr;
	// A second unspawn finds no unit and fires nothing.
	s.in(SPAWN, 1);
	EXPECT_EQ(2u, log.lines.size());
	s.f.world().destroy_unit(*crate);
}

// `out` fires while the unit still exists; it goes after the chain of events.
TEST(FlowSceneNodes, unspawn_fires_out_while_the_unit_exists)
{
	SceneWorld s;
	Unit* u = s.f.world().spawn_unit(IdString64("units/pebble"), matrix4x4_identity());
	s.set_target(u);
	const UnitReference r = u->reference();
	test::FlowLog log;
	bool alive_at_out = false;
	log.on_line = [&](const std::string&) { alive_at_out = unit_reference::dereference(r) != nullptr; };
	s.in(UNSPAWN);
	EXPECT_EQ(Lines{"out"}, log.lines);
	EXPECT_TRUE(alive_at_out);
	EXPECT_NE(nullptr, unit_reference::dereference(r)) << "still there until the queued events run";
	s.f.world().trigger_immediate_flow_events();
	EXPECT_EQ(nullptr, unit_reference::dereference(r));
	// Without a unit the node does nothing.
	s.in(UNSPAWN);
	EXPECT_EQ(Lines{"out"}, log.lines);
}

// With nothing connected but the unit, every physical actor of the unit is
// pushed up at 10 m/s by a body of mass 1 through its centre.
TEST(FlowSceneNodes, push_actor_defaults_to_ten_up_with_mass_one)
{
	SceneWorld s;
	Unit* crate = s.f.world().spawn_unit(IdString64("units/crate"), test::translation_matrix(50, 0, 0));
	ASSERT_TRUE(crate->actor(0));
	s.set_target(crate);
	s.in(PUSH);
	const Vector3 v = crate->actor(0)->velocity();
	EXPECT_FLOAT_EQ(0.0f, v.x);
	EXPECT_FLOAT_EQ(0.0f, v.y);
	EXPECT_GT(v.z, 0.0f);
	EXPECT_LT(v.z, 10.0f) << "a push by a body of mass 1 gives a share of its speed";
	EXPECT_FLOAT_EQ(0.0f, length(crate->actor(0)->angular_velocity()));
	s.f.world().destroy_unit(*crate);
}

// An actor output that holds no actor, or one released since it was written,
// reads as no actor: the position is (0, 0, 0).
TEST(FlowSceneNodes, actor_reads_of_a_null_or_released_actor_give_zero)
{
	SceneWorld s;
	s.in(ACTOR_POSITION, QUERY_EVENT);
	test::expect_near({0, 0, 0}, s.slot<Vector3>(s.flow.position));

	Unit* crate = s.f.world().spawn_unit(IdString64("units/crate"), test::translation_matrix(0, 7, 0));
	s.set_target(crate);
	s.in(UNIT_ACTOR, QUERY_EVENT);
	ASSERT_EQ(crate->actor(0), s.slot<ActorConnector*>(s.flow.actor));
	s.in(ACTOR_POSITION, QUERY_EVENT);
	test::expect_near({0, 7, 0}, s.slot<Vector3>(s.flow.position));

	s.f.world().destroy_unit(*crate);
	s.f.update();
	s.in(ACTOR_POSITION, QUERY_EVENT);
	test::expect_near({0, 0, 0}, s.slot<Vector3>(s.flow.position));
	EXPECT_EQ(nullptr, s.slot<ActorConnector*>(s.flow.actor));
}

// The level trigger node switches its trigger's collision; one whose trigger
// the object sets left out has no actor and does nothing.
TEST(FlowSceneNodes, a_level_trigger_node_switches_its_triggers_collision)
{
	SceneWorld s;
	ActorConnector* trigger = s.level->trigger_actor(0);
	ASSERT_TRUE(trigger);
	s.in(TRIGGER, 1);
	EXPECT_FALSE(trigger->is_collision_enabled());
	s.in(TRIGGER, 0);
	EXPECT_TRUE(trigger->is_collision_enabled());

	HashSet<IdString32, idstring_hash> wanted(memory_globals::default_allocator()),
	    ignored(memory_globals::default_allocator());
	World& w = s.f.world();
	Level* level = w.load_level_with_object_sets(s.f.level("levels/filtered"), matrix4x4_identity(), IdString64("l"),
	                                              wanted, ignored);
	ASSERT_EQ(nullptr, level->trigger_actor(0));
	flow::TriggerContext tc;
	level->fill(tc);
	flow::trigger_in_event(tc, make_flow_event(TRIGGER, 1));
	flow::trigger_in_event(tc, make_flow_event(TRIGGER, 0));
	w.destroy_level(*level);
}

// The first form places its matrix in the level, the second sets the
// position as it is; a link to a node the child lacks does nothing.
TEST(FlowSceneNodes, unit_positions_follow_the_level_in_the_first_form_only)
{
	SceneWorld s;
	Unit* u = s.f.world().spawn_unit(IdString64("units/pebble"), matrix4x4_identity());
	s.set_target(u);
	s.in(PLACE);
	s.f.update();
	s.in(UNIT_POSITION, QUERY_EVENT);
	test::expect_near({10, 2, 0}, s.slot<Vector3>(s.flow.position));
	s.in(MOVE_TO);
	s.f.update();
	s.in(UNIT_POSITION, QUERY_EVENT);
	test::expect_near({3, 3, 3}, s.slot<Vector3>(s.flow.position));

	Unit* parent = s.f.world().spawn_unit(IdString64("units/pebble"), matrix4x4_identity());
	const UnitReference pr = parent->reference();
	memcpy(s.tc.dynamic_data + s.flow.spawned, &pr, sizeof(pr));
	test::FlowLog log;
	s.in(LINK, 0);
	EXPECT_EQ(Lines{}, log.lines);
	EXPECT_EQ(nullptr, u->parent());
	s.in(LINK, 1);
	EXPECT_EQ(Lines{"unlinked"}, log.lines);
	s.f.world().destroy_unit(*parent);
	s.f.world().destroy_unit(*u);
}

// A world made without physics has no gravity to set: the node reports it
// and does nothing else, so a graph that a script raises in such a world
// does not end the game.
TEST(FlowSceneNodes, a_gravity_node_in_a_world_without_physics_is_reported_and_does_nothing)
{
	test::WorldServices s(1);
	WorldConfig config;
	config.disable_physics = true;
	test::TestWorld w(s, config);
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t down = image.vec3(0, 0, -1);
	f.nodes.push_back({61, {}, FlowPayload().u32(down).out({{1, 0}})});
	test::printer(f, "out");
	f.image = image.bytes;
	const datagen::Bytes blob = datagen::flow_blob(f);
	ASSERT_EQ(nullptr, flow_resource::check(blob.data(), blob.size()));
	const FlowResource* fr = reinterpret_cast<const FlowResource*>(blob.data());
	FlowDynamicData dd(memory_globals::default_allocator());
	FlowStaticData sd(*w, nullptr);
	flow::build_instance(fr, dd, &sd, s.rm);
	flow::TriggerContext tc;
	tc.flow = fr;
	tc.dynamic_data = dd.begin();
	tc.static_data = &sd;
	test::FlowLog log;
	flow::trigger_in_event(tc, make_flow_event(0, 0));
	EXPECT_EQ(Lines{}, log.lines) << "no out";
	EXPECT_EQ(1, std::count_if(log.other.begin(), log.other.end(),
	                           [](const std::string& l) { return l.find("Flow|") == 0 && l.find("physics") != l.npos; }));
}

// Unit nodes that end by firing (here a chain of moves of one unit) run one
// after another in the dispatcher's loop, not one inside another.
TEST(FlowSceneNodes, a_long_chain_of_unit_moves_runs_without_nesting)
{
	constexpr unsigned CHAIN = 3000;
	datagen::FlowRecord chain;
	datagen::FlowImage image;
	const uint32_t unit = image.unit(), to = image.vec3(1, 2, 3);
	test::add_chain(chain, flow_nodes::SET_UNIT_POSITION_NEW_NODE, CHAIN,
	                [&](const datagen::FlowOutList& next) { return FlowPayload().u32(to).u32(unit).out(next); });
	chain.image = image.bytes;
	datagen::LevelRecord level_record;
	level_record.flow = datagen::flow_blob(chain);
	test::LevelWorld f({{"levels/chain", level_record}});
	Level* level = f.load("levels/chain", matrix4x4_identity());
	flow::TriggerContext tc;
	level->fill(tc);
	Unit* u = f.world().spawn_unit(IdString64("units/pebble"), matrix4x4_identity());
	const UnitReference r = u->reference();
	memcpy(tc.dynamic_data + unit, &r, sizeof(r));
	test::FlowLog log;
	{
		test::StackAtLines at(log);
		flow::trigger_in_event(tc, make_flow_event(0, 0));
		EXPECT_LT(at.spread(), 4096u);
	}
	EXPECT_EQ((Lines{"top", "bottom"}), log.lines);
	test::expect_near({1, 2, 3}, u->scene_graph().local(0).pos);
	f.world().destroy_unit(*u);
	f.world().destroy_level(*level);
}

}  // namespace kelvaron
