// The file system rooted at a directory, its platform operations, and the
// file buffers it opens (synchronous reads: no file queue in these tests).

#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_system.h"
#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "platform/fs/fs.h"
#include "tests/support/default_allocator.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvaron {
namespace {

using io_test::TempDirectory;


// Copies the engine strings into std::string, so a list can be sorted and compared whole with a
// braced list of expected names. The order is left as the file system gave it.
std::vector<std::string> names(const Vector<DynamicString>& v)
{
	std::vector<std::string> out;
	for (const DynamicString& s : v)
		out.push_back(s.c_str());
	return out;
}

// Records the byte count of every kernel read while it lives.
struct ReadRecorder {
	// The hook keeps the raw address of this object, so a recorder must stay where it was built.
	// The destructor sets the hook to null instead of putting back an earlier one, so two
	// recorders cannot be nested.
	ReadRecorder() { platform::fs::set_read_hook(&record, this); }
	~ReadRecorder() { platform::fs::set_read_hook(nullptr, nullptr); }
	static void record(int, uint64_t size, void* self) { static_cast<ReadRecorder*>(self)->sizes.push_back(size); }
	std::vector<uint64_t> sizes;
};

TEST(FileSystem, RootsJoinPathsWithoutNormalising)
{
	TempDirectory dir;
	io_test::write_file(dir / "x", "1");
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	EXPECT_STREQ(fs.to_absolute_path("x", alloc()).c_str(), (dir / "x").c_str());
	EXPECT_TRUE(fs.exists("x"));
	// An empty path stands for the root directory itself.
	EXPECT_TRUE(fs.exists(""));
	FileSystem slash("/", FileSystem::FORCE_LOCAL);
	EXPECT_STREQ(slash.to_absolute_path("x", alloc()).c_str(), "/x");
	// The slash at the end of this root is kept, so a joined path has two slashes in a row. The
	// expectation spells that out, and the kernel still finds the file.
	FileSystem trailing((dir / "").c_str(), FileSystem::FORCE_LOCAL);
	EXPECT_STREQ(trailing.to_absolute_path("x", alloc()).c_str(), (dir / "/x").c_str());
	EXPECT_TRUE(trailing.exists("x"));
	// Joining onto an empty root adds no separator, so an absolute path comes through unchanged.
	FileSystem empty("", FileSystem::FORCE_LOCAL);
	EXPECT_TRUE(empty.exists((dir / "x").c_str()));
	// Only the text of the root is checked: "sub" is never created, and building a child on it
	// does not fail.
	FileSystem child(fs, "sub");
	EXPECT_STREQ(child.root(), (dir / "sub").c_str());
	FileSystem copy(fs);
	EXPECT_STREQ(copy.root(), fs.root());
	EXPECT_FALSE(copy.uses_file_client());
}

TEST(FileSystem, StatusQueriesReportMissingPathsAsErrors)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", std::string(1234, 'a'));
	FileSystem fs(dir.c_str());
	EXPECT_EQ(fs.size("f").value(), 1234u);
	EXPECT_FALSE(fs.is_directory("f").value());
	EXPECT_TRUE(fs.is_directory("").value());
	EXPECT_NE(fs.last_modified_time("f").value(), IFileSystem::FileTime());
	// A missing path is an error and not a plain false, so a caller can tell "not a directory"
	// from "not there". The message holds the absolute path, although the query was given a
	// relative one.
	Error<bool> missing = fs.is_directory("nope");
	ASSERT_TRUE(missing.is_error());
	EXPECT_EQ(std::string(missing.error()), "sceKernelStat() failed for '" + (dir / "nope") + "'");
	EXPECT_TRUE(fs.size("nope").is_error());
	EXPECT_TRUE(fs.last_modified_time("nope").is_error());
	EXPECT_FALSE(fs.exists("nope"));
}

