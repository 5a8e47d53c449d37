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

SoundScape::Source level_source(const char* event, float x, float range)
{
	SoundScape::Source s;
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
	datagen::Bytes b(4 + sources.size() * SoundScape::RECORD_SIZE);
	const uint32_t n = uint32_t(sources.size());
	memcpy(b.data(), &n, 4);
	if (!sources.empty())
		memcpy(b.data() + 4, sources.data(), sources.size() * SoundScape::RECORD_SIZE);
	return b;
}

TEST(ZozazedLevelThreaded, ALevelsSoundScapePlaysItsSourcesAroundTheListener)
{
	// The materials of the level's internal units, as every loaded level has.
	const datagen::LooseDatabase db = test::editor_material_database();
	test::WorldServices s(1, &db);
	test::EditorMaterials materials(s.rm);
	test::LoadedResources loaded(s.rm, {});
	s.rm.register_type(IdString64("zozazed_bank"));

	datagen::ZzMaster m;
	m.buses = {{id32("master")}};
	m.attenuations = {{{0.0f, 1.0f}}};
	m.sounds.push_back(zz_wav("long", "audio/long", 0, 1));
	m.events = {zz_event("wind", {zz_play(0, 1000.0f)}), zz_event("birds", {zz_play(0, 1000.0f)})};
	MasterBlob master(datagen::zozazed_master(m));
	Allocator& a = memory_globals::default_allocator();
	auto* z = static_cast<ZozazedImplementation*>(make_zozazed(a, s.sound, s.jobs, s.rm, master.master()));
	{
		test::TestWorld w(s, WorldConfig(), z);
		ASSERT_TRUE(w->zozazed()->active());
		datagen::LevelRecord record;
		record.sound_scape = scape_block({level_source("wind", 1.0f, 10.0f), level_source("birds", 50.0f, 10.0f)});
		test::LoadedLevel level(record);
		Matrix4x4 pose = matrix4x4_identity();
		translation(pose) = Vector3{100, 0, 0};
		Level* l = w->load_level(level.resource, pose, IdString64("scape"));
		ASSERT_NE(Level::NONE, l->sound_scape());

		Matrix4x4 listener = matrix4x4_identity();
		translation(listener) = Vector3{100, 0, 0};
		w->zozazed()->set_listener(0, listener);
		for (int i = 0; i < 3; ++i) {
			z->update(DT);
			w->update(DT, DT);
		}
		std::vector<float> xs;
		for (zozazed::SourceId id = 0; id < ZozazedImplementation::MAX_SOURCES; ++id)
			if (z->source(id).valid && z->source(id).has_position)
				xs.push_back(translation(z->source(id).tm).x);
		EXPECT_EQ(std::vector<float>{101.0f}, xs) << "the near source, placed by the level; the far one waits";
		EXPECT_EQ(1u, z->num_playing_events());

		// Moving the level places its block again.
		Matrix4x4 moved = matrix4x4_identity();
		translation(moved) = Vector3{105, 0, 0};
		l->set_pose(moved);
		for (int i = 0; i < 3; ++i) {
			z->update(DT);
			w->update(DT, DT);
		}
		xs.clear();
		for (zozazed::SourceId id = 0; id < ZozazedImplementation::MAX_SOURCES; ++id)
			if (z->source(id).valid && z->source(id).has_position)
				xs.push_back(translation(z->source(id).tm).x);
		EXPECT_EQ(std::vector<float>{106.0f}, xs) << "the wind moved with the level";

		w->destroy_level(*l);
		z->update(DT);
		w->update(DT, DT);
		EXPECT_EQ(0u, z->num_playing_events()) << "the level's sources went with it";
	}
	delete_zozazed(a, z);
}

}  // namespace zozazed_level_test_internal
}  // namespace kelvaron
