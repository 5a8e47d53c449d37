#include "application/flow/flow_callback.h"

#include "application/level/level.h"
#include "application/particle/particle_world.h"
#include "application/sound/sound_world.h"
#include "application/story/story_player.h"
#include "engine/animation/simple_animation_player.h"
#include "tests/application/particle/particle_package_reading.h"
#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_world_support.h"
#include "tools/datagen/animation_writer.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace flow_media_nodes_test_file {

using datagen::FlowPayload;
using datagen::id32;
using datagen::id64;
using test::Lines;

constexpr uint16_t PLAY = 0, FROM_CURRENT = 1, STORY = 2, LEVEL_EFFECT = 3, STATE_EVENT = 4, EFFECT = 5, SOUND = 6,
                   LEVEL_EFFECT_UNLOADED = 7, EFFECT_UNLOADED = 8;
constexpr uint32_t NONE = datagen::FLOW_UNCONNECTED;

// A three-second node animation of every node, in the group "all".
datagen::UnitResourceDesc animated()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.simple_animation = datagen::animation_from_tracks(3.0f, std::vector<datagen::AnimationTrack>(3), false);
	d.simple_animation_groups = {{id32("all"), {0, 1, 2}}};
	return d;
}

// A level flow over the unit of the external variable "target": a simple
// animation to frame 60, a play-from-current to the end at the speed of the
// slot `speed` printing "ended",
// the level's story 0 with the loop mode of the slot `mode`, and the level's
// particle effect 0; a state-machine event, an effect "fx/sparks" at (0, 0, 1)
// from the target's node "arm", and a sound "audio/none" that no one loaded,
// all on the target; the level's particle effect 1 and an effect
// "fx/none", neither of them loaded.
struct MediaFlow {
	MediaFlow()
	{
		datagen::FlowImage image;
		target = image.unit();
		const uint32_t to = image.f32(60), group = image.id(id64("all"));
		time = image.f32(0);
		speed = image.f32(1);
		mode = image.str("loop");
		story_id = image.u32(0xFFFFFFFFu);
		f.nodes.resize(9);
		f.nodes[PLAY] = {8, {}, FlowPayload().u32(NONE).u32(to).u32(NONE).u32(0).u32(target).u32(group).out_array(
		                            {{{test::printer(f, "played"), 0}}, {{test::printer(f, "stopped"), 0}}})};
		f.nodes[FROM_CURRENT] = {30, {}, FlowPayload().u32(NONE).u32(NONE).u32(speed).u32(0).u32(target).u32(group).u32(
		                                     time).out_array({{{test::printer(f, "ended"), 0}}, {}})};
		f.nodes[STORY] = {47, {}, FlowPayload().u32(0).u32(NONE).u32(NONE).u32(mode).u32(NONE).u32(NONE).u32(story_id).u32(
		                              0).u32(NONE).out_array({{}, {}})};
		f.nodes[LEVEL_EFFECT] = {33, {}, FlowPayload().u32(0)};
		f.nodes[STATE_EVENT] = {9, {}, FlowPayload().u32(id32("jump")).u32(target).out({})};
		const uint32_t arm = image.id(id64("arm")), up = image.vec3(0, 0, 1);
		effect_id = image.u32(0xFFFFFFFFu);
		f.nodes[EFFECT] = {11, {}, FlowPayload().u64(id64("fx/sparks")).u32(arm).u32(0).u32(0).u32(up).u32(NONE).u32(
		                               target).u32(effect_id)};
		f.nodes[LEVEL_EFFECT_UNLOADED] = {33, {}, FlowPayload().u32(1)};
		f.nodes[EFFECT_UNLOADED] = {11, {}, FlowPayload().u64(id64("fx/none")).u32(NONE).u32(0).u32(0).u32(NONE).u32(
		                                        NONE).u32(NONE).u32(effect_id)};
		sound_id = image.u32(0xFFFFFFFFu);
		f.nodes[SOUND] = {22, {}, FlowPayload().u64(id64("audio/none")).u32(0).f32(10).f32(1).u32(target).u32(0).u32(
		                              0).u32(NONE).u32(sound_id)};
		f.external_variables = {{id32("target"), target, datagen::FLOW_UNIT}};
		f.image = image.bytes;
	}
	datagen::FlowRecord f;
	uint32_t target, time, speed, mode, story_id, effect_id, sound_id;
};

