/*
 * Checks the descriptor types on the CPU alone, with no command submitted. Formats supply the
 * element size, the surface layout turns that into level offsets and sizes, and the texture,
 * target and buffer descriptors are initialized from both and read back through their getters.
 * Memory is mostly attached after initialization, and the tests compare the address without
 * touching the pixels, so some arrays are far smaller than the surface they stand for. A size of 0
 * is how a refused layout or initialization shows itself.
 */
#include "platform/gnm/descriptors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::gnm;

// For block-compressed formats an element is a 4 x 4 block, not a texel: BC1 gives 64 bits, or 8
// bytes a block, and BC5 gives 128. The invalid format answers 0 to the size and channel
// questions.
TEST(GnmDataFormat, element_sizes_and_channels)
{
	struct Case {
		DataFormat format;
		uint32_t bits;
		bool compressed;
		uint32_t components;
	};
	const Case cases[] = {
	    {DATA_FORMAT_B8G8R8A8_UNORM, 32, false, 4},   {DATA_FORMAT_R8_UNORM, 8, false, 1},
	    {DATA_FORMAT_R16G16_FLOAT, 32, false, 2},     {DATA_FORMAT_R32G32B32_FLOAT, 96, false, 3},
	    {DATA_FORMAT_R32G32B32A32_SINT, 128, false, 4}, {DATA_FORMAT_R11G11B10_UNORM, 32, false, 3},
	    {DATA_FORMAT_BC1_UNORM_SRGB, 64, true, 3},    {DATA_FORMAT_BC5_UNORM, 128, true, 2},
	    {DATA_FORMAT_INVALID, 0, false, 0},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.bits, c.format.get_bits_per_element()) << c.format.value;
		EXPECT_EQ(c.compressed, c.format.is_block_compressed()) << c.format.value;
		EXPECT_EQ(c.components, c.format.get_num_components()) << c.format.value;
	}
	EXPECT_FALSE(DATA_FORMAT_INVALID.is_valid());
	// Blue-green-red-alpha: x reads the third stored component.
	EXPECT_EQ(TEXTURE_CHANNEL_Z, DATA_FORMAT_B8G8R8A8_UNORM.get_channel(0));
	EXPECT_EQ(TEXTURE_CHANNEL_X, DATA_FORMAT_R8G8B8A8_UNORM.get_channel(0));
	// The same format values can be built from a buffer format with its channel type or from a
	// depth format; the results must compare equal to the named constants.
	EXPECT_EQ(DATA_FORMAT_R32G32B32A32_FLOAT, DataFormat::build(BUFFER_FORMAT_32_32_32_32, BUFFER_CHANNEL_TYPE_FLOAT));
	EXPECT_EQ(DATA_FORMAT_R16_UNORM, DataFormat::build(Z_FORMAT_16));
	EXPECT_EQ(DATA_FORMAT_R32_FLOAT, DataFormat::build(Z_FORMAT_32_FLOAT));
}

// A level starts after all slices of the levels before it. With 2 slices, level 1 starts at 2 x
// 240 = 480, level 2 at 480 + 2 x 60 = 600 and level 3 at 600 + 2 x 8 = 616. Halving rounds down
// but stops at 1, so the height goes 6, 3, 1, 1.
TEST(GnmSurfaceLayout, levels_follow_each_other_with_all_their_slices)
{
	// 10 x 6 texels of 4 bytes, 2 slices: level 0 is 240 bytes a slice.
	struct Case {
		uint32_t mip;
		uint64_t offset;
		uint64_t slice_size;
		uint32_t width, height, pitch;
	};
	const Case cases[] = {{0, 0, 240, 10, 6, 10}, {1, 480, 60, 5, 3, 5}, {2, 600, 8, 2, 1, 2}, {3, 616, 4, 1, 1, 1}};
	for (const Case& c : cases) {
		SurfaceMip m = surface_layout::mip(DATA_FORMAT_R8G8B8A8_UNORM, 10, 6, 2, c.mip);
		EXPECT_EQ(c.offset, m.offset) << c.mip;
		EXPECT_EQ(c.slice_size, m.slice_size) << c.mip;
		EXPECT_EQ(c.width, m.width) << c.mip;
		EXPECT_EQ(c.height, m.height) << c.mip;
		EXPECT_EQ(c.pitch, m.pitch) << c.mip;
	}
	SizeAlign sa = surface_layout::size_align(DATA_FORMAT_R8G8B8A8_UNORM, 10, 6, 2, 3);
	// The size of three levels equals the offset at which a fourth would start.
	EXPECT_EQ(616u, sa.m_size);
	EXPECT_EQ(256u, sa.m_align);

	// Block-compressed levels count whole 4 x 4 blocks.
	SurfaceMip bc = surface_layout::mip(DATA_FORMAT_BC1_UNORM, 9, 9, 1, 0);
	// 9 texels need 3 blocks, so the level is 3 x 3 blocks of 8 bytes, and the pitch is the padded
	// width of 12 texels.
	EXPECT_EQ(72u, bc.slice_size);
	EXPECT_EQ(12u, bc.pitch);
	// Level 1 is 4 x 4 texels, a single block: 72 + 8 = 80.
	EXPECT_EQ(80u, surface_layout::size_align(DATA_FORMAT_BC1_UNORM, 9, 9, 1, 2).m_size);

	// A width of 0 or 16385, an invalid format and a level count of 0 all yield size 0 rather than
	// a partial layout.
	for (uint32_t bad : {0u, 16385u})
		EXPECT_EQ(0u, surface_layout::size_align(DATA_FORMAT_R8_UNORM, bad, 4, 1, 1).m_size) << bad;
	EXPECT_EQ(0u, surface_layout::size_align(DATA_FORMAT_INVALID, 4, 4, 1, 1).m_size);
	EXPECT_EQ(0u, surface_layout::size_align(DATA_FORMAT_R8_UNORM, 4, 4, 1, 0).m_size);
}

