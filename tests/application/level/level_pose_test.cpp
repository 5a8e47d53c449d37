/*
 * Builds level records in memory, serves them to a level world under resource names, loads them at
 * a chosen pose and checks what the running level answers. The pose tests follow units, effects,
 * triggers and scatter while the level is moved, hidden, shown or told to act on one effect; the
 * lookup tests ask for splines, stories, settings and units. Slots are addressed by record index,
 * so the order in which a test lists its records is the order its later indices rely on. Changes
 * go through the level, and results are read back from it or from the world's particle, story and
 * scatter systems. Each test destroys the levels it loaded, and several then count what is left in
 * the world.
 */
#include "application/level/level.h"

#include "application/level/scatter_system.h"
#include "application/particle/particle_world.h"
#include "application/story/story_blob.h"
#include "application/story/story_player.h"
#include "engine/physics/actor_connector.h"
#include "tests/application/particle/particle_package_reading.h"
#include "tests/application/level/level_world_support.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace level_pose_test_file {

using datagen::id32;
using datagen::id64;
using test::pebble_at;

// Reads node 0, so the unit must have at least one node; the scatter search below tests
// num_nodes() first for this reason.
Vector3 root(Unit& u) { return translation(u.scene_graph().world(0)); }

// With spawn 1 the effect starts with the level. With 0 its slot holds NOT_LIVE_EFFECT until a
// CREATE action, and showing the level does not start it either.
datagen::LevelParticleEffectRecord effect_at(std::array<float, 3> pos, uint32_t spawn = 1)
{
	datagen::LevelParticleEffectRecord e;
	e.effect = id64("fx/smoke");
	e.pos = pos;
	e.spawn = spawn;
	return e;
}

// Element 12 of the flat matrix is the x translation. The radii are half extents: at x = 2 the
// expected box runs from {1, -2, -3} to {3, 2, 3}. With no object sets named, the trigger is
// placed by a plain load.
datagen::LevelTriggerRecord trigger_at(float x, std::vector<std::string> sets = {})
{
	datagen::LevelTriggerRecord t;
	t.tm[12] = x;
	t.radius = {1, 2, 3};
	t.actor_template = id32("static");
	t.shape_template = id32("trigger");
	t.object_sets = std::move(sets);
	return t;
}

// A unit whose one actor is kinematic.
datagen::UnitResourceDesc lift()
{
	// Starts from the shared three-node unit and gives it a kinematic actor on its root, so that
	// moving the level can be seen to teleport a physics actor along with the scene graph.
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.actors = {datagen::actor_record_on("lift", "root", "kinematic", true, {datagen::box_shape({0.5f, 0.5f, 0.5f})})};
	return d;
}

}  // namespace level_pose_test_file

using namespace level_pose_test_file;

