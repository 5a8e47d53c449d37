// A level whose resource holds a sound scape block, loaded into a world that
// has a zozazed system: the level's sources play around the listener, placed
// by the level's pose, and go with the level.

#include "application/level/level.h"
#include "application/world/world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_implementation.h"
#include "application/zozazed/zozazed_world_interface.h"

#include "tests/application/level/level_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kelvaron {
namespace zozazed_level_test_internal {

using namespace zozazed_test;

// Loads levels that carry a packed sound scape into a running world and checks, by position, which
// of their sources play. level_source and scape_block build the bytes of the block, ScapeWorld
// owns the services and the sound system, and placed() reads the system's source table back as
// sorted x values. Both tests load a level, set the listener, step some frames and compare, then
// change something and step again. The TestWorld sits in an inner block so that it is gone before
// ScapeWorld's destructor deletes the system it was given.
SoundScape::Source level_source(const char* event, float x, float range)
{
	SoundScape::Source s;
	// The record goes into the block as raw bytes, so clearing it first gives the fields not set
	// here a fixed value of zero.
	memset(static_cast<void*>(&s), 0, sizeof(s));
	s.event = IdString32(event);
	s.tm = matrix4x4_identity();
	translation(s.tm) = Vector3{x, 0, 0};
	s.shape = SoundScape::SPHERE;
	s.range = range;
	s.positioning = SoundScape::CLOSEST_TO_LISTENER;
	return s;
}

datagen::Bytes scape_block(const std::vector<SoundScape::Source>& sources)
{
	// A 4-byte count is followed directly by the records: two sources take 4 + 2 * RECORD_SIZE
	// bytes. Copying the vector in one go relies on Source being RECORD_SIZE bytes long.
	datagen::Bytes b(4 + sources.size() * SoundScape::RECORD_SIZE);
	const uint32_t n = uint32_t(sources.size());
	memcpy(b.data(), &n, 4);
	// data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
	if (!sources.empty())
		memcpy(b.data() + 4, sources.data(), sources.size() * SoundScape::RECORD_SIZE);
	return b;
}

// A world with a zozazed system whose events "wind", "birds" and "rain" wait
// (their one play is far off), so that each playing event is a source the
// scape started.
struct ScapeWorld {
	// The materials of the level's internal units, as every loaded level has.
	const datagen::LooseDatabase db = test::editor_material_database();
	test::WorldServices s{1, &db};
	test::EditorMaterials materials{s.rm};
	test::LoadedResources loaded{s.rm, {}};
	MasterBlob master{master_of_events()};
	Allocator& a = memory_globals::default_allocator();
	ZozazedImplementation* z = nullptr;

	static datagen::Bytes master_of_events()
	{
		datagen::ZzMaster m;
		m.buses = {{id32("master")}};
		m.attenuations = {{{0.0f, 1.0f}}};
		m.sounds.push_back(zz_wav("long", "audio/long", 0, 1));
		m.events = {zz_event("wind", {zz_play(0, 1000.0f)}), zz_event("birds", {zz_play(0, 1000.0f)}),
		            zz_event("rain", {zz_play(0, 1000.0f)})};
		return datagen::zozazed_master(m);
	}
	ScapeWorld()
	{
		s.rm.register_type(IdString64("zozazed_bank"));
		z = static_cast<ZozazedImplementation*>(make_zozazed(a, s.sound, s.jobs, s.rm, master.master()));
	}
	~ScapeWorld() { delete_zozazed(a, z); }

