// The replay recorder: frames of unit poses, debug lines and texts in a 1 MiB
// ring that drops its oldest frames, played back into the world pose for pose,
// and the refusals a script gets in place of the recorder's assertions.

#include "application/world/world_replay.h"

#include "application/gui/font.h"
#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/gui_world.h"
#include "application/gui/render_gui.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/material/material_test_support.h"
#include "tools/datagen/font_writer.h"
#include "tools/datagen/gui_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace world_replay_test_file {

// The unit "units/box" and, unless left out, what the recorder shows texts
// with: the GUI material resource (its material "debug") and the text font.
datagen::LooseDatabase unit_database(bool gui = true)
{
	datagen::LooseDatabase db;
	db.resources.push_back(
	    {datagen::id64("unit"), datagen::id64("units/box"), {{0, datagen::unit_resource(test::three_node_unit()), {}}}});
	if (gui) {
		db.resources.push_back({datagen::id64("material"), datagen::id64("core/performance_hud/gui"),
		                        {{0, datagen::Bytes(4, 0), {}}}});
		db.resources.push_back({datagen::id64("font"), datagen::id64("core/performance_hud/debug"),
		                        {{0, datagen::font_resource(datagen::gui_font()), {}}}});
	}
	return db;
}

// A material resource as the GUIs take it: one made material, "debug".
void* load_gui_materials(void*, const IdString64&, InputArchive&, Allocator& a, RenderResourceContext*)
{
	MaterialManager* m = a.make_new<MaterialManager>(a);
	MaterialManager::Materials entries(m->allocator());
	MaterialManager::MaterialData d(m->allocator());
	d.material = m->allocator().make_new<Material>(m->allocator());
	d.material->set_shader(IdString32("gui"));
	entries.insert(IdString32("debug"), d);
	entries.sort();
	m->set_materials(entries);
	return m;
}

void destroy_gui_materials(void*, void* resource, Allocator& a, RenderResourceContext*)
{
	a.make_delete(static_cast<MaterialManager*>(resource));
}

// Registers and loads what unit_database holds.
void load_all(ResourceManager& rm, bool gui)
{
	const IdString64 unit("unit"), material("material"), font("font");
	rm.register_type(unit)
	    .load(&unit_resource::load, &unit_resource::destroy)
	    .resource_lookup(&unit_resource::resource_lookup);
	rm.register_type(material).load(&load_gui_materials, &destroy_gui_materials);
	rm.register_type(font).load(&font_resource::load, &font_resource::destroy);
	rm.load(IdString32(), unit, IdString64("units/box"), nullptr);
	if (gui) {
		rm.load(IdString32(), material, IdString64("core/performance_hud/gui"), nullptr);
		rm.load(IdString32(), font, IdString64("core/performance_hud/debug"), nullptr);
	}
	rm.flush();
}

void unload_all(ResourceManager& rm, bool gui)
{
	rm.unload(IdString64("unit"), IdString64("units/box"), nullptr);
	if (gui) {
		rm.unload(IdString64("material"), IdString64("core/performance_hud/gui"), nullptr);
		rm.unload(IdString64("font"), IdString64("core/performance_hud/debug"), nullptr);
	}
}

// The vertices of every GUI object package queued for `gui` (on update stream
// 0, where GUIs write), one list per package.
std::vector<std::vector<GuiVertex>> gui_objects(StateReflectionStream& srs, const Gui& gui)
{
	std::vector<std::vector<GuiVertex>> out;
	for (const test::StreamPackage& p : test::packages_of(srs.render_package_stream(0))) {
		gui_packages::UpdateGuiObjectPackage head;
		if (p.type != gui_packages::UPDATE_GUI_OBJECT || p.payload.size() < sizeof(head))
			continue;
		memcpy(&head, p.payload.data(), sizeof(head));
		if (head.object_type != RenderGui::TYPE || head.handle != gui.render_handle)
			continue;
		std::vector<GuiVertex> v(head.n_vertices);
		if (head.n_vertices)
			memcpy(static_cast<void*>(v.data()), p.payload.data() + head.vertices_offset,
			       sizeof(GuiVertex) * head.n_vertices);
		out.push_back(v);
	}
	return out;
}