TEST(FileSystem, CreatesListsRenamesAndRemoves)
{
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	fs.make_directory("d");
	fs.make_file("d/x");
	fs.make_file("d/.hidden");
	fs.make_file("d/y");
	io_test::write_file(dir / "d/y", "keep");
	// The file already holds "keep" here. A make_file that truncated would leave it empty and fail
	// the next check.
	fs.make_file("d/y");
	EXPECT_EQ(io_test::read_file(dir / "d/y"), "keep");

	Vector<DynamicString> list(alloc());
	// An entry placed beforehand shows that entries() appends to the list and does not clear it.
	list.push_back(DynamicString(alloc(), "kept"));
	fs.entries("d", list);
	std::vector<std::string> got = names(list);
	// Directory order is not fixed, so the new names are sorted. The sort starts at the second
	// element because "kept" has to be found still at the front.
	std::sort(got.begin() + 1, got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"kept", "x", "y"}));
	Vector<DynamicString> paths(alloc());
	// Unlike entries(), this puts the directory that was asked for in front of each name. Neither
	// of them reports ".hidden".
	fs.path_entries("d", paths);
	got = names(paths);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"d/x", "d/y"}));
	fs.make_directory("empty");
	Vector<DynamicString> none(alloc());
	fs.entries("empty", none);
	EXPECT_EQ(none.size(), 0u);

	// rename() returns null on success and a message on failure, so a non-null result is the
	// error.
	EXPECT_EQ(fs.rename("d/x", "d/z"), nullptr);
	EXPECT_TRUE(fs.exists("d/z"));
	const char* e = fs.rename("d/z", "missing/dir/z");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(std::string(e), "Error renaming '" + (dir / "d/z") + "' to '" + (dir / "missing/dir/z") + "': " +
	                              std::to_string(platform::fs::ERROR_ENOENT));

	fs.remove_directory("d");  // not empty: left silently
	EXPECT_TRUE(fs.exists("d"));
	fs.remove_file("d/z");
	fs.remove_file("d/y");
	// The listing skips this file, yet it still counts as content: with it left in place,
	// remove_directory() would leave "d" standing.
	fs.remove_file("d/.hidden");
	// Removing a file that does not exist is accepted silently.
	fs.remove_file("d/never-there");
	fs.remove_directory("d");
	EXPECT_FALSE(fs.exists("d"));
}

TEST(FileSystem, PlatformMakeTreeChecksEveryComponent)
{
	// The report names this process's temporary directory, which a fresh
	// process would not share; no other thread runs, so the death test forks.
	GTEST_FLAG_SET(death_test_style, "fast");
	TempDirectory dir;
	file_system_platform_interface::make_tree((dir / "a/b").c_str());
	EXPECT_TRUE(file_system_platform_interface::is_directory((dir / "a/b").c_str()).value());
	// A second call over a finished tree must pass, since components that are already directories
	// are fine.
	file_system_platform_interface::make_tree((dir / "a/b").c_str());
	io_test::write_file(dir / "file", "x");
	// The walk stops at "file", which exists but is not a directory, so the report names that
	// component and not the full path asked for. The expected text is a regular expression, hence
	// the escaped parentheses.
	EXPECT_EXIT(file_system_platform_interface::make_tree((dir / "file/b").c_str()), testing::ExitedWithCode(1),
	            "Assertion failed: file_system_platform_interface::is_directory\\(built_path.c_str\\(\\)\\).value\\(\\)"
	            "\n\nNot a directory " +
	                dir / "file");
	Vector<DynamicString> list(alloc());
	// Listing a missing directory ends the process, where the status queries hand back an error
	// value.
	EXPECT_EXIT(file_system_platform_interface::entries((dir / "none").c_str(), list),
	            testing::ExitedWithCode(1), "Assertion failed: fd >= 0\n\nCannot list dir " + dir / "none");
}

TEST(FileSystem, OpeningAMissingFileIsAProgrammingError)
{
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	EXPECT_EXIT(fs.open_input("missing", alloc(), false), testing::ExitedWithCode(1),
	            "Assertion failed: exists\\(file\\)\n\nFile does not exist missing");
	// Output differs from input here: a path that cannot be opened is returned as an error for the
	// caller to handle. The parent directories are not created on the way.
	Error<SharedPtr<OutputBuffer>> out = fs.open_output("no/such/dir/f", alloc(), false);
	ASSERT_TRUE(out.is_error());
	EXPECT_EQ(std::string(out.error()), "Cannot open output '" + (dir / "no/such/dir/f") + "'");
}

TEST(FileSystem, OutputTruncatesOrAppends)
{
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	io_test::write_file(dir / "f", "old");
	{
		SharedPtr<OutputBuffer> out = fs.open_output("f", alloc(), true).value();
		// Appending starts at the end of the three bytes already there.
		EXPECT_EQ(out->position(), 3);
		// The order matters: ensure() makes room, the bytes are stored through ptr(), and
		// produce() then advances past them.
		out->ensure(2);
		out->ptr()[0] = '+';
		out->ptr()[1] = '!';
		out->produce(2);
	}
	// The content is read back only after the block above has released the buffer.
	EXPECT_EQ(io_test::read_file(dir / "f"), "old+!");
	{
		SharedPtr<OutputBuffer> out = fs.open_output("f", alloc(), false).value();
		EXPECT_EQ(out->position(), 0);
		std::string big = io_test::pattern_bytes(70000);
		for (char c : big) {
			out->ensure(1);
			*out->ptr() = c;
			out->produce(1);
		}
		// Going back to overwrite one byte must leave the other 69999 as they are, so seeking
		// neither truncates the file nor loses what was written before it.
		out->set_position(1);
		out->ensure(1);
		*out->ptr() = 'Z';
		out->produce(1);
	}
	std::string expected = io_test::pattern_bytes(70000);
	expected[1] = 'Z';
	EXPECT_EQ(io_test::read_file(dir / "f"), expected);
	{
		// Opening for append creates a missing file, even when nothing is written to it.
		SharedPtr<OutputBuffer> out = fs.open_output("created", alloc(), true).value();
	}
	EXPECT_TRUE(fs.exists("created"));
}