TEST(GnmTexture, descriptors_are_32_bytes_that_copy_whole)
{
	Texture t;
	SizeAlign sa = t.init_as_2d(200, 250, 1, DATA_FORMAT_B8G8R8A8_UNORM, TILE_MODE_DISPLAY_LINEAR_ALIGNED, NUM_FRAGMENTS_1);
	// 200 x 250 texels of 4 bytes; the linear layout adds no padding to the rows, as the pitch of
	// 200 below confirms.
	EXPECT_EQ(200000u, sa.m_size);
	EXPECT_TRUE(t.is_texture());
	alignas(16) char memory[16];
	t.set_base_address(memory);
	Texture copy;
	// The address must travel with the raw bytes, since descriptors are copied as plain memory.
	// The cast to void* keeps compilers from warning about a raw write into a class object.
	memcpy(static_cast<void*>(&copy), &t, sizeof(Texture));
	EXPECT_EQ(memory, copy.get_base_address());
	EXPECT_EQ(200u, copy.get_width());
	EXPECT_EQ(250u, copy.get_height());
	EXPECT_EQ(200u, copy.get_pitch());
	EXPECT_EQ(1u, copy.get_num_mip_levels());
	EXPECT_EQ(DATA_FORMAT_B8G8R8A8_UNORM, copy.get_data_format());
	EXPECT_EQ(TEXTURE_TYPE_2D, copy.get_texture_type());

	Texture none;
	memset(static_cast<void*>(&none), 0, sizeof(none));
	EXPECT_FALSE(none.is_texture());
	// A width of 0 makes the initialization fail, and the descriptor must still not pass for a
	// texture afterwards.
	EXPECT_EQ(0u, none.init_as_2d(0, 4, 1, DATA_FORMAT_R8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1).m_size);
	EXPECT_FALSE(none.is_texture());
}

TEST(GnmTexture, a_cube_holds_six_faces_per_cube)
{
	Texture t;
	// One array slice is requested as a cube, which becomes 6 faces. Two levels take 6 x 16 + 6 x
	// 4 = 120 bytes, and the default view runs over faces 0 to 5.
	SizeAlign sa = t.init_as_2d_array(4, 4, 1, 2, DATA_FORMAT_R8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1, true);
	EXPECT_TRUE(t.is_cubemap());
	EXPECT_EQ(6u, t.get_total_array_slices());
	EXPECT_EQ(6u * 16 + 6u * 4, sa.m_size);
	EXPECT_EQ(0u, t.get_base_array_slice_index());
	EXPECT_EQ(5u, t.get_last_array_slice_index());
}

