#include "tools/datagen/sample_textures.h"
#include "tools/datagen/texture_resource.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace datagen;

// Checked by hand against the container's documented layout.
TEST(TextureResourceWriter, golden_two_texel_texture)
{
	TextureDescriptor d;
	d.width = 2;
	EXPECT_EQ(0x00F2E00Au, FORMAT_B8G8R8A8_UNORM);
	EXPECT_EQ("474e4620" "28000000"                      // "GNF ", contents of 40 bytes
	          "01" "01" "0000" "08000000"                // version 1, one texture, 8 bytes of pixels
	          "0000000000000000" "0ae0f200"              // pixels at 0, B8G8R8A8 unorm
	          "0100" "0000" "0100" "0000" "0000" "0000"  // 2 x 1, pitch 2, one slice, slices 0 to 0
	          "00" "0d" "09" "00" "00" "01" "0000"       // one level, linear, 2D, valid
	          "0102030405060708"                         // the pixels
	          "44332211",                                // the category
	          hex(texture_resource(d, from_hex("0102030405060708"), 0x11223344)));
}

TEST(TextureResourceWriter, pixel_sizes_follow_the_linear_layout)
{
	struct Case {
		uint32_t format;
		uint32_t width, height, slices, levels;
		uint8_t type;
		uint64_t size;
	};
	const Case cases[] = {
	    {FORMAT_B8G8R8A8_UNORM, 4, 4, 1, 3, TEXTURE_TYPE_2D, (16 + 4 + 1) * 4},
	    {FORMAT_B8G8R8A8_UNORM, 8, 2, 1, 4, TEXTURE_TYPE_2D, (16 + 4 + 2 + 1) * 4},
	    {FORMAT_R32_FLOAT, 2, 2, 1, 1, TEXTURE_TYPE_CUBEMAP, 4 * 4 * 6},
	    {FORMAT_BC1_UNORM, 5, 5, 1, 1, TEXTURE_TYPE_2D, 2 * 2 * 8},
	    {FORMAT_BC1_UNORM, 8, 8, 3, 2, TEXTURE_TYPE_3D, (4 + 1) * 8 * 3},
	};
	for (const Case& c : cases) {
		TextureDescriptor d;
		d.format = c.format;
		d.width = c.width;
		d.height = c.height;
		d.slices = c.slices;
		d.mip_levels = c.levels;
		d.texture_type = c.type;
		EXPECT_EQ(c.size, linear_pixel_size(d)) << c.width << "x" << c.height << " type " << int(c.type);
	}
}

// Checked by hand: a 2 x 2 checker of red and blue, squares of one texel, and
// its 1 x 1 level, the average of the four rounded half up.
TEST(TextureResourceWriter, golden_two_by_two_checker_with_its_level)
{
	const Rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
	EXPECT_EQ("474e4620" "28000000"                      // "GNF ", contents of 40 bytes
	          "01" "01" "0000" "14000000"                // version 1, one texture, 20 bytes of pixels
	          "0000000000000000" "0ae0f200"              // pixels at 0, B8G8R8A8 unorm
	          "0100" "0100" "0100" "0000" "0000" "0000"  // 2 x 2, pitch 2, one slice, slices 0 to 0
	          "01" "0d" "09" "00" "00" "01" "0000"       // two levels, linear, 2D, valid
	          "0000ffff" "ff0000ff"                      // level 0, row 0: red, blue (blue, green, red, alpha)
	          "ff0000ff" "0000ffff"                      // row 1: blue, red
	          "800080ff"                                 // level 1: (255 + 255 + 2) / 4 = 128 of red and blue
	          "44332211",                                // the category
	          hex(checker_texture(2, 1, red, blue, 0x11223344)));
}

TEST(TextureResourceWriter, the_height_map_holds_the_heights_at_texel_centres)
{
	const Bytes resource = height_map_texture(4, 0);
	// After the header and the 40-byte contents, 16 floats.
	ASSERT_EQ(8u + 40u + 64u + 4u, resource.size());
	for (uint32_t y = 0; y < 4; ++y)
		for (uint32_t x = 0; x < 4; ++x) {
			float h;
			memcpy(&h, resource.data() + 48 + (y * 4 + x) * 4, 4);
			EXPECT_FLOAT_EQ(height_at((x + 0.5f) / 4, (y + 0.5f) / 4), h) << x << ", " << y;
			EXPECT_TRUE(h >= 0.0f && h <= 1.0f);
		}
}