// The box takes in, in the level's frame, each kind of thing the level placed.
TEST(LevelPose, the_box_holds_what_the_level_placed_in_its_own_frame)
{
	datagen::LevelRecord effect;
	effect.particle_effects = {effect_at({3, 4, 5})};
	datagen::LevelRecord trigger;
	trigger.triggers = {trigger_at(2)};
	test::give_trigger_flow(trigger);
	datagen::LevelRecord spline;
	// The two points are not ordered per axis, so the box has to take the minimum and maximum of
	// each component: x from -1 to 1, y from 0 to 2, z from 3 to 7.
	spline.splines = {{id32("path"), {{1, 2, 3}, {-1, 0, 7}}}};
	datagen::LevelRecord nested;
	// Nests the effect level 10 along x. The effect at x = 3 then sits at 13 in the outer level's
	// frame, which gives the expected 12.5 to 13.5.
	nested.nested_levels = {{1, id64("levels/effect"), {10, 0, 0}}};
	datagen::LevelRecord volume;
	volume.volumes.resize(1);
	// Shifts the volume by 5, so its x range 0 to 1 is expected as 5 to 6. The outline points
	// reach only 1 on either axis, so the expected 2 and 3 in y and z come from max.
	volume.volumes[0].tm[12] = 5;
	volume.volumes[0].min = {0, 0, 0};
	volume.volumes[0].max = {1, 2, 3};
	volume.volumes[0].points = {{0, 0}, {1, 0}, {0, 1}};
	volume.volumes[0].cap_triangles = {{0, 1, 2}};
	test::LevelWorld f({{"levels/empty", {}},
	                    {"levels/effect", effect},
	                    {"levels/trigger", trigger},
	                    {"levels/spline", spline},
	                    {"levels/nested", nested},
	                    {"levels/volume", volume}});
	// A pose far from the origin tells the two frames apart: the 100 must show in the box's matrix
	// and not in its min and max. In world space the effect's box would start at x = 102.5 instead
	// of 2.5.
	const Matrix4x4 pose = test::translation_matrix(100, 0, 0);
	// Bounds are in level space. The effect's box reaches 0.5 to each side of its position, so {3,
	// 4, 5} gives {2.5, 3.5, 4.5} to {3.5, 4.5, 5.5}.
	const struct {
		const char* level;
		Vector3 min, max;
	} cases[] = {
	    {"levels/effect", {2.5f, 3.5f, 4.5f}, {3.5f, 4.5f, 5.5f}},
	    {"levels/trigger", {1, -2, -3}, {3, 2, 3}},
	    {"levels/spline", {-1, 0, 3}, {1, 2, 7}},
	    {"levels/nested", {12.5f, 3.5f, 4.5f}, {13.5f, 4.5f, 5.5f}},
	    {"levels/volume", {5, 0, 0}, {6, 2, 3}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.level);
		Level* level = f.load(c.level, pose);
		const OOBB b = level->oobb();
		EXPECT_EQ(100.0f, translation(b.tm).x);
		test::expect_near(c.min, b.min);
		test::expect_near(c.max, b.max);
		f.world().destroy_level(*level);
	}
	// A level that placed nothing has an empty box, yet the box's matrix still carries the level's
	// pose.
	Level* empty_level = f.load("levels/empty", pose);
	const OOBB b = empty_level->oobb();
	EXPECT_TRUE(empty(b));
	EXPECT_EQ(100.0f, translation(b.tm).x);
	f.world().destroy_level(*empty_level);

	// An effect counts only while it is live; a trigger always.
	Level* level = f.load("levels/effect", pose);
	level->stop_particle_effects();
	EXPECT_TRUE(empty(level->oobb()));
	f.world().destroy_level(*level);
}

// Everything that follows the pose moves; the trigger slots of records the
// object sets left out stay empty and the others move by their own record.
TEST(LevelPose, moving_a_level_moves_its_units_effects_triggers_and_scatter)
{
	// The single placement at {0, 1, 0} gives the scattered unit a position of its own, apart from
	// the level's units, so the search at the end can recognise it at {50, 1, 0}.
	datagen::ScatterBrushRecord brush;
	brush.unit = id64("units/pebble");
	brush.placements = {{{0, 1, 0}}};
	datagen::LevelRecord r;
	r.units = {pebble_at({1, 0, 0}), pebble_at({0, 0, 0})};
	r.units[1].type = id64("units/lift");
	r.particle_effects = {effect_at({0, 2, 0})};
	r.object_set_names = {"off", "on"};
	// The left-out trigger comes first on purpose: slot 1 must move by record 1, to 6 + 50 = 56.
	// Pairing the first placed actor with the first record would give 55.
	r.triggers = {trigger_at(5, {"off"}), trigger_at(6, {"on"})};
	test::give_trigger_flow(r);
	r.has_scatter = true;
	r.scatter = {brush};
	test::LevelWorld f({{"levels/moving", r}}, {{"units/lift", lift()}});
	// The second set stays empty; the load below names the sets it wants in the first one.
	HashSet<IdString32, idstring_hash> wanted(memory_globals::default_allocator()),
	    ignored(memory_globals::default_allocator());
	wanted.insert(IdString32("on"));
	Level* level = f.world().load_level_with_object_sets(f.level("levels/moving"), matrix4x4_identity(),
	                                                     IdString64("l"), wanted, ignored);
	ASSERT_EQ(nullptr, level->trigger_actor(0));
	ASSERT_TRUE(level->trigger_actor(1));
	Unit* lifted = level->spawned_unit(1);
	ASSERT_TRUE(lifted && lifted->actor(0));
	ScatterSystem& scatter = *f.world().scatter_system();
	// The observer stands at the level's destination before the move, where the scattered unit is
	// looked for after the update.
	scatter.make_observer({50, 0, 0}, quaternion_identity());

	level->set_pose(test::translation_matrix(50, 0, 0));
	// The pending teleport is checked before f.update(); the positions below are read after it.
	EXPECT_TRUE(lifted->actor(0)->is_teleport_pending()) << "a kinematic actor jumps";
	f.update();
	test::expect_near({51, 0, 0}, root(*level->spawned_unit(0)));
	test::expect_near({50, 0, 0}, root(*lifted));
	test::expect_near({50, 2, 0}, translation(test::effect_pose(f.w->srs, *f.world().particle_world(), level->particle_effect_slot(0))));
	test::expect_near({56, 0, 0}, translation(level->trigger_actor(1)->pose()));
	EXPECT_EQ(nullptr, level->trigger_actor(0));
	test::expect_near({50, 0, 0}, translation(level->oobb().tm));
	EXPECT_NE(Level::NONE, level->scatter());
	bool scattered = false;
	for (unsigned i = 0; i < f.world().num_units(); ++i) {
		Unit* u = f.world().unit(static_cast<int>(i));
		// Scattered units have no owning level, which rules out the level's own units. The node
		// count must be tested first because root() reads node 0.
		scattered |= u->scene_graph().num_nodes() && !u->level() &&
		             length(root(*u) - Vector3{50, 1, 0}) < 1e-4f;
	}
	EXPECT_TRUE(scattered) << "the scatter placement at the new pose";
	f.world().destroy_level(*level);
}

