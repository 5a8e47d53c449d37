// The application's memory report over a booted game: loaded textures are
// grouped by the category their resources carry.

#include "application/application.h"
#include "application/application_options.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/sample_game.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace kelvaron;

namespace application_developer_test {

// Asks for the texture report in its first update, then quits.
class ReportingGame : public Game {
public:
	// The game keeps only a reference, so the application has to outlive it.
	explicit ReportingGame(Application& app) : _app(app) {}
	void update(float) override
	{
		_app.memory_resources_command(ConstString("texture_categories"), ConstString("details"));
		_app.quit();
	}

private:
	Application& _app;
};

Game& make_reporting_game(Allocator& a, Application& app) { return *a.make_new<ReportingGame>(app); }

// A texture resource of w x h texels of 4 bytes, as the compiled data's source text.
std::string texture(uint32_t w, uint32_t h, const char* category)
{
	// The size has to be set before linear_pixel_size() reads it: 16 x 16 texels of 4 bytes give
	// 1024 bytes of pixels. An empty category is stored as 0, which the report shows as untagged.
	datagen::TextureDescriptor d;
	d.width = w;
	d.height = h;
	datagen::Bytes pixels(datagen::linear_pixel_size(d), 0x10);
	datagen::Bytes b = datagen::texture_resource(d, pixels, category[0] ? datagen::id32(category) : 0);
	// Built from a range, not from a C string, because the binary data may hold zero bytes.
	return std::string(b.begin(), b.end());
}

}  // namespace application_developer_test

using namespace application_developer_test;

TEST(ApplicationDeveloper, the_texture_report_groups_loaded_textures_by_their_category)
{
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	std::vector<datagen::SourceFile> game = test::sample_game(test::settings_tagged("report"));
	// The names added here must match the files pushed below, or the boot package would not load
	// these textures.
	game[1].content += "texture rock\ntexture grass\ntexture sky\n";  // the boot package
	game.push_back({"rock.texture", texture(16, 16, "terrain")});  // 1076 bytes
	game.push_back({"grass.texture", texture(8, 8, "terrain")});   // 308 bytes
	game.push_back({"sky.texture", texture(4, 4, "")});            // 116 bytes
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(game, dir / "loose", "", error)) << error;

	Vector<DynamicString> args(memory_globals::default_allocator());
	for (const char* a : {"program", "-port", "0", "-data-dir"})
		args.push_back(a);
	args.push_back((dir / "loose").c_str());
	// An empty bundle directory makes the options choose the loose data under -data-dir.
	args.push_back("-bundle-dir");
	args.push_back("");
	ApplicationOptions options(args);
	// Capturing starts before the application exists and ends after its scope, so output from
	// start-up and shutdown is searched as well.
	testing::internal::CaptureStdout();
	{
		Application app(options, make_reporting_game);
		app.run();
	}
	std::string out = testing::internal::GetCapturedStdout();
	std::vector<std::string> lines;
	// Only the application's lines with a size in kB are kept, without their prefix; multiline
	// lets the anchors match at every line.
	const std::regex line("^\\[Application\\] (.*kB.*)$", std::regex::multiline);
	for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i)
		lines.push_back((*i)[1]);
	// Sizes are summed in bytes and rounded up only when shown. Terrain holds 1076 + 308 = 1384
	// bytes, shown as 2 kB although its textures show 2 and 1. The total of 1500 bytes is also 2
	// kB.
	const std::vector<std::string> expected = {
	    std::string("2 kB - ") + IdString32("terrain").to_string(),
	    std::string("\t2 kB - ") + IdString64("rock").to_string(),
	    std::string("\t1 kB - ") + IdString64("grass").to_string(),
	    "1 kB - <untagged>",
	    std::string("\t1 kB - ") + IdString64("sky").to_string(),
	    "Total Memory: 2 kB",
	};
	// Comparing whole lists also checks the order of the lines and that there are no others.
	EXPECT_EQ(expected, lines);
}
