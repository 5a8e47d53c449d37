/*
 * Compares pixel format properties, image sizes and smallest dimensions with tables written out by
 * hand, then tests the in-place channel swap on a texture image. Where ImageFormat and the
 * image_format namespace both offer a block size or a byte size, the same expectation is applied
 * to both. The swap tests give the image raw pointers to buffers that the test owns, so those
 * buffers must outlive the call. Formats that a rule does not cover are expected to end the
 * process with a report.
 */
#include "engine/image/image_format.h"

#include "engine/renderer/resources/texture.h"
#include "foundation/memory/memory_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

using PF = ImageFormat::PixelFormat;

}  // namespace

TEST(ImageFormats, every_format_has_its_bits_block_size_and_kind)
{
	struct Row {
		PF pf;
		unsigned bits, block;
		bool compressed;
	};
	// Rows must stand in enum order, because the loop uses one index as both row number and format
	// value. The block column is in bytes: BC1 stores 4 x 4 pixels at 4 bits, which makes 8.
	const Row rows[] = {
	    {ImageFormat::PF_R8G8B8A8, 32, 4, false},
	    {ImageFormat::PF_R32F, 32, 4, false},
	    {ImageFormat::PF_R16I, 16, 2, false},
	    {ImageFormat::PF_DEPTH_STENCIL, 32, 4, false},
	    {ImageFormat::PF_BC1, 4, 8, true},
	    {ImageFormat::PF_BC2, 8, 16, true},
	    {ImageFormat::PF_BC3, 8, 16, true},
	    {ImageFormat::PF_BC4, 4, 8, true},
	    {ImageFormat::PF_BC5, 4, 16, true},
	    {ImageFormat::PF_R32G32B32A32F, 128, 16, false},
	    {ImageFormat::PF_SHADOW_MAP, 32, 4, false},
	    {ImageFormat::PF_HDR_ACCUMULATION, 64, 8, false},
	    {ImageFormat::PF_BUFFER_32F, 32, 4, false},
	    {ImageFormat::PF_R16F, 16, 2, false},
	    {ImageFormat::PF_R16G16B16A16F, 64, 8, false},
	    {ImageFormat::PF_R16UNORM, 16, 2, false},
	    {ImageFormat::PF_R8G8, 16, 2, false},
	    {ImageFormat::PF_R16G16UNORM, 32, 4, false},
	    {ImageFormat::PF_R16G16F, 32, 4, false},
	    {ImageFormat::PF_R8, 8, 1, false},
	    {ImageFormat::PF_DEPTH16, 16, 2, false},
	    {ImageFormat::PF_STENCIL8, 8, 1, false},
	    {ImageFormat::PF_PVR_RGB_2BPP, 2, 0, true},
	    {ImageFormat::PF_PVR_RGBA_2BPP, 2, 0, true},
	    {ImageFormat::PF_PVR_RGB_4BPP, 4, 0, true},
	    {ImageFormat::PF_PVR_RGBA_4BPP, 4, 0, true},
	    {ImageFormat::PF_E2_RGB8, 16, 8, true},
	    {ImageFormat::PF_E2_RGB8A1, 16, 8, true},
	    {ImageFormat::PF_E2_RGBA8, 16, 16, true},
	    {ImageFormat::PF_E1_RGB8, 16, 8, true},
	    {ImageFormat::PF_AMD_RGB, 4, 8, true},
	    {ImageFormat::PF_AMD_RGBA_EXPLICIT, 8, 16, true},
	    {ImageFormat::PF_AMD_RGBA_INTERPOLATED, 8, 16, true},
	    {ImageFormat::PF_E2_R11, 16, 8, true},
	    {ImageFormat::PF_E2_RG11, 16, 16, true},
	    {ImageFormat::PF_R8G8B8A8S, 0, 0, false},
	    {ImageFormat::FP_R32UNORM, 0, 0, false},
	};
	// This has to be an assertion: the loop reads a row for each format value, so a shorter table
	// would be read past its end.
	ASSERT_EQ(unsigned(ImageFormat::PF_NUM_FORMATS), sizeof(rows) / sizeof(rows[0]));
	for (unsigned i = 0; i < ImageFormat::PF_NUM_FORMATS; ++i) {
		const Row& r = rows[i];
		// Catches a row out of place or a changed enum value before the properties are compared
		// under the wrong format.
		EXPECT_EQ(i, unsigned(r.pf));
		EXPECT_EQ(r.bits, ImageFormat::bits_per_pixel[r.pf]) << i;
		EXPECT_EQ(r.block, ImageFormat::block_size(r.pf)) << i;
		EXPECT_EQ(r.block, image_format::block_size(r.pf)) << i;
		EXPECT_EQ(r.compressed, image_format::is_compressed(r.pf)) << i;
	}
	// The unknown format shares its value with the format count, one past the last real format, so
	// the block size query must answer 0 for it.
	EXPECT_EQ(ImageFormat::PF_NUM_FORMATS, ImageFormat::PF_UNKNOWN);
	EXPECT_EQ(0u, ImageFormat::block_size(ImageFormat::PF_UNKNOWN));
}