struct MediaWorld {
	MediaWorld() : f({{"levels/media", record()}}, {{"units/animated", animated()}}), level(f.load("levels/media"))
	{
		level->fill(tc);
	}
	~MediaWorld() { f.world().destroy_level(*level); }
	datagen::LevelRecord record()
	{
		datagen::StoryRecord story;
		story.end = 1.0f;
		datagen::LevelRecord r;
		r.flow = datagen::flow_blob(flow.f);
		r.stories = datagen::level_stories({{id32("intro"), datagen::story_blob(story)}});
		r.particle_effects.resize(2);
		r.particle_effects[0].effect = id64("fx/smoke");
		r.particle_effects[0].spawn = 0;
		r.particle_effects[1].effect = id64("fx/none");
		r.particle_effects[1].spawn = 0;
		return r;
	}
	void in(uint16_t node, uint16_t event = 0) { flow::trigger_in_event(tc, make_flow_event(node, event)); }
	Unit* spawn_target()
	{
		Unit* u = f.world().spawn_unit(IdString64("units/animated"), matrix4x4_identity());
		const UnitReference r = u->reference();
		memcpy(tc.dynamic_data + flow.target, &r, sizeof(r));
		return u;
	}
	bool playing(Unit& u)
	{
		const auto& groups = u.resource()->simple_animation_groups();
		return f.world().simple_animation_player()->is_playing(&u.scene_graph(), groups.begin()->second.begin());
	}
	// The play-from-current node's kept time.
	float time_slot() const
	{
		float t;
		memcpy(&t, tc.dynamic_data + flow.time, 4);
		return t;
	}
	void run(float seconds)
	{
		for (float t = 0; t < seconds - 1e-4f; t += 0.1f)
			f.update(0.1f);
	}

	MediaFlow flow;
	test::LevelWorld f;
	Level* level;
	flow::TriggerContext tc;
};

}  // namespace flow_media_nodes_test_file

using namespace flow_media_nodes_test_file;

// Frames are thirtieths of a second: playing to 60 of a three-second
// animation ends after two seconds.
TEST(FlowMediaNodes, a_simple_animation_to_frame_sixty_plays_two_seconds)
{
	MediaWorld m;
	Unit* u = m.spawn_target();
	test::FlowLog log;
	m.in(PLAY, 0);
	EXPECT_EQ(Lines{"played"}, log.lines);
	m.run(1.9f);
	EXPECT_TRUE(m.playing(*u));
	m.run(0.3f);
	EXPECT_FALSE(m.playing(*u));

	m.in(PLAY, 0);
	m.in(PLAY, 1);
	EXPECT_FALSE(m.playing(*u));
	EXPECT_EQ((Lines{"played", "played", "stopped"}), log.lines);
	m.f.world().destroy_unit(*u);
}

// The end of a play from the current time comes back through a deferred
// callback; once the unit that guards it is gone, it fires nothing.
TEST(FlowMediaNodes, a_deferred_callback_fires_only_while_its_unit_lives)
{
	MediaWorld m;
	Unit* u = m.spawn_target();
	test::FlowLog log;
	m.in(FROM_CURRENT, 0);
	// Fed twice, it plays once.
	m.in(FROM_CURRENT, 0);
	m.run(3.2f);
	EXPECT_EQ(Lines{"ended"}, log.lines);
	float time;
	memcpy(&time, m.tc.dynamic_data + m.flow.time, 4);
	EXPECT_FLOAT_EQ(3.0f, time) << "the end is kept for the next play";

	// A level's callbacks are guarded by its prototype unit.
	EXPECT_EQ(m.level->prototype_unit()->reference(), flow_callback_unit(m.tc));
	SizedCallback<56> cb = make_flow_callback(m.tc, FROM_CURRENT, 0);
	FlowCallback* c = static_cast<FlowCallback*>(cb.data());
	cb.function<void (*)(FlowCallback*)>()(c);
	EXPECT_EQ((Lines{"ended", "ended"}), log.lines);
	c->unit = u->reference();
	m.f.world().destroy_unit(*u);
	cb.function<void (*)(FlowCallback*)>()(c);
	EXPECT_EQ(2u, log.lines.size()) << "dropped: its unit died";
}

