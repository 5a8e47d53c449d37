// The virtual file system: a base directory and named roots chosen by a
// path's first component.

#include "foundation/collection/murmur_hash.h"
#include "foundation/io/virtual_file_system.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using io_test::TempDirectory;


// Builds a small tree on disk and checks which directory a virtual path lands in. A Tree holds a
// base with a data folder, a repo with a core folder, and an empty directory that backs a mapped
// name it cannot serve. The tests map names onto these and compare the chosen roots, the listings
// and the hash. A mapped root is consulted at call time, so folders created during a test change
// later answers.
struct Tree {
	Tree()
	{
		std::filesystem::create_directories(dir / "base/data");
		std::filesystem::create_directories(dir / "repo/core");
		std::filesystem::create_directories(dir / "lacking");
		io_test::write_file(dir / "repo/core/a.txt", "from repo");
		io_test::write_file(dir / "base/data/b.txt", "from base");
	}
	TempDirectory dir;
};

TEST(VirtualFileSystem, FirstComponentSelectsTheRoot)
{
	Tree t;
	VirtualFileSystem vfs((t.dir / "base").c_str());
	EXPECT_EQ(vfs.num_roots(), 1u);
	EXPECT_STREQ(vfs.root(0u), (t.dir / "base").c_str());
	vfs.map("core", (t.dir / "repo").c_str());
	vfs.map("data", (t.dir / "lacking").c_str());
	EXPECT_EQ(vfs.num_roots(), 3u);
	EXPECT_STREQ(vfs.root(1u), (t.dir / "repo").c_str());

	// The component picks the root but is not stripped: the file opened is repo/core/a.txt, not
	// repo/a.txt.
	EXPECT_TRUE(vfs.exists("core/a.txt"));
	EXPECT_STREQ(vfs.root("core/a.txt").root(), (t.dir / "repo").c_str());
	EXPECT_STREQ(vfs.root("").root(), (t.dir / "base").c_str());
	EXPECT_STREQ(vfs.root(".").root(), (t.dir / "base").c_str());
	EXPECT_STREQ(vfs.root("..").root(), (t.dir / "base").c_str());
	// The depth reaches 1 first at the third component here.
	EXPECT_STREQ(vfs.root("../x/core").root(), (t.dir / "repo").c_str());
	// Here ".." takes the depth to -1, "core" to 0 and "y" to 1, so "y" is the name looked up; it
	// is not mapped and the base answers.
	EXPECT_STREQ(vfs.root("../core/y").root(), (t.dir / "base").c_str());
	EXPECT_STREQ(vfs.root("core/../b").root(), (t.dir / "repo").c_str());
	EXPECT_STREQ(vfs.root("/core").root(), (t.dir / "base").c_str());
	// "data" is mapped to a directory without a "data" folder: never chosen.
	EXPECT_STREQ(vfs.root("data/b.txt").root(), (t.dir / "base").c_str());
	EXPECT_EQ(vfs.size("core/a.txt").value(), 9u);

	// Once the base has a folder of the name, the base wins.
	std::filesystem::create_directories(t.dir / "base/core");
	// The file still lies in repo, but the empty base/core now hides it.
	EXPECT_FALSE(vfs.exists("core/a.txt"));
	EXPECT_STREQ(vfs.root("core/a.txt").root(), (t.dir / "base").c_str());
}

TEST(VirtualFileSystem, ListingTheTopAddsEveryRootName)
{
	Tree t;
	VirtualFileSystem vfs((t.dir / "base").c_str());
	vfs.map("core", (t.dir / "repo").c_str());
	vfs.map("data", (t.dir / "lacking").c_str());
	Vector<DynamicString> top(alloc());
	vfs.entries("", top);
	std::vector<std::string> names;
	for (const DynamicString& s : top)
		names.push_back(s.c_str());
	// The base's own entry comes first, then the mapped names in mapping order. Duplicates stay,
	// and "data" is added even though its directory lacks that folder.
	EXPECT_EQ(names, (std::vector<std::string>{"data", "core", "data"}));
	Vector<DynamicString> core(alloc());
	vfs.path_entries("core", core);
	ASSERT_EQ(core.size(), 1u);
	EXPECT_EQ(core[0], "core/a.txt");

	// Renaming goes to the file system of the old name, with both names as given.
	EXPECT_EQ(vfs.rename("core/a.txt", "core/c.txt"), nullptr);
	EXPECT_TRUE(std::filesystem::exists(t.dir / "repo/core/c.txt"));
}

TEST(VirtualFileSystem, CopiesMapAnewAndHashTheConfiguration)
{
	Tree t;
	VirtualFileSystem vfs((t.dir / "base").c_str());
	vfs.map("core", (t.dir / "repo").c_str());
	VirtualFileSystem copy(vfs);
	EXPECT_EQ(copy.num_roots(), 2u);
	// The copy has file system objects of its own for the same directories.
	EXPECT_NE(&copy.root("core/a.txt"), &vfs.root("core/a.txt"));
	EXPECT_STREQ(copy.root("core/a.txt").root(), (t.dir / "repo").c_str());
	EXPECT_EQ(copy.hash(), vfs.hash());

	auto h64 = [](const std::string& s) { return murmur_hash_64(s.data(), static_cast<int>(s.size()), 0); };
	// Folding is not symmetric in h and k, so the order of the hashes matters.
	auto combine = [](unsigned long long h, unsigned long long k) {
		const unsigned long long m = 0xc6a4a7935bd1e995ull;
		k *= m;
		k ^= k >> 47;
		k *= m;
		return (h ^ k) * m;
	};
	// The order is base directory, then the mapped name, then that name's directory.
	unsigned long long expected = combine(combine(h64(t.dir / "base"), h64("core")), h64(t.dir / "repo"));
	EXPECT_EQ(vfs.hash(), expected);

	// Starts with another base, so the assignment has to replace existing state to reach the same
	// hash.
	VirtualFileSystem other("x");
	other = vfs;
	EXPECT_EQ(other.hash(), expected);
	other.set_base_directory("y");
	EXPECT_NE(other.hash(), expected);
}

}  // namespace
}  // namespace kelvaron
