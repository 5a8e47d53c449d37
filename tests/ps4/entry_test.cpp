/*
 * Calls the program's run function in process with hand-made command lines and checks the exit
 * code, the output and what is left behind. Two tests first build a small loose data directory
 * whose boot script quits by itself, so that run comes back. The cases that end the process are
 * death tests: gtest runs them in a child process, which keeps the exit away from the other tests.
 */
#include "application/application.h"
#include "foundation/memory/memory_globals.h"
#include "platform/system/system.h"
#include "ps4/application_ps4/entry.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <regex>

using namespace kelvaron;

namespace {

Vector<DynamicString> args(std::initializer_list<const char*> list)
{
	Vector<DynamicString> v(memory_globals::default_allocator());
	for (const char* a : list)
		v.push_back(a);
	return v;
}

}  // namespace

TEST(Entry, version_prints_one_line_and_skips_the_hold)
{
	// -hold comes before -version, so handling the arguments strictly in order would reach the
	// hold first.
	Vector<DynamicString> a = args({"program", "-hold", "-version"});
	testing::internal::CaptureStdout();
	int result = run(a);
	// Ends the capture before the first check, as gtest prints failures to stdout too and they
	// would be swallowed.
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(0, result);
	EXPECT_TRUE(std::regex_match(out, std::regex("Version: [0-9a-f]{12}\n"))) << out;
	EXPECT_EQ(std::string("Version: ") + Application::build_identifier() + "\n", out);
	EXPECT_FALSE(_assert_on_new_delete);
}

TEST(Entry, run_on_the_sample_returns_zero_and_unloads_modules)
{
	io_test::TempDirectory dir;
	std::string error;
	// An ASSERT, because run without data exits with code 1 and would take the whole test program
	// with it.
	ASSERT_TRUE(datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package", "lua boot\nphysics_properties global\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", "function init() end\nfunction update() Application.quit() end\nfunction render() end\n"
	                     "function shutdown() end\n"},
	    },
	    dir / "loose", "", error))
	    << error;
	std::string data = dir / "loose";
	Vector<DynamicString> a = args({"program", "-data-dir", data.c_str(), "-bundle-dir", "", "-port", "0"});
	EXPECT_EQ(0, run(a));
	EXPECT_FALSE(platform::system::is_module_loaded(7));
	EXPECT_FALSE(platform::system::is_module_loaded(164));
	EXPECT_FALSE(_assert_on_new_delete);
}

TEST(Entry, run_with_vulkan_runs_the_sample_and_gives_the_executor_back)
{
	io_test::TempDirectory dir;
	std::string error;
	// The script counts its updates, n going 1, 2, 3, and quits in the third, so the run lasts
	// several updates.
	ASSERT_TRUE(datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package", "lua boot\nphysics_properties global\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", "local n = 0\nfunction init() end\n"
	                     "function update() n = n + 1 if n == 3 then Application.quit() end end\n"
	                     "function render() end\nfunction shutdown() end\n"},
	    },
	    dir / "loose", "", error))
	    << error;
	std::string data = dir / "loose";
	Vector<DynamicString> a =
	    args({"program", "-data-dir", data.c_str(), "-bundle-dir", "", "-port", "0", "-vulkan"});
	// Without a Vulkan device the run says so and goes on with the null GPU.
	EXPECT_EQ(0, run(a));
	EXPECT_FALSE(_assert_on_new_delete);
}

TEST(Entry, run_without_data_stops_and_names_the_directory)
{
	Vector<DynamicString> a = args({"program"});
	EXPECT_EXIT(run(a), testing::ExitedWithCode(1), "Cannot find the bundle directory '/app0/bundle'");
}

TEST(Entry, failing_module_is_a_checked_step)
{
	// The failure is injected inside the statement, so it exists in the child only. The literal
	// does not fit a signed int, hence the cast; the message shows the same bits in hex.
	EXPECT_EXIT(
	    {
		    platform::system::inject_failure("load_module", static_cast<int>(0x8080000a));
		    modules::load_default();
	    },
	    testing::ExitedWithCode(1), "Assertion failed: !err\n\n8080000a");
}
