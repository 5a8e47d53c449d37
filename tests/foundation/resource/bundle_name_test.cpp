/*
 * Checks the file names made from a package ID, with and without a patch number, and the counting
 * of patches in a folder. Counting goes by those same names, starting at patch 0.
 */
#include "foundation/resource/bundle_name.h"

#include "foundation/io/file_system.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace {

// Its sixteen hex digits all differ, so a lost or swapped digit shows in the name.
const ResourceID PACKAGE(0x0123456789abcdefull);

}  // namespace

TEST(BundleName, BundleAndPatchesWithTheirStreams)
{
	// Short IDs are padded with zeros to sixteen digits. The longest patch name takes 16 + 7 + 8 =
	// 31 characters, and its companion 38 with ".stream".
	struct Case {
		BundleFileNames names;
		const char* name;
		const char* stream_name;
	} cases[] = {
	    {bundle_file_names(PACKAGE), "0123456789abcdef", "0123456789abcdef.stream"},
	    {bundle_file_names(ResourceID(0x2aull)), "000000000000002a", "000000000000002a.stream"},
	    {bundle_patch_file_names(PACKAGE, 0), "0123456789abcdef.patch_0", "0123456789abcdef.patch_0.stream"},
	    {bundle_patch_file_names(PACKAGE, 12), "0123456789abcdef.patch_12", "0123456789abcdef.patch_12.stream"},
	    // The largest patch number whose name fits, with its companion.
	    {bundle_patch_file_names(PACKAGE, 99999999u), "0123456789abcdef.patch_99999999",
	     "0123456789abcdef.patch_99999999.stream"},
	    {bundle_file_names("fedcba9876543210"), "fedcba9876543210", "fedcba9876543210.stream"},
	};
	for (const Case& c : cases) {
		EXPECT_STREQ(c.name, c.names.name);
		EXPECT_STREQ(c.stream_name, c.names.stream_name);
	}
}

TEST(BundleName, PatchesCountUpToTheFirstGap)
{
	io_test::TempDirectory dir;
	FileSystem fs(dir.c_str());
	EXPECT_EQ(0u, count_bundle_patches(fs, PACKAGE));
	// A stream companion alone is no patch, and nor is another package's patch.
	io_test::write_file(dir / "0123456789abcdef.patch_0.stream", "s");
	io_test::write_file(dir / "1123456789abcdef.patch_0", "p");
	EXPECT_EQ(0u, count_bundle_patches(fs, PACKAGE));
	// With 0, 1 and 3 present the count stops at the missing 2 and gives 2. Adding patch 2 closes
	// the gap, so patch 3 counts as well and the result is 4.
	for (const char* file : {"0123456789abcdef.patch_0", "0123456789abcdef.patch_1", "0123456789abcdef.patch_3"})
		io_test::write_file(dir / file, "p");
	EXPECT_EQ(2u, count_bundle_patches(fs, PACKAGE));
	io_test::write_file(dir / "0123456789abcdef.patch_2", "p");
	EXPECT_EQ(4u, count_bundle_patches(fs, PACKAGE));
}
