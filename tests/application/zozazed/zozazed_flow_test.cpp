// A level flow in a world that has a zozazed system: its nodes trigger and
// stop events on sources of their own, set the events' parameters, hear when
// an event is over, and switch the level's sound scape sources.

#include "application/flow/flow.h"
#include "application/level/level.h"
#include "application/world/world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_implementation.h"
#include "application/zozazed/zozazed_world_interface.h"

#include "tests/application/flow/flow_graph_fixture.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/application/zozazed/zozazed_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron {
namespace zozazed_flow_test_internal {

using namespace zozazed_test;
using datagen::FlowPayload;
using test::Lines;

enum : uint16_t { TRIGGER, PLACED, FLOAT_PARAMETER, NAMED_PARAMETER, SCAPE_SOURCE, NUM_NODES };

// TRIGGER plays "birds" without a position and prints its three out-events;
// PLACED plays it at (3, 0, 0) and hears no end; the parameter nodes set
// "pitch" to 0.5 on TRIGGER's event and "surface" to "grass" on PLACED's;
// SCAPE_SOURCE switches the level's scape source 0.
struct ZozazedFlow {
	ZozazedFlow()
	{
		datagen::FlowImage image;
		f.nodes.resize(NUM_NODES);
		const uint32_t event = image.id(id64("birds"));
		playing = image.u32(NONE);
		placed = image.u32(NONE);
		const uint32_t position = image.vec3(3, 0, 0), half = image.f32(0.5f), grass = image.id(id64("grass"));
		f.nodes[TRIGGER] = {34, {}, FlowPayload().u32(event).u32(NONE).u32(NONE).u32(NONE).u32(playing).out_array(
		                                {{{test::printer(f, "triggered"), 0}},
		                                 {{test::printer(f, "stopped"), 0}},
		                                 {{test::printer(f, "finished"), 0}}})};
		f.nodes[PLACED] = {34, {}, FlowPayload().u32(event).u32(NONE).u32(NONE).u32(position).u32(placed).out_array(
		                               {{}, {}, {}})};
		f.nodes[FLOAT_PARAMETER] = {39, {}, FlowPayload().u32(playing).u32(id32("pitch")).u32(half)};
		f.nodes[NAMED_PARAMETER] = {41, {}, FlowPayload().u32(placed).u32(id32("surface")).u32(grass)};
		f.nodes[SCAPE_SOURCE] = {46, {}, FlowPayload().u32(0)};
		f.image = image.bytes;
	}
	datagen::FlowRecord f;
	uint32_t playing, placed;
};

SoundScape::Source scape_source(const char* event, float x)
{
	SoundScape::Source s;
	memset(static_cast<void*>(&s), 0, sizeof(s));
	s.event = IdString32(event);
	s.tm = matrix4x4_identity();
	translation(s.tm) = Vector3{x, 0, 0};
	s.shape = SoundScape::SPHERE;
	s.range = 10.0f;
	s.positioning = SoundScape::CLOSEST_TO_LISTENER;
	return s;
}

}  // namespace zozazed_flow_test_internal

using namespace zozazed_flow_test_internal;

TEST(ZozazedFlowThreaded, ALevelFlowPlaysStopsAndTunesEventsAndSwitchesTheLevelsScapeSources)
{
	const datagen::LooseDatabase db = test::editor_material_database();
	test::WorldServices s(1, &db);
	test::EditorMaterials materials(s.rm);
	test::LoadedResources loaded(s.rm, {});
	s.rm.register_type(IdString64("zozazed_bank"));

	// Both events wait long before they play anything: they live until stopped.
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
		ZozazedFlow flow;
		datagen::LevelRecord record;
		record.flow = datagen::flow_blob(flow.f);
		record.flow_image = flow.f.image;
		const datagen::Bytes block = [] {
			const SoundScape::Source source = scape_source("wind", 1.0f);
			datagen::Bytes b(4 + SoundScape::RECORD_SIZE);
			const uint32_t n = 1;
			memcpy(b.data(), &n, 4);
			memcpy(b.data() + 4, &source, SoundScape::RECORD_SIZE);
			return b;
		}();
		record.sound_scape = block;
		test::LoadedLevel level(record);
		Level* l = w->load_level(level.resource, matrix4x4_identity(), IdString64("birds"));
		flow::TriggerContext tc;
		l->fill(tc);
		const auto in = [&](uint16_t node, uint16_t event) { flow::trigger_in_event(tc, make_flow_event(node, event)); };
		const auto update = [&] {
			for (int i = 0; i < 3; ++i) {
				z->update(DT);
				w->update(DT, DT);
			}
		};
		const auto slot = [&](uint32_t offset) {
			uint32_t v;
			memcpy(&v, tc.dynamic_data + offset, 4);
			return v;
		};
		w->zozazed()->set_listener(0, matrix4x4_identity());
		update();
		ASSERT_EQ(1u, z->num_playing_events()) << "the level's wind";

		// Stopped by the level sound node, and enabled again.
		in(SCAPE_SOURCE, 2);
		update();
		EXPECT_EQ(0u, z->num_playing_events());
		in(SCAPE_SOURCE, 0);
		update();
		EXPECT_EQ(1u, z->num_playing_events());

		test::FlowLog log;
		in(TRIGGER, 0);
		in(PLACED, 0);
		const uint32_t id = slot(flow.playing), placed = slot(flow.placed);
		ASSERT_NE(NONE, id);
		ASSERT_NE(NONE, placed);
		EXPECT_TRUE(z->is_playing(id));
		EXPECT_EQ(Lines{"triggered"}, log.lines);
		EXPECT_FALSE(z->source(z->playing_event(id).source).has_position);
		const ZozazedImplementation::Source& at = z->source(z->playing_event(placed).source);
		EXPECT_TRUE(at.has_position);
		EXPECT_EQ(3.0f, translation(at.tm).x);

		EXPECT_EQ(zozazed::NONE, z->playing_event(id).parameter_chain);
		in(FLOAT_PARAMETER, 0);
		in(NAMED_PARAMETER, 0);
		EXPECT_NE(zozazed::NONE, z->playing_event(id).parameter_chain);
		EXPECT_NE(zozazed::NONE, z->playing_event(placed).parameter_chain);

		// The end of a stopped event comes back through the deferred
		// callback; zozazed calls it inside the stop, before the node's own
		// out-event.
		in(TRIGGER, 1);
		EXPECT_EQ(NONE, slot(flow.playing));
		EXPECT_FALSE(z->is_playing(id));
		EXPECT_EQ((Lines{"triggered", "finished", "stopped"}), log.lines);
		in(PLACED, 1);
		update();
		EXPECT_EQ(1u, z->num_playing_events()) << "the wind alone";
		EXPECT_EQ(3u, log.lines.size()) << "PLACED hears no end";

		// With the stored id gone the parameter nodes reach no event.
		in(FLOAT_PARAMETER, 0);
		w->destroy_level(*l);
	}
	delete_zozazed(a, z);
}

}  // namespace kelvaron