TEST(ImageFormats, image_and_data_sizes_follow_each_family)
{
	struct Case {
		PF pf;
		unsigned w, h;
		unsigned image, data;
	};
	// Uncompressed sizes are a plain product: 3 x 5 pixels of 4 bytes make 60. Block formats round
	// each side up to whole blocks, so 8 x 4 in PF_E2_RG11 is 2 x 1 blocks of 16 bytes, or 32. PVR
	// sides are raised to a minimum first, then multiplied by the bits: 32 x 16 x 2 bits are 128
	// bytes.
	const Case cases[] = {
	    {ImageFormat::PF_R8G8B8A8, 3, 5, 60, 60},
	    {ImageFormat::PF_R16G16B16A16F, 2, 2, 32, 32},
	    {ImageFormat::PF_BC1, 1, 1, 8, 8},
	    {ImageFormat::PF_BC3, 5, 5, 64, 64},  // 2 x 2 blocks of 16 bytes
	    {ImageFormat::PF_BC1, 0, 0, 8, 8},    // never less than one block
	    {ImageFormat::PF_E2_RG11, 8, 4, 32, 32},
	    {ImageFormat::PF_R16UNORM, 3, 3, 18, 18},
	    {ImageFormat::PF_PVR_RGB_2BPP, 8, 8, 32, 32},  // 16 x 8 x 2 bits
	    {ImageFormat::PF_PVR_RGBA_2BPP, 32, 16, 128, 128},
	    {ImageFormat::PF_PVR_RGB_4BPP, 4, 4, 32, 32},  // 8 x 8 x 4 bits
	    {ImageFormat::PF_PVR_RGBA_4BPP, 16, 8, 64, 64},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.image, ImageFormat::image_size(c.pf, c.w, c.h)) << c.pf;
		EXPECT_EQ(c.data, image_format::data_size(c.pf, c.w, c.h)) << c.pf;
	}
	// Uncompressed formats without an image-size rule still have a data size.
	EXPECT_EQ(4u * 7u * 3u, image_format::data_size(ImageFormat::PF_R32F, 7, 3));
	// Both formats have 0 bits per pixel in the table above, so the result is 0 whatever the
	// dimensions.
	EXPECT_EQ(0u, image_format::data_size(ImageFormat::PF_R8G8B8A8S, 64, 64));
	EXPECT_EQ(0u, image_format::data_size(ImageFormat::FP_R32UNORM, 64, 64));

	// A level's data size shifts the sizes up, not down.
	ImageFormat f;
	f.pixel_format = ImageFormat::PF_R8G8B8A8;
	f.width = 4;
	f.height = 2;
	// Level 0 is 4 x 2 pixels of 4 bytes, or 32; level 1 is computed as 8 x 4 pixels, or 128.
	EXPECT_EQ(32u, image_format::data_size(f, 0));
	EXPECT_EQ(128u, image_format::data_size(f, 1));
}

TEST(ImageFormats, smallest_dimensions_by_family)
{
	struct Case {
		PF pf;
		unsigned w, h;
	};
	// The smallest size does not follow from the block size: BC1 and BC4 both have 8-byte blocks,
	// but one reports 1 x 1 and the other 4 x 4.
	const Case cases[] = {
	    {ImageFormat::PF_R8G8B8A8, 1, 1},       {ImageFormat::PF_BC1, 1, 1},
	    {ImageFormat::PF_BC3, 1, 1},            {ImageFormat::PF_R16G16B16A16F, 1, 1},
	    {ImageFormat::PF_AMD_RGBA_EXPLICIT, 1, 1}, {ImageFormat::PF_BC4, 4, 4},
	    {ImageFormat::PF_BC5, 4, 4},            {ImageFormat::PF_E2_RG11, 4, 4},
	    {ImageFormat::PF_E1_RGB8, 4, 4},        {ImageFormat::PF_PVR_RGB_2BPP, 16, 8},
	    {ImageFormat::PF_PVR_RGBA_2BPP, 16, 8}, {ImageFormat::PF_PVR_RGB_4BPP, 8, 8},
	    {ImageFormat::PF_PVR_RGBA_4BPP, 8, 8},
	};
	for (const Case& c : cases) {
		// No case expects 0, so an output left unwritten fails the comparison.
		unsigned w = 0, h = 0;
		ImageFormat::min_size(c.pf, &w, &h);
		EXPECT_EQ(c.w, w) << c.pf;
		EXPECT_EQ(c.h, h) << c.pf;
	}
}

