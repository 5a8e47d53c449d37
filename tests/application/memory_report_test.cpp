// The memory report over a loose database written by the data writer.

#include "application/memory_report.h"

#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/loose_database_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Fixture whose database, list of loaded resources and category table are filled together by add,
// so a test can run the report and compare its console lines with known sizes.
class MemoryReport : public testing::Test {
protected:
	void SetUp() override
	{
		// SetUp runs once per test, so the thread may already have a stack from an earlier one.
		if (!error_context::has_thread_error_context_stack())
			error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		datagen::LooseDatabase db;
		db.version = 5;
		db.refresh_version = 1;
		// The report prints units of 1024 bytes, rounded up: 3000 bytes show as 3 kB, 5000 as 5 kB
		// and a single byte as 1 kB.
		add(db, "texture", "rock", 3000, "terrain");
		add(db, "texture", "sky", 1, "");
		add(db, "texture", "grass", 5000, "terrain");
		add(db, "unit", "first", 2048, "");
		add(db, "unit", "second", 2048, "");
		add(db, "ogg", "music", 1, "");
		add(db, "lua", "boot", 10, "");
		// On failure the assertion leaves SetUp with database still null, and gtest then skips the
		// test body.
		ASSERT_TRUE(datagen::write_loose_database(dir.c_str(), db));
		database = make_exploded_database(a, dir.c_str(), a);
	}
	void TearDown() override { a.make_delete(database); }

	void add(datagen::LooseDatabase& db, const char* type, const char* name, size_t bytes, const char* category)
	{
		datagen::LooseResource r{datagen::id64(type), datagen::id64(name), {{0, datagen::Bytes(bytes, 'x'), {}}}};
		db.resources.push_back(r);
		// The order of the add calls becomes the order of this list, which decides that "first"
		// comes before "second" when their sizes are equal.
		loaded.push_back(ResourceLocator(IdString64(type), IdString64(name)));
		categories.push_back({IdString64(name).id(), category});
	}

	// Callback for the report: a static function, so the fixture comes back through self, which
	// report passes as this. Lookup is by name alone, and both an empty category and an unknown
	// name give a default IdString32, printed as <untagged>.
	static IdString32 category_of(void* self, IdString64 name)
	{
		for (auto& c : static_cast<MemoryReport*>(self)->categories)
			if (c.first == name.id())
				return c.second[0] ? IdString32(c.second) : IdString32();
		return IdString32();
	}

	// Clears the recorder first, so the returned copy holds the lines of this run alone.
	std::vector<std::string> report(const char* cmd, const char* type, bool expected_result = true)
	{
		test::ConsoleRecorder::messages.clear();
		EXPECT_EQ(expected_result, memory_report::run(database, loaded, &category_of, this, ConstString(cmd),
		                                              ConstString(type)));
		return test::ConsoleRecorder::messages;
	}

	static std::string id(const char* s)
	{
		char buffer[32];
		snprintf(buffer, sizeof(buffer), "#ID[%016llx]", IdString64(s).id());
		return buffer;
	}

	test::ScopedConsole console;
	io_test::TempDirectory dir;
	// Has to stay above loaded, whose initializer uses it.
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	Array<ResourceLocator> loaded{a};
	std::vector<std::pair<unsigned long long, const char*>> categories;
};

const std::string SEPARATOR = "info|Application|" + std::string(71, '-');

