// File-system utilities over any file system: trees, walks, copies and the
// crash-safe replacement of a file.

#include "foundation/io/file_system.h"
#include "foundation/io/file_system_utilities.h"
#include "foundation/memory/memory_globals.h"
#include "platform/fs/fs.h"
#include "tests/support/default_allocator.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using io_test::TempDirectory;
namespace fsu = file_system;


// The order in which a directory lists its entries is not fixed, so results are sorted before they
// are compared.
std::vector<std::string> sorted(const Vector<DynamicString>& v)
{
	std::vector<std::string> out;
	for (const DynamicString& s : v)
		out.push_back(s.c_str());
	std::sort(out.begin(), out.end());
	return out;
}

// Records the order of directory creations through a real file system.
class RecordingFileSystem : public FileSystem {
public:
	explicit RecordingFileSystem(const char* root) : FileSystem(root) {}
	// Records the path and then really creates the directory, because a later level can only be
	// made inside one that exists. The recording relies on make_tree() calling this virtual
	// method.
	void make_directory(const char* file) override
	{
		made.push_back(file);
		FileSystem::make_directory(file);
	}
	std::vector<std::string> made;
};

TEST(FileSystemUtilities, MakeTreeCreatesOutermostFirst)
{
	TempDirectory dir;
	RecordingFileSystem fs(dir.c_str());
	fsu::make_tree(fs, "a/b/c");
	EXPECT_EQ(fs.made, (std::vector<std::string>{"a", "a/b", "a/b/c"}));
	fs.made.clear();
	std::filesystem::remove(std::filesystem::path(dir / "a/b/c"));
	fsu::make_tree(fs, "a/b/c");
	// Only the innermost directory was removed, so only that one is made again: levels that exist
	// get no make_directory() call.
	EXPECT_EQ(fs.made, (std::vector<std::string>{"a/b/c"}));
	fs.made.clear();
	io_test::write_file(dir / "a/b/f", "x");
	// The path exists as a plain file, and make_tree() accepts that without creating anything.
	// "file.txt" below has no directory part, so there is nothing to create for it either.
	fsu::make_tree(fs, "a/b/f");
	fsu::make_tree_for_file(fs, "file.txt");
	EXPECT_TRUE(fs.made.empty());
	fsu::make_tree_for_file(fs, "x/y/file.txt");
	// The last component is taken as the file name and is not made into a directory.
	EXPECT_EQ(fs.made, (std::vector<std::string>{"x", "x/y"}));
}

TEST(FileSystemUtilities, RemoveTreeRemovesFilesBeforeTheirDirectories)
{
	TempDirectory dir;
	FileSystem fs(dir.c_str());
	// Nothing named "x" exists, and removing it must pass quietly.
	fsu::remove_tree(fs, "x");
	io_test::write_file(dir / "f", "x");
	fsu::remove_tree(fs, "f");
	EXPECT_FALSE(fs.exists("f"));
	std::filesystem::create_directories(dir / "t/u/v");
	io_test::write_file(dir / "t/u/v/deep", "x");
	io_test::write_file(dir / "t/top", "x");
	fsu::remove_tree(fs, "t");
	// remove_directory() leaves a directory that is not empty without a word, so a wrong order
	// would show only here, as a "t" that still exists.
	EXPECT_FALSE(fs.exists("t"));
}

TEST(FileSystemUtilities, SearchesAndCollects)
{
	TempDirectory dir;
	std::filesystem::create_directories(dir / "data/sub");
	io_test::write_file(dir / "data/a.lua", "");
	io_test::write_file(dir / "data/b.LUA", "");
	io_test::write_file(dir / "data/sub/c.lua", "");
	io_test::write_file(dir / "data/readme", "");
	FileSystem fs(dir.c_str());

	Vector<DynamicString> res(alloc());
	fsu::search(fs, "data", "lua", res);
	// The extension is matched without regard to case, and the search goes down into "sub".
	// "readme" has no extension and is left out.
	EXPECT_EQ(sorted(res), (std::vector<std::string>{"data/a.lua", "data/b.LUA", "data/sub/c.lua"}));
	res.clear();
	fsu::search(fs, "data/a.lua", res);
	// A search that starts at a file gives that file itself.
	EXPECT_EQ(sorted(res), (std::vector<std::string>{"data/a.lua"}));
	res.clear();
	fsu::recursive_list(fs, "data", res);
	EXPECT_EQ(sorted(res),
	          (std::vector<std::string>{"data/a.lua", "data/b.LUA", "data/readme", "data/sub/c.lua"}));

	// The first selector passed to collect_paths() picks the files to report, the second the
	// directories to enter.
	struct All : fsu::EntrySelector {
		bool operator()(const char*, const char*) const override { return true; }
	} all;
	struct None : fsu::EntrySelector {
		bool operator()(const char*, const char*) const override { return false; }
	} none;
	fsu::ExtensionSelector lua("lua");
	res.clear();
	fsu::collect_paths(fs, "data", lua, all, res);
	// These paths are relative to the directory searched. The absolute variant below keeps "data/"
	// in front, which is still relative to the file system's root.
	EXPECT_EQ(sorted(res), (std::vector<std::string>{"a.lua", "b.LUA", "sub/c.lua"}));
	res.clear();
	fsu::collect_paths_absolute(fs, "data", lua, all, res);
	EXPECT_EQ(sorted(res), (std::vector<std::string>{"data/a.lua", "data/b.LUA", "data/sub/c.lua"}));
	res.clear();
	fsu::collect_paths(fs, "data", all, none, res);
	// With no directory accepted, "sub" is not entered, and it is not listed as an entry either.
	EXPECT_EQ(sorted(res), (std::vector<std::string>{"a.lua", "b.LUA", "readme"}));

	fsu::ExtensionSelector txt("txt");
	EXPECT_TRUE(txt("", "A.TXT"));
	EXPECT_FALSE(txt("", "a.txt.bak"));
	// A name without a dot has no extension, even when the whole name equals the one looked for.
	EXPECT_FALSE(txt("", "txt"));

	// The report names this process's temporary directory, which a fresh
	// process would not share; no other thread runs, so the death test forks.
	GTEST_FLAG_SET(death_test_style, "fast");
	// The missing path comes back as an error from a status query, and taking the value out of
	// that error ends the process.
	EXPECT_EXIT(fsu::search(fs, "missing", res), testing::ExitedWithCode(1),
	            "Cannot obtain value from Error<T> with error state: 'sceKernelStat\\(\\) failed for '" + dir /
	                "missing'");
}

