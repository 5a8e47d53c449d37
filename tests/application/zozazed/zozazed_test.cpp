// The zozazed system over a small project: events, their limits and delayed
// actions, voices through the sound device into a capture sink, loops and
// their crossfades, buses, finished callbacks and statistics.

#include "application/zozazed/zozazed_implementation.h"

#include "application/sound/stream_source.h"
#include "foundation/profiler/statistics.h"
#include "ps4/application/sound/sound_world_implementation.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace kelvaron {
namespace {

using namespace zozazed_test;

// Runs one shared project through the sound system and checks its tables, its callbacks and the
// audio it renders. Sounds and Buses are positions in the project's arrays, so project() has to
// push its entries in exactly this order: actions, switches and loops refer to sounds by these
// numbers. The fixture gives a test a fresh rig with one world and one source without a position.
// Tests trigger events by name, step the rig and look at voices, actions and events; those about
// loudness also render grains and measure them. The last test builds a project of its own, because
// it needs a different layout in memory.
enum Sounds : uint32_t {
	SHORT,
	LONG,
	MUSIC,
	STEREO_STEP,
	MONO_STEP,
	STEP_SWITCH,
	WARM,
	MAIN,
	COOL,
	ENGINE,
	STEPS,
	LATE_LOOP,
	CUSTOM,
};
enum Buses : uint32_t { MASTER_BUS, SFX_BUS, STEPS_BUS, MUSIC_BUS };

datagen::ZzMaster project()
{
	datagen::ZzMaster m;
	// The last value is the parent: sfx and music hang below master, and steps below sfx. Changing
	// master therefore reaches all four, and pausing sfx takes steps with it but leaves music
	// alone.
	m.buses = {{id32("master")}, {id32("sfx"), 0, 0, 0, MASTER_BUS}, {id32("steps"), 0, 0, 0, SFX_BUS},
	           {id32("music"), 0, 0, 0, MASTER_BUS}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	m.sounds.push_back(zz_wav("short", "audio/short", SFX_BUS));
	m.sounds.push_back(zz_wav("long", "audio/long", SFX_BUS, 1));
	m.sounds.push_back(zz_wav("music", "audio/music", MUSIC_BUS, 1));
	m.sounds.push_back(zz_wav("stereo_step", "audio/stereo", STEPS_BUS));
	// The two steps differ in channel count, stereo against mono, so a test can tell from the
	// voice which one the switch chose.
	m.sounds.push_back(zz_wav("mono_step", "audio/short", STEPS_BUS));
	datagen::ZzSound sw;
	sw.type = datagen::ZZ_SWITCH;
	sw.id = id32("step_switch");
	// The first alternative asks for "surface" to be "grass"; the second has no condition and
	// takes what is left.
	sw.switch_alternatives = {{STEREO_STEP, datagen::ZzOrClause{{{id32("surface"), 0, true, id32("grass")}}}},
	                          {MONO_STEP, std::nullopt}};
	m.sounds.push_back(sw);
	m.sounds.push_back(zz_wav("warm", "audio/warm", SFX_BUS));
	m.sounds.push_back(zz_wav("main", "audio/main", SFX_BUS));
	m.sounds.push_back(zz_wav("cool", "audio/cool", SFX_BUS));
	datagen::ZzSound loop;
	loop.type = datagen::ZZ_LOOP;
	loop.id = id32("engine");
	loop.loop_sounds[0] = WARM;
	loop.loop_sounds[1] = MAIN;
	loop.loop_sounds[2] = COOL;
	// warm-up continuation, out delay, out fade; loop in fade, continuation,
	// loop delay, loop fade; out delay, out fade; cool-down fade
	const float times[10] = {0.5f, 0.0f, 0.1f, 0.05f, 0.2f, 0.0f, 0.1f, 0.0f, 0.3f, 0.05f};
	// With a warm-up of 1 s and a continuation of 0.5 s, the main sound first starts at about 0.5
	// s. Being 0.5 s long with a continuation of 0.2 s, it then starts again about every 0.3 s.
	std::copy(times, times + 10, loop.loop_times);
	m.sounds.push_back(loop);
	m.sounds.push_back(zz_wav("steps", "audio/long", STEPS_BUS, 1));
	// A loop whose repetitions go on for a second after their continuation.
	const float late_times[10] = {0.5f, 0.0f, 0.1f, 0.05f, 0.2f, 1.0f, 0.1f, 0.0f, 0.3f, 0.05f};
	// The record is reused: push_back copied the first loop, so changing the id and times here
	// leaves "engine" as it was. The three sounds of the loop stay the same.
	loop.id = id32("late_engine");
	std::copy(late_times, late_times + 10, loop.loop_times);
	m.sounds.push_back(loop);
	// test_bank() leaves this file out on purpose, so the sound can be heard only through a stream
	// handed to the trigger.
	m.sounds.push_back(zz_wav("custom", "audio/in_no_bank", SFX_BUS));

	// Several tests depend on these numbers: limits of 2 for the three preference events, a
	// culling distance of 10, a delay of 0.5 s, and plays 1000 s away that stay pending for a
	// whole test.
	m.events = {zz_event("delayed", {zz_play(LONG, 0.5f)}),
	            zz_event("newest", {zz_play(LONG)}, 2, 0),
	            zz_event("closest", {zz_play(LONG)}, 2, 1),
	            zz_event("oldest", {zz_play(LONG)}, 2, 2),
	            zz_event("culled", {zz_play(LONG)}, 100, 0, 10.0f),
	            zz_event("long", {zz_play(LONG)}),
	            zz_event("halt_long", {zz_action(1, LONG)}),
	            zz_event("step", {zz_play(STEP_SWITCH)}),
	            zz_event("music", {zz_play(MUSIC)}),
	            zz_event("steps", {zz_play(STEPS)}),
	            zz_event("engine", {zz_play(ENGINE)}),
	            zz_event("engine_exit", {zz_action(2, ENGINE)}),
	            zz_event("short", {zz_play(SHORT)}),
	            zz_event("pending2", {zz_play(LONG, 1000.0f), zz_play(LONG, 1000.0f)}),
	            zz_event("nothing", {}),
	            zz_event("late_engine", {zz_play(LATE_LOOP)}),
	            zz_event("late_engine_exit", {zz_action(2, LATE_LOOP)}),
	            zz_event("two_wavs", {zz_play(SHORT), zz_play(MUSIC)}),
	            zz_event("custom", {zz_play(CUSTOM)})};
	return m;
}

Bank test_bank()
{
	Bank b;
	b.name = "banks/test";
	datagen::SoundRecord stereo;
	stereo.num_channels = 2;
	stereo.debug_name = "stereo";
	stereo.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 2, 0.5f);
	// The lengths matter to the loop tests: warm is 1 s, main 0.5 s and cool 0.3 s.
	b.items = {{id64("audio/short"), sine_blob(0.1f)},  {id64("audio/long"), sine_blob(1.0f)},
	           {id64("audio/music"), sine_blob(1.0f)},  {id64("audio/stereo"), datagen::sound_blob(stereo)},
	           {id64("audio/warm"), sine_blob(1.0f)},   {id64("audio/main"), sine_blob(0.5f)},
	           {id64("audio/cool"), sine_blob(0.3f)}};
	return b;
}

struct ZozazedThreaded : testing::Test {
	// The order of the members counts: the reference needs the rig, the world needs the system and
	// the source needs the world.
	Rig rig{project(), {test_bank()}};
	ZozazedImplementation& z = *rig.z;
	zozazed::WorldId world = z.make_world();
	zozazed::SourceId here = z.make_source(world);

