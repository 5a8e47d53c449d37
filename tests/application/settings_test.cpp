/*
 * Checks how settings files are loaded, merged and refused, using real files in a temporary
 * directory. A typical test writes its ini files under the root, then runs the loader through the
 * fixture, which hands the resulting config block and the boot package id to a lambda of
 * assertions. The merge function is also called directly on in-memory values, and the aspect-ratio
 * lookup runs on loaded blocks. Failing input ends the process, so those cases load in a child
 * process and are judged by exit code and error text.
 */
#include "application/settings.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace kelvaron;

namespace {

// A data directory of settings files written for one test.
class SettingsFiles : public testing::Test {
protected:
	// With an empty root, write() would build paths relative to the working directory.
	void SetUp() override { ASSERT_FALSE(root.empty()); }

	// The name may hold subdirectories, as "shared/common.ini" does; an existing file of that name
	// is replaced.
	void write(const std::string& name, const std::string& text)
	{
		std::filesystem::path p = std::filesystem::path(root) / name;
		std::filesystem::create_directories(p.parent_path());
		// Binary mode keeps the bytes exactly as given, which the invalid utf-8 case needs. The
		// temporary stream closes at the end of the statement, so the text is on disk before a
		// load.
		std::ofstream(p, std::ios::binary) << text;
	}

	// Loads, freezes and hands the block to f; frees it after.
	template <class F>
	void with_settings(const char* ini, const char* editor_ini, F f)
	{
		Allocator& a = memory_globals::default_allocator();
		IdString64 boot;
		ConstConfigRoot* block = settings::load(root.c_str(), ini, editor_ini, a, boot);
		// A failed assertion here returns from this helper only: f is skipped and the calling test
		// goes on.
		ASSERT_NE(block, nullptr);
		// An ASSERT inside f leaves just the lambda, so the block is still freed below. Items
		// taken from the block must not be kept past the call.
		f(ConstConfigItem(*block), boot);
		a.deallocate(block);
	}

	// A death test's child leaves its copy for the parent to remove.
	io_test::TempDirectory temp;
	// Initialised from temp, so it has to stay declared after it.
	std::string root = temp.c_str();
	test::ScopedErrorContextStack error_contexts;
};

// Gives a readable mismatch in a failed comparison when the item is not a string.
std::string str(ConstConfigItem i) { return i.is_string() ? i.to_string() : "<not a string>"; }

}  // namespace

// For y, "base" gives 2 and "over", later in the INCLUDE array, gives 3, so 3 stays. For x, the
// included 2 beats the 1 of the including file, although that 1 is written after the INCLUDE line.
TEST_F(SettingsFiles, IncludesMergeInOrderAndTheIncludedValueWins)
{
	write("settings.ini", "boot_package = \"boot\"\n"
	                      "INCLUDE = [\"base\" \"over\"]\n"
	                      "x = 1\n"
	                      "list = [1 2 3]\n"
	                      "nested = { a = 1, b = 1 }\n");
	write("base.ini", "x = 2\ny = 2\nnested = { b = 2, c = 2 }\nlist = [9]\n");
	write("over.ini", "y = 3\n");
	with_settings("settings.ini", "", [](ConstConfigItem s, IdString64 boot) {
		EXPECT_EQ(boot, IdString64("boot"));
		EXPECT_EQ(s["x"].to_integer(), 2);
		EXPECT_EQ(s["y"].to_integer(), 3);
		EXPECT_TRUE(s["INCLUDE"].is_nil());
		ASSERT_EQ(s["list"].size(), 1);  // arrays are replaced whole
		EXPECT_EQ(s["list"][0].to_integer(), 9);
		EXPECT_EQ(s["nested"]["a"].to_integer(), 1);  // kept from the including file
		EXPECT_EQ(s["nested"]["b"].to_integer(), 2);
		EXPECT_EQ(s["nested"]["c"].to_integer(), 2);
	});
}

