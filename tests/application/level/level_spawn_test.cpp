#include "application/level/level.h"

#include "application/flow/flow_switchboard.h"
#include "application/particle/particle_world.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "tests/application/particle/particle_package_reading.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_world_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kelvaron {

namespace level_spawn_test_file {

using datagen::id32;
using datagen::id64;
using test::pebble_at;

Vector3 position(Unit& u) { return translation(u.scene_graph().world(0)); }

// A quarter turn about z: +x goes to +y.
const std::array<float, 4> QUARTER_Z = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};

HashSet<IdString32, idstring_hash> names(std::vector<const char*> v)
{
	HashSet<IdString32, idstring_hash> s(memory_globals::default_allocator());
	for (const char* n : v)
		s.insert(IdString32(n));
	return s;
}

}  // namespace level_spawn_test_file

using namespace level_spawn_test_file;

// Each unit lands at its record's placement times the level's pose, with the
// level's id XOR its record's, its script data and its level; a nested level
// combines its id with its parent's the same way.
TEST(LevelSpawn, units_are_placed_at_record_times_pose_with_combined_ids_and_script_data)
{
	datagen::LevelRecord inner;
	inner.units = {pebble_at({0, 1, 0}, 0x30)};
	datagen::LevelRecord outer;
	outer.units = {pebble_at({1, 0, 0}, 0x5), pebble_at({0, 0, 2}, 0x6), pebble_at({3, 0, 0}, 0x7)};
	outer.units[1].rot = QUARTER_Z;
	outer.units[1].scale = {2, 2, 2};
	datagen::LevelItemRecord speed;
	speed.keys = {id32("speed")};
	speed.number = 4.5f;
	outer.units[0].script_data = datagen::level_items({speed});
	outer.num_background_units = 1;
	outer.nested_levels = {{0x100, id64("levels/inner"), {0, 0, 5}}};
	test::LevelWorld f({{"levels/inner", inner}, {"levels/outer", outer}});

	// A quarter turn about z, then 10 along x.
	Matrix4x4 pose = matrix4x4(quaternion(vector3(0, 0, 1), 1.5707964f), vector3(10, 0, 0));
	Level* level = f.world().load_level(f.level("levels/outer"), pose, IdString64(0xF000ull));
	ASSERT_EQ(3u, level->num_unit_indices());
	Unit* a = level->spawned_unit(0);
	Unit* b = level->spawned_unit(1);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(nullptr, level->spawned_unit(2)) << "the background unit waits for spawn_background";
	test::expect_near({10, 1, 0}, position(*a));
	test::expect_near({10, 0, 2}, position(*b));
	// The record's quarter turn and the level's make a half turn, scaled by 2.
	test::expect_near({-2, 0, 0}, axis(b->scene_graph().world(0), 0));
	EXPECT_EQ(0xF005ull, a->id().id());
	EXPECT_EQ(0xF006ull, b->id().id());
	EXPECT_TRUE(a->belongs_to_level(*level));
	EXPECT_EQ(0u, level->unit_index(a));
	EXPECT_EQ(1u, level->unit_index(b));
	const DynamicData::Item item = a->dynamic_data().get(0, IdString32("speed").id());
	ASSERT_EQ(unsigned(DynamicData::NUMBER_TYPE), item.type);
	EXPECT_EQ(4.5f, *static_cast<const float*>(item.pointer));

	ASSERT_EQ(1u, level->num_nested_levels());
	Level* nested = level->nested_level(0);
	EXPECT_EQ(0xF100ull, nested->id().id());
	Unit* c = nested->spawned_unit(0);
	ASSERT_TRUE(c);
	EXPECT_EQ(0xF130ull, c->id().id());
	test::expect_near({9, 0, 5}, position(*c));

	level->spawn_background(nullptr, nullptr);
	ASSERT_TRUE(level->spawned_unit(2));
	test::expect_near({10, 3, 0}, position(*level->spawned_unit(2)));
	HashSet<unsigned> unspawned(memory_globals::default_allocator());
	level->get_unspawned_unit_indices(unspawned);
	EXPECT_EQ(0u, unspawned.size());

	// Three records, one nested record and the two prototype units.
	EXPECT_EQ(6u, f.world().num_units());
	f.world().destroy_level(*level);
	EXPECT_EQ(0u, f.world().num_units());
}