LocalTransform pose_for(float i)
{
	LocalTransform t = local_transform_identity();
	t.pos = {i, 2.0f * i, -i};
	t.rot = matrix3x3(quaternion(Vector3{0, 0, 1}, 0.01f * i));
	t.scale = {1.0f + 0.001f * i, 1.0f, 1.0f};
	return t;
}

bool same_bits(const LocalTransform& a, const LocalTransform& b)
{
	return memcmp(&a, &b, 60) == 0;
}

unsigned first_word(const char* p)
{
	unsigned w;
	memcpy(&w, p, 4);
	return w;
}

// A world with replay over a database holding the unit "units/box".
class ReplayTest : public ::testing::Test {
protected:
	ReplayTest() : db(unit_database()), services(1, &db), loaded(services.rm), world(services, replay_config()) {}

	static WorldConfig replay_config()
	{
		WorldConfig c;
		c.enable_replay = true;
		return c;
	}

	Unit* spawn() { return world->spawn_unit(name, matrix4x4_identity()); }
	Replay& replay() { return *world->replay(); }

	const IdString64 type{"unit"}, name{"units/box"};
	// Loaded before the world is made, unloaded once it is gone.
	struct Loaded {
		explicit Loaded(ResourceManager& rm) : rm(rm) { load_all(rm, true); }
		~Loaded() { unload_all(rm, true); }
		ResourceManager& rm;
	};

	datagen::LooseDatabase db;
	test::WorldServices services;
	Loaded loaded;
	test::TestWorld world;
};

TEST_F(ReplayTest, a_fresh_recorder_holds_one_frame)
{
	EXPECT_TRUE(replay().is_recording());
	EXPECT_EQ(1u, replay().num_frames());
	EXPECT_EQ(8u, replay().buffer().size);
	EXPECT_EQ(unsigned(DataTypes::NEW_FRAME), first_word(replay().buffer().start));
}

// The GUIs texts are shown through: a screen GUI of 1000 by 1000 and a world
// GUI of 1 by 1 at the origin, both immediate, with the GUI material's copies.
TEST_F(ReplayTest, recorded_texts_are_shown_through_the_recorders_two_guis)
{
	ASSERT_EQ(2u, world->gui_world()->guis().size());
	const Gui& screen = *replay().screen_gui();
	const Gui& placed = *replay().world_gui();
	EXPECT_TRUE(screen.init().screen);
	EXPECT_EQ(1000.0f, screen.init().screen_width);
	EXPECT_EQ(1000.0f, screen.init().screen_height);
	EXPECT_TRUE(screen.init().immediate);
	EXPECT_FALSE(placed.init().screen);
	EXPECT_EQ(1.0f, placed.init().width);
	EXPECT_EQ(1.0f, placed.init().height);
	EXPECT_TRUE(placed.init().immediate);
	EXPECT_EQ(matrix4x4_identity(), placed.init().tm);
	ASSERT_NE(nullptr, find_material(screen.init().cloned_materials, IdString32("debug")));

	replay().record_debug_text(0xFF112233u, true, {100, 200, 0}, "abc");
	replay().record_debug_text(0xFF445566u, false, {1, 2, 3}, "hi");
	world->update(0.1f, 0.1f);
	world.srs.reset();
	replay().start_playback();
	const auto on_screen = gui_objects(world.srs, screen);
	ASSERT_EQ(1u, on_screen.size());
	ASSERT_EQ(6u * 3, on_screen[0].size());
	float min_x = 1e9f, min_y = 1e9f;
	for (const GuiVertex& v : on_screen[0]) {
		EXPECT_EQ(0xFF112233u, v.c);
		min_x = std::min(min_x, v.p.x);
		min_y = std::min(min_y, v.p.z);
	}
	// The text starts at (100, 200); its glyphs are 20 units tall.
	EXPECT_NEAR(100.0f, min_x, 5.0f);
	EXPECT_NEAR(200.0f, min_y, 10.0f);
	const auto in_world = gui_objects(world.srs, placed);
	ASSERT_EQ(1u, in_world.size());
	ASSERT_EQ(6u * 2, in_world[0].size());
	for (const GuiVertex& v : in_world[0]) {
		EXPECT_EQ(0xFF445566u, v.c);
		// Two glyphs of a font size of 0.2 about the recorded position.
		EXPECT_NEAR(1.0f, v.p.x, 0.5f);
		EXPECT_NEAR(2.0f, v.p.y, 0.5f);
		EXPECT_NEAR(3.0f, v.p.z, 0.5f);
	}
	// The next frame holds no text: nothing more is drawn.
	world.srs.reset();
	replay().set_frame(1);
	EXPECT_TRUE(gui_objects(world.srs, screen).empty());
	replay().stop_playback();
}

