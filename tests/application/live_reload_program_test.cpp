// The sample changed while it runs, as a user changes it: resources edited in
// a copy of its sources, the data rebuilt in place by the data writer and the
// console command "refresh". Each change shows in the next frames, the units
// and the level spawned before go on, and data that does not load is refused
// with an error line naming it while the game runs on with the old data.

#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/application/running_program.h"
#include "tests/application/sample_copy.h"
#include "tests/support/eventually.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/loose_database_update.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/datagen/sample_effect.h"
#include "tools/datagen/sample_level.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/sample_textures.h"
#include "tools/datagen/shading_environment_writer.h"
#include "tools/datagen/skinned_sample.h"
#include "tools/datagen/state_machine_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
using test::Json;

namespace {

namespace fs = std::filesystem;

// The checker's second colour after the edit: green where the sample's two
// colours are both red over green, so the frame tells them apart however lit.
const datagen::Rgba EDITED_SECOND_COLOR = {48, 208, 72, 255};
// The post of the edited level stands on the slab's other side.
const float EDITED_POST_X = 1.1f;
const unsigned EDITED_PARTICLES = 3;
// The edited machine starts in a third state of its own.
const int EDITED_DEFAULT_STATE = 2;
const float EDITED_AMBIENT = 0.5f;
const char* const EDITED_NODE = "refreshed";

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// The sample's files that the edits below replace, by their source paths.
std::map<std::string, std::string> edited_sample()
{
	using namespace datagen;
	std::map<std::string, std::string> files;
	const Rgba first = {SCENE_MESH_COLOR[0], SCENE_MESH_COLOR[1], SCENE_MESH_COLOR[2], SCENE_MESH_COLOR[3]};
	files[std::string(SCENE_CHECKER_TEXTURE) + ".texture"] =
	    text(checker_texture(SCENE_CHECKER_SIZE, SCENE_CHECKER_SQUARE, first, EDITED_SECOND_COLOR, id32("diffuse")));

	// The floor's material shows the checker instead of plain grey.
	files[std::string(SCENE_MATERIALS) + ".material"] = text(material_resource(scene_materials(SCENE_CHECKER_TEXTURE)));

	for (NamedUnit& u : scene_units())
		if (u.name == SCENE_CUBE_UNIT) {
			u.unit.nodes.push_back(child_node({0, 0, 0}, EDITED_NODE));
			files[u.name + ".unit"] = text(datagen::unit_resource(u.unit));
		}

	LevelRecord level = sample_level();
	level.units[1].pos[0] = EDITED_POST_X;
	files[std::string(SAMPLE_LEVEL) + ".level"] = text(level_blob(level));

	files[std::string(SAMPLE_EFFECT) + ".particles"] = text(particle_effect(sample_effect(EDITED_PARTICLES)));

	StateMachineDesc machine = skinned_sample_machine_desc();
	StateMachineState rest = machine.layers[0].states[1];
	rest.name = "rest";
	machine.layers[0].states.push_back(rest);
	machine.layers[0].default_state = static_cast<uint32_t>(EDITED_DEFAULT_STATE);
	files[std::string(SKINNED_SAMPLE_MACHINE) + ".state_machine"] = text(state_machine_resource(machine));

	ShadingEnvironmentRecord environment = scene_shading_environment();
	put_shading_floats(environment, environment.settings[0], 0, {EDITED_AMBIENT, EDITED_AMBIENT, EDITED_AMBIENT});
	files[std::string(SCENE_SHADING_ENVIRONMENT) + ".shading_environment"] = text(shading_environment_file(environment));
	return files;
}

class LiveReloadProgram : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(test::copy_sample_running_on(source));
		rebuild();
	}

	// A source file written as an editor saves it, its folder made when new.
	void edit(const std::string& path, const std::string& bytes)
	{
		fs::create_directories((source / path).parent_path());
		io_test::write_file(source / path, bytes);
	}

	// As "make data" does: the sources built again into the same loose data.
	datagen::LooseUpdate rebuild()
	{
		std::string error;
		datagen::LooseUpdate update;
		EXPECT_TRUE(datagen::build_game_data_from_directory(source, loose, "", error, &update)) << error;
		return update;
	}

	void start()
	{
		program = std::make_unique<test::RunningProgram>(
		    std::vector<std::string>{"-data-dir", loose, "-bundle-dir", "", "-port", "0", "-vulkan", "-png",
		                             dir / "frames"},
		    dir / "sample.log");
		ASSERT_TRUE(program->started());
		const int port = program->console_port();
		ASSERT_GT(port, 0) << program->log();
		ASSERT_TRUE(tool.connect(port));
	}

	// The text after `tag` of what the console Lua printed.
	std::string ask(const std::string& lua, const std::string& tag)
	{
		const std::string line = tool.evaluate("'" + tag + "' .. " + lua, tag);
		return line.empty() ? std::string() : line.substr(tag.size());
	}
	int frame()
	{
		const std::string n = ask("Sample.frames", "frame=");
		return n.empty() ? -1 : std::stoi(n);
	}
	bool frames_pass(int mark)
	{
		return test::eventually([&] { return frame() > mark; }, test::program_wait(60000));
	}
	// The log from `from` on, for failure messages.
	std::string log_from(size_t from)
	{
		const std::string log = program->log();
		return from < log.size() ? log.substr(from) : std::string();
	}
	// The number after the first `text` in the log after `from`; -1 without one.
	double logged_after(const std::string& text, size_t from)
	{
		const std::string log = program->log();
		const size_t at = log.find(text, from);
		return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + text.size());
	}

	io_test::TempDirectory dir;
	const fs::path source = dir / "sample";
	const fs::path loose = dir / "loose";
	std::unique_ptr<test::RunningProgram> program;
	test::ConsoleTool tool;
};