// Hiding stops the effects and releases the scatter once; showing starts the
// effects whose records ask to start and spawns the scatter again.
TEST(LevelPose, hiding_and_showing_stops_and_starts_effects_and_scatter)
{
	datagen::ScatterBrushRecord brush;
	// No placements are needed here: the test looks at the level's scatter handle and not at
	// scattered units.
	brush.unit = id64("units/pebble");
	datagen::LevelRecord r;
	r.units = {pebble_at({1, 0, 0})};
	// Two effects at the same place differ only in their spawn flag, so the count of playing
	// effects, 1 and not 2, shows that the flag is obeyed at load and again on showing.
	r.particle_effects = {effect_at({0, 0, 0}), effect_at({0, 0, 0}, 0)};
	r.has_scatter = true;
	r.scatter = {brush};
	test::LevelWorld f({{"levels/shown", r}});
	Level* level = f.load("levels/shown");
	ParticleWorld& pw = *f.world().particle_world();
	ASSERT_EQ(1u, test::num_playing_effects(pw));
	ASSERT_NE(Level::NONE, level->scatter());

	level->set_visibility(false);
	EXPECT_EQ(0u, test::num_playing_effects(pw));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, level->particle_effect_slot(0));
	EXPECT_EQ(Level::NONE, level->scatter());
	// Hiding again finds the handle already NONE; the scatter released by the first call must not
	// be released a second time.
	level->set_visibility(false);
	EXPECT_EQ(Level::NONE, level->scatter());
	// A hidden level moved has no scatter to move.
	level->set_pose(test::translation_matrix(3, 0, 0));
	EXPECT_EQ(Level::NONE, level->scatter());

	level->set_visibility(true);
	EXPECT_EQ(1u, test::num_playing_effects(pw));
	EXPECT_TRUE(Level::is_active_particle_effect(level->particle_effect_slot(0)));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, level->particle_effect_slot(1));
	EXPECT_NE(Level::NONE, level->scatter());
	f.world().destroy_level(*level);
	// Destroying the level also ends the effect that showing it had started again.
	EXPECT_EQ(0u, test::num_playing_effects(pw));
}

