/*
 * Builds a shading environment record in memory and compares the whole serialized file with
 * hand-laid bytes. Variables fix the data layout, settings hold one data block and one weight per
 * variable, and writers and exposures follow.
 */
#include "tools/datagen/shading_environment_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(ShadingEnvironmentWriter, golden_shading_environment_resource)
{
	ShadingEnvironmentRecord r;
	r.material = 0x0102030405060708ull;
	add_shading_variable(r, SE_SCALAR, 0xAA);
	add_shading_variable(r, SE_TEXTURE, 0xBB);
	// The variables come first because a setting's data follows their layout: 4 bytes of scalar
	// and 16 of texture make 20.
	ShadingSettingRecord b = shading_setting(r, 0x20, 0.5f);
	ShadingSettingRecord a = shading_setting(r, 0x10);
	put_shading_floats(r, a, 0, {2.0f});
	// The 1 is the variable's index, not a byte offset; its data starts at byte 4.
	put_shading_texture(r, a, 1, 0x1122334455667788ull);
	// Given out of order to show that the file sorts settings by name id, 0x10 before 0x20.
	r.settings = {b, a};
	r.writers = {{0xC1, 0xC2, 0}};
	r.exposures = {{1, 0, SE_TEXTURE, 0xDD}};
	EXPECT_EQ("08000000" "0807060504030201"                  // version, material
	          "02000000"                                      // variables
	          "00000000" "01000000" "aa000000" "00000000"     // SCALAR at 0
	          "0a000000" "01000000" "bb000000" "04000000"     // TEXTURE at 4
	          "02000000"                                      // settings, by name id
	          "10000000" "14000000" "00000040"                // 0x10: 20 bytes: 2.0
	          "8877665544332211" "ffffffff" "00000000"        //   texture, no handle, padding
	          "02000000" "0000803f" "0000803f"                //   weights 1, 1
	          "20000000" "14000000" "00000000"                // 0x20
	          "0000000000000000" "ffffffff" "00000000"
	          "02000000" "0000003f" "0000003f"                //   weights 0.5, 0.5
	          "01000000" "c1000000" "c2000000" "00000000"     // writers
	          "01000000" "01000000" "00000000" "0a000000" "dd000000",  // exposures
	          hex(shading_environment_file(r)));
	// An empty record still writes its material and four zero counts; the second argument replaces
	// version 8.
	EXPECT_EQ("07000000" "0000000000000000" "00000000" "00000000" "00000000" "00000000",
	          hex(shading_environment_file({}, 7)));
}