TEST(FileSystemUtilities, CopiesFilesBetweenFileSystems)
{
	TempDirectory src_dir, dst_dir;
	FileSystem src(src_dir.c_str());
	FileSystem dst(dst_dir.c_str());
	// This size is no multiple of the 32768-byte read chunk: three chunks make 98304 and leave
	// 1699, so the copy has to handle a partial last one.
	std::string big = io_test::pattern_bytes(100003);
	std::filesystem::create_directories(src_dir / "x/y");
	io_test::write_file(src_dir / "x/y/z.bin", big);
	io_test::write_file(src_dir / "empty", "");

	// A file with no bytes must still be created at the destination, although there is nothing to
	// write.
	fsu::copy_file(src, "empty", dst, "empty");
	EXPECT_TRUE(dst.exists("empty"));
	EXPECT_EQ(io_test::read_file(dst_dir / "empty"), "");
	// Creates "out/dir" and keeps only the base name, dropping "x/y". deep_copy_files() below
	// keeps the relative path instead.
	fsu::copy_file_to_dir(src, "x/y/z.bin", dst, "out/dir");
	EXPECT_EQ(io_test::read_file(dst_dir / "out/dir/z.bin"), big);

	Vector<DynamicString> rel(alloc());
	rel.push_back(DynamicString(alloc(), "x/y/z.bin"));
	rel.push_back(DynamicString(alloc(), "empty"));
	fsu::deep_copy_files(src, "", rel, dst, "deep");
	EXPECT_EQ(io_test::read_file(dst_dir / "deep/x/y/z.bin"), big);
	EXPECT_TRUE(dst.exists("deep/empty"));
}

// Records the order of kernel fsyncs and the renames that follow them.
struct SyncRecorder {
	// The hook is cleared, not restored, on destruction, so only one of these may live at a time.
	SyncRecorder() { platform::fs::set_sync_hook(&record, this); }
	~SyncRecorder() { platform::fs::set_sync_hook(nullptr, nullptr); }
	static void record(int, uint64_t, void* self) { ++static_cast<SyncRecorder*>(self)->syncs; }
	int syncs = 0;
};

class SwapFileSystem : public FileSystem {
public:
	// Holds the recorder by reference, so it must be declared before the file system and outlive
	// it.
	SwapFileSystem(const char* root, SyncRecorder& r) : FileSystem(root), recorder(r) {}
	const char* rename(const char* a, const char* b) override
	{
		// Notes how many syncs had happened when the rename was asked for, which shows the order
		// of the two without any timing.
		log.push_back(std::string(a) + ">" + b + " after " + std::to_string(recorder.syncs) + " syncs");
		// Refuses only the step that puts the new file in place. Moving "file" to "old" and back
		// again still works, so the recovery can run.
		if (fail_rename_to_file && std::string(b) == "file" && std::string(a) == "new")
			return "refused";
		return FileSystem::rename(a, b);
	}
	SyncRecorder& recorder;
	std::vector<std::string> log;
	bool fail_rename_to_file = false;
};

TEST(FileSystemUtilities, WriteAndSwapSyncsBeforeRenaming)
{
	TempDirectory dir;
	SyncRecorder recorder;
	SwapFileSystem fs(dir.c_str(), recorder);
	io_test::write_file(dir / "new", "first");
	fsu::write_and_swap(fs, "file", "new", "old");
	// No previous "file" exists, so there is nothing to move aside and one rename is enough.
	EXPECT_EQ(fs.log, (std::vector<std::string>{"new>file after 1 syncs"}));
	EXPECT_EQ(io_test::read_file(dir / "file"), "first");
	EXPECT_FALSE(fs.exists("new"));
	EXPECT_FALSE(fs.exists("old"));

	fs.log.clear();
	io_test::write_file(dir / "new", "second");
	fsu::write_and_swap(fs, "file", "new", "old");
	// The count runs on from the first swap, so 2 means one more sync. It comes before both
	// renames: the new content is synced before the previous file is touched.
	EXPECT_EQ(fs.log, (std::vector<std::string>{"file>old after 2 syncs", "new>file after 2 syncs"}));
	EXPECT_EQ(io_test::read_file(dir / "file"), "second");
	EXPECT_FALSE(fs.exists("old"));

	io_test::write_file(dir / "new", "third");
	// The statement runs in a child process, so the flag set there does not reach this one. The
	// files on disk are shared, and the check afterwards sees what the child left.
	EXPECT_EXIT(
	    {
		    fs.fail_rename_to_file = true;
		    fsu::write_and_swap(fs, "file", "new", "old");
	    },
	    testing::ExitedWithCode(1), "Assertion failed: !e\n\nrefused");
	// The child put the previous file back before it stopped.
	EXPECT_EQ(io_test::read_file(dir / "file"), "second");
}

}  // namespace
}  // namespace kelvaron