// Without the GUI material the recorder has no GUIs and writes no first frame
// marker: the first record, or the world's first update, begins the first frame.
TEST(ReplayWithoutGui, the_first_record_begins_the_first_frame)
{
	datagen::LooseDatabase db = unit_database(false);
	test::WorldServices services(1, &db);
	load_all(services.rm, false);
	WorldConfig c;
	c.enable_replay = true;
	for (bool record_first : {true, false}) {
		SCOPED_TRACE(record_first ? "a record first" : "an update first");
		test::TestWorld world(services, c);
		Replay& replay = *world->replay();
		EXPECT_EQ(nullptr, replay.screen_gui());
		EXPECT_EQ(nullptr, replay.world_gui());
		EXPECT_TRUE(world->gui_world()->guis().empty());
		EXPECT_EQ(0u, replay.num_frames());
		EXPECT_EQ(0u, replay.buffer().size);
		EXPECT_STREQ("Cannot call Replay.start_playback() when nothing was recorded.",
		             replay.script_refusal(Replay::ScriptCall::START_PLAYBACK));
		if (record_first) {
			replay.record_debug_line(1, {0, 0, 0}, {1, 1, 1});
			EXPECT_EQ(1u, replay.num_frames());
			EXPECT_EQ(8u + 8u + 28u, replay.buffer().size);
			EXPECT_EQ(unsigned(DataTypes::NEW_FRAME), first_word(replay.buffer().start));
		}
		world->update(0.1f, 0.1f);
		EXPECT_EQ(record_first ? 2u : 1u, replay.num_frames());
		// A text recorded without GUIs is passed over in playback.
		replay.record_debug_text(1, true, {0, 0, 0}, "kept");
		replay.start_playback();
		replay.set_frame(replay.num_frames() - 1);
		replay.stop_playback();
	}
	unload_all(services.rm, false);
}