	zozazed::SourceId source_at(float x)
	{
		const zozazed::SourceId s = z.make_source(world);
		z.set_position(s, pos(x));
		return s;
	}
	unsigned voices_of(zozazed::PlayingEventId id) const
	{
		unsigned n = 0;
		for (unsigned i = 0; i < z.num_playing_voices(); ++i)
			n += z.playing_voice(i).playing_event_id == id;
		return n;
	}
};

TEST_F(ZozazedThreaded, ADelayedPlayStartsOnceItsTimeHasPassedAndIsHeardWithinAFrame)
{
	const zozazed::PlayingEventId id = z.trigger_event(IdString32("delayed"), here, nullptr);
	ASSERT_NE(NONE, id);
	EXPECT_TRUE(z.is_playing(id)) << "a pending action keeps the event playing";
	EXPECT_EQ(0u, z.num_playing_voices());
	int started = -1, heard = -1;
	// 0.5 s are 30 frames, so 40 leave some room and still end the test if nothing is ever heard.
	for (int frame = 1; frame <= 40 && heard < 0; ++frame) {
		rig.update();
		if (started < 0 && z.num_playing_voices() == 1) {
			started = frame;
			EXPECT_GT(z.time(), 0.5) << "not before trigger + 0.5 s";
			EXPECT_LE(z.time() - DT, 0.5) << "in the first update past it";
		}
		// The sine has an amplitude of 0.5, so a peak above 0.1 is the sound itself and not the
		// first samples of a ramp.
		const float p = peak(rig.render_frame());
		if (p > 0.1f)
			heard = frame;
		if (started < 0) {
			// Exactly zero, not merely quiet: no voice exists yet that could add to the mix.
			EXPECT_EQ(0.0f, p) << "silence before the start, frame " << frame;
		}
	}
	ASSERT_GT(started, 0);
	EXPECT_GE(heard, started);
	EXPECT_LE(heard, started + 1) << "the first audible grain comes within one frame of the start";
}

// Each of the three events has a limit of 2 and its own rule for a third trigger. The rule decides
// between stopping a running instance and returning NONE, and a refused trigger leaves the running
// ones untouched.
TEST_F(ZozazedThreaded, InstanceLimitsStopTheEarliestRefuseOrStopOnlyAFartherOne)
{
	// NEWEST: the earliest-started instance makes room.
	const auto a = z.trigger_event(IdString32("newest"), here, nullptr);
	// The update between the triggers gives a and b different start times, so it is certain which
	// is the earlier.
	rig.update();
	const auto b = z.trigger_event(IdString32("newest"), here, nullptr);
	rig.update();
	const auto c = z.trigger_event(IdString32("newest"), here, nullptr);
	EXPECT_FALSE(z.is_playing(a));
	EXPECT_TRUE(z.is_playing(b));
	EXPECT_TRUE(z.is_playing(c));

	// OLDEST: the new one is refused.
	const auto o1 = z.trigger_event(IdString32("oldest"), here, nullptr);
	const auto o2 = z.trigger_event(IdString32("oldest"), here, nullptr);
	EXPECT_EQ(NONE, z.trigger_event(IdString32("oldest"), here, nullptr));
	EXPECT_TRUE(z.is_playing(o1) && z.is_playing(o2));

	// CLOSEST: only an instance farther than the new source goes.
	const auto near5 = z.trigger_event(IdString32("closest"), source_at(5), nullptr);
	const auto far20 = z.trigger_event(IdString32("closest"), source_at(20), nullptr);
	// With instances at 5 and 20, a source at 10 displaces the one at 20. The source at 30 that
	// follows is farther than both 5 and 10, so there is nobody it may replace.
	const auto mid10 = z.trigger_event(IdString32("closest"), source_at(10), nullptr);
	EXPECT_TRUE(z.is_playing(near5));
	EXPECT_FALSE(z.is_playing(far20));
	EXPECT_TRUE(z.is_playing(mid10));
	EXPECT_EQ(NONE, z.trigger_event(IdString32("closest"), source_at(30), nullptr));
	EXPECT_TRUE(z.is_playing(near5) && z.is_playing(mid10));
}

// The limit itself is already outside: 10.0 is refused and 9.99 accepted. A source without a
// position counts as distance 0 and cannot be culled by this event.
TEST_F(ZozazedThreaded, ACullingDistanceCullsASourceAtExactlyThatDistance)
{
	EXPECT_EQ(NONE, z.trigger_event(IdString32("culled"), source_at(10.0f), nullptr));
	EXPECT_NE(NONE, z.trigger_event(IdString32("culled"), source_at(9.99f), nullptr));
	EXPECT_NE(NONE, z.trigger_event(IdString32("culled"), here, nullptr)) << "no position: distance 0";
}

// The stop looks for the sound on the triggering source, not for the event that started it. It
// acts inside the trigger, so no update is needed before the checks.
TEST_F(ZozazedThreaded, AStopActionStopsTheSoundOnItsSourceWhateverEventStartedIt)
{
	const zozazed::SourceId other = z.make_source(world);
	const auto mine = z.trigger_event(IdString32("long"), here, nullptr);
	const auto theirs = z.trigger_event(IdString32("long"), other, nullptr);
	rig.update();
	ASSERT_EQ(2u, z.num_playing_voices());
	// The trigger is accepted and returns an id, but with no voice and no pending action the event
	// is over at once.
	const auto halt = z.trigger_event(IdString32("halt_long"), here, nullptr);
	EXPECT_FALSE(z.is_playing(halt)) << "it started nothing";
	EXPECT_FALSE(z.is_playing(mine));
	EXPECT_TRUE(z.is_playing(theirs));
	EXPECT_EQ(1u, voices_of(theirs));
}

// The choice is made in the update after the trigger, not in the trigger itself. Until then the
// switch waits as a playing action, which gives the caller time to set parameters on the id it
// just received.
TEST_F(ZozazedThreaded, ASwitchHonoursAParameterSetAfterTheTrigger)
{
	const auto grass = z.trigger_event(IdString32("step"), here, nullptr);
	z.set_event_parameter(grass, IdString32("surface"), IdString32("grass"));
	const auto stone = z.trigger_event(IdString32("step"), here, nullptr);
	EXPECT_EQ(0u, z.num_playing_voices()) << "the switch waits for the next update";
	EXPECT_EQ(2u, z.num_playing_actions());
	rig.update();
	ASSERT_EQ(1u, voices_of(grass));
	ASSERT_EQ(1u, voices_of(stone));
	for (unsigned i = 0; i < z.num_playing_voices(); ++i) {
		const auto& v = z.playing_voice(i);
		// Grass picks the stereo file and the event without a parameter falls to the mono one.
		EXPECT_EQ(v.playing_event_id == grass ? 2u : 1u, v.voice->get_num_channels());
		EXPECT_EQ(id32("step_switch"), v.sound->id.id()) << "the switch stays the voice's sound";
	}
	EXPECT_EQ(0u, z.num_playing_actions());
}

TEST_F(ZozazedThreaded, BusVolumesReachTheCapturedLevel)
{
	z.trigger_event(IdString32("music"), here, nullptr);
	rig.update();
	// These grains are thrown away, so the measurement does not include the start of the sound.
	// The same is done after the volume change below.
	rig.render_frame(4);
	rig.update();
	const float full = rms(rig.render_frame(20), 0);
	ASSERT_GT(full, 0.1f);
	z.set_bus_volume(IdString32("master"), -6.0f);
	EXPECT_EQ(-6.0f, z.get_bus_volume(IdString32("master")));
	EXPECT_EQ(0.0f, z.get_bus_volume(IdString32("no such bus")));
	// An unknown bus is ignored. If the -20 dB landed on a bus the music passes through, the
	// measured drop would miss -6 dB by far.
	z.set_bus_volume(IdString32("no such bus"), -20.0f);
	rig.update();
	rig.render_frame(4);
	rig.update();
	const float lowered = rms(rig.render_frame(20), 0);
	// Turns the ratio of the two levels into decibels: half the amplitude would give about -6.02.
	EXPECT_NEAR(-6.0f, 20.0f * std::log10(lowered / full), 0.2f);
}

// Pauses sfx in one world while three loops play: music in this world, steps in this world and
// steps in another. Just the second may fall silent, the first being on another bus and the third
// in another world.
TEST_F(ZozazedThreaded, PausingABusSubtreeSilencesExactlyItsVoices)
{
	const zozazed::WorldId other_world = z.make_world();
	const zozazed::SourceId elsewhere = z.make_source(other_world);
	const auto music = z.trigger_event(IdString32("music"), here, nullptr);
	rig.update();
	rig.render_frame(4);
	rig.update();
	const float music_alone = rms(rig.render_frame(20), 0);
	ASSERT_GT(music_alone, 0.1f);

	const auto steps = z.trigger_event(IdString32("steps"), here, nullptr);
	const auto other_steps = z.trigger_event(IdString32("steps"), elsewhere, nullptr);
	SortSet<IdString32> sfx(memory_globals::default_allocator());
	sfx.insert(IdString32("sfx"));
	z.pause_buses(world, 0.0f, sfx);
	rig.update();
	rig.update();
	for (unsigned i = 0; i < z.num_playing_voices(); ++i) {
		const auto& v = z.playing_voice(i);
		// Comparing the two booleans checks both directions: the steps are paused and no other
		// voice is.
		EXPECT_EQ(v.playing_event_id == steps, v.paused) << "only the steps of this world, below sfx";
	}
	EXPECT_TRUE(z.is_playing(steps)) << "a paused voice still counts";
	// The steps of the other world are not paused and would be heard, so they are stopped before
	// the level is compared with the music alone.
	z.stop(other_steps);
	rig.render_frame(4);
	rig.update();
	EXPECT_NEAR(music_alone, rms(rig.render_frame(20), 0), music_alone * 0.02f) << "only the music is heard";

	z.resume_buses(world, 0.0f, sfx);
	rig.update();
	rig.update();
	for (unsigned i = 0; i < z.num_playing_voices(); ++i)
		EXPECT_FALSE(z.playing_voice(i).paused);
	EXPECT_TRUE(z.is_playing(music));
}

// One handover in the loop: the system's time after the update that started a voice, and the time
// its predecessor had left just before. The latter is -1 if no voice carried the continuation.
struct LoopStart {
	float time;
	float previous_time_left;
};

TEST_F(ZozazedThreaded, ALoopChainsItsVoicesBeforeTheirEndsAndCoolsDownOnExit)
{
	const auto id = z.trigger_event(IdString32("engine"), here, nullptr);
	ASSERT_TRUE(z.is_playing(id));
	ASSERT_EQ(1u, z.num_playing_voices());
	ASSERT_EQ(1u, z.num_playing_actions());
	EXPECT_EQ(ZozazedImplementation::WARM_UP, z.playing_action(0).state);

	// Each new voice starts while its predecessor has less than the
	// continuation time left (its time left as the update before computed
	// it); every start hands the loop a new continuation.
	std::vector<LoopStart> starts;
	// 90 frames are 1.5 s, enough for starts near 0.5, 0.8, 1.1 and 1.4 s.
	for (int frame = 0; frame < 90; ++frame) {
		// The id names the voice whose end the loop is watching. It has to be read before the
		// update, which replaces it when the next voice starts.
		const uint32_t continuation = z.playing_action(0).continuation_id;
		float time_left = -1.0f;
		for (unsigned i = 0; i < z.num_playing_voices(); ++i)
			if (z.playing_voice(i).continuation_id == continuation)
				time_left = z.playing_voice(i).voice->time_left();
		rig.update();
		if (z.playing_action(0).continuation_id != continuation)
			starts.push_back({float(z.time()), time_left});
	}
	ASSERT_GE(starts.size(), 3u);
	EXPECT_EQ(ZozazedImplementation::MAIN_LOOP, z.playing_action(0).state);
	EXPECT_LT(starts[0].previous_time_left, 0.5f) << "M starts when W has 0.5 s left";
	// The time left is looked at once per frame, so a start can come up to one frame late: the
	// value lies between 0.5 - DT and 0.5.
	EXPECT_GE(starts[0].previous_time_left, 0.5f - DT);
	for (size_t k = 1; k < starts.size(); ++k) {
		EXPECT_LT(starts[k].previous_time_left, 0.2f) << k;
		EXPECT_GE(starts[k].previous_time_left, 0.2f - DT) << k;
	}
	// M is 0.5 s long and the next starts 0.2 s before its end: 0.3 s apart.
	for (size_t k = 2; k < starts.size(); ++k)
		EXPECT_NEAR(0.3f, starts[k].time - starts[k - 1].time, DT + 1e-4f) << k;
}

TEST_F(ZozazedThreaded, AnExitDuringTheWarmUpCoolsDownAndASecondExitChangesNothing)
{
	const auto id = z.trigger_event(IdString32("engine"), here, nullptr);
	rig.update(3);
	// The pointer is taken before the exit, so that the warm-up can be told from the cool-down
	// that the exit starts.
	SoundVoiceImplementation* warm = z.playing_voice(0).voice;
	z.trigger_event(IdString32("engine_exit"), here, nullptr);
	ASSERT_EQ(1u, z.num_playing_actions());
	EXPECT_EQ(ZozazedImplementation::COOL_DOWN, z.playing_action(0).state);
	ASSERT_EQ(2u, z.num_playing_voices()) << "the cool-down plays";
	const SoundCrossfade* crossfade = z.playing_action(0).main_loop_crossfade;
	EXPECT_EQ(crossfade, warm->external_crossfade()) << "the warm-up fades with the loop";
	// The cool-down must not follow the loop's crossfade, or it would fade out together with the
	// sounds it replaces.
	EXPECT_EQ(nullptr, z.playing_voice(1).voice->external_crossfade());

	z.trigger_event(IdString32("engine_exit"), here, nullptr);
	EXPECT_EQ(2u, z.num_playing_voices()) << "a second exit plays nothing more";
	EXPECT_EQ(ZozazedImplementation::COOL_DOWN, z.playing_action(0).state);

	// The crossfade fades out over 0.3 s; then the loop action goes.
	rig.update(25);
	EXPECT_EQ(0u, z.num_playing_actions());
	EXPECT_TRUE(z.is_playing(id)) << "the cool-down still plays";
}

TEST_F(ZozazedThreaded, StoppingDuringTheCoolDownCutsEverythingAndTheNextLoopGetsTheSameCrossfade)
{
	const auto id = z.trigger_event(IdString32("engine"), here, nullptr);
	// 40 frames are about 0.67 s, past the start of the main sound at 0.5 s.
	rig.update(40);
	ASSERT_EQ(ZozazedImplementation::MAIN_LOOP, z.playing_action(0).state);
	const SoundCrossfade* first = z.playing_action(0).main_loop_crossfade;
	z.trigger_event(IdString32("engine_exit"), here, nullptr);
	rig.update();
	z.stop(id);
	EXPECT_FALSE(z.is_playing(id));
	EXPECT_EQ(0u, z.num_playing_voices());
	EXPECT_EQ(0u, z.num_playing_actions());

	z.trigger_event(IdString32("engine"), here, nullptr);
	// The stop gave the crossfade back, and the next loop receives it. The old pointer serves for
	// comparison only.
	EXPECT_EQ(first, z.playing_action(0).main_loop_crossfade);
}

TEST_F(ZozazedThreaded, AFreedCrossfadeIsLetGoByTheVoicesThatStillFollowIt)
{
	// An exit during the warm-up ties the warm-up voice to the loop's
	// crossfade; its continuation during the fade sets it a long delay of its
	// own, so it outlives the loop action. The freed crossfade is the next one
	// handed out: the voice must not come back with the next loop's fade.
	z.trigger_event(IdString32("late_engine"), here, nullptr);
	// 29 frames are about 0.48 s, which leaves the warm-up roughly 0.52 s: the exit comes just
	// before the continuation at 0.5 s would fall due.
	rig.update(29);
	SoundVoiceImplementation* warm = z.playing_voice(0).voice;
	ASSERT_GT(warm->time_left(), 0.5f);
	z.trigger_event(IdString32("late_engine_exit"), here, nullptr);
	const SoundCrossfade* crossfade = z.playing_action(0).main_loop_crossfade;
	ASSERT_EQ(crossfade, warm->external_crossfade());
	int frames = 0;
	// The loop action goes when its 0.3 s fade is over, about 18 frames; the bound of 40 ends the
	// wait if it never does.
	while (z.num_playing_actions() > 0 && frames++ < 40)
		rig.update();
	ASSERT_EQ(0u, z.num_playing_actions());
	// Directly after the action is gone no voice may still point at the crossfade, since the pool
	// can hand it out again at the next trigger.
	for (unsigned i = 0; i < z.num_playing_voices(); ++i)
		EXPECT_NE(crossfade, z.playing_voice(i).voice->external_crossfade()) << i;
	rig.update();
	for (unsigned i = 0; i < z.num_playing_voices(); ++i)
		EXPECT_NE(warm, z.playing_voice(i).voice) << "the warm-up was cut with its crossfade";
	z.trigger_event(IdString32("late_engine"), here, nullptr);
	EXPECT_EQ(crossfade, z.playing_action(0).main_loop_crossfade);
}

TEST_F(ZozazedThreaded, TooManyPlayingActionsSkipTheSoundAndDumpTheTable)
{
	// Two plays per event, both 1000 s away, fill the table exactly: 128 * 2 = 256 actions.
	for (int i = 0; i < 128; ++i)
		ASSERT_NE(NONE, z.trigger_event(IdString32("pending2"), here, nullptr));
	ASSERT_EQ(256u, z.num_playing_actions());
	// Capturing begins after the table is full, so the log holds what the refused sound alone
	// printed. Both streams are taken, and the test does not depend on which one the log uses.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const auto id = z.trigger_event(IdString32("engine"), here, nullptr);
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_FALSE(z.is_playing(id)) << "nothing started";
	const std::string name = IdString32("engine").to_string();
	EXPECT_NE(std::string::npos, log.find("Too many playing actions, sound skipped " + name)) << log;
	EXPECT_NE(std::string::npos, log.find("Dumping action[0] = " + std::string(IdString32("pending2").to_string())));
	// Together with action[0] above, this shows that the dump runs from the first row to the last.
	EXPECT_NE(std::string::npos, log.find("Dumping action[255] = "));
	// The skipped loop took no row and pushed none out.
	EXPECT_EQ(256u, z.num_playing_actions());
}

// Holds a pointer, so that the count ends up in the test's own variable.
struct Counter {
	int* calls;
};
void count_call(Counter* c) { ++*c->calls; }

TEST_F(ZozazedThreaded, FinishedCallbacksFireOncePerEventAndNeverAfterTheWorldIsDestroyed)
{
	int calls = 0, other_calls = 0;
	const auto id = z.trigger_event(IdString32("short"), here, nullptr);
	z.set_finished_callback(world, id, Callback64(&count_call, Counter{&calls}));
	const zozazed::WorldId doomed = z.make_world();
	const zozazed::SourceId there = z.make_source(doomed);
	const auto lost = z.trigger_event(IdString32("long"), there, nullptr);
	z.set_finished_callback(doomed, lost, Callback64(&count_call, Counter{&other_calls}));
	// Rendering goes along with the updates so that the 0.1 s sound can play to its end. The bound
	// of 20 makes a sound that never ends fail the check below instead of hanging the test.
	for (int i = 0; i < 20 && z.is_playing(id); ++i) {
		rig.update();
		rig.render_frame(4);
	}
	EXPECT_FALSE(z.is_playing(id)) << "the short sound ended";
	EXPECT_EQ(1, calls);
	rig.update(3);
	EXPECT_EQ(1, calls) << "once";

	// Destroying a world stops its events without calling back, as whoever registered the callback
	// may be going away with it.
	z.destroy_world(doomed);
	EXPECT_FALSE(z.is_playing(lost)) << "its sources and their voices went with it";
	EXPECT_EQ(0, other_calls);

	const auto nothing = z.trigger_event(IdString32("nothing"), here, nullptr);
	EXPECT_NE(NONE, nothing);
	EXPECT_FALSE(z.is_playing(nothing)) << "an event that starts nothing ends at once";
}

// What the callback needs to trigger a new event and report its id to the test through started.
struct Restart {
	ZozazedImplementation* z;
	zozazed::SourceId source;
	zozazed::PlayingEventId* started;
};
void restart(Restart* r) { *r->started = r->z->trigger_event(IdString32("long"), r->source, nullptr); }

TEST_F(ZozazedThreaded, ACallbackMayStartASoundWhileTheStopThatEndedItsEventRuns)
{
	// 0 is never the id of an event, so a value other than 0 shows that the callback ran.
	zozazed::PlayingEventId started = 0;
	const auto a = z.trigger_event(IdString32("long"), here, nullptr);
	const auto b = z.trigger_event(IdString32("long"), here, nullptr);
	z.set_finished_callback(world, a, Callback64(&restart, Restart{&z, here, &started}));
	// The callback runs inside this call and adds an event and a voice while the stop is still at
	// work on the same tables. The checks below make sure that the newcomer and the unrelated b
	// both survive it with one voice each.
	z.stop(a);
	EXPECT_FALSE(z.is_playing(a));
	ASSERT_NE(0u, started);
	EXPECT_TRUE(z.is_playing(started)) << "started inside the stop that ended a";
	EXPECT_TRUE(z.is_playing(b));
	EXPECT_EQ(1u, voices_of(started));
	EXPECT_EQ(1u, voices_of(b));
	EXPECT_EQ(2u, z.num_playing_events());
}

TEST_F(ZozazedThreaded, StatisticsCountVoicesStreamsAndActionsEveryFrame)
{
	Statistics statistics(memory_globals::default_allocator(), rig.profiler);
	// The counters are written through a per-thread buffer, so it has to exist before the update
	// that records them; it is deleted again at the end of the test.
	statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
	z.trigger_event(IdString32("long"), here, nullptr);
	z.trigger_event(IdString32("music"), here, nullptr);
	z.trigger_event(IdString32("pending2"), here, nullptr);
	rig.update();
	submit_statistics();
	const auto value = [&](const char* name) {
		const Statistics::Key k = statistics.find(name);
		// A missing name gives -1, so it cannot pass for a counter that is really 0.
		return k.exists() ? statistics.data(k).value : -1.0f;
	};
	// "long" and "music" give one voice each. "pending2" adds two waiting actions and no voice.
	EXPECT_EQ(2.0f, value("zozazed.playing_voices"));
	EXPECT_EQ(0.0f, value("zozazed.vorbis_streams"));
	EXPECT_EQ(0.0f, value("zozazed.disk_streams"));
	EXPECT_EQ(2.0f, value("zozazed.playing_actions"));
	z.stop_world(world);
	rig.update();
	submit_statistics();
	EXPECT_EQ(0.0f, value("zozazed.playing_voices"));
	EXPECT_EQ(0.0f, value("zozazed.playing_actions"));
	statistics::delete_thread_statistics(memory_globals::default_allocator());
}

TEST_F(ZozazedThreaded, AStreamGivenToAnEventIsFreedExactlyOnceWhateverBecomesOfIt)
{
	// The streams get an allocator of their own, so a total of 0 means that the stream is gone. It
	// is local to the test and dies before the rig, so no stream may still be held when the test
	// ends.
	TraceAllocator streams("zozazed test streams", memory_globals::default_allocator(), true);
	const auto feed = [&]() {
		StreamSource* s = stream_source::make_feed_stream_source(streams, 1, 48000, 16, 0xFFFFFFFF, 65536);
		EXPECT_NE(nullptr, s);
		return s;
	};

	// Two wave voices: the first takes the stream, the second plays its bank data.
	const auto two = z.trigger_event(IdString32("two_wavs"), here, feed());
	// One stream is offered to an event with two plays; it goes to the first voice alone, which is
	// therefore its single owner.
	ASSERT_EQ(2u, z.num_playing_voices());
	EXPECT_NE(nullptr, z.playing_voice(0).stream);
	EXPECT_EQ(nullptr, z.playing_voice(1).stream);
	z.stop(two);
	EXPECT_EQ(0u, streams.total_allocated());

	// No wave voice at all: the stream is still freed.
	z.trigger_event(IdString32("halt_long"), here, feed());
	EXPECT_EQ(0u, streams.total_allocated());
	// A refused trigger frees it too.
	EXPECT_EQ(NONE, z.trigger_event(IdString32("culled"), source_at(50), feed()));
	EXPECT_EQ(0u, streams.total_allocated());

	// A wave file in no bank plays the stream and locks no bank.
	const auto custom = z.trigger_event(IdString32("custom"), here, feed());
	ASSERT_EQ(1u, voices_of(custom));
	EXPECT_EQ(nullptr, z.playing_voice(0).bank);
	z.stop(custom);
	EXPECT_EQ(0u, streams.total_allocated());

	// No console voice left: the stream goes back to its own allocator.
	std::vector<int> taken;
	// Takes voices until the sound world returns a negative number. The indexes are kept so that
	// they can be given back at the end.
	for (int v; (v = z.sound_world()->allocate_voice()) >= 0;)
		taken.push_back(v);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const auto refused = z.trigger_event(IdString32("custom"), here, feed());
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_FALSE(z.is_playing(refused));
	EXPECT_NE(std::string::npos, log.find("Too many playing voices, sound skipped")) << log;
	EXPECT_EQ(0u, streams.total_allocated());
	for (int v : taken)
		z.sound_world()->free_voice(v);
}

TEST_F(ZozazedThreaded, SourceIdsThatAreNotLiveAreRefusedWithAWarning)
{
	EXPECT_FALSE(z.is_playing(0)) << "id 0 is never an event";
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(NONE, z.trigger_event(IdString32("long"), NONE, nullptr));
	EXPECT_EQ(NONE, z.trigger_sound(IdString32("long"), NONE));
	z.set_position(NONE, pos(1));
	const zozazed::SourceId a = z.make_source(world);
	z.destroy_source(a);
	z.destroy_source(a);
	// 1000 was never handed out, and a was already destroyed once; neither call may touch the list
	// of free sources.
	z.destroy_source(1000);
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, log.find("is not a live sound source")) << log;
	const zozazed::SourceId b = z.make_source(world);
	const zozazed::SourceId c = z.make_source(world);
	EXPECT_EQ(a, b) << "the destroyed source comes back first";
	// Had the second destroy put a on the free list again, both of these would be the same source.
	EXPECT_NE(b, c) << "a double destroy handed out nothing twice";
	EXPECT_FALSE(z.source_in_use(NONE));
}