// Each action on each state of a slot.
TEST(LevelPose, effect_actions_follow_the_slots_state)
{
	datagen::LevelRecord r;
	r.object_set_names = {"off"};
	// One record for each starting state: slot 0 is live, slot 1 is held back by its spawn flag,
	// and slot 2 is excluded because its object set is not wanted.
	r.particle_effects = {effect_at({1, 0, 0}), effect_at({2, 0, 0}, 0), effect_at({3, 0, 0})};
	r.particle_effects[2].object_sets = {"off"};
	test::LevelWorld f({{"levels/fx", r}});
	// Passed as both the wanted and the ignored sets. Being empty, it leaves out the record in
	// "off" while records without a set still load.
	HashSet<IdString32, idstring_hash> none(memory_globals::default_allocator());
	Level* level = f.world().load_level_with_object_sets(f.level("levels/fx"), matrix4x4_identity(),
	                                                     IdString64("l"), none, none);
	ParticleWorld& pw = *f.world().particle_world();
	// Kept so that later checks can tell the same effect from a new one in the slot, and can ask
	// the particle world about it after the slot is cleared.
	const unsigned live = level->particle_effect_slot(0);
	ASSERT_TRUE(Level::is_active_particle_effect(live));
	ASSERT_EQ(Level::EXCLUDED_EFFECT, level->particle_effect_slot(2));

	// Stopping keeps the id; creating a live effect again makes nothing.
	level->particle_effect_action(0, Level::STOP_SPAWNING);
	EXPECT_TRUE(test::stopped_spawning(f.w->srs, pw, live));
	level->particle_effect_action(0, Level::CREATE);
	// An effect that has stopped spawning still counts as live, so CREATE must leave its id in
	// place. A second effect would raise the count to 2 and lose track of the first.
	EXPECT_EQ(live, level->particle_effect_slot(0));
	EXPECT_EQ(1u, test::num_playing_effects(pw));
	level->particle_effect_action(0, Level::DESTROY);
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, level->particle_effect_slot(0));
	EXPECT_FALSE(pw.is_playing(live));
	// Destroying or stopping what is not live does nothing.
	level->particle_effect_action(1, Level::DESTROY);
	level->particle_effect_action(1, Level::STOP_SPAWNING);
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, level->particle_effect_slot(1));
	// Creating makes any effect that is not live, the excluded and the held-back one too.
	level->particle_effect_action(1, Level::CREATE);
	level->particle_effect_action(2, Level::CREATE);
	EXPECT_TRUE(Level::is_active_particle_effect(level->particle_effect_slot(1)));
	EXPECT_TRUE(Level::is_active_particle_effect(level->particle_effect_slot(2)));
	// An excluded effect still has its record, and creating it uses that record's own position.
	test::expect_near({3, 0, 0}, translation(test::effect_pose(f.w->srs, pw, level->particle_effect_slot(2))));
	// Slots 1 and 2 are playing; slot 0 was destroyed above and no action has brought it back yet.
	EXPECT_EQ(2u, test::num_playing_effects(pw));
	// An effect destroyed whose record starts it comes back when the level is shown.
	level->set_visibility(true);
	// The level was not hidden before this, so showing goes by each slot's state and record, not
	// by a change from hidden to shown.
	EXPECT_TRUE(Level::is_active_particle_effect(level->particle_effect_slot(0)));
	// A sound source of a level without a sound scape: nothing to set.
	level->set_sound_source_state(0, 2);
	f.world().destroy_level(*level);
	EXPECT_EQ(0u, test::num_playing_effects(pw));
}

// EXPECT_EXIT runs its statement in a child process, so the parent's level is unharmed and still
// has to be destroyed. With one record the last valid index is 0; index 1 must end the process
// with code 1 and a message giving the index and the count.
TEST(LevelPoseDeathTest, an_effect_action_past_the_records_is_reported)
{
	datagen::LevelRecord r;
	r.particle_effects = {effect_at({0, 0, 0})};
	test::LevelWorld f({{"levels/fx", r}});
	Level* level = f.load("levels/fx");
	EXPECT_EXIT(level->particle_effect_action(1, Level::CREATE), testing::ExitedWithCode(1), "Particle effect 1 of 1");
	f.world().destroy_level(*level);
}