	void update(World& w, int frames = 3)
	{
		// The system steps before the world, so what the world asks for in one frame meets a
		// system update in the next. Three frames are 0.05 s, far short of the 1000 s at which the
		// plays fall due.
		for (int i = 0; i < frames; ++i) {
			z->update(DT);
			w.update(DT, DT);
		}
	}
	// Where the sources the scape placed are, along x, in order.
	std::vector<float> placed() const
	{
		std::vector<float> xs;
		for (zozazed::SourceId id = 0; id < ZozazedImplementation::MAX_SOURCES; ++id)
			if (z->source(id).valid && z->source(id).has_position)
				xs.push_back(translation(z->source(id).tm).x);
		// The scan runs in id order, which need not be the order along x.
		std::sort(xs.begin(), xs.end());
		return xs;
	}
};

Matrix4x4 at_x(float x)
{
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = Vector3{x, 0, 0};
	return tm;
}

TEST(ZozazedLevelThreaded, ALevelsSoundScapePlaysItsSourcesAroundTheListener)
{
	ScapeWorld sw;
	ZozazedImplementation* z = sw.z;
	{
		test::TestWorld w(sw.s, WorldConfig(), z);
		ASSERT_TRUE(w->zozazed()->active());
		datagen::LevelRecord record;
		record.sound_scape = scape_block({level_source("wind", 1.0f, 10.0f), level_source("birds", 50.0f, 10.0f)});
		test::LoadedLevel level(record);
		Level* l = w->load_level(level.resource, at_x(100), IdString64("scape"));
		ASSERT_NE(Level::NONE, l->sound_scape());

		w->zozazed()->set_listener(0, at_x(100));
		sw.update(*w);
		// The listener stands on the level's origin: the wind is 1 away and the birds are 50 away,
		// against a range of 10.
		EXPECT_EQ(std::vector<float>{101.0f}, sw.placed()) << "the near source, placed by the level; the far one waits";
		EXPECT_EQ(1u, z->num_playing_events());

		// Moving the level places its block again.
		l->set_pose(at_x(105));
		sw.update(*w);
		// The listener stayed at 100, so the wind at 105 + 1 is 6 away and still in range.
		EXPECT_EQ(std::vector<float>{106.0f}, sw.placed()) << "the wind moved with the level";

		w->destroy_level(*l);
		sw.update(*w, 1);
		EXPECT_EQ(0u, z->num_playing_events()) << "the level's sources went with it";
	}
}

TEST(ZozazedLevelThreaded, MovingALevelEnablesEverySourceOfItsSoundScapeAgain)
{
	ScapeWorld sw;
	ZozazedImplementation* z = sw.z;
	{
		test::TestWorld w(sw.s, WorldConfig(), z);
		datagen::LevelRecord record;
		record.sound_scape = scape_block(
		    {level_source("wind", 1.0f, 10.0f), level_source("birds", 2.0f, 10.0f), level_source("rain", 3.0f, 10.0f)});
		record.object_set_names = {"day", "night"};
		// The lists go by source index: the wind is in "day", the birds are in "night", and the
		// rain has no entry and so loads with any choice of sets.
		record.sound_scape_object_sets = {{"day"}, {"night"}};
		test::LoadedLevel level(record);
		HashSet<IdString32, idstring_hash> day(memory_globals::default_allocator());
		day.insert(IdString32("day"));
		HashSet<IdString32, idstring_hash> none(memory_globals::default_allocator());
		Level* l = w->load_level_with_object_sets(level.resource, at_x(100), IdString64("scape"), day, none);
		w->zozazed()->set_listener(0, at_x(100));
		sw.update(*w);
		EXPECT_EQ((std::vector<float>{101.0f, 103.0f}), sw.placed()) << "the night's birds are left out";

		// The index counts the sources in the block, so 2 is the rain.
		l->set_sound_source_state(2, SoundScape::SourceState::DISABLED_STOP);
		sw.update(*w);
		EXPECT_EQ(std::vector<float>{101.0f}, sw.placed()) << "the rain was stopped";

		l->set_pose(at_x(105));
		sw.update(*w);
		EXPECT_EQ((std::vector<float>{106.0f, 107.0f, 108.0f}), sw.placed())
		    << "after the move every source of the block is enabled, the birds and the rain too";
		EXPECT_EQ(3u, z->num_playing_events());
		w->destroy_level(*l);
	}
}

}  // namespace zozazed_level_test_internal
}  // namespace kelvaron
