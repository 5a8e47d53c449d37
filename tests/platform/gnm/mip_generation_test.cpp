// Mip chains filled in memory: 2 x 2 box averages per level and slice, odd
// and one-texel levels repeating their edge, formats without a filter left
// alone.

#include "platform/gnm/mip_generation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform::gnm;

namespace mip_generation_test {

// A surface of the format in memory the test owns, and a target over all of it.
struct Surface {
	Surface(DataFormat format, uint32_t w, uint32_t h, uint32_t slices, uint32_t mips)
	{
		SizeAlign sa = texture.init_as_2d_array(w, h, slices, mips, format, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1,
		                                        false);
		bytes.assign(sa.m_size, 0);
		texture.set_base_address(bytes.data());
		target.init_from_texture(&texture, 0);
		target.set_array_view(0, slices - 1);
	}
	uint8_t* at(uint32_t level, uint32_t slice)
	{
		SurfaceMip m = surface_layout::mip(texture.get_data_format(), texture.get_width(), texture.get_height(),
		                                   texture.get_total_array_slices(), level);
		return bytes.data() + m.offset + m.slice_size * slice;
	}
	uint32_t pitch(uint32_t level)
	{
		return surface_layout::mip(texture.get_data_format(), texture.get_width(), texture.get_height(),
		                           texture.get_total_array_slices(), level)
		    .pitch;
	}
	std::vector<uint8_t> bytes;
	Texture texture;
	RenderTarget target;
};

}  // namespace mip_generation_test

using namespace mip_generation_test;

TEST(MipGeneration, eight_bit_channels_average_each_two_by_two_block_of_every_slice)
{
	Surface s(DATA_FORMAT_R8_UNORM, 4, 2, 2, 3);
	const uint8_t slice0[] = {0, 10, 200, 255, 1, 2, 100, 0};
	const uint8_t slice1[] = {255, 255, 0, 0, 255, 255, 0, 0};
	for (uint32_t y = 0; y < 2; ++y) {
		memcpy(s.at(0, 0) + y * s.pitch(0), slice0 + 4 * y, 4);
		memcpy(s.at(0, 1) + y * s.pitch(0), slice1 + 4 * y, 4);
	}
	ASSERT_TRUE(generate_mips(s.target));
	// (0 + 10 + 1 + 2 + 2) / 4 = 3 and (200 + 255 + 100 + 0 + 2) / 4 = 139.
	EXPECT_EQ(3, s.at(1, 0)[0]);
	EXPECT_EQ(139, s.at(1, 0)[1]);
	EXPECT_EQ(255, s.at(1, 1)[0]);
	EXPECT_EQ(0, s.at(1, 1)[1]);
	// Level 2 is one texel from a 2 x 1 level: the row repeats.
	EXPECT_EQ((3 + 139 + 3 + 139 + 2) / 4, s.at(2, 0)[0]);
	EXPECT_EQ(128, s.at(2, 1)[0]);
}

TEST(MipGeneration, float_channels_average_exactly)
{
	Surface s(DATA_FORMAT_R32_FLOAT, 3, 3, 1, 2);
	for (uint32_t y = 0; y < 3; ++y)
		for (uint32_t x = 0; x < 3; ++x) {
			const float v = float(y * 3 + x);
			memcpy(s.at(0, 0) + (y * s.pitch(0) + x) * 4, &v, 4);
		}
	ASSERT_TRUE(generate_mips(s.target));
	float level1[2];
	memcpy(level1, s.at(1, 0), 4);
	EXPECT_EQ((0 + 1 + 3 + 4) / 4.0f, level1[0]);
}

TEST(MipGeneration, formats_without_a_filter_are_left_alone)
{
	for (DataFormat f : {DATA_FORMAT_R16G16B16A16_FLOAT, DATA_FORMAT_R32G32B32A32_SINT}) {
		Surface s(f, 4, 4, 1, 2);
		memset(s.bytes.data(), 0x5A, s.bytes.size());
		EXPECT_FALSE(generate_mips(s.target));
		for (uint8_t b : s.bytes)
			ASSERT_EQ(0x5A, b);
	}
	RenderTarget none{};
	EXPECT_FALSE(generate_mips(none));
}