TEST(LevelLookups, splines_are_found_by_name_and_position_in_blob_order)
{
	datagen::LevelRecord r;
	// The name "a" appears twice to show that a name lookup stops at the first match, while the
	// second is reached by index. The spline without points sits between them to check that it
	// takes up an index but no points.
	r.splines = {{id32("a"), {{1, 0, 0}}}, {id32("empty"), {}}, {id32("a"), {{2, 0, 0}, {3, 0, 0}}}};
	test::LevelWorld f({{"levels/splines", r}});
	// The pose moves the level by 10, so a point read as x = 1 and not 11 shows that the points
	// are not transformed.
	Level* level = f.load("levels/splines", test::translation_matrix(10, 0, 0));
	EXPECT_EQ(3u, level->num_splines());
	Vector3* points = nullptr;
	// Starts at a value no lookup returns, so a call that left the count untouched would be
	// noticed.
	int count = -1;
	level->spline(IdString32("a"), &points, &count);
	ASSERT_EQ(1, count);
	EXPECT_EQ(1.0f, points[0].x) << "the first of the name, in level space";
	level->spline_by_index(2, &points, &count);
	ASSERT_EQ(2, count);
	// Spline 2's points begin after the 1 + 0 points of the splines before it, so its second point
	// is {3, 0, 0}.
	EXPECT_EQ(3.0f, points[1].x) << "after a spline of no points";
	level->spline_by_index(1, &points, &count);
	EXPECT_EQ(0, count);
	// Index 3 equals the number of splines, the first one out of range. Both outputs are reset, so
	// the pointer from an earlier lookup does not linger; an unknown name below gets the same
	// answer.
	level->spline_by_index(3, &points, &count);
	EXPECT_EQ(nullptr, points);
	EXPECT_EQ(0, count);
	level->spline(IdString32("b"), &points, &count);
	EXPECT_EQ(nullptr, points);
	EXPECT_EQ(0, count);
	f.world().destroy_level(*level);
}

// A story starts on the units its curves name; an index past the stories,
// or a level without any, starts nothing.
TEST(LevelLookups, stories_are_found_by_name_and_played_on_the_levels_units)
{
	datagen::StoryRecord story;
	story.end = 1.0f;
	// The curves differ only in their first number, 0 and 9, while the level has a single unit at
	// index 0. The story is still expected to start with the second curve in it.
	story.curves = {datagen::story_node_curve(0, 0, 0, datagen::STORY_LINEAR, {{0, 0}, {1, 5}}),
	                datagen::story_node_curve(9, 0, 0, datagen::STORY_LINEAR, {{0, 0}, {1, 5}})};
	datagen::LevelRecord r;
	r.units = {pebble_at({0, 0, 0})};
	r.stories = datagen::level_stories({{id32("intro"), datagen::story_blob(story)}});
	test::LevelWorld f({{"levels/story", r}, {"levels/plain", {}}});
	Level* level = f.load("levels/story");
	EXPECT_EQ(1u, level->num_stories());
	EXPECT_NE(nullptr, level->get_story(IdString32("intro")));
	EXPECT_EQ(nullptr, level->get_story(IdString32("outro")));
	const unsigned id = level->play_story(0);
	ASSERT_NE(Level::NONE, id);
	EXPECT_TRUE(f.world().story_player()->is_playing(id));
	EXPECT_EQ(Level::NONE, level->play_story(1));
	// The largest unsigned value would wrap to 0 in a check that adds one to the index, so it is
	// tried besides the plain one-past-the-end index.
	EXPECT_EQ(Level::NONE, level->play_story(0xFFFFFFFFu));

	Level* plain = f.load("levels/plain");
	EXPECT_EQ(nullptr, plain->get_story(IdString32("intro")));
	EXPECT_EQ(Level::NONE, plain->play_story(0));
	f.world().destroy_level(*plain);
	f.world().destroy_level(*level);
	// The story's id outlives the level and can still be asked about; destroying the level must
	// have stopped the story.
	EXPECT_FALSE(f.world().story_player()->is_playing(id));
}