// The object sets decide for units, triggers and effects alike: an object in
// a wanted set, in no set, or only in ignored sets is spawned.
TEST(LevelSpawn, object_sets_admit_wanted_unclaimed_and_wholly_ignored_objects)
{
	test::RecordingFlow flow("level");
	flow.source(0, test::flow_kinds::LEVEL_TRIGGER);
	datagen::LevelRecord r;
	r.flow = flow.blob();
	r.flow_image = flow.image();
	r.object_set_names = {"A", "B", "C"};
	const std::vector<std::vector<std::string>> memberships = {{}, {"C"}, {"A", "B"}, {"A"}, {"A", "C"}, {"B"}};
	for (unsigned i = 0; i < memberships.size(); ++i) {
		r.units.push_back(pebble_at({float(i), 0, 0}));
		r.units.back().object_sets = memberships[i];
		r.triggers.push_back({});
		r.triggers.back().object_sets = memberships[i];
		r.triggers.back().actor_template = id32("static");
		r.triggers.back().shape_template = id32("trigger");
		r.particle_effects.push_back({});
		r.particle_effects.back().effect = id64("fx/spark");
		r.particle_effects.back().object_sets = memberships[i];
	}
	test::LevelWorld f({{"levels/sets", r}});
	const struct {
		std::vector<const char*> wanted, ignored;
		std::vector<bool> spawned;
	} cases[] = {
	    // No set wanted: only the unclaimed object and those whose sets are all ignored.
	    {{}, {"A"}, {true, false, false, true, false, false}},
	    {{}, {"A", "B"}, {true, false, true, true, false, true}},
	    {{"C"}, {"A"}, {true, true, false, true, true, false}},
	    {{"B"}, {}, {true, false, true, false, false, true}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.spawned));
		const auto wanted = names(c.wanted), ignored = names(c.ignored);
		Level* level = f.world().load_level_with_object_sets(f.level("levels/sets"), matrix4x4_identity(),
		                                                     IdString64("l"), wanted, ignored);
		ASSERT_EQ(memberships.size(), level->num_trigger_slots());
		ASSERT_EQ(memberships.size(), level->num_particle_effect_slots());
		for (unsigned i = 0; i < memberships.size(); ++i) {
			EXPECT_EQ(c.spawned[i], level->spawned_unit(i) != nullptr) << "unit " << i;
			EXPECT_EQ(c.spawned[i], level->trigger_actor(i) != nullptr) << "trigger " << i;
			EXPECT_EQ(c.spawned[i], Level::is_active_particle_effect(level->particle_effect_slot(i)))
			    << "effect " << i;
			if (!c.spawned[i])
				EXPECT_EQ(Level::EXCLUDED_EFFECT, level->particle_effect_slot(i));
		}
		f.world().destroy_level(*level);
	}
	// Without sets everything is spawned.
	Level* level = f.load("levels/sets");
	for (unsigned i = 0; i < memberships.size(); ++i)
		EXPECT_TRUE(level->spawned_unit(i) && level->trigger_actor(i)) << i;
	f.world().destroy_level(*level);
	EXPECT_EQ(0u, f.world().num_units());
	EXPECT_EQ(0u, f.world().physics_world()->num_actors());
	EXPECT_EQ(0u, test::num_playing_effects(*f.world().particle_world()));
}

TEST(LevelSpawnDeathTest, spawning_a_unit_index_twice_is_reported)
{
	datagen::LevelRecord r;
	r.units = {pebble_at({0, 0, 0})};
	test::LevelWorld f({{"levels/one", r}});
	Level* level = f.load("levels/one");
	EXPECT_EXIT(level->spawn_units_between(0, 1, nullptr, nullptr), testing::ExitedWithCode(1),
	            "Unit was already spawned.");
	EXPECT_EXIT(level->spawn_units_between(0, 2, nullptr, nullptr), testing::ExitedWithCode(1),
	            "Assertion failed: end_unit_index <= _level.num_units");
	f.world().destroy_level(*level);
}

// Slots of effects: started ones are live, one whose record does not ask to
// start waits as not live, one the sets leave out is never created.
TEST(LevelSpawn, particle_effects_start_at_their_placement_unless_held_back)
{
	datagen::LevelRecord r;
	r.object_set_names = {"A", "B"};
	r.particle_effects.resize(3);
	for (auto& e : r.particle_effects)
		e.effect = id64("fx/smoke");
	r.particle_effects[0].pos = {1, 0, 0};
	r.particle_effects[1].spawn = 0;
	r.particle_effects[2].object_sets = {"B"};
	test::LevelWorld f({{"levels/fx", r}});
	const auto wanted = names({"A"}), ignored = names({});
	Level* level = f.world().load_level_with_object_sets(f.level("levels/fx"), test::translation_matrix(10, 0, 0),
	                                                     IdString64("l"), wanted, ignored);
	ParticleWorld& pw = *f.world().particle_world();
	ASSERT_EQ(3u, level->num_particle_effect_slots());
	const unsigned live = level->particle_effect_slot(0);
	ASSERT_TRUE(pw.is_playing(live));
	test::expect_near({11, 0, 0}, translation(test::effect_pose(f.w->srs, pw, live)));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, level->particle_effect_slot(1));
	EXPECT_EQ(Level::EXCLUDED_EFFECT, level->particle_effect_slot(2));
	level->start_particle_effects();
	EXPECT_EQ(1u, test::num_playing_effects(pw)) << "neither the held-back nor the excluded effect starts";
	f.world().destroy_level(*level);
	EXPECT_EQ(0u, test::num_playing_effects(pw));
}