// Events sit in 256 slots chosen by id modulo 256. The "nothing" events end at once and free their
// slots, so the ids climb to 256 while event 1 keeps slot 1. 257 would land there too (257 % 256 =
// 1), so the next id is 258.
TEST_F(ZozazedThreaded, EventIdsRunUpwardAndSkipSlotsStillTaken)
{
	const auto first = z.trigger_event(IdString32("long"), here, nullptr);
	EXPECT_EQ(1u, first);
	for (unsigned i = 2; i <= 256; ++i) {
		const auto id = z.trigger_event(IdString32("nothing"), here, nullptr);
		EXPECT_EQ(i, id);
	}
	// Slot 1 still holds event 1: 257 is skipped.
	EXPECT_EQ(258u, z.trigger_event(IdString32("nothing"), here, nullptr));
	EXPECT_TRUE(z.is_playing(first));
	// 257 maps to an occupied slot, yet it is not playing: the full id is compared, so an id does
	// not match another event in the same slot.
	EXPECT_FALSE(z.is_playing(first + 256));
}

TEST(ZozazedMasterThreaded, AWaveSoundOnAFourByteBoundaryPlays)
{
	// Two sounds: after the count and two offsets the wave starts 4 bytes
	// past an 8-byte boundary, its 8-byte bank item id as well.
	datagen::ZzMaster m;
	// Keeps the writer from padding sounds to 8 bytes. The count and two offsets take 3 * 4 = 12
	// bytes, and 12 % 8 = 4. The silent second sound is there for its offset: with one sound the
	// wave would start at 8.
	m.sound_alignment = 4;
	m.buses = {{id32("master")}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	m.sounds.push_back(zz_wav("music", "audio/music", 0, 1));
	datagen::ZzSound silence;
	silence.type = datagen::ZZ_SILENCE;
	m.sounds.push_back(silence);
	m.events = {zz_event("music", {zz_play(0)})};
	Bank b;
	b.name = "banks/test";
	b.items = {{id64("audio/music"), sine_blob(1.0f)}};
	Rig rig(m, {b});
	const auto* wave = zozazed::sound_resource(zozazed::sounds_resource(&rig.master_blob.master()), 0);
	// Checks the premise first: on an 8-byte boundary the rest of the test would pass without
	// proving anything.
	ASSERT_EQ(4u, reinterpret_cast<uintptr_t>(wave) % 8);

	ZozazedImplementation& z = *rig.z;
	const zozazed::SourceId here = z.make_source(z.make_world());
	z.trigger_event(IdString32("music"), here, nullptr);
	rig.update();
	rig.render_frame(4);
	rig.update();
	EXPECT_EQ(1u, z.num_playing_voices());
	EXPECT_GT(rms(rig.render_frame(20), 0), 0.1f) << "the bank item the wave names is found and heard";
}

}  // namespace
}  // namespace kelvaron