// Only the exact names switch the loop mode: "Loop" leaves it as it was.
// Half a second past the end of a one-second story, a looping one is back
// at 0.5 (forwards or backwards); the time of one that does not loop runs on.
TEST(FlowMediaNodes, a_level_story_takes_its_loop_mode_by_exact_name)
{
	const struct {
		const char* mode;
		float time_after_its_end;
	} cases[] = {{"loop", 0.5f}, {"ping_pong", 0.5f}, {"none", 1.5f}, {"Loop", 1.5f}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mode);
		MediaWorld m;
		char mode[128] = {};
		strcpy(mode, c.mode);
		memcpy(m.tc.dynamic_data + m.flow.mode, mode, sizeof(mode));
		m.in(STORY, 0);
		unsigned id;
		memcpy(&id, m.tc.dynamic_data + m.flow.story_id, 4);
		ASSERT_NE(Level::NONE, id);
		m.run(1.5f);
		EXPECT_NEAR(c.time_after_its_end, m.f.world().story_player()->time(id), 0.11f);
		m.in(STORY, 1);
		EXPECT_FALSE(m.f.world().story_player()->is_playing(id));
	}
}

// The level's effect nodes act on its slots as the level's own actions do.
TEST(FlowMediaNodes, a_level_particle_effect_node_creates_stops_and_destroys)
{
	MediaWorld m;
	ParticleWorld& pw = *m.f.world().particle_world();
	ASSERT_EQ(Level::NOT_LIVE_EFFECT, m.level->particle_effect_slot(0));
	m.in(LEVEL_EFFECT, 0);
	const unsigned id = m.level->particle_effect_slot(0);
	ASSERT_TRUE(pw.is_playing(id));
	m.in(LEVEL_EFFECT, 1);
	EXPECT_TRUE(test::stopped_spawning(m.f.w->srs, pw, id));
	m.in(LEVEL_EFFECT, 0);
	EXPECT_EQ(id, m.level->particle_effect_slot(0)) << "a stopped effect is still live";
	m.in(LEVEL_EFFECT, 2);
	EXPECT_FALSE(pw.is_playing(id));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, m.level->particle_effect_slot(0));
}

// Which packages are loaded is the scripts' choice: an effect node, the
// level's or a free one, whose effect is not loaded reports it and starts
// nothing, and the program goes on.
TEST(FlowMediaNodes, effects_that_are_not_loaded_are_reported_and_not_started)
{
	MediaWorld m;
	ParticleWorld& pw = *m.f.world().particle_world();
	const unsigned before = test::num_playing_effects(pw);
	test::ScopedConsole console;
	m.in(LEVEL_EFFECT_UNLOADED, 0);
	m.in(EFFECT_UNLOADED, 0);
	const std::string line = std::string("error|Flow|Resource not loaded, type: `") + IdString64("particles").to_string() +
	                         "`, name: `" + IdString64("fx/none").to_string() + "`";
	const auto& lines = test::ConsoleRecorder::messages;
	EXPECT_EQ(2, std::count(lines.begin(), lines.end(), line)) << testing::PrintToString(lines);
	EXPECT_EQ(before, test::num_playing_effects(pw));
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, m.level->particle_effect_slot(1));
	uint32_t effect;
	memcpy(&effect, m.tc.dynamic_data + m.flow.effect_id, 4);
	EXPECT_EQ(0xFFFFFFFFu, effect);
	// Stopping and destroying what never started does nothing.
	m.in(LEVEL_EFFECT_UNLOADED, 1);
	m.in(LEVEL_EFFECT_UNLOADED, 2);
	EXPECT_EQ(Level::NOT_LIVE_EFFECT, m.level->particle_effect_slot(1));
}

