/*
 * Builds small sets of resources into a temporary directory with update_loose_database, then reads
 * the files back to check the refresh version, the changed names and the stored bytes. Every test
 * calls the update repeatedly on one root, so a later call meets what the earlier ones left on
 * disk. Where a LooseUpdate is passed again, the expectations after a call hold that call's
 * results alone, not a running total.
 */
#include "tools/datagen/loose_database_update.h"

#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace datagen;

namespace {

// The first member is the name that update.changed reports. The two ids hash type and name
// separately, which lets data_of find the file again from the same strings.
NamedLooseResource lua(const std::string& name, const std::string& text)
{
	return {name + ".lua", {id64("lua"), id64(name), {{0, Bytes(text.begin(), text.end()), std::nullopt}}}};
}

// A missing file reads as "(none)", which tells a removed resource from one whose data is empty.
std::string data_of(const std::filesystem::path& root, const std::string& type, const std::string& name, bool stream = false)
{
	std::filesystem::path p = root / data_path(loose_file_number(id64(type), id64(name), 0, stream));
	return std::filesystem::exists(p) ? kelvaron::io_test::read_file(p) : std::string("(none)");
}

uint32_t refresh_version_in_index(const std::filesystem::path& root)
{
	std::string index = kelvaron::io_test::read_file(root / "exploded_database.db");
	// The version is the last four bytes of the index. A shorter file would put the pointer before
	// its start, so it yields a value that no expectation here accepts.
	if (index.size() < 4)
		return 0xFFFFFFFFu;
	// Unsigned bytes matter: a signed 0xFF would widen to 0xFFFFFFFF and spoil the OR.
	const unsigned char* u = reinterpret_cast<const unsigned char*>(index.data() + index.size() - 4);
	return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

}  // namespace

// Rebuilding into the same directory, as between two console refreshes: each
// build that changes something gets the next refresh version and a record of
// what changed; one that changes nothing leaves the index as it was.
TEST(LooseDatabaseUpdate, each_rebuild_with_changes_records_them_under_the_next_refresh_version)
{
	namespace fs = std::filesystem;
	kelvaron::io_test::TempDirectory dir;
	const fs::path root = dir / "loose";
	LooseUpdate update;
	std::string error;

	ASSERT_TRUE(update_loose_database(root, {lua("a", "1"), lua("b", "2"), lua("gone", "3")}, update, error)) << error;
	EXPECT_EQ(0u, update.refresh_version);
	EXPECT_TRUE(update.changed.empty()) << "a first build changes nothing a program could have loaded";
	EXPECT_FALSE(fs::exists(root / "modified_files"));
	EXPECT_EQ(0u, refresh_version_in_index(root));
	const std::string first_index = kelvaron::io_test::read_file(root / "exploded_database.db");

	ASSERT_TRUE(update_loose_database(root, {lua("a", "1"), lua("b", "2"), lua("gone", "3")}, update, error));
	EXPECT_EQ(0u, update.refresh_version);
	EXPECT_TRUE(update.changed.empty());
	EXPECT_EQ(first_index, kelvaron::io_test::read_file(root / "exploded_database.db"));

	// b changed, c is new, gone is gone; the order is that of the resources given.
	ASSERT_TRUE(update_loose_database(root, {lua("c", "4"), lua("a", "1"), lua("b", "22")}, update, error));
	EXPECT_EQ(1u, update.refresh_version);
	// Neither the unchanged a.lua nor the dropped gone.lua is listed. The extra parentheses keep
	// the macro from splitting its arguments at the comma inside the braces.
	EXPECT_EQ((std::vector<std::string>{"c.lua", "b.lua"}), update.changed);
	EXPECT_EQ(1u, refresh_version_in_index(root));
	// The expected bytes come from the library's own writer, so this checks which names are
	// recorded and in what order, not the format.
	Bytes record = write_modified_files({"c.lua", "b.lua"});
	EXPECT_EQ(std::string(record.begin(), record.end()), kelvaron::io_test::read_file(root / "modified_files/1"));
	EXPECT_EQ("22", data_of(root, "lua", "b"));
	EXPECT_EQ("(none)", data_of(root, "lua", "gone"));

	ASSERT_TRUE(update_loose_database(root, {lua("c", "4"), lua("a", "11"), lua("b", "22")}, update, error));
	EXPECT_EQ(2u, update.refresh_version);
	EXPECT_EQ(std::vector<std::string>{"a.lua"}, update.changed);
	EXPECT_TRUE(fs::exists(root / "modified_files/1")) << "older records stay for programs further behind";
	EXPECT_TRUE(fs::exists(root / "modified_files/2"));

	for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
		EXPECT_EQ(std::string::npos, e.path().string().find(".partial")) << e.path();
}

TEST(LooseDatabaseUpdate, a_changed_stream_alone_counts_as_a_change)
{
	kelvaron::io_test::TempDirectory dir;
	auto movie = [](const std::string& stream) {
		// The main data is the same two bytes in each build, so the stream is the sole difference.
		LooseResource r{id64("video"), id64("intro"), {{0, Bytes{1, 2}, Bytes(stream.begin(), stream.end())}}};
		return NamedLooseResource{"intro.video", r};
	};
	LooseUpdate update;
	std::string error;
	ASSERT_TRUE(update_loose_database(dir / "loose", {movie("one")}, update, error)) << error;
	ASSERT_TRUE(update_loose_database(dir / "loose", {movie("two")}, update, error)) << error;
	EXPECT_EQ(1u, update.refresh_version);
	EXPECT_EQ(std::vector<std::string>{"intro.video"}, update.changed);
	EXPECT_EQ("two", data_of(dir / "loose", "video", "intro", true));
}

// An index the writer cannot read is no index: the build starts again from
// refresh version 0.
TEST(LooseDatabaseUpdate, an_unreadable_index_is_built_anew)
{
	kelvaron::io_test::TempDirectory dir;
	// The explicit length keeps the embedded zero bytes; without it the first string would end
	// after "\x05".
	for (const std::string& garbage : {std::string("\x05\x00\x00\x00\xff\xff\xff\x7f", 8), std::string("xy"),
	                                   std::string("\x09\x00\x00\x00\x00\x00\x00\x00", 8)}) {
		// From the second round on, the data file of a.lua is still there from the round before,
		// yet it must not count as a change.
		kelvaron::io_test::write_file(dir / "loose/exploded_database.db", garbage);
		LooseUpdate update;
		std::string error;
		ASSERT_TRUE(update_loose_database(dir / "loose", {lua("a", "1")}, update, error)) << error;
		EXPECT_EQ(0u, update.refresh_version);
		EXPECT_TRUE(update.changed.empty());
		EXPECT_EQ(0u, refresh_version_in_index(dir / "loose"));
	}
}