// Green over red on the cube's top: only the edited checker has a colour that is.
unsigned green_on_top(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h)
{
	const sample_scene::CubePlacement cube = sample_scene::dropped_cube_at_rest();
	unsigned n = 0;
	for (int i = 0; i <= 60; ++i) {
		const sample_scene::FramePoint p =
		    sample_scene::project(sample_scene::on_cube(-0.9f + 1.8f * i / 60.0f, 0.3f, 1.0f, cube), w, h);
		const uint8_t* px = rgb.data() + (size_t(p.y) * w + size_t(p.x)) * 3;
		n += px[1] > px[0] + 20;
	}
	return n;
}

// Pixels of the floor's front left quarter, away from the cube, its shadow
// and the units beside it, that are not grey.
unsigned coloured_floor(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, unsigned* seen)
{
	unsigned n = 0;
	*seen = 0;
	for (float x = -3.5f; x <= -2.0f; x += 0.1f)
		for (float y = -3.5f; y <= -2.0f; y += 0.1f) {
			const sample_scene::FramePoint p = sample_scene::project(
			    {x, datagen::SCENE_DROP_DISTANCE + y, datagen::SCENE_FLOOR_TOP}, w, h);
			if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h)
				continue;
			++*seen;
			n += !sample_scene::grey(rgb.data() + (size_t(p.y) * w + size_t(p.x)) * 3);
		}
	return n;
}

}  // namespace