TEST_F(SettingsFiles, IncludesInsideSectionsMergeIntoThatSectionOnly)
{
	// The file text holds an escaped backslash in one path and a forward slash in the other; both
	// must reach shared/common.ini.
	write("settings.ini", "boot_package = \"boot\"\n"
	                      "one = { INCLUDE = \"shared\\\\common\" own = 1 }\n"
	                      "two = { deeper = { INCLUDE = \"shared/common\" } }\n");
	write("shared/common.ini", "c = \"common\"\ninner = { INCLUDE = \"leaf\" }\n");
	// Lies in the root although shared/common.ini includes it: include names are resolved from the
	// data directory, not from the including file's directory.
	write("leaf.ini", "l = true\n");
	with_settings("settings.ini", "", [](ConstConfigItem s, IdString64) {
		EXPECT_EQ(str(s["one"]["c"]), "common");
		EXPECT_EQ(s["one"]["own"].to_integer(), 1);
		EXPECT_TRUE(s["one"]["inner"]["l"].to_bool());
		EXPECT_EQ(str(s["two"]["deeper"]["c"]), "common");  // the same file twice is no cycle
		EXPECT_TRUE(s["two"]["deeper"]["inner"]["l"].to_bool());
		EXPECT_TRUE(s["c"].is_nil());
		EXPECT_TRUE(s["one"]["INCLUDE"].is_nil());
	});
}

// The editor file's own INCLUDE is resolved too: x is 1 in settings.ini and becomes 5 through
// editor_base.ini. The boot id handed back stays that of settings.ini, while the merged block
// shows the editor's string.
TEST_F(SettingsFiles, EditorSettingsMergeOverButDoNotChangeTheBootPackage)
{
	write("settings.ini", "boot_package = \"boot\"\nINCLUDE = \"base\"\nx = 1\nr = { a = 1 b = 1 }\n");
	write("base.ini", "y = 1\n");
	write("editor.ini", "boot_package = \"editor_boot\"\nINCLUDE = \"editor_base\"\nr = { b = 2 }\n");
	write("editor_base.ini", "x = 5\n");
	with_settings("settings.ini", "editor.ini", [](ConstConfigItem s, IdString64 boot) {
		EXPECT_EQ(boot, IdString64("boot"));
		EXPECT_EQ(str(s["boot_package"]), "editor_boot");
		EXPECT_EQ(s["x"].to_integer(), 5);
		EXPECT_EQ(s["y"].to_integer(), 1);
		EXPECT_EQ(s["r"]["a"].to_integer(), 1);
		EXPECT_EQ(s["r"]["b"].to_integer(), 2);
	});
}

// An integer gives way to a string, an object to a float and a string to an object. A key absent
// from the source keeps its value.
TEST_F(SettingsFiles, MergeReplacesValuesOfAnyTypeByTheSourceValue)
{
	Allocator& a = memory_globals::default_allocator();
	DynamicConfigValue dst(a);
	dst["i"] = 1;
	dst["o"]["k"] = 1;
	dst["s"] = "text";
	dst["keep"] = true;
	DynamicConfigValue src(a);
	src["i"] = "now a string";
	src["o"] = 2.5f;
	src["s"]["now"] = "an object";
	merge_settings(dst, src);
	EXPECT_STREQ(dst["i"].to_string_unsafe(), "now a string");
	EXPECT_EQ(dst["o"].to_float_unsafe(), 2.5f);
	EXPECT_STREQ(dst["s"]["now"].to_string_unsafe(), "an object");
	EXPECT_TRUE(dst["keep"].is_true());
}