TEST(ImageFormats, bgra_to_argb_swaps_red_and_blue_on_every_level_and_layer)
{
	Allocator& a = memory_globals::default_allocator();
	TextureImage image(a);
	image.format.pixel_format = ImageFormat::PF_R8G8B8A8;
	image.format.width = 4;
	image.format.height = 1;
	image.format.mip_levels = 4;  // 4 x 1, 2 x 1, 1 x 1, 1 x 1
	image.format.layers = 2;
	// Pixels per level: the width halves from 4 down to 1 and stays there, while the height is
	// already 1.
	const unsigned pixels[] = {4, 2, 1, 1};
	// Surfaces are ordered by layer first, then by level, so surface k holds level k % 4 of layer
	// k / 4.
	std::vector<std::vector<unsigned char>> surfaces;
	for (unsigned layer = 0; layer < 2; ++layer)
		for (unsigned n : pixels) {
			// One pixel more than the level holds: it must stay as it was.
			std::vector<unsigned char> s;
			for (unsigned i = 0; i <= n; ++i)
				s.insert(s.end(), {0x44, 0x33, 0x22, 0x11});
			surfaces.push_back(s);
		}
	// Pointers are taken from the stored vectors in a separate loop, because each local vector
	// above is copied and then destroyed.
	for (auto& s : surfaces)
		image.surfaces.push_back(s.data());

	image_format::bgra_to_argb(image);

	// Bytes 0 and 2 of each pixel trade places while 1 and 3 stay, so 44 33 22 11 becomes 22 33 44
	// 11. The level count of 4 maps k back to its pixel count in both layers.
	for (unsigned k = 0; k < surfaces.size(); ++k) {
		const unsigned n = pixels[k % 4];
		for (unsigned i = 0; i < n; ++i)
			EXPECT_EQ(0, memcmp(&surfaces[k][i * 4], "\x22\x33\x44\x11", 4)) << k << " " << i;
		// The extra pixel begins at byte 4 * n, right behind the level, and would change if the
		// swap ran one pixel too far.
		EXPECT_EQ(0, memcmp(&surfaces[k][n * 4], "\x44\x33\x22\x11", 4)) << k;
	}
}

TEST(ImageFormatsDeathTest, formats_outside_a_rule_are_reported)
{
	// PF_R32F has a data size, as tested above, but no image size rule, so this call must report
	// instead of returning a number.
	EXPECT_EXIT(ImageFormat::image_size(ImageFormat::PF_R32F, 4, 4), testing::ExitedWithCode(1),
	            "Invalid texture format!");
	unsigned w = 7, h = 7;
	// The reverse gap: PF_R16UNORM has an image size rule but no smallest dimensions.
	EXPECT_EXIT(ImageFormat::min_size(ImageFormat::PF_R16UNORM, &w, &h), testing::ExitedWithCode(1),
	            "Invalid texture format!");

	TextureImage image(memory_globals::default_allocator());
	// The image lists no surfaces yet, so the format check must come before any surface is looked
	// up.
	image.format.pixel_format = ImageFormat::PF_BC1;
	EXPECT_EXIT(image_format::bgra_to_argb(image), testing::ExitedWithCode(1),
	            "Assertion failed: image.format.pixel_format == ImageFormat::PF_R8G8B8A8\n\n");
	// An image listing fewer surfaces than its layers and levels stops at the last.
	image.format.pixel_format = ImageFormat::PF_R8G8B8A8;
	image.format.width = image.format.height = 1;
	image.format.layers = 1;
	// One layer with two levels calls for two surfaces, but one is listed. Surface 0 passes the
	// check and surface 1 fails it, since 1 is not below the list size of 1.
	image.format.mip_levels = 2;
	unsigned char pixel[4] = {1, 2, 3, 4};
	unsigned char* first = pixel;
	image.surfaces.push_back(first);
	EXPECT_EXIT(image_format::bgra_to_argb(image), testing::ExitedWithCode(1),
	            "Assertion failed: surface < image.surfaces.size\\(\\)\n\nImage has 1 surfaces");
}
