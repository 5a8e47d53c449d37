// A world's interface to zozazed and its sound scape, over a small project
// whose ambient events hold a far-off delayed action, so that an instance
// plays until the scape stops it.

#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_world_interface.h"

#include "application/sound/stream_source.h"
#include "engine/scene/line_object.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kelvaron {
namespace zozazed_world_test_internal {

using namespace zozazed_test;

// Event names run from "amb0" to "amb<events-1>", which lets a test give each scape source an
// event of its own. Every event plays sound 0, the only one in the project. The "amb" events hold
// it back by a 1000.0f delay, while "play_long" has no delay and so is the one that gets a voice.
datagen::ZzMaster ambient_project(unsigned events)
{
	datagen::ZzMaster m;
	m.buses = {{id32("master")}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	m.sounds.push_back(zz_wav("long", "audio/long", 0, 1));
	for (unsigned i = 0; i < events; ++i)
		m.events.push_back(zz_event(("amb" + std::to_string(i)).c_str(), {zz_play(0, 1000.0f)}));
	m.events.push_back(zz_event("play_long", {zz_play(0)}));
	return m;
}

Bank ambient_bank()
{
	Bank b;
	b.name = "banks/ambient";
	// The id has to be the hash of the same path that ambient_project() gives its sound, since
	// that is what ties the sound to its data.
	b.items = {{id64("audio/long"), sine_blob(1.0f)}};
	return b;
}

Matrix4x4 at_x(float x)
{
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = Vector3{x, 0, 0};
	return tm;
}

SoundScape::Source sphere(const char* event, float x, float radius, float range)
{
	SoundScape::Source s;
	// Clears the fields not set below as well as any padding, because the spawn test copies these
	// records into a resource block as raw bytes.
	memset(static_cast<void*>(&s), 0, sizeof(s));
	s.event = IdString32(event);
	s.tm = at_x(x);
	s.shape = SoundScape::SPHERE;
	s.sphere_radius = radius;
	s.range = range;
	s.positioning = SoundScape::CLOSEST_TO_LISTENER;
	return s;
}

struct ZozazedWorldThreaded : testing::Test {
	// Member order matters: z, world and scape are each initialised from a member above them, and
	// world is destroyed before the rig it points into. The 200 events cover the largest test,
	// which uses "amb0" to "amb199".
	Rig rig{ambient_project(200), {ambient_bank()}};
	ZozazedImplementation& z = *rig.z;
	ZozazedWorldInterface world{rig.z, rig.drawer, false};
	SoundScape& scape = *world.sound_scape();

	void frame()
	{
		// Zozazed goes first, so the world update that follows already sees stopped events as
		// ended and can release their sources in the same frame.
		z.update(DT);
		world.update(DT);
	}
	// The zozazed sources of the scape's instances, by position.
	std::vector<float> instance_positions() const
	{
		std::vector<float> xs;
		for (zozazed::SourceId s = 0; s < ZozazedImplementation::MAX_SOURCES; ++s)
			if (z.source(s).valid && z.source(s).has_position)
				xs.push_back(translation(z.source(s).tm).x);
		// Sources are found in id order, which depends on which ids were free; sorting lets tests
		// compare positions alone.
		std::sort(xs.begin(), xs.end());
		return xs;
	}
};

TEST_F(ZozazedWorldThreaded, ADisabledInterfaceAnswersNeutrallyAndFreesAGivenStream)
{
	ZozazedWorldInterface off(rig.z, rig.drawer, true);
	ZozazedWorldInterface none(nullptr, rig.drawer, false);
	for (ZozazedWorldInterface* w : {&off, &none}) {
		EXPECT_FALSE(w->active());
		EXPECT_TRUE(w->has_event(IdString32("no such event")));
		EXPECT_EQ(NONE, w->unpositioned_source());
		EXPECT_EQ(NONE, w->make_source());
		EXPECT_EQ(NONE, w->trigger_sound(IdString32("long"), 0));
		EXPECT_FALSE(w->is_playing(1));
		EXPECT_EQ(nullptr, w->sound_scape());
		// Counts what the stream holds, so the zero total after trigger_event shows that even a
		// refused call takes the stream over and frees it.
		TraceAllocator streams("disabled streams", memory_globals::default_allocator(), true);
		StreamSource* ss = stream_source::make_feed_stream_source(streams, 1, 48000, 16, 0xFFFFFFFF, 4096);
		EXPECT_EQ(NONE, w->trigger_event(IdString32("play_long"), 0, ss));
		EXPECT_EQ(0u, streams.total_allocated());
		w->update(DT);
	}
	EXPECT_TRUE(world.active());
	EXPECT_NE(NONE, world.unpositioned_source());
}

TEST_F(ZozazedWorldThreaded, APoseSourceLivesWhileZozazedUsesItAndDestroySourceLeavesItAlone)
{
	const auto pose = world.source_for_pose(at_x(3));
	const auto manual = world.make_source();
	EXPECT_EQ(3.0f, translation(z.source(pose).tm).x);
	EXPECT_EQ(2u, world.num_sources());
	// Only the world is updated here, not zozazed, so the frame in which the pose source was made
	// has not yet passed.
	world.update(DT);
	EXPECT_TRUE(z.source(pose).valid) << "made in this zozazed frame: still in use";
	world.destroy_source(pose);
	EXPECT_EQ(2u, world.num_sources()) << "only sources of make_source go by hand";
	frame();
	EXPECT_FALSE(z.source(pose).valid) << "the first world update after the next zozazed update";
	EXPECT_TRUE(z.source(manual).valid);

	const auto playing = world.source_for_pose(at_x(1));
	const auto id = world.trigger_event(IdString32("play_long"), playing);
	for (int i = 0; i < 5; ++i)
		frame();
	EXPECT_TRUE(z.source(playing).valid) << "kept while its voice plays";
	world.stop(id);
	frame();
	EXPECT_FALSE(z.source(playing).valid);
	world.destroy_source(manual);
	EXPECT_FALSE(z.source(manual).valid);
	EXPECT_EQ(0u, world.num_sources());
}

TEST_F(ZozazedWorldThreaded, APoseBecomesAnOrientationOfItsTranslationAndItsYAndZRows)
{
	Matrix4x4 tm = matrix4x4_identity();
	// A deliberately unusable x row: the orientation must not read it, and the way back must
	// rebuild it.
	x_axis(tm) = {9, 9, 9};
	y_axis(tm) = {0, 0, 1};
	z_axis(tm) = {0, -1, 0};
	translation(tm) = {1, 2, 3};
	const zozazed::Orientation o = ZozazedWorldInterface::orientation(tm);
	EXPECT_EQ(1.0f, o.position.x);
	EXPECT_EQ(3.0f, o.position.z);
	EXPECT_EQ(1.0f, o.forward.z);
	EXPECT_EQ(-1.0f, o.up.y);
	const Matrix4x4 back = zozazed::matrix4x4(o);
	// Forward (0, 0, 1) crossed with up (0, -1, 0) gives (1, 0, 0), not the 9s put in above.
	EXPECT_EQ(1.0f, x_axis(back).x) << "forward x up";
}

TEST_F(ZozazedWorldThreaded, AScapeSourceStartsWithinItsRangeOfItsShape)
{
	world.set_listener(0, at_x(0));
	// Range is measured from the surface and includes its limit: 15 - 5 = 10 is in, while 15.1 - 5
	// = 10.1 for the next source is out. The instance then sits at x = 15 - 5 = 10.
	scape.add_source(sphere("amb0", 15.0f, 5.0f, 10.0f));
	scape.add_source(sphere("amb1", -15.1f, 5.0f, 10.0f));
	frame();
	EXPECT_EQ(1u, z.num_playing_events()) << "15 from the centre is in range, 15.1 is not";
	EXPECT_EQ(std::vector<float>{10.0f}, instance_positions()) << "on the sphere, towards the listener";
}

TEST_F(ZozazedWorldThreaded, NothingStartsBeforeTheFirstListener)
{
	// The origin lies inside this sphere, so range cannot be what keeps it silent.
	scape.add_source(sphere("amb0", 1.0f, 5.0f, 10.0f));
	for (int i = 0; i < 3; ++i)
		frame();
	EXPECT_EQ(0u, z.num_playing_events());
	world.set_listener(0, at_x(0));
	frame();
	EXPECT_EQ(1u, z.num_playing_events());
}

TEST_F(ZozazedWorldThreaded, AThirdInstanceMovesToANewSourceOnlyWhenItIsMoreThanAQuarterFarther)
{
	world.set_listener(0, at_x(0));
	// All share "amb0", as the limits on starts and instances count per event; the rotation test
	// starts 128 different events in one update. With radius 0 an instance sits exactly at its
	// source's x.
	for (float x : {2.0f, 3.0f, 5.0f})
		scape.add_source(sphere("amb0", x, 0.0f, 100.0f));
	for (int i = 0; i < 4; ++i)
		frame();
	ASSERT_EQ(3u, z.num_playing_events()) << "one start per update, three at most";
	const uint32_t at4 = scape.add_source(sphere("amb0", 4.0f, 0.0f, 100.0f));
	frame();
	EXPECT_EQ((std::vector<float>{2, 3, 5}), instance_positions()) << "5 is not more than 1.25 x 4";
	scape.remove_source(at4);
	// 1.25 x 3.9 = 4.875, just under 5, so the farthest instance now moves.
	scape.add_source(sphere("amb0", 3.9f, 0.0f, 100.0f));
	frame();
	EXPECT_EQ((std::vector<float>{2, 3, 3.9f}), instance_positions()) << "5 is more than 1.25 x 3.9";
	EXPECT_EQ(3u, z.num_playing_events()) << "moved, not restarted";
}

TEST_F(ZozazedWorldThreaded, TwoHundredSourcesAreVisitedInRotationAHundredAndTwentyEightAtATime)
{
	world.set_listener(0, at_x(0));
	// Each source has its own event and lies at slot + 1, so a position tells which slot is
	// playing.
	for (unsigned i = 0; i < 200; ++i)
		scape.add_source(sphere(("amb" + std::to_string(i)).c_str(), float(i) + 1.0f, 0.0f, 1000.0f));
	frame();
	EXPECT_EQ(128u, z.num_playing_events()) << "slots 0-127";
	// 72 slots remain up to 199, and the other 56 of the 128 visits wrap round to 0-55.
	frame();
	EXPECT_EQ(200u, z.num_playing_events()) << "slots 128-199, then 0-55 (already playing)";
	// Ending every event lets the next visits start them again: the third
	// update visits 56-183 while the instances are still there, the fourth
	// 184-199 and 0-111.
	world.stop_all();
	// Visited slots whose instances still exist are not started again, hence no events after this
	// update.
	frame();
	EXPECT_EQ(0u, z.num_playing_events());
	frame();
	std::vector<float> expected;
	// 112 slots here and 16 below make up the 128 visits, already in the ascending order that
	// instance_positions() returns.
	for (unsigned i = 0; i <= 111; ++i)
		expected.push_back(float(i) + 1.0f);
	for (unsigned i = 184; i < 200; ++i)
		expected.push_back(float(i) + 1.0f);
	EXPECT_EQ(expected, instance_positions());
}

TEST_F(ZozazedWorldThreaded, ScapeIdsThatAreNotLiveAreRefused)
{
	const uint32_t a = scape.add_source(sphere("amb0", 1.0f, 0.0f, 10.0f));
	scape.remove_source(a);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	scape.remove_source(a);
	scape.remove_source(12345);
	scape.set_source_state(12345, SoundScape::SourceState::DISABLED_STOP);
	scape.unspawn_resource(7);
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_NE(std::string::npos, log.find("is not a live source")) << log;
	const uint32_t b = scape.add_source(sphere("amb0", 1.0f, 0.0f, 10.0f));
	const uint32_t c = scape.add_source(sphere("amb0", 1.0f, 0.0f, 10.0f));
	// A freed id is given out again unchanged, so a holder must forget it once its source is
	// removed.
	EXPECT_EQ(a, b);
	EXPECT_NE(b, c) << "a double remove handed out no slot twice";
}

TEST_F(ZozazedWorldThreaded, ASpawnedBlockPlaysAroundTheLevelPoseAndUnspawningStopsIt)
{
	// One word for the record count, then two records directly behind it. The copy below needs
	// sizeof(SoundScape::Source) to equal RECORD_SIZE.
	std::vector<uint32_t> block(1 + 2 * SoundScape::RECORD_SIZE / 4);
	block[0] = 2;
	const SoundScape::Source records[2] = {sphere("amb0", 1.0f, 0.0f, 10.0f), sphere("amb1", 2.0f, 0.0f, 10.0f)};
	memcpy(&block[1], records, sizeof(records));
	const auto& ssr = *reinterpret_cast<const SoundScapeResource*>(block.data());
	world.set_listener(0, at_x(100));
	const bool enabled[2] = {true, false};
	// The level pose is added to each record's own: 100 + 1 = 101 and 100 + 2 = 102. Left at 1 and
	// 2, both would be far outside their range of 10 from the listener at 100.
	const uint32_t id = scape.spawn_resource(at_x(100), ssr, enabled);
	frame();
	EXPECT_EQ(std::vector<float>{101.0f}, instance_positions()) << "moved with the level; the second is disabled";
	// Within a block, a source is addressed by the block's id and its index in the record array.
	scape.set_source_state(id, 1, SoundScape::SourceState::ENABLED);
	frame();
	EXPECT_EQ((std::vector<float>{101.0f, 102.0f}), instance_positions());
	scape.unspawn_resource(id);
	frame();
	EXPECT_EQ(0u, z.num_playing_events());
	EXPECT_TRUE(instance_positions().empty());
}

}  // namespace zozazed_world_test_internal
}  // namespace kelvaron
