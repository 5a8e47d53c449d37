/*
 * Tests two ways of finding downloadable content. DLCList scans a folder for descriptor files on a
 * thread of its own, and the caller polls until the scan is done before taking the result. The
 * directory manager instead looks through subfolders for bundles and patches of a package and
 * layers them around the base ones. Both must pass over entries that don't fit and warn about the
 * bad ones the tests look for.
 */
#include "foundation/resource/dlc_list.h"
#include "foundation/resource/dlc_manager.h"

#include "foundation/io/file_system.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/patched_resource_package.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bundle_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace kelvaron;
using datagen::Bytes;

namespace {

// Builds a descriptor in file order: a four-byte version, then the name and the package, each led
// by its length. Byte 4 is therefore the lowest byte of the name's length.
Bytes descriptor(const std::string& name, const std::string& package, uint32_t version = 1)
{
	Bytes b;
	datagen::put_u32(b, version);
	datagen::put_string(b, name);
	datagen::put_string(b, package);
	return b;
}

// Starts a scan and polls for it, giving up after 5,000 sleeps of one millisecond. The result is a
// set of "name/package" texts, since folder listings come in no fixed order.
std::set<std::string> scan(DLCList& list, Allocator& a)
{
	list.scan_for_dlc();
	for (int i = 0; i < 5000 && !list.scan_done(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	Vector<DLCConfig> result(a);
	list.get_result(result);
	std::set<std::string> out;
	for (unsigned i = 0; i < result.size(); ++i)
		out.insert(std::string(result[i].name.c_str()) + "/" + result[i].package.c_str());
	return out;
}

}  // namespace

TEST(DLCListThreaded, reads_the_descriptors_and_skips_broken_ones_with_a_warning)
{
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	// A descriptor's file name is sixteen hex digits in either case. The text file and the name
	// with seventeen digits below hold valid data and are still left out, because of their names.
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/0123456789abcdef", descriptor("Winter", "packages/winter")));
	// Empty texts are valid and show up as "/" in the result.
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/0123456789ABCDEF", descriptor("", "")));
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/readme.txt", descriptor("no", "no")));
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/0123456789abcdef0", descriptor("no", "no")));
	// Three bytes, too short even for the version.
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/1111111111111111", Bytes{1, 0, 0}));
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/2222222222222222", descriptor("v", "v", 2)));
	Bytes long_name = descriptor("x", "y");
	// Turns the name's length from 1 into 255, far more than the file holds.
	long_name[4] = 0xff;
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/3333333333333333", long_name));

	DLCList::setup(world.thread_manager(), world.dir.c_str());
	DLCList& list = *DLCList::get();
	// The warnings go to standard output, so it is captured around the scan.
	testing::internal::CaptureStdout();
	std::set<std::string> found = scan(list, a);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ((std::set<std::string>{"Winter/packages/winter", "/"}), found);
	for (const char* file : {"1111111111111111", "2222222222222222", "3333333333333333"})
		EXPECT_NE(std::string::npos, out.find(std::string("[DLCList] Skipping DLC descriptor dlc/") + file)) << out;
	// A second scan starts from an empty result.
	testing::internal::CaptureStdout();
	EXPECT_EQ(found, scan(list, a));
	testing::internal::GetCapturedStdout();
	// Shut down while a scan may still run: the thread is joined first.
	list.scan_for_dlc();
	DLCList::shutdown();
	// After shutdown there is no list to return, and get stops the process instead of handing out
	// null.
	EXPECT_EXIT(DLCList::get(), testing::ExitedWithCode(1), "DLCList must be setup before use");
}

TEST(DLCListThreaded, no_dlc_folder_gives_an_empty_result)
{
	resource_test::ResourceWorld world;
	DLCList list(world.thread_manager(), world.dir.c_str());
	// A list that has never scanned counts as done, so a caller that waits for it doesn't hang.
	EXPECT_TRUE(list.scan_done());
	EXPECT_TRUE(scan(list, memory_globals::default_allocator()).empty());
}

TEST(DirectoryDlcManager, adds_folder_bundles_behind_and_folder_patches_in_front)
{
	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	const std::string base = datagen::bundle_name(datagen::id64("level"));
	// The test looks only at which bundles are added and in what order, so empty ones will do.
	datagen::BundleFiles empty = datagen::write_bundle(datagen::BundleContents{});
	for (const std::string& f : {base, datagen::patch_name(base, 0), datagen::patch_name(base, 1)})
		ASSERT_TRUE(datagen::write_file(world.dir / ("base/" + f), empty.bundle));
	ASSERT_TRUE(datagen::write_file(world.dir / ("dlc/a/" + base), empty.bundle));
	ASSERT_TRUE(datagen::write_file(world.dir / ("dlc/a/" + datagen::patch_name(base, 0)), empty.bundle));
	// This folder has a patch but no bundle of its own; the patch still counts.
	ASSERT_TRUE(datagen::write_file(world.dir / ("dlc/b/" + datagen::patch_name(base, 0)), empty.bundle));
	ASSERT_TRUE(datagen::write_file(world.dir / "dlc/not_a_folder", empty.bundle));
	// Where '\\' separates, this folder's name would reach out of the DLC folder.
	ASSERT_TRUE(datagen::write_file(world.dir / ("dlc/x\\..\\..\\base/" + base), empty.bundle));

	ResourceLoader loader(world.thread_manager(), nullptr);
	ResourceManager rm(loader);
	IDlcManager* dlc = make_directory_dlc_manager(a, rm, (world.dir / "dlc").c_str());
	FileSystem fs((world.dir / "base").c_str());
	PatchedResourcePackage p(a, rm, IdString32("level"));
	testing::internal::CaptureStdout();
	p.add_bundle_with_patches(fs, IdString64("level"), PropertyArray(), *dlc);
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
	                                 "[DlcManager] Skipping DLC folder x\\..\\..\\base: it has a \"..\" component\n"));
	// Three from the base folder, two from a and one from b. The plain file and the refused folder
	// add nothing.
	ASSERT_EQ(6u, p.num_packages());
	// Front to back: b's patch 0, a's patch 0, base patches 1 and 0, the base, a's bundle.
	const std::string expected[] = {base + ".patch_0", base + ".patch_0", base + ".patch_1",
	                                base + ".patch_0", base,              base};
	for (unsigned i = 0; i < 6; ++i)
		EXPECT_EQ(expected[i], p.package(i).bundle()->name()) << i;
	// Goes back to the allocator that made it. Null is accepted too, as the next call shows.
	destroy_dlc_manager(a, dlc);
	destroy_dlc_manager(a, nullptr);
}