TEST(GnmRenderTarget, a_view_of_one_level_and_slice_of_a_texture)
{
	Texture t;
	t.init_as_2d_array(8, 8, 4, 3, DATA_FORMAT_R8G8B8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1, false);
	// Three levels of four slices need 1024 + 256 + 64 = 1344 bytes, so the array holds the whole
	// texture.
	alignas(256) static char memory[2048];
	t.set_base_address(memory);
	// The target takes its slice from the texture's array view, so the view has to be set before
	// init_from_texture.
	t.set_array_view(2, 2);
	RenderTarget rt;
	ASSERT_TRUE(rt.init_from_texture(&t, 1));
	// The base address stays that of the whole texture; level and slice show up in the view
	// offset, 1024 + 128 = 1152.
	EXPECT_EQ(memory, rt.get_base_address());
	EXPECT_EQ(4u, rt.get_width());
	EXPECT_EQ(4u, rt.get_height());
	EXPECT_EQ(64u, rt.get_slice_size_in_bytes());
	// Level 0 is four 256-byte slices; this view starts at slice 2 of level 1.
	EXPECT_EQ(1024u + 2 * 64u, rt.get_view_offset());
	EXPECT_EQ(2u, rt.get_base_array_slice_index());
	// The texture has levels 0 to 2, so level 3 is refused.
	EXPECT_FALSE(rt.init_from_texture(&t, 3));

	RenderTarget display;
	SizeAlign sa = display.init(1920, 1080, 1, DATA_FORMAT_B8G8R8A8_UNORM, TILE_MODE_DISPLAY_2D_THIN, NUM_SAMPLES_1,
	                            NUM_FRAGMENTS_1, nullptr, nullptr);
	EXPECT_EQ(1920u * 1080u * 4u, sa.m_size);
	EXPECT_EQ(1920u, display.get_pitch());
	Texture over;
	display.set_base_address(memory);
	over.init_from_render_target(&display, false);
	EXPECT_EQ(memory, over.get_base_address());
	EXPECT_EQ(1080u, over.get_height());

	RenderTarget compressed;
	// A block-compressed format cannot be rendered to; initialization reports size 0.
	EXPECT_EQ(0u, compressed.init(8, 8, 1, DATA_FORMAT_BC1_UNORM, TILE_MODE_THIN_1D_THIN, NUM_SAMPLES_1,
	                              NUM_FRAGMENTS_1, nullptr, nullptr)
	                  .m_size);
}

TEST(GnmDepthRenderTarget, depth_and_stencil_surfaces)
{
	struct Case {
		ZFormat z;
		uint32_t depth_size;
	};
	// Three slices of 10 x 4 texels: 240 bytes at 2 bytes a depth value, 480 at 4. The stencil is
	// a separate surface of one byte a texel, 120 bytes in both cases.
	for (Case c : {Case{Z_FORMAT_16, 10 * 4 * 2 * 3}, Case{Z_FORMAT_32_FLOAT, 10 * 4 * 4 * 3}}) {
		DepthRenderTarget d;
		SizeAlign stencil;
		SizeAlign depth =
		    d.init(10, 4, 3, c.z, STENCIL_8, TILE_MODE_DEPTH_1D_THIN, NUM_FRAGMENTS_1, &stencil, nullptr);
		EXPECT_EQ(c.depth_size, depth.m_size);
		EXPECT_EQ(10u * 4u * 3u, stencil.m_size);
		char z[1], s[1];
		d.set_addresses(z, s);
		EXPECT_EQ(z, d.get_z_read_address());
		EXPECT_EQ(s, d.get_stencil_read_address());
		Texture t;
		t.init_from_depth_render_target(&d, false);
		// A texture made from the depth target reads the depth values, so its format is the color
		// format matching the depth format.
		EXPECT_EQ(DataFormat::build(c.z), t.get_data_format());
		EXPECT_EQ(3u, t.get_total_array_slices());
	}
}

TEST(GnmBuffer, address_stride_count_and_memory_type_share_16_bytes)
{
	alignas(16) static char data[64];
	Buffer b;
	// The stride is given apart from the format: an element of 8 bytes every 12 bytes, 5 times,
	// spans 60 bytes.
	b.init_as_vertex_buffer(data, DATA_FORMAT_R32G32_FLOAT, 12, 5);
	b.set_resource_memory_type(RESOURCE_MEMORY_TYPE_RO);
	EXPECT_EQ(data, b.get_base_address());
	EXPECT_EQ(12u, b.get_stride());
	EXPECT_EQ(5u, b.get_num_elements());
	EXPECT_EQ(60u, b.get_size());
	EXPECT_EQ(RESOURCE_MEMORY_TYPE_RO, b.get_resource_memory_type());
	b.init_as_data_buffer(data, DATA_FORMAT_R16G16B16A16_FLOAT, 4);
	// A data buffer takes its stride from the format, 4 channels of 2 bytes. Initializing again
	// also replaces the read-only memory type set above.
	EXPECT_EQ(8u, b.get_stride());
	EXPECT_EQ(RESOURCE_MEMORY_TYPE_GC, b.get_resource_memory_type());
	b.init_as_constant_buffer(data, 33);
	// Constant buffers count in units of 16 bytes, rounded up: 33 bytes need 3.
	EXPECT_EQ(3u, b.get_num_elements());
}