TEST_F(ReplayTest, playback_poses_units_as_they_were_recorded)
{
	Unit* moving = spawn();
	Unit* whole = spawn();
	Unit* quiet = spawn();
	replay().set_unit_record_mode(*whole, UnitRecordMode::SCENE_GRAPH);
	replay().set_unit_record_mode(*quiet, UnitRecordMode::DISABLED);
	const unsigned frames = 12;
	for (unsigned f = 1; f <= frames; ++f) {
		for (Unit* u : {moving, whole, quiet}) {
			world->set_anim_moving(*u, 100);
			u->scene_graph().set_local(0, pose_for(float(f)));
		}
		whole->scene_graph().set_local(2, pose_for(100.0f + float(f)));
		world->update(0.1f, 0.1f);
	}
	ASSERT_EQ(frames + 1, replay().num_frames());

	replay().start_playback();
	EXPECT_EQ(0u, replay().frame());
	const LocalTransform quiet_pose = quiet->scene_graph().local(0);
	// Every frame, in an order that walks back and forth through the ring.
	const unsigned order[] = {5, 1, 12, 3, 3, 9, 2, 11, 7};
	for (unsigned f : order) {
		replay().set_frame(f);
		EXPECT_EQ(f, replay().frame());
		EXPECT_TRUE(same_bits(pose_for(float(f)), moving->scene_graph().local(0))) << f;
		EXPECT_TRUE(same_bits(pose_for(float(f)), whole->scene_graph().local(0))) << f;
		EXPECT_TRUE(same_bits(pose_for(100.0f + float(f)), whole->scene_graph().local(2))) << f;
		EXPECT_TRUE(same_bits(quiet_pose, quiet->scene_graph().local(0))) << f;
	}
	// Playback holds the world: an update records nothing.
	world->update(0.1f, 0.1f);
	EXPECT_EQ(frames + 1, replay().num_frames());

	replay().stop_playback();
	EXPECT_TRUE(replay().is_recording());
	EXPECT_TRUE(same_bits(pose_for(float(frames)), moving->scene_graph().local(0)));
	world->update(0.1f, 0.1f);
	EXPECT_EQ(frames + 2, replay().num_frames());
}

TEST_F(ReplayTest, record_sizes_by_mode_and_text_length)
{
	Unit* u = spawn();
	const struct {
		const char* what;
		UnitRecordMode::Enum mode;
		const char* text;
		unsigned bytes;
	} cases[] = {
	    {"root pose", UnitRecordMode::TRANSFORM, nullptr, 8 + 80},
	    {"every node", UnitRecordMode::SCENE_GRAPH, nullptr, 8 + 12 + 64 * 3},
	    {"nothing", UnitRecordMode::DISABLED, nullptr, 0},
	    {"a mode it does not know: nothing", static_cast<UnitRecordMode::Enum>(7), nullptr, 0},
	    {"text of 3 characters", UnitRecordMode::DISABLED, "abc", 8 + 24},
	    {"empty text", UnitRecordMode::DISABLED, "", 8 + 24},
	    {"text of 4 characters", UnitRecordMode::DISABLED, "abcd", 8 + 28},
	};
	for (const auto& c : cases) {
		const unsigned before = replay().buffer().size;
		if (c.text) {
			replay().record_debug_text(0xFF00FF00u, true, {1, 2, 3}, c.text);
		} else {
			replay().set_unit_record_mode(*u, c.mode);
			replay().record_unit(*u);
		}
		EXPECT_EQ(c.bytes, replay().buffer().size - before) << c.what;
	}
	const unsigned before = replay().buffer().size;
	replay().record_debug_line(1, {0, 0, 0}, {1, 1, 1});
	EXPECT_EQ(8u + 28u, replay().buffer().size - before);
	// The last text's bytes, before the line: header, text, its zero and zeros
	// to the next word.
	const char* text = replay().buffer().end - 36 - 36;
	EXPECT_EQ(unsigned(DataTypes::DEBUG_TEXT), first_word(text));
	EXPECT_EQ(0, memcmp(text + 8 + 20, "abcd\0\0\0\0", 8));
}

