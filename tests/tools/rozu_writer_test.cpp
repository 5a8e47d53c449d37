#include "tools/datagen/rozu_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace datagen;

namespace {

NavLevel one_box()
{
	NavLevel level;
	std::string error;
	EXPECT_TRUE(parse_nav_level("box 0 0 -0.2  4 4 0  # a 4 by 4 floor\n", level, error)) << error;
	return level;
}

std::string hex_at(const Bytes& b, size_t at, size_t n) { return hex(Bytes(b.begin() + at, b.begin() + at + n)); }

uint32_t u32_at(const Bytes& b, size_t at)
{
	uint32_t v;
	memcpy(&v, b.data() + at, 4);
	return v;
}

TEST(RozuWriter, golden_navmesh_set_header_and_first_tile)
{
	Bytes set = rozu_navmesh_set(one_box(), NavBakeSettings{});
	EXPECT_EQ("43544447" "01000000", hex_at(set, 0, 8));  // "CTDG", version 1
	EXPECT_EQ(set.size(), u32_at(set, 8));
	EXPECT_EQ("01000000"                                   // one tile
	          "000080c0" "cdcc4cbe" "00000000"             // origin (-4, -0.2, 0): engine x runs to Detour -x
	          "00008040" "00008040"                        // tiles of 4 by 4
	          "01000000" "00010000"                        // 1 tile slot, 256 polygons
	          "00010000",                                  // baked reference: salt 1 above 8 polygon bits, slot 0
	          hex_at(set, 12, 36));
	EXPECT_EQ(set.size() - 52, u32_at(set, 48));
	EXPECT_EQ("56414e44" "07000000", hex_at(set, 52, 8));  // a Detour mesh tile, version 7
}

TEST(RozuWriter, golden_tilecache_headers_and_offsets)
{
	Bytes tc = rozu_tilecache(one_box(), NavBakeSettings{});
	ASSERT_EQ(1u, rozu_tilecache_tile_count(tc));
	EXPECT_EQ("43544447" "01000000", hex_at(tc, 0, 8));
	EXPECT_EQ(tc.size(), u32_at(tc, 8));
	uint32_t set_size = u32_at(tc, 20);
	EXPECT_EQ("53544343" "01000000", hex_at(tc, 12, 8));  // "STCC", version 1
	EXPECT_EQ("000080c0" "cdcc4cbe" "00000000" "00008040" "00008040" "02000000" "00010000"  // mesh parameters
	          "000080c0" "cdcc4cbe" "00000000"                                              // cache origin
	          "0000803e" "cdcccc3d" "10000000" "10000000"  // cells 0.25 by 0.1, 16 by 16 a tile
	          "00000040" "0000003f" "cdcccc3e" "6666a63f"  // agent 2 high, 0.5 wide, climbs 0.4; error 1.3
	          "02000000" "0a000000"                        // 2 tile slots, 10 obstacles
	          "10000000" "10000000"                        // tile of 16 by 16 cells
	          "01000000" "00000000" "00000000"             // 1 tile at offset 0, its reference not yet known
	          "38030000"                                   // 56 + 3 x 16 x 16 bytes of layer
	          "524c5444" "01000000" "00000000" "00000000" "00000000",  // layer magic, version, tile (0, 0), layer 0
	          hex_at(tc, 24, 4 * 31));
	EXPECT_EQ(12 + 116 + 824, 12 + set_size);
	EXPECT_EQ("434d4f43" "01000000" "10000000" "00000000", hex_at(tc, 12 + set_size, 16));  // "CMOC", no links
	EXPECT_EQ(tc.size(), 12 + set_size + 16);
}

TEST(RozuWriter, tilecache_tiles_sit_at_aligned_offsets_with_their_layer_sizes)
{
	NavLevel level;
	std::string error;
	ASSERT_TRUE(parse_nav_level("box 0 0 -0.2 8 6 0\nbox 2 2 1 3 3 1.2\nlink 1 1 0 7 5 0 0.5\n", level, error));
	Bytes tc = rozu_tilecache(level, NavBakeSettings{});
	uint32_t n = rozu_tilecache_tile_count(tc);
	ASSERT_GE(n, 4u);
	size_t data = 12 + 104 + 8 * n;
	for (uint32_t i = 0; i < n; ++i) {
		uint32_t at = u32_at(tc, 12 + 104 + 4 * i);
		EXPECT_EQ(0u, at % 4);
		uint32_t size = u32_at(tc, data + at);
		const uint8_t* layer = tc.data() + data + at + 4;
		EXPECT_EQ(56u + 3u * layer[48] * layer[49], size) << i;
	}
	uint32_t set_size = u32_at(tc, 20);
	size_t off = 12 + set_size;
	EXPECT_EQ(1u, u32_at(tc, off + 12));
	EXPECT_EQ(off + 16 + 84, tc.size());
	EXPECT_EQ(1000u, u32_at(tc, off + 16 + 80));
}

TEST(RozuWriter, level_text_errors_name_their_line)
{
	NavLevel level;
	std::string error;
	EXPECT_FALSE(parse_nav_level("box 0 0 0 1 1 1\n\nbox 0 0 0 1 1\n", level, error));
	EXPECT_EQ("line 3: expected box, ramp or link with its numbers", error);
	EXPECT_FALSE(parse_nav_level("sphere 1 2 3\n", level, error));
	EXPECT_FALSE(parse_nav_level("ramp 0 1 0 0 1 1 7\n", level, error));
}

}  // namespace
