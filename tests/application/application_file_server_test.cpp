/*
 * Boots a small game whose data comes from a file server in the test process, once as loose files
 * and once as bundles, and checks that a refused connection ends start-up. Game data is built into
 * a temporary directory, loaded into the server's file table and requested by an application whose
 * own directories do not exist. The log then shows the order in which the client and the settings
 * start and stop, and the server's recorded requests show what was asked for.
 */
#include "application/application.h"

#include "application/application_options.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_client.h"
#include "foundation/resource/resource_manager.h"
#include "tests/foundation/network/test_file_server.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Ends the update loop of the test by itself: the second frame asks the application to quit, so at
// least one whole frame runs before that.
class QuitAfterTwoFrames : public Game {
public:
	explicit QuitAfterTwoFrames(Application& app) : _app(app) {}
	void update(float) override
	{
		if (++_frames == 2)
			_app.quit();
	}

private:
	Application& _app;
	int _frames = 0;
};

Game& make_game(Allocator& a, Application& app) { return *a.make_new<QuitAfterTwoFrames>(app); }

// Every file below `root`, keyed by its path relative to it, as a file server
// that serves the project's data directory holds them.
void serve_directory(test::TestFileServer& server, const std::string& root)
{
	// Directories are skipped, as only files have content to serve. generic_string() puts forward
	// slashes into the keys on every platform.
	for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
		if (entry.is_regular_file())
			server.files[std::filesystem::relative(entry.path(), root).generic_string()] =
			    io_test::read_file(entry.path().string());
}

// value() falls back to an empty string, so requests without a command or a file simply do not
// match.
bool opened(const std::vector<nlohmann::json>& requests, const std::string& file)
{
	for (const nlohmann::json& r : requests)
		if (r.value("command", "") == "open" && r.value("file", "") == file)
			return true;
	return false;
}

// 0: loose data, 1: bundles, 2: a server that refuses the project.
class ApplicationFileServer : public testing::TestWithParam<int> {
protected:

	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
};

}  // namespace

TEST_P(ApplicationFileServer, boots_the_game_from_a_file_server)
{
	const bool bundled = GetParam() == 1;
	const bool refused = GetParam() == 2;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(
	    {{"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	     {"boot.package", "lua boot\nphysics_properties global\n"},
	     {"default.package", "render_config default\n"},
	     {"default.render_config", "ps4_caps = {}\nviewports = {}\n"},
	     {"global.physics_properties", ""},
	     {"boot.lua", "function update(dt) end\n"}},
	    dir / "loose", dir / "bundle", error))
	    << error;

	// The server takes a free port, so that parallel runs never collide.
	test::TestFileServer server;
	ASSERT_TRUE(server.bound());
	// The table is filled before start(), so the first request already finds every file.
	serve_directory(server, dir / (bundled ? "bundle" : "loose"));
	server.start();

	// The local directories do not exist: everything comes from the server.
	std::vector<std::string> list = {"program", "-host", "127.0.0.1", bundled ? "-bundled-project" : "-project",
	                                 "sample", "-data-dir", dir / "nowhere", "-bundle-dir", dir / "nowhere", "-port", "0"};
	Vector<DynamicString> args(memory_globals::default_allocator());
	for (const std::string& a : list)
		args.push_back(a.c_str());
	ApplicationOptions options(args);
	// The server's port is known only at run time and replaces the default the options hold after
	// parsing.
	options.set_file_client_port(server.port());
	if (refused) {
		server.accept_connect = false;
		// The statement runs in a child process, which has to exit with code 1 and print the
		// message to stderr. The parent never builds an application here, so the checks further
		// down do not apply to this case.
		EXPECT_EXIT(
		    {
			    Application app(options, make_game);
			    app.init();
		    },
		    testing::ExitedWithCode(1), "Failed to connect to file server.");
		return;
	}
	// The project option decides this, not the bundle directory, which is given in both cases.
	EXPECT_EQ(bundled, options.bundled());
	// Read back only after the application's scope has closed, because the "Stopped" lines are
	// written during its destruction.
	testing::internal::CaptureStdout();
	{
		Application app(options, make_game);
		app.init();
		EXPECT_TRUE(file_client_globals::use_file_client());
		// Looked up before the first update: init() alone must have brought the boot package's
		// resources online.
		EXPECT_TRUE(app.resource_manager()->is_online(IdString64("lua"), IdString64("boot")));
		EXPECT_TRUE(app.resource_manager()->is_online(IdString64("render_config"), IdString64("default")));
		while (app.update()) {
		}
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(file_client_globals::use_file_client());
	EXPECT_EQ(nullptr, file_client_globals::file_client());
	// The client starts before the settings are read and stops after them.
	size_t client = out.find("Started file client");
	// A missing text gives npos, the largest size_t. On the left of a less-than check it fails,
	// but on the right it would pass, so "Stopped file client" needs a check of its own below.
	EXPECT_LT(out.find("Started loading profiler"), client);
	EXPECT_LT(client, out.find("Started settings"));
	EXPECT_LT(out.find("Stopped settings"), out.find("Stopped file client"));
	EXPECT_NE(std::string::npos, out.find("Stopped file client"));

	std::vector<nlohmann::json> requests = server.requests();
	// Has to stop the test when it fails, since the next checks read the first request.
	ASSERT_FALSE(requests.empty());
	EXPECT_EQ("connect", requests[0].value("command", ""));
	EXPECT_EQ("sample", requests[0].value("project", ""));
	// The fallback is the opposite of the expected value, so a request without the field fails
	// too.
	EXPECT_EQ(bundled, requests[0].value("bundled", !bundled));
	EXPECT_TRUE(opened(requests, "settings.ini"));
	if (bundled)
		EXPECT_TRUE(opened(requests, datagen::bundle_name(IdString64("boot").id())));
	else
		EXPECT_TRUE(opened(requests, "exploded_database.db"));
}

// The suffix becomes part of the test's name, so each value needs its own, made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(LooseBundledAndRefused, ApplicationFileServer, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
	                         return std::string(info.param == 0 ? "loose" : info.param == 1 ? "bundle" : "refused");
                         });