// Jumping to the start or the end plays the pose there and keeps its time;
// playing backwards from a forward play starts at the current time.
TEST(FlowMediaNodes, play_from_current_jumps_to_either_end_and_turns_at_the_current_time)
{
	MediaWorld m;
	Unit* u = m.spawn_target();
	m.in(FROM_CURRENT, 4);
	EXPECT_FLOAT_EQ(3.0f, m.time_slot()) << "the length, for an unconnected end";
	// A play ends at the first step that finds it at its end.
	m.run(0.2f);
	EXPECT_FALSE(m.playing(*u));
	m.in(FROM_CURRENT, 3);
	EXPECT_FLOAT_EQ(0.0f, m.time_slot());
	m.run(0.2f);
	EXPECT_FALSE(m.playing(*u));

	m.in(FROM_CURRENT, 0);
	m.run(1.0f);
	m.in(FROM_CURRENT, 2);
	const auto& groups = u->resource()->simple_animation_groups();
	SimpleAnimationPlayer& player = *m.f.world().simple_animation_player();
	const int32_t* nodes = groups.begin()->second.begin();
	EXPECT_NEAR(1.0f, player.time(&u->scene_graph(), nodes), 0.11f);
	EXPECT_LT(player.speed(&u->scene_graph(), nodes), 0.0f);
	EXPECT_FLOAT_EQ(0.0f, m.time_slot()) << "where the backward play ends";
	m.f.world().destroy_unit(*u);
}

// Only a play in the same direction is left alone: one standing still, at
// speed 0, is turned either way.
TEST(FlowMediaNodes, play_from_current_turns_a_play_that_stands_still_either_way)
{
	MediaWorld m;
	Unit* u = m.spawn_target();
	const float zero = 0.0f;
	memcpy(m.tc.dynamic_data + m.flow.speed, &zero, 4);
	m.in(FROM_CURRENT, 0);
	m.run(0.2f);
	ASSERT_TRUE(m.playing(*u));
	EXPECT_FLOAT_EQ(3.0f, m.time_slot()) << "where the forward play ends";
	m.in(FROM_CURRENT, 2);
	EXPECT_FLOAT_EQ(0.0f, m.time_slot()) << "the backward play started, to its end at 0";
	m.in(FROM_CURRENT, 0);
	EXPECT_FLOAT_EQ(3.0f, m.time_slot()) << "and the forward one again";
	m.f.world().destroy_unit(*u);
}

// An effect on a unit starts at its node's pose times the node's offset and
// is stopped and destroyed by its id; a unit slot without a unit creates
// nothing.
TEST(FlowMediaNodes, a_particle_effect_node_places_its_effect_on_the_units_node)
{
	MediaWorld m;
	ParticleWorld& pw = *m.f.world().particle_world();
	const unsigned before = test::num_playing_effects(pw);
	m.in(EFFECT, 0);
	EXPECT_EQ(before, test::num_playing_effects(pw));
	Unit* u = m.spawn_target();
	m.in(EFFECT, 0);
	unsigned id;
	memcpy(&id, m.tc.dynamic_data + m.flow.effect_id, 4);
	ASSERT_TRUE(pw.is_playing(id));
	const Vector3 arm = translation(u->scene_graph().world(u->scene_graph().find(IdString32("arm"))));
	test::expect_near(arm + Vector3{0, 0, 1}, translation(test::effect_pose(m.f.w->srs, pw, id)));
	EXPECT_FALSE(test::stopped_spawning(m.f.w->srs, pw, id));
	m.in(EFFECT, 1);
	EXPECT_TRUE(test::stopped_spawning(m.f.w->srs, pw, id));
	m.in(EFFECT, 2);
	EXPECT_FALSE(pw.is_playing(id));
	m.f.world().destroy_unit(*u);
}

// Without a unit in their unit slot these nodes do nothing; with one, a
// unit without a state machine and a sound no one loaded are reported, and
// the program goes on: the unit and the packages are the scripts' choice.
TEST(FlowMediaNodes, state_machine_events_and_sounds_that_cannot_be_had_are_reported)
{
	MediaWorld m;
	m.in(STATE_EVENT, 0);
	m.in(SOUND, 0);
	const unsigned voices = m.f.world().sound_world()->num_voices();
	Unit* u = m.spawn_target();
	test::ScopedConsole console;
	m.in(STATE_EVENT, 0);
	m.in(SOUND, 0);
	const auto& lines = test::ConsoleRecorder::messages;
	EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "error|Flow|Unit has no animation state machine"));
	EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
		          return l.rfind("error|Flow|Resource not found ", 0) == 0 && l.size() > 4 && l.substr(l.size() - 4) == ".wav";
	          }));
	EXPECT_EQ(voices, m.f.world().sound_world()->num_voices());
	uint32_t sound;
	memcpy(&sound, m.tc.dynamic_data + m.flow.sound_id, 4);
	EXPECT_EQ(0xFFFFFFFFu, sound);
	m.f.world().destroy_unit(*u);
}

}  // namespace kelvaron