// The skydome unit is the text under "skydome_unit" in the settings' root.
TEST(LevelLookups, the_skydome_unit_is_read_from_the_level_settings)
{
	datagen::LevelItemRecord sky;
	// A single key puts the item directly under the settings' root.
	sky.keys = {id32("skydome_unit")};
	sky.type = datagen::LEVEL_ITEM_STRING;
	sky.text = "units/sky";
	datagen::LevelRecord with, without;
	with.settings = {sky};
	test::LevelWorld f({{"levels/sky", with}, {"levels/none", without}});
	Level* a = f.load("levels/sky");
	Level* b = f.load("levels/none");
	ASSERT_NE(nullptr, settings::skydome_unit(a->settings()));
	EXPECT_STREQ("units/sky", settings::skydome_unit(a->settings()));
	// A missing key is an ordinary case and gives null, unlike a key that holds the wrong type,
	// which ends the process in the next test.
	EXPECT_EQ(nullptr, settings::skydome_unit(b->settings()));
	f.world().destroy_level(*b);
	f.world().destroy_level(*a);
}

// The item has the right key but holds a number, since its type is not set to string. Loading
// accepts it; the error comes when the setting is read, and the expected text is the failed
// condition itself.
TEST(LevelLookupsDeathTest, a_skydome_unit_that_is_no_text_is_reported)
{
	datagen::LevelItemRecord sky;
	sky.keys = {id32("skydome_unit")};
	sky.number = 3;
	datagen::LevelRecord broken;
	broken.settings = {sky};
	test::LevelWorld f({{"levels/broken", broken}});
	Level* c = f.load("levels/broken");
	EXPECT_EXIT(settings::skydome_unit(c->settings()), testing::ExitedWithCode(1),
	            "item.type == DynamicData::STRING_TYPE");
	f.world().destroy_level(*c);
}

// A record's unit beats a live-spawned one of the same id; a destroyed
// live-spawned unit is dropped by the next search that reaches the list.
TEST(LevelLookups, units_are_found_by_id_records_first)
{
	datagen::LevelRecord r;
	r.units = {pebble_at({0, 0, 0}, 0x11)};
	test::LevelWorld f({{"levels/ids", r}});
	Level* level = f.load("levels/ids", matrix4x4_identity(), "level");
	// A spawned unit's own id is the level name's id XOR the record's id, so the same record gets
	// different ids under different level names. unit_by_id() takes the plain record id, here
	// 0x11.
	const IdString64 record_id(IdString64("level").id() ^ 0x11ull);
	// Records are matched by their own id.
	Unit* record_unit = level->unit_by_id(IdString64(0x11ull));
	ASSERT_EQ(level->spawned_unit(0), record_unit);
	// Shares the record's id but stands at y = 9, so the position tells which of the two a lookup
	// returned.
	level->live_spawn_unit(IdString64(0x11ull), IdString64("units/pebble"), test::translation_matrix(0, 9, 0),
	                       IdString64());
	level->live_spawn_unit(IdString64(0x22ull), IdString64("units/pebble"), test::translation_matrix(0, 8, 0),
	                       IdString64());
	EXPECT_EQ(record_unit, level->unit_by_id(IdString64(0x11ull)));
	Unit* live = level->unit_by_id(IdString64(0x22ull));
	ASSERT_TRUE(live);
	test::expect_near({0, 8, 0}, root(*live));
	EXPECT_EQ(nullptr, live->level()) << "not one of the level's own";
	EXPECT_EQ(record_id, record_unit->id());

	// With the record's unit gone, the same id must fall through to the live-spawned one at y = 9.
	f.world().destroy_unit(*record_unit);
	Unit* second = level->unit_by_id(IdString64(0x11ull));
	ASSERT_TRUE(second);
	test::expect_near({0, 9, 0}, root(*second));
	f.world().destroy_unit(*second);
	EXPECT_EQ(nullptr, level->unit_by_id(IdString64(0x11ull)));
	// Counted after both units with id 0x11 are gone, so the drop of one is down to what the level
	// itself still held.
	const unsigned units = f.world().num_units();
	f.world().destroy_level(*level);
	EXPECT_EQ(units - 1, f.world().num_units()) << "the live-spawned unit stays; the prototype goes";
	// Destroying the level leaves this unit in the world, so the test has to destroy it itself.
	f.world().destroy_unit(*live);
}

}  // namespace kelvaron
