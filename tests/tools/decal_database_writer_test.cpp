/*
 * Checks the decal database's bytes: version, count, 20-byte kinds, then the material resource's
 * id.
 */
#include "tools/datagen/decal_database_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(DecalDatabaseWriter, golden_surface_properties_resource)
{
	EXPECT_EQ("01000000" "01000000"                                   // version, one kind
	          "aa000000" "bb000000" "00100000" "0000803f" "0000003f"  // name, material, 4096 bytes, 1 s, 0.5 s
	          "0807060504030201",                                     // the material resource
	          hex(decal_database_file({{0xAA, 0xBB, 4096, 1.0f, 0.5f}}, 0x0102030405060708ull)));
	// 8 bytes of header, 20 for one default kind and 8 for the id. The optional third argument
	// replaces the version.
	EXPECT_EQ(36u, decal_database_file({{}}, 0).size());
	EXPECT_EQ("02000000" "00000000" "0000000000000000", hex(decal_database_file({}, 0, 2)));
}