// The platform block: the renderer's aspect ratio of "ps4" is the fallback of
// the user's own setting.
TEST_F(SettingsFiles, ScreenAspectReadsThePlatformBlock)
{
	struct Case {
		const char* settings;
		const char* user_key;  // null: no user setting
		float expected;
	};
	// An integer counts as a ratio, so 2 reads as 2.0. A usable user value beats the platform's, a
	// user string is passed over in favour of the platform's 1.5, and -1 means that neither gave a
	// ratio.
	const Case cases[] = {
	    {"ps4 = { renderer = { aspect_ratio = 1.5 } }", nullptr, 1.5f},
	    {"ps4 = { renderer = { aspect_ratio = 2 } }", nullptr, 2.0f},
	    {"win32 = { renderer = { aspect_ratio = 1.5 } }", nullptr, -1.0f},
	    {"renderer = { aspect_ratio = 1.5 }", nullptr, -1.0f},
	    {"", nullptr, -1.0f},
	    {"ps4 = { renderer = { aspect_ratio = 1.5 } }", "int", 2.0f},
	    {"ps4 = { renderer = { aspect_ratio = 1.5 } }", "float", 1.25f},
	    {"ps4 = { renderer = { aspect_ratio = 1.5 } }", "string", 1.5f},
	    {"", "float", 1.25f},
	};
	Allocator& a = memory_globals::default_allocator();
	for (const Case& c : cases) {
		write("settings.ini", std::string("boot_package = \"b\"\n") + c.settings);
		DynamicConfigValue user(a);
		if (c.user_key && std::string(c.user_key) == "int")
			user["aspect_ratio"] = 2;
		else if (c.user_key && std::string(c.user_key) == "float")
			user["aspect_ratio"] = 1.25f;
		else if (c.user_key)
			user["aspect_ratio"] = "wide";
		with_settings("settings.ini", "", [&](ConstConfigItem s, IdString64) {
			// Exact comparison works because 1.25, 1.5 and 2 have exact float representations.
			EXPECT_EQ(settings::screen_aspect(s, user), c.expected) << c.settings << " / " << (c.user_key ? c.user_key : "-");
		});
	}
}

using SettingsFilesDeathTest = SettingsFiles;

// The alias gives the suite a name ending in DeathTest, which googletest runs ahead of other
// suites.
TEST_F(SettingsFilesDeathTest, FailuresEndTheProgramWithTheirReport)
{
	struct Case {
		std::map<std::string, std::string> files;
		const char* editor;
		const char* report;  // regular expression over the error output
	};
	// A boot_package that is not a string is reported like a missing one. A circular include is
	// reported under the file that is reached again: settings.ini, a.ini, b.ini and back to a.ini
	// names a.ini.
	const Case cases[] = {
	    {{{"settings.ini", "render_config = \"r\"\n"}}, "", "No boot_package specified in settings.ini"},
	    {{{"settings.ini", "boot_package = 5\n"}}, "", "No boot_package specified in settings.ini"},
	    // The editor file cannot supply a missing boot package.
	    {{{"settings.ini", "x = 1\n"}, {"e.ini", "boot_package = \"b\"\n"}}, "e.ini",
	     "No boot_package specified in settings.ini"},
	    {{{"settings.ini", "boot_package = \"b\"\nINCLUDE = \"settings\"\n"}}, "",
	     "Circular includes from settings file settings.ini"},
	    {{{"settings.ini", "boot_package = \"b\"\nINCLUDE = \"a\"\n"},
	      {"a.ini", "s = { INCLUDE = \"b\" }\n"},
	      {"b.ini", "INCLUDE = \"a\"\n"}},
	     "",
	     "Circular includes from settings file a.ini"},
	    {{{"settings.ini", "boot_package = \"b\"\nINCLUDE = \"missing\"\n"}}, "",
	     "File does not exist missing.ini"},
	    {{{"settings.ini", "boot_package = \"b\"\nname = \"\xff\xfe\"\n"}}, "",
	     "Settings file settings.ini is not a valid utf-8 file."},
	    // The parser's message names the line; the context names the file.
	    {{{"settings.ini", "boot_package = \"b\"\nINCLUDE = \"broken\"\n"}, {"broken.ini", "a = 1\nb = 2\nc = ?\n"}},
	     "",
	     "Loading broken.ini(.|\n)*Parse error: Parse error 'Unexpected character' at line 3:(.|\n)*c = \\?"},
	};
	for (const Case& c : cases) {
		for (const auto& [name, text] : c.files)
			write(name, text);
		// The statement runs in a child process. If load returns, exit(0) ends the child with the
		// wrong code and the case fails.
		EXPECT_EXIT(
		    {
			    Allocator& a = memory_globals::default_allocator();
			    IdString64 boot;
			    settings::load(root.c_str(), "settings.ini", c.editor, a, boot);
			    exit(0);
		    },
		    testing::ExitedWithCode(1), c.report);
		// Clears the files of this case so that the next one cannot find them through an include.
		std::filesystem::remove_all(root);
		std::filesystem::create_directories(root);
	}
}
