#include "tools/datagen/zozazed_writer.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace datagen;

// Hand-checked bytes, little-endian, by offset.
TEST(ZozazedWriter, a_master_of_one_bus_has_the_documented_bytes)
{
	ZzMaster m;
	m.buses = {{0x11, -6.0f, 0.0f, 0.0f, ZZ_NONE, 1}};
	EXPECT_EQ("05000000"  // 0: version 5
	          "20000000"  // 4: buses at 32
	          "3c000000"  // 8: attenuations at 60
	          "40000000"  // 12: sounds at 64
	          "44000000"  // 16: events at 68
	          "48000000"  // 20: environments at 72
	          "4c000000"  // 24: curves at 76
	          "4c000000"  // 28: 76 bytes in all
	          "01000000"  // 32: one bus
	          "11000000"  // 36: its name
	          "0000c0c0"  // 40: -6 dB
	          "00000000"  // 44: 0 cents
	          "00000000"  // 48: reverb 0 dB
	          "ffffffff"  // 52: no parent
	          "01000000"  // 56: the background-music output
	          "00000000"  // 60: no attenuations
	          "00000000"  // 64: no sounds
	          "00000000"  // 68: no events
	          "00000000", // 72: no environments; no curves
	          hex(zozazed_master(m)));
}

TEST(ZozazedWriter, a_bank_of_one_item_has_the_documented_bytes)
{
	EXPECT_EQ("01000000"          // 0: one item
	          "00000000"          // 4: fill
	          "0807060504030201"  // 8: its id
	          "20000000"          // 16: resident part at 32
	          "04000000"          // 20: of 4 bytes
	          "10000000"          // 24: streamed part at 16
	          "20000000"          // 28: of 32 bytes
	          "aabbccdd",         // 32: the resident part
	          hex(zozazed_bank({{0x0102030405060708ull, {0xaa, 0xbb, 0xcc, 0xdd}, 16, 32}})));
}

TEST(ZozazedWriter, sound_records_start_on_the_boundary_asked_for)
{
	ZzMaster m;
	m.sounds.resize(2);
	m.sounds[0].type = m.sounds[1].type = ZZ_SILENCE;
	auto u32_at = [](const Bytes& b, size_t at) {
		return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
	};
	for (const auto& [alignment, first, second] : {std::tuple<uint32_t, uint32_t, uint32_t>{8, 16, 32}, {4, 12, 24}}) {
		m.sound_alignment = alignment;
		const Bytes b = zozazed_master(m);
		const uint32_t sounds = u32_at(b, 12);
		EXPECT_EQ(0u, sounds % 8);
		EXPECT_EQ(2u, u32_at(b, sounds));
		// Each a 12-byte silence after the count and two offsets.
		EXPECT_EQ(first, u32_at(b, sounds + 4)) << alignment;
		EXPECT_EQ(second, u32_at(b, sounds + 8)) << alignment;
	}
}