TEST_F(MemoryReport, TypesByTotalWithTheFirstOfEqualLargestResources)
{
	// Types are ordered by bytes, not by the printed figure: lua (10 bytes) precedes ogg (1 byte)
	// though both show 1 kB and ogg was added first.
	std::vector<std::string> lines = report("all", "");
	const std::vector<std::string> expected = {
	    "info|Application|Obtaining resource statistics. This may take a while...",
	    "info|Application|Resource type " + id("texture") + " use 8 kB. Largest resource is " + id("grass") +
	        " using 5 kB.",
	    "info|Application|Resource type " + id("unit") + " use 4 kB. Largest resource is " + id("first") +
	        " using 2 kB.",
	    "info|Application|Resource type " + id("lua") + " use 1 kB. Largest resource is " + id("boot") +
	        " using 1 kB.",
	    "info|Application|Resource type " + id("ogg") + " use 1 kB. Largest resource is " + id("music") +
	        " using 1 kB.",
	};
	EXPECT_EQ(expected, lines);
	// The command "sound" reports the ogg type, with the same line as under "all".
	lines = report("sound", "");
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(expected[4], lines[1]);
}

TEST_F(MemoryReport, TextureCategoriesWithDetails)
{
	// Sums are taken in bytes and rounded last: 5000 + 3000 + 1 = 8001 bytes is 8 kB, although the
	// category lines read 8 and 1.
	std::vector<std::string> lines = report("texture_categories", "details");
	const std::vector<std::string> expected = {
	    "info|Application|Obtaining resource statistics. This may take a while...",
	    SEPARATOR,
	    "info|Application|8 kB - " + std::string(IdString32("terrain").to_string()),
	    "info|Application|\t5 kB - " + std::string(IdString64("grass").to_string()),
	    "info|Application|\t3 kB - " + std::string(IdString64("rock").to_string()),
	    "info|Application|1 kB - <untagged>",
	    "info|Application|\t1 kB - " + std::string(IdString64("sky").to_string()),
	    SEPARATOR,
	    "info|Application|Total Memory: 8 kB",
	};
	EXPECT_EQ(expected, lines);
	// Without details the three tabbed resource lines go, leaving 6 of 9.
	EXPECT_EQ(6u, report("texture_categories", "").size());
}

TEST_F(MemoryReport, ListOneTypeLargestFirst)
{
	std::vector<std::string> lines = report("list", "texture");
	const std::vector<std::string> expected = {
	    "info|Application|Obtaining resource statistics. This may take a while...",
	    SEPARATOR,
	    "info|Application|5 kB - " + id("grass"),
	    "info|Application|3 kB - " + id("rock"),
	    "info|Application|1 kB - " + id("sky"),
	    SEPARATOR,
	    "info|Application|Total Memory for texture - 8 kB",
	};
	EXPECT_EQ(expected, lines);
}

// A package may list a resource that failed to load: the data has no file of it.
TEST_F(MemoryReport, ResourcesTheDataLacksCountAsEmpty)
{
	loaded.push_back(ResourceLocator(IdString64("texture"), IdString64("missing")));
	loaded.push_back(ResourceLocator(IdString64("shader"), IdString64("gone")));
	const std::vector<std::string> lines = report("list", "texture");
	// Index 5 follows the opening line, the separator and the three real textures, since a size of
	// 0 sorts last.
	EXPECT_EQ("info|Application|0 kB - " + id("missing"), lines[5]);
	EXPECT_EQ("info|Application|Total Memory for texture - 8 kB", lines.back());
	EXPECT_FALSE(report("all", "").empty());
	EXPECT_FALSE(report("texture_categories", "details").empty());
}

TEST_F(MemoryReport, UsageErrorsAndBundledData)
{
	// A list without a type fails silently, while an unknown command fails with one message.
	EXPECT_TRUE(report("list", "", false).empty());
	EXPECT_EQ(1u, report("everything", "", false).size());
	test::ConsoleRecorder::messages.clear();
	// With no database the command is not even judged: "nonsense" still returns true and logs only
	// the bundled build error.
	EXPECT_TRUE(memory_report::run(nullptr, loaded, nullptr, nullptr, ConstString("nonsense"), ConstString("")));
	EXPECT_EQ(std::vector<std::string>{"error|Application|Cannot dump memory per resource in bundled build."},
	          test::ConsoleRecorder::messages);
}

}  // namespace
}  // namespace kelvaron
