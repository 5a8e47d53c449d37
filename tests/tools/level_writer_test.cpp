#include "tools/datagen/level_writer.h"

#include <gtest/gtest.h>

using namespace datagen;

namespace level_writer_test_file {

LevelRecord one_unit_level()
{
	LevelRecord level;
	LevelUnitRecord u;
	u.id = 0x0102030405060708ull;
	u.type = 0x1112131415161718ull;
	u.pos = {1, 2, 3};
	level.units.push_back(u);
	return level;
}

}  // namespace level_writer_test_file

using namespace level_writer_test_file;

// One unit and nothing else: the record follows the header, and every section
// starts on the next 16-byte boundary, empty ones sharing it.
TEST(LevelWriter, golden_header_and_unit_record)
{
	const Bytes blob = level_blob(one_unit_level());
	ASSERT_EQ(304u, blob.size());
	EXPECT_EQ("76000000" "01000000" "00000000"              // version 118, one unit, no background units
	          "f0000000" "00010000"                          // script data table at 240, lights at 256
	          "00000000" "00000000" "00000000" "00000000"    // no prototype, no flow
	          "00000000" "10010000" "00000000" "10010000"    // triggers, level unit nodes at 272
	          "00000000" "10010000"                          // no navigation mesh, settings at 272
	          "00000000" "20010000" "00000000" "20010000"    // effects, splines at 288
	          "00000000" "20010000" "00000000" "20010000"    // volumes, volume units at 288
	          "00000000" "20010000"                          // object set names at 288
	          "20010000" "30010000" "30010000" "30010000"    // memberships: units at 288, the others at 304
	          "00000000" "30010000"                          // nested levels at 304
	          "00000000" "00000000" "00000000" "00000000" "00000000"  // no scatter, scape, stories, entities; dummy
	          "0000000000000000" "0000000000000000",         // the loader's two pointers
	          hex(Bytes(blob.begin(), blob.begin() + 160)));
	EXPECT_EQ("0807060504030201" "1817161514131211" "0000000000000000"  // id, type, no material
	          "0000803f" "00000040" "00004040"                           // position (1, 2, 3)
	          "00000000" "00000000" "00000000" "0000803f"                // rotation (0, 0, 0, 1)
	          "0000803f" "0000803f" "0000803f"                           // scale 1
	          "00000000" "00000000",                                     // no node overrides
	          hex(Bytes(blob.begin() + 160, blob.begin() + 232)));
	// The unit's membership entry: no sets.
	EXPECT_EQ("00000000" "00000000", hex(Bytes(blob.begin() + 288, blob.begin() + 296)));
}

// The section's first brush record starts at offset 4, unaligned, and its
// placements follow the brush table.
TEST(LevelWriter, golden_scatter_section)
{
	ScatterBrushRecord b;
	b.unit = 0x0102030405060708ull;
	b.spawn_distance = 2;
	b.unspawn_distance = 4;
	b.fade_method = SCATTER_SLIDE_Z;
	b.fade_range = 1;
	b.fade_from = -2;
	b.fade_to = 0;
	b.pool_size = 3;
	b.preheat_pool = true;
	b.user_setting_density = false;
	b.placements = {{{1, 0, 0}, 7, {0, 0, 0, 1}}};
	EXPECT_EQ("01000000"                                                // one brush
	          "0807060504030201" "00000040" "00008040" "01000000"       // unit, spawn 2, unspawn 4, slide z
	          "0000803f" "000000c0" "00000000" "03000000" "0100" "0000" // range 1, from -2, to 0, pool 3, preheat
	          "01000000" "34000000"                                     // one placement at 52
	          "0000803f" "00000000" "00000000" "07000000"               // at (1, 0, 0), group 7
	          "00000000" "00000000" "00000000" "0000803f",              // rotation (0, 0, 0, 1)
	          hex(scatter_section({b})));
}

// Items pad strings to 4 bytes; an item without keys is its count alone.
TEST(LevelWriter, items_pad_strings_and_an_empty_item_is_four_bytes)
{
	LevelItemRecord text;
	text.keys = {0xAA};
	text.type = LEVEL_ITEM_STRING;
	text.text = "abcde";
	EXPECT_EQ("02000000" "00000000" "01000000" "aa000000" "03000000" "05000000" "6162636465000000",
	          hex(level_items({LevelItemRecord(), text})));
}

TEST(LevelWriter, header_knobs_overwrite_fields)
{
	LevelRecord level = one_unit_level();
	level.header_overrides = {{LEVEL_VERSION_FIELD, 117}, {LEVEL_NUM_UNITS, 9}};
	const Bytes blob = level_blob(level);
	EXPECT_EQ(117u, level_u32(blob, LEVEL_VERSION_FIELD));
	EXPECT_EQ(9u, level_u32(blob, LEVEL_NUM_UNITS));
}