TEST(FileInputBuffer, SynchronousReadsComeInChunks)
{
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(100000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());
	SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), false).value();
	EXPECT_EQ(in->size(), 100000);
	std::string got;
	ReadRecorder recorder;
	while (in->position() < in->size()) {
		// The last request is cut to what is left, because asking for more than the file holds
		// ends the process. After 24 requests of 4096 bytes, 98304 are consumed and 1696 remain.
		unsigned want = static_cast<unsigned>(std::min<int64_t>(4096, in->size() - in->position()));
		in->ensure(want);
		got.append(in->ptr(), want);
		in->consume(want);
	}
	// Each full read of 32768 bytes serves eight requests of 4096. Three of them give 98304 bytes,
	// and the fourth read is cut to the remaining 1696.
	EXPECT_EQ(recorder.sizes, (std::vector<uint64_t>{32768, 32768, 32768, 1696}));
	EXPECT_EQ(got, bytes);
	EXPECT_EXIT(in->ensure(1), testing::ExitedWithCode(1), "Assertion failed: available\\(\\) >= ensure");
}

TEST(FileInputBuffer, PositioningKeepsHeldBytes)
{
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(50000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());
	SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), false).value();
	// Fills the buffer with the first chunk before the recorder exists, so this read is not
	// counted.
	in->ensure(1);
	ReadRecorder recorder;
	in->set_position(1000);  // inside the held bytes: no read
	in->ensure(10);
	EXPECT_EQ(std::string(in->ptr(), 10), bytes.substr(1000, 10));
	EXPECT_TRUE(recorder.sizes.empty());
	// The move to 1000 also made that the start of the held bytes, which is why the data expected
	// below is still that at 1000. Only positions after the start are served without a read.
	in->set_position(in->buffer_start_pos());  // the start itself: read again
	in->ensure(10);
	EXPECT_EQ(recorder.sizes.size(), 1u);
	EXPECT_EQ(std::string(in->ptr(), 10), bytes.substr(1000, 10));
	in->set_position(40000);  // outside: read from there
	in->ensure(10);
	EXPECT_EQ(std::string(in->ptr(), 10), bytes.substr(40000, 10));
	// From 40000 only 10000 bytes are left in the file, fewer than a whole chunk, so the read is
	// cut to that.
	EXPECT_EQ(recorder.sizes.back(), 10000u);
	// Moving past the end is accepted by itself. The failure comes with the next ensure().
	in->set_position(60000);
	EXPECT_EXIT(in->ensure(1), testing::ExitedWithCode(1), "Reading past end of file");
	in->set_read_chunk(100);
	in->set_position(0);
	recorder.sizes.clear();
	in->ensure(50);
	// A request for 50 bytes still reads one whole chunk, now of 100 bytes.
	EXPECT_EQ(recorder.sizes, (std::vector<uint64_t>{100}));
}

TEST(FileInputBuffer, AFileThatShrinksWhileReadEndsWhereItEnded)
{
	TempDirectory dir;
	std::string bytes = io_test::pattern_bytes(100000);
	io_test::write_file(dir / "f", bytes);
	FileSystem fs(dir.c_str());
	SharedPtr<InputBuffer> in = fs.open_input("f", alloc(), false).value();
	InputArchive archive(in);
	std::string head(1000, 0);
	archive.read(head.data(), 1000);
	// The buffer was opened at 100000 bytes and has taken in its first 32768. Cutting the file to
	// 40000 leaves 7232 bytes for the second chunk.
	ASSERT_EQ(truncate((dir / "f").c_str(), 40000), 0);
	// The first chunk was read whole; the second comes back short.
	std::string rest(39000, 0);
	archive.read(rest.data(), 39000);
	EXPECT_EQ(rest, bytes.substr(1000, 39000));
	// The short read lowers the reported size to the real end. That makes the next read fail as
	// one past the end, and not return bytes that were never there.
	EXPECT_EQ(in->size(), 40000);
	EXPECT_EXIT(
	    {
		    char more[16];
		    archive.read(more, 16);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: available\\(\\) >= ensure");
}

}  // namespace
}  // namespace kelvaron