TEST_F(LiveReloadProgram, slow_every_changed_resource_shows_in_the_running_sample_and_broken_ones_keep_the_old)
{
	start();
	// Past the state machine's events and the cube's push: the cube rests.
	ASSERT_TRUE(frames_pass(45)) << program->log().substr(0, 4000);
	EXPECT_EQ("false", ask("tostring(Unit.has_node(Sample.cube, '" + std::string(EDITED_NODE) + "'))", "node="));
	const std::string post = "tostring(Vector3.x(LevelResource.unit_position('levels/sample', 1)))";
	EXPECT_FLOAT_EQ(datagen::SAMPLE_LEVEL_POST_AT[0], static_cast<float>(std::atof(ask(post, "post=").c_str())));
	const std::string level_units = ask("#Level.units(Sample.level)", "level units=");

	// Data that does not load: the cube's unit and the effect cut short, and
	// the boot script broken off in the middle of a function.
	edit(std::string(datagen::SCENE_CUBE_UNIT) + ".unit", "cu");
	edit(std::string(datagen::SAMPLE_EFFECT) + ".particles", "eff");
	const std::string boot = io_test::read_file(source / "boot.lua");
	edit("boot.lua", boot + "\nfunction update(dt\n");
	datagen::LooseUpdate update = rebuild();
	EXPECT_EQ(1u, update.refresh_version);
	EXPECT_EQ(3u, update.changed.size());
	const size_t before_refusal = program->log().size();
	tool.send({{"type", "command"}, {"command", "refresh"}});
	for (const char* file : {"scene_cube.unit", "effects/sample.particles"}) {
		const std::string line =
		    std::string("Cannot refresh ") + file + ": its new data does not load, the old data stays in use";
		if (tool.saw_log(line))
			continue;
		const Json refused = tool.wait_for_log(line);
		ASSERT_FALSE(refused.is_null()) << log_from(before_refusal);
		EXPECT_EQ("error", refused.value("level", ""));
	}
	if (!tool.saw_log("Cannot run boot again: "))
		EXPECT_FALSE(tool.wait_for_log("Cannot run boot again: ", "error").is_null()) << log_from(before_refusal);
	// The game goes on with the old data: the cube, the effect's six billboards
	// and the boot script's update.
	int mark = frame();
	ASSERT_TRUE(frames_pass(mark + 2)) << log_from(before_refusal);
	size_t after_refusal = program->log().size();
	ASSERT_TRUE(frames_pass(mark + 4));
	EXPECT_EQ(double(datagen::SAMPLE_EFFECT_PARTICLES), logged_after("boot: effect shows ", after_refusal));
	EXPECT_EQ("false", ask("tostring(Unit.has_node(Sample.cube, '" + std::string(EDITED_NODE) + "'))", "node="));

	// The edits: texture, material, the cube's unit, level, effect, state
	// machine and shading environment, and the boot script mended.
	for (const auto& [path, bytes] : edited_sample())
		edit(path, bytes);
	edit("boot.lua", boot);
	update = rebuild();
	EXPECT_EQ(2u, update.refresh_version);
	EXPECT_EQ(8u, update.changed.size());
	const size_t before_refresh = program->log().size();
	tool.send({{"type", "command"}, {"command", "refresh"}});
	mark = frame();
	ASSERT_TRUE(frames_pass(mark + 3)) << log_from(before_refresh);
	const size_t refreshed = program->log().size();
	ASSERT_TRUE(frames_pass(mark + 5)) << log_from(before_refresh);

	// The effect plays again from the new resource, the machine runs anew.
	EXPECT_EQ(double(EDITED_PARTICLES), logged_after("boot: effect shows ", refreshed)) << log_from(refreshed);
	EXPECT_EQ(double(EDITED_DEFAULT_STATE), logged_after("boot: skinned unit state ", refreshed));
	// The cube is rebuilt from its new resource where it rested, and rests on.
	EXPECT_EQ("true", ask("tostring(Unit.has_node(Sample.cube, '" + std::string(EDITED_NODE) + "'))", "node="));
	const std::string height = ask("string.format('%.2f', Vector3.z(Unit.world_position(Sample.cube, 0)))", "height=");
	EXPECT_EQ("-2.00", height);
	// New levels are spawned from the new data; the level spawned before goes on
	// with the data it was spawned from.
	EXPECT_FLOAT_EQ(EDITED_POST_X, static_cast<float>(std::atof(ask(post, "post=").c_str())));
	EXPECT_EQ(level_units, ask("#Level.units(Sample.level)", "level units="));
	EXPECT_GT(logged_after("boot: level story time ", refreshed), logged_after("boot: level story time ", before_refresh))
	    << "the level's story plays on";
	EXPECT_EQ("0.50", ask("string.format('%.2f', Vector3.x(ShadingEnvironment.vector3(Sample.shading_environment, "
	                      "'ambient_color')))",
	                      "ambient="));
	for (const char* refusal : {"Cannot refresh", "Cannot run"})
		EXPECT_EQ(std::string::npos, program->log().find(refusal, before_refresh)) << log_from(before_refresh);

	// The cube's unit changed back, a refresh later: rebuilt once more, now
	// from the materials the first refresh brought.
	for (datagen::NamedUnit& u : datagen::scene_units())
		if (u.name == datagen::SCENE_CUBE_UNIT)
			edit(u.name + ".unit", text(datagen::unit_resource(u.unit)));
	update = rebuild();
	EXPECT_EQ(std::vector<std::string>{std::string(datagen::SCENE_CUBE_UNIT) + ".unit"}, update.changed);
	tool.send({{"type", "command"}, {"command", "refresh"}});
	mark = frame();
	ASSERT_TRUE(frames_pass(mark + 2)) << log_from(before_refresh);
	EXPECT_EQ("false", ask("tostring(Unit.has_node(Sample.cube, '" + std::string(EDITED_NODE) + "'))", "node="));

	tool.send({{"type", "script"}, {"script", "Application.quit()"}});
	ASSERT_TRUE(program->exited(60000)) << program->log();
	const std::string log = program->log();
	EXPECT_EQ(0, program->exit_code()) << log;
	for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "Lock released twice", "[Crash]"})
		EXPECT_EQ(std::string::npos, log.find(report)) << report << "\n" << log.substr(before_refresh);

	// The last frame: the cube's top wears the edited checker, and the floor,
	// whose material now takes the checker too, is no longer grey.
	if (log.find("frames are cleared, not drawn") != std::string::npos) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan on CI: " << log;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan";
	}
	const size_t named = log.rfind("[VideoOut] The last frame is in ");
	ASSERT_NE(std::string::npos, named) << log;
	const std::string png = log.substr(named + 32, log.find('\n', named) - named - 32);
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> pixels = test::read_png(png, w, h);
	ASSERT_FALSE(pixels.empty()) << png;
	EXPECT_GT(green_on_top(pixels, w, h), 10u) << png;
	unsigned seen = 0;
	const unsigned coloured = coloured_floor(pixels, w, h, &seen);
	EXPECT_GT(seen, 50u);
	EXPECT_GT(coloured, seen / 4) << png;
}