TEST_F(ReplayTest, the_ring_drops_old_frames_and_wraps_with_zero_padding)
{
	Unit* u = spawn();
	const ReplayBuffer& b = replay().buffer();
	const char* ring_end = b.buffer + REPLAY_BUFFER_SIZE;
	unsigned frame = 0;
	// A frame of the unit's pose and 100 lines: 3,696 bytes.
	auto record_frame = [&] {
		replay().new_frame();
		++frame;
		u->scene_graph().set_local(0, pose_for(float(frame)));
		replay().record_unit(*u);
		for (int i = 0; i < 100; ++i)
			replay().record_debug_line(i, {0, 0, 0}, {1, 0, 0});
	};
	// Whole frames while they fit before the ring's end...
	while (ring_end - b.end > 2 * 3720)
		record_frame();
	// ...then lines until a text can end exactly at the ring's end.
	while (ring_end - b.end >= 36 + 32)
		replay().record_debug_line(0, {0, 0, 0}, {1, 0, 0});
	const unsigned remaining = static_cast<unsigned>(ring_end - b.end);
	ASSERT_EQ(0u, remaining % 4);
	const char* old_end = b.end;
	const std::string text(remaining - 8 - 20 - 1, 'x');
	replay().record_debug_text(0, false, {0, 0, 0}, text.c_str());
	for (const char* p = old_end; p < ring_end; ++p)
		ASSERT_EQ(0, *p) << "padding at " << (p - b.buffer);
	EXPECT_EQ(b.buffer + remaining, b.end) << "the text starts the next lap";
	EXPECT_EQ(unsigned(DataTypes::DEBUG_TEXT), first_word(b.buffer));
	EXPECT_EQ(unsigned(DataTypes::NEW_FRAME), first_word(b.start));

	// Two more laps: the frames held stay about the same.
	const unsigned held = replay().num_frames();
	for (unsigned lap = 0; lap < 2 * held; ++lap) {
		record_frame();
		ASSERT_LE(b.size, REPLAY_BUFFER_SIZE);
		ASSERT_EQ(unsigned(DataTypes::NEW_FRAME), first_word(b.start));
	}
	EXPECT_NEAR(double(held), double(replay().num_frames()), 2.0);

	// Frame 0 is the oldest still held, the last the newest.
	const unsigned n = replay().num_frames();
	replay().start_playback();
	EXPECT_TRUE(same_bits(pose_for(float(frame - n + 1)), u->scene_graph().local(0)));
	replay().set_frame(n - 1);
	EXPECT_TRUE(same_bits(pose_for(float(frame)), u->scene_graph().local(0)));
	replay().set_frame(1);
	EXPECT_TRUE(same_bits(pose_for(float(frame - n + 2)), u->scene_graph().local(0)));
	replay().stop_playback();
}

TEST_F(ReplayTest, units_gone_since_are_spawned_once_for_playback)
{
	Unit* u = spawn();
	for (unsigned f = 1; f <= 3; ++f) {
		world->set_anim_moving(*u, 100);
		u->scene_graph().set_local(0, pose_for(float(f)));
		world->update(0.1f, 0.1f);
	}
	// A unit without a resource cannot come back; its records are passed over.
	Unit* moldless = world->spawn_unit(*test::mold(2), matrix4x4_identity(), nullptr, false);
	replay().new_frame();
	replay().record_unit(*moldless);
	world->destroy_unit(*moldless);
	world->destroy_unit(*u);
	world->update(0.1f, 0.1f);
	const unsigned units = world->num_units();

	replay().start_playback();
	replay().set_frame(1);
	ASSERT_EQ(1u, replay().num_spawned_units());
	ASSERT_EQ(units + 1, world->num_units());
	Unit* stand_in = world->unit(static_cast<int>(world->num_units()) - 1);
	EXPECT_TRUE(same_bits(pose_for(1.0f), stand_in->scene_graph().local(0)));
	replay().set_frame(3);
	replay().set_frame(4);
	EXPECT_EQ(1u, replay().num_spawned_units());
	EXPECT_EQ(units + 1, world->num_units());
	EXPECT_TRUE(same_bits(pose_for(3.0f), stand_in->scene_graph().local(0)));

	replay().stop_playback();
	EXPECT_EQ(0u, replay().num_spawned_units());
	EXPECT_EQ(units, world->num_units());
}

