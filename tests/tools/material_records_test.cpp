/*
 * Serialises one material and compares the whole resource with hex text, so a change in field
 * order, width or byte order fails the test.
 */
#include "tools/datagen/material_records.h"

#include <gtest/gtest.h>

using namespace datagen;

TEST(MaterialRecords, golden_material_resource)
{
	MaterialRecord m;
	m.name = 0x11223344;
	m.shader = 0x55667788;
	m.shader_resource = 0x0102030405060708ull;
	m.textures = {{0xAA, 0xBBull}};
	m.contexts = {{0xCC, 0xDD}};
	// Each call appends its defaults to one shared block: the first float takes bytes 0 to 3, so
	// the next variable gets offset 4 and the block ends at 12 bytes (0c).
	add_variable(m, 0, 0xEE, {1.0f});
	add_variable(m, 1, 0xFF, {2.0f, 0.5f});
	EXPECT_EQ("0a000000" "01000000"                           // version, count
	          "44332211" "88776655" "0807060504030201"        // name, shader, shader resource
	          "01000000" "aa000000" "bb00000000000000"        // textures
	          "01000000" "cc000000" "dd000000"                // contexts
	          "02000000"                                      // variables
	          "00000000" "00000000" "ee000000" "00000000"
	          "01000000" "00000000" "ff000000" "04000000"
	          "0c000000" "0000803f" "00000040" "0000003f",   // default bytes
	          hex(material_resource({m})));
	// The second argument replaces the default version 10, and an empty list still writes its zero
	// count.
	EXPECT_EQ("09000000" "00000000", hex(material_resource({}, 9)));
}