// The road of a level trigger: the box of the record at the level's pose,
// made a level trigger with the node's packed events, told to the level
// trigger node; a crate falling into it fires the node's enter slot.
TEST(LevelSpawn, a_crate_dropped_into_a_level_trigger_fires_its_nodes_enter_slot)
{
	test::RecordingFlow flow("level");
	flow.source(2, test::flow_kinds::LEVEL_TRIGGER);
	datagen::LevelRecord r;
	r.flow = flow.blob();
	r.flow_image = flow.image();
	r.triggers.resize(1);
	r.triggers[0].tm[12] = 1;
	r.triggers[0].radius = {2, 2, 1};
	r.triggers[0].node = 2;
	r.triggers[0].actor_template = id32("static");
	r.triggers[0].shape_template = id32("trigger");
	test::LevelWorld f({{"levels/trap", r}});
	test::FlowLog log;
	Level* level = f.load("levels/trap", test::translation_matrix(10, 0, 0));
	ASSERT_EQ(1u, level->num_trigger_slots());
	ActorConnector* trigger = level->trigger_actor(0);
	ASSERT_TRUE(trigger);
	EXPECT_TRUE(trigger->is_level_trigger());
	EXPECT_EQ(level, trigger->level());
	EXPECT_EQ(nullptr, trigger->unit());
	EXPECT_EQ(IdString32("trigger"), trigger->name());
	EXPECT_EQ((2u << 16) | 0u, trigger->on_trigger_enter());
	EXPECT_EQ((2u << 16) | 1u, trigger->on_trigger_leave());
	test::expect_near({11, 0, 0}, translation(trigger->pose()));

	Unit* crate = f.world().spawn_unit(IdString64("units/crate"), test::translation_matrix(11, 0, 4));
	ASSERT_TRUE(crate);
	for (int i = 0; i < 60 && log.lines.empty(); ++i)
		f.update();
	ASSERT_EQ(std::vector<std::string>{"level 2:0"}, log.lines);
	EXPECT_EQ(2u, f.world().physics_world()->num_actors());
	f.world().destroy_level(*level);
	EXPECT_EQ(1u, f.world().physics_world()->num_actors()) << "the crate's";
	f.world().destroy_unit(*crate);
}

// Internal units take the editor materials, the level's pose and its level;
// everything the level made goes with it, also when some of its units went first.
TEST(LevelSpawn, destroying_a_level_removes_what_it_spawned_and_skips_units_gone_before)
{
	test::RecordingFlow flow("level");
	flow.source(0, test::flow_kinds::LEVEL_TRIGGER);
	datagen::LevelRecord r;
	r.units = {pebble_at({1, 0, 0}), pebble_at({2, 0, 0})};
	r.flow = flow.blob();
	r.flow_image = flow.image();
	r.triggers.resize(1);
	r.triggers[0].actor_template = id32("static");
	r.triggers[0].shape_template = id32("trigger");
	r.particle_effects.resize(1);
	r.particle_effects[0].effect = id64("fx/smoke");
	r.prototype = datagen::unit_resource(test::three_node_unit());
	r.volume_units = {datagen::unit_resource(test::three_node_unit())};
	test::LevelWorld f({{"levels/all", r}});
	const unsigned keyboard_before = f.world().flow_switchboard()->num_keyboard_nodes();
	Level* level = f.load("levels/all", test::translation_matrix(0, 5, 0));
	Unit* prototype = level->prototype_unit();
	ASSERT_TRUE(prototype);
	EXPECT_TRUE(prototype->belongs_to_level(*level));
	test::expect_near({0, 5, 0}, position(*prototype));
	ASSERT_EQ(1u, level->num_volume_units());
	ASSERT_TRUE(level->volume_unit(0));
	EXPECT_TRUE(level->volume_unit(0)->belongs_to_level(*level));
	// Two records, the prototype and the volume unit.
	EXPECT_EQ(4u, f.world().num_units());
	EXPECT_EQ(1u, f.world().physics_world()->num_actors());
	EXPECT_EQ(1u, test::num_playing_effects(*f.world().particle_world()));

	Unit* first = level->spawned_unit(0);
	f.world().destroy_unit(*first);
	EXPECT_EQ(nullptr, level->spawned_unit(0));
	EXPECT_EQ(Level::NONE, level->unit_index(first));
	f.world().destroy_level(*level);
	EXPECT_EQ(0u, f.world().num_units());
	EXPECT_EQ(0u, f.world().physics_world()->num_actors());
	EXPECT_EQ(0u, test::num_playing_effects(*f.world().particle_world()));
	EXPECT_EQ(keyboard_before, f.world().flow_switchboard()->num_keyboard_nodes());
	EXPECT_EQ(0u, f.world().num_levels());
}

}  // namespace kelvaron