TEST_F(ReplayTest, scripts_get_refusals_in_place_of_assertions)
{
	using Call = Replay::ScriptCall;
	const std::string long_text(REPLAY_BUFFER_SIZE / 2, 'x');
	const struct {
		Call call;
		bool playing_back;
		const char* text;
		const char* refusal;
	} cases[] = {
	    {Call::STOP_PLAYBACK, false, nullptr, "Cannot call Replay.stop_playback() when not in playback mode."},
	    {Call::FRAME, false, nullptr, "Cannot call Replay.frame() when not in playback mode."},
	    {Call::SET_FRAME, false, nullptr, "Cannot call Replay.set_frame() when not in playback mode."},
	    {Call::RECORD_DEBUG_LINE, true, nullptr, "Cannot call Replay.record_debug_line() when in playback mode."},
	    {Call::RECORD_SCREEN_DEBUG_TEXT, true, "a",
	     "Cannot call Replay.record_screen_debug_text() when in playback mode."},
	    {Call::RECORD_WORLD_DEBUG_TEXT, true, "a",
	     "Cannot call Replay.record_world_debug_text() when in playback mode."},
	    {Call::RECORD_WORLD_DEBUG_TEXT, false, long_text.c_str(), "Debug text too long for the replay buffer."},
	    {Call::RECORD_SCREEN_DEBUG_TEXT, false, nullptr, "Debug text too long for the replay buffer."},
	    {Call::STOP_PLAYBACK, true, nullptr, nullptr},
	    {Call::SET_FRAME, true, nullptr, nullptr},
	    {Call::FRAME, true, nullptr, nullptr},
	    {Call::START_PLAYBACK, false, nullptr, nullptr},
	    {Call::RECORD_DEBUG_LINE, false, nullptr, nullptr},
	    {Call::RECORD_WORLD_DEBUG_TEXT, false, "fits", nullptr},
	};
	for (const auto& c : cases) {
		if (c.playing_back)
			replay().start_playback();
		const unsigned size = replay().buffer().size;
		const char* refusal = replay().script_refusal(c.call, c.text);
		EXPECT_STREQ(c.refusal, refusal) << int(c.call);
		EXPECT_EQ(size, replay().buffer().size);
		if (c.playing_back)
			replay().stop_playback();
	}
	// What a refusal keeps out would have stopped the program.
	EXPECT_TRUE(replay().script_refusal(Call::RECORD_WORLD_DEBUG_TEXT, std::string(4000, 'y').c_str()) == nullptr);
	replay().record_debug_text(0, false, {0, 0, 0}, std::string(4000, 'y').c_str());
}

using ReplayDeathTest = ReplayTest;

TEST_F(ReplayDeathTest, calls_outside_their_mode_stop_the_program)
{
	EXPECT_EXIT(replay().stop_playback(), testing::ExitedWithCode(1), "Assertion failed: is_playing_back\\(\\)\n\n");
	EXPECT_EXIT(replay().frame(), testing::ExitedWithCode(1), "Assertion failed: is_playing_back\\(\\)\n\n");
	EXPECT_EXIT(
	    {
		    const std::string text(REPLAY_BUFFER_SIZE / 2, 'x');
		    replay().record_debug_text(0, true, {0, 0, 0}, text.c_str());
	    },
	    testing::ExitedWithCode(1), "Assertion failed: b.num_frames >= 2\n\n");
	replay().start_playback();
	EXPECT_EXIT(replay().record_debug_line(0, {0, 0, 0}, {0, 0, 0}), testing::ExitedWithCode(1),
	            "Assertion failed: is_recording\\(\\)\n\n");
	EXPECT_EXIT(replay().new_frame(), testing::ExitedWithCode(1), "Assertion failed: is_recording\\(\\)\n\n");
	EXPECT_EXIT(replay().set_frame(1), testing::ExitedWithCode(1), "Assertion failed: frame < num_frames\\(\\)\n\n");
	replay().stop_playback();
}

}  // namespace world_replay_test_file

}  // namespace kelvaron
