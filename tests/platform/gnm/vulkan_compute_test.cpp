// Compute, read-write resources, mip generation and stencil on the Vulkan
// executor (lavapipe), checked against memory read back from the device and
// against the processor's own mip filter.

#include "platform/gnm/mip_generation.h"
#include "platform/gnmx/toolkit.h"
#include "tests/platform/gnm/vulkan_test_support.h"

#include "spirv/buffer_color_frag.h"
#include "spirv/constant_color_frag.h"
#include "spirv/fullscreen_vert.h"
#include "spirv/placed_vert.h"
#include "spirv/sampled_2d_frag.h"
#include "spirv/write_buffer_comp.h"
#include "spirv/write_image_comp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vulkan_compute_test {

using namespace vulkan_test;

// Gives the compute tests their shared pattern: a test describes memory and resources, records
// commands into gfxc, and calls run() before it looks at the executor's counters or at memory. The
// order matters, since the checks read results that exist only once the recorded commands have
// run. Without an executor a test returns early and passes with nothing checked.
class VulkanCompute : public VulkanFixture {
protected:
	// An RGBA float target and its pixels once drawn.
	std::vector<float> float_pixels(GpuMemory& memory, uint32_t n)
	{
		// Four floats a pixel, taken from the front of the memory as one block. The index (y *
		// width + x) * 4 used by the callers therefore holds only for a target whose rows have no
		// padding.
		std::vector<float> out(n * 4);
		memcpy(out.data(), memory.read_back(), out.size() * 4);
		return out;
	}
};

// A fixed hash of the index, so that a failing byte is the same in each run. The unsigned products
// wrap at 32 bits by definition.
uint8_t noise(uint32_t i)
{
	uint32_t h = i * 2654435761u;
	// A product's low byte depends only on the low byte of its factors, so without the shifts the
	// pattern would repeat every 256 indices. Each shift folds higher bits down into the byte that
	// is kept.
	h ^= h >> 15;
	h *= 0x5bd1e995u;
	h ^= h >> 13;
	return static_cast<uint8_t>(h);
}

}  // namespace vulkan_compute_test

using namespace vulkan_compute_test;

TEST_F(VulkanCompute, the_mip_kernel_gives_the_levels_the_processor_filter_gives)
{
	if (!executor)
		return;
	struct Case {
		const char* what;
		DataFormat format;
		uint32_t w, h, slices, mips;
	};
	// The mip count includes level 0. 37 x 21 has 6 because its width goes 37, 18, 9, 4, 2, 1,
	// while its height reaches 1 a level earlier and stays there.
	const Case cases[] = {
	    {"256 x 256, blue, green, red, alpha, levels 1 to 8", DATA_FORMAT_B8G8R8A8_UNORM, 256, 256, 1, 9},
	    {"odd sizes repeat the last row and column", DATA_FORMAT_R8G8B8A8_UNORM, 37, 21, 1, 6},
	    {"sRGB bytes are averaged as stored", DATA_FORMAT_B8G8R8A8_UNORM_SRGB, 16, 16, 1, 5},
	    {"one channel, two slices", DATA_FORMAT_R8_UNORM, 16, 8, 2, 5},
	    {"32-bit floats", DATA_FORMAT_R32_FLOAT, 64, 16, 1, 7},
	    {"four 32-bit floats", DATA_FORMAT_R32G32B32A32_FLOAT, 8, 8, 1, 4},
	};
	// Taken once, before the first case, and compared after the last: the mip kernels of all the
	// cases together must leave this counter where it was.
	uint64_t dispatches = executor->dispatches();
	for (const Case& c : cases) {
		Texture t;
		SizeAlign sa = t.init_as_2d_array(c.w, c.h, c.slices, c.mips, c.format, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1,
		                                  false);
		ASSERT_NE(0u, sa.m_size) << c.what;
		// Lives for one case only. The texture and both targets are set up anew with it, and run()
		// and the comparison have to finish before it goes.
		GpuMemory memory(sa.m_size);
		t.set_base_address(memory.data);
		SurfaceMip top = t.get_mip(0);
		for (uint64_t i = 0; i < top.slice_size * c.slices; ++i)
			memory.data[i] = noise(uint32_t(i));
		// Raw noise read as floats could be NaN or infinite, so float formats get multiples of
		// 1/64 from 0 to 255/64 instead. A value has 8 significant bits and averaging four adds at
		// most two, so six levels need 20 bits. That fits the 24 bits of a float, and rounding
		// cannot separate the two filters.
		if (c.format.get_texture_channel_type() == TEXTURE_CHANNEL_TYPE_FLOAT)
			for (uint64_t i = 0; i < top.slice_size * c.slices / 4; ++i) {
				float f = float(noise(uint32_t(i))) / 64.0f;
				memcpy(memory.data + i * 4, &f, 4);
			}
		// Copied after level 0 is filled and before any filter runs, so that both filters start
		// from the same texels and neither sees the other's output.
		std::vector<uint8_t> want(memory.data, memory.data + sa.m_size);
		RenderTarget rt;
		ASSERT_TRUE(rt.init_from_texture(&t, 0));
		// The same target in every respect but its address, which sends the processor's levels
		// into `want` and leaves the device's memory alone.
		RenderTarget on_processor = rt;
		on_processor.set_base_address(want.data());
		ASSERT_TRUE(generate_mips(on_processor)) << c.what;

		gfxc.generate_mips(&rt);
		run();
		const uint8_t* got = memory.read_back();
		// True for each format that is not float, sRGB included. It picks both the step and the
		// comparison below: single bytes, or whole 4-byte floats.
		bool unorm = c.format.get_texture_channel_type() != TEXTURE_CHANNEL_TYPE_FLOAT;
		for (uint32_t level = 1; level < c.mips; ++level) {
			SurfaceMip m = t.get_mip(level);
			// Runs over the level's full slices, so any padding inside them has to agree as well.
			// Level 0 is the input and is not compared.
			for (uint64_t i = m.offset; i < m.offset + m.slice_size * c.slices; i += unorm ? 1 : 4) {
				if (unorm) {
					// Bytes may differ by one step, which leaves room for the two filters to round
					// differently: 139 against 140 passes, 139 against 141 fails.
					ASSERT_LE(std::abs(int(want[i]) - int(got[i])), 1) << c.what << ", level " << level << " byte " << i;
				} else {
					float a, b;
					memcpy(&a, &want[i], 4);
					memcpy(&b, got + i, 4);
					ASSERT_FLOAT_EQ(a, b) << c.what << ", level " << level << " byte " << i;
				}
			}
		}
	}
	EXPECT_EQ(dispatches, executor->dispatches()) << "mip generation is no dispatch of the data's";
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
}

TEST_F(VulkanCompute, a_dispatch_writes_a_read_write_buffer_that_a_later_draw_reads)
{
	if (!executor)
		return;
	// Sixteen elements of 16 bytes, each shown as one pixel of a 16 x 1 target.
	constexpr uint32_t N = 16;
	GpuMemory values(N * 16);
	GpuMemory target_memory(N * 16);
	RenderTarget rt = target(target_memory, N, 1, DATA_FORMAT_R32G32B32A32_FLOAT);
	Program cs(kv_spirv_write_buffer_comp, sizeof(kv_spirv_write_buffer_comp), SHADER_STAGE_CS, 0);
	Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	Program ps(kv_spirv_buffer_color_frag, sizeof(kv_spirv_buffer_color_frag), SHADER_STAGE_PS, 0);
	// The first four values are the colour of element 0, the next four the step per element.
	// Element 4 is (0 + 4/16, 1 - 4/16, 0.5, 1) = (0.25, 0.75, 0.5, 1).
	alignas(256) static const float fill[8] = {0.0f, 1.0f, 0.5f, 1.0f, 1.0f / 16, -1.0f / 16, 0.0f, 0.0f};
	Buffer constants, buffer;
	constants.init_as_constant_buffer(fill, sizeof(fill));
	buffer.init_as_data_buffer(values.data, DATA_FORMAT_R32G32B32A32_FLOAT, N);

	gfxc.set_cs_shader(&cs.header);
	gfxc.set_constant_buffers(SHADER_STAGE_CS, 0, 1, &constants);
	gfxc.set_rw_buffers(SHADER_STAGE_CS, 0, 1, &buffer);
	// 16 / 8 = 2 groups. The division drops a remainder, so N has to stay a multiple of 8 for the
	// last elements to be written.
	gfxc.dispatch(N / 8, 1, 1);
	// Has to stand between the dispatch and the draw, because the pixel program reads what the
	// compute program has just written.
	gnmx::toolkit::synchronize_compute_to_graphics(gfxc);
	gfxc.set_render_target(0, &rt);
	gfxc.set_vs_shader(&vs.header, 0, nullptr);
	gfxc.set_ps_shader(&ps.header);
	gfxc.set_buffers(SHADER_STAGE_PS, 0, 1, &buffer);
	gfxc.draw_index_auto(3);
	run();

	EXPECT_EQ(1u, executor->dispatches());
	EXPECT_EQ(1u, executor->draws());
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	std::vector<float> pixels = float_pixels(target_memory, N);
	for (uint32_t i = 0; i < N; ++i) {
		const float want[4] = {fill[0] + i * fill[4], fill[1] + i * fill[5], fill[2], fill[3]};
		float stored[4];
		// Read straight from the buffer's memory with no read_back(), unlike the target: run()
		// alone must have brought the dispatch's writes here.
		memcpy(stored, values.data + i * 16, 16);
		for (int c = 0; c < 4; ++c) {
			EXPECT_FLOAT_EQ(want[c], stored[c]) << "element " << i << ": the buffer is written in place";
			EXPECT_FLOAT_EQ(want[c], pixels[i * 4 + c]) << "pixel " << i;
		}
	}
}

TEST_F(VulkanCompute, a_dispatch_writes_a_read_write_texture_that_a_later_draw_samples)
{
	if (!executor)
		return;
	constexpr uint32_t N = 32;
	Texture image;
	SizeAlign sa = image.init_as_2d(N, N, 1, DATA_FORMAT_R8G8B8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1);
	GpuMemory texels(sa.m_size);
	image.set_base_address(texels.data);
	GpuMemory target_memory(size_t(N) * N * 16);
	RenderTarget rt = target(target_memory, N, N, DATA_FORMAT_R32G32B32A32_FLOAT);
	Program cs(kv_spirv_write_image_comp, sizeof(kv_spirv_write_image_comp), SHADER_STAGE_CS, 0);
	Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	Program ps(kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag), SHADER_STAGE_PS, 0);
	// The 1/N factors turn a pixel position into a texture coordinate. Pixel 5 has its centre at
	// 5.5, and 5.5 / 32 is the middle of texel 5, so point filtering returns that texel unblended.
	alignas(256) static const float lookup[8] = {0, 0, 1.0f / N, 1.0f / N, 0, 0, 0, 0};
	Buffer cb;
	cb.init_as_constant_buffer(lookup, sizeof(lookup));
	const Sampler point = Sampler::make(Sampler::FILTER_POINT, Sampler::FILTER_POINT, Sampler::MIP_FILTER_NONE,
	                                    Sampler::WRAP_CLAMP_LAST_TEXEL, Sampler::WRAP_CLAMP_LAST_TEXEL,
	                                    Sampler::WRAP_CLAMP_LAST_TEXEL);

	gfxc.set_cs_shader(&cs.header);
	gfxc.set_rw_textures(SHADER_STAGE_CS, 0, 1, &image);
	gfxc.dispatch(N / 8, N / 8, 1);
	gnmx::toolkit::synchronize_compute_to_graphics(gfxc);
	gfxc.set_render_target(0, &rt);
	gfxc.set_vs_shader(&vs.header, 0, nullptr);
	gfxc.set_ps_shader(&ps.header);
	gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &cb);
	gfxc.set_textures(SHADER_STAGE_PS, 0, 1, &image);
	gfxc.set_samplers(SHADER_STAGE_PS, 0, 1, &point);
	gfxc.draw_index_auto(3);
	run();

	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	std::vector<float> pixels = float_pixels(target_memory, N * N);
	// Checked before texels.read_back() below, which asks for the texture's memory and would blur
	// what this count shows.
	EXPECT_EQ(1u, executor->read_backs()) << "the texture written and sampled stays on the device";
	for (uint32_t y = 0; y < N; ++y)
		for (uint32_t x = 0; x < N; ++x) {
			const float* p = &pixels[(size_t(y) * N + x) * 4];
			// The texel at (x, y) holds the bytes x, y and 128. Neighbours differ by 1/255, about
			// 0.0039, so the tolerance of 1e-6 cannot hide a read from the wrong texel.
			ASSERT_NEAR(float(x) / 255, p[0], 1e-6f) << x << ", " << y;
			ASSERT_NEAR(float(y) / 255, p[1], 1e-6f) << x << ", " << y;
			ASSERT_NEAR(128.0f / 255, p[2], 1e-6f) << x << ", " << y;
		}
	// Asked for, the texture's memory holds what the kernel wrote.
	const uint8_t* stored = texels.read_back();
	// The last texel: (31 * 32 + 31) * 4 = byte 4092, with rows of exactly N texels.
	EXPECT_EQ(31, stored[(31 * N + 31) * 4 + 0]);
	EXPECT_EQ(31, stored[(31 * N + 31) * 4 + 1]);
	EXPECT_EQ(128, stored[(31 * N + 31) * 4 + 2]);
}

TEST_F(VulkanCompute, a_two_pass_stencil_mask_leaves_colour_only_in_the_square)
{
	if (!executor)
		return;
	constexpr uint32_t N = 32;
	DepthRenderTarget dt;
	SizeAlign stencil_sa;
	SizeAlign z_sa = dt.init(N, N, 1, Z_FORMAT_32_FLOAT, STENCIL_8, TILE_MODE_DEPTH_1D_THIN, NUM_FRAGMENTS_1,
	                         &stencil_sa, nullptr);
	GpuMemory z(z_sa.m_size), stencil(stencil_sa.m_size);
	dt.set_addresses(z.data, stencil.data);
	GpuMemory color_memory(size_t(N) * N * 4);
	RenderTarget rt = target(color_memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
	Program placed(kv_spirv_placed_vert, sizeof(kv_spirv_placed_vert), SHADER_STAGE_VS, 1);
	Program fullscreen(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	Program ps(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	// The square from clip (-0.5, -0.5) to (0.5, 0.5): pixels 8 to 23.
	alignas(16) static const float square[6][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0},
	                                               {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0},  {-0.5f, 0.5f, 0}};
	// Leaves the square where its vertices put it: clip -0.5 falls on (-0.5 + 1) / 2 * 32 = 8, and
	// 0.5 on 24, the first pixel outside.
	alignas(256) static const float place[4] = {0, 0, 1, 1};
	alignas(256) static const float red[4] = {1, 0, 0, 1};
	const float black[4] = {0, 0, 0, 1};
	Buffer vb, placement, color;
	vb.init_as_vertex_buffer(square, DATA_FORMAT_R32G32B32_FLOAT, 12, 6);
	placement.init_as_constant_buffer(place, 16);
	color.init_as_constant_buffer(red, 16);

	gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, black);
	gnmx::toolkit::surface_util::clear_depth_stencil_target(gfxc, &dt, 1.0f, 0);
	gfxc.set_render_target(0, &rt);
	gfxc.set_depth_render_target(&dt);
	gfxc.set_ps_shader(&ps.header);
	gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &color);
	// Pass 1: stencil 1 in the square, no colour.
	gfxc.set_depth_stencil_control(DepthStencilControl::make(false, false, COMPARE_FUNC_ALWAYS, true));
	gfxc.set_stencil(StencilControl::make(COMPARE_FUNC_ALWAYS, 1, 0xFF, 0xFF));
	// The comparison passes everywhere, so each pixel the square covers stores the test value 1.
	// The rest keep the 0 of the clear.
	gfxc.set_stencil_op_control(StencilOpControl::make(STENCIL_OP_KEEP, STENCIL_OP_KEEP, STENCIL_OP_REPLACE_TEST));
	gfxc.set_render_target_mask(0);
	gfxc.set_vs_shader(&placed.header, 0, nullptr);
	gfxc.set_vertex_buffers(SHADER_STAGE_VS, 0, 1, &vb);
	gfxc.set_constant_buffers(SHADER_STAGE_VS, 0, 1, &placement);
	gfxc.draw_index_auto(6);
	// Pass 2: the whole screen where the stencil is 1.
	gfxc.set_stencil(StencilControl::make(COMPARE_FUNC_EQUAL, 1, 0xFF, 0));
	// Pass 2 only tests the stencil. As nothing replaces it, the mask read back at the end is
	// still the one pass 1 made.
	gfxc.set_stencil_op_control(StencilOpControl::make(STENCIL_OP_KEEP, STENCIL_OP_KEEP, STENCIL_OP_KEEP));
	// State carries over from pass 1, so without this the second draw would write no colour
	// either.
	gfxc.set_render_target_mask(0xF);
	gfxc.set_vs_shader(&fullscreen.header, 0, nullptr);
	gfxc.draw_index_auto(3);
	run();

	// The two draws recorded here; the clears before them do not count.
	EXPECT_EQ(2u, executor->draws());
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	const uint8_t* pixels = color_memory.read_back();
	const uint8_t* mask = stencil.read_back();
	uint32_t red_pixels = 0;
	for (uint32_t y = 0; y < N; ++y)
		for (uint32_t x = 0; x < N; ++x) {
			bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
			uint32_t v;
			memcpy(&v, pixels + (size_t(y) * N + x) * 4, 4);
			// Bytes in the order blue, green, red, alpha, read as one little-endian word: red is
			// 0xFFFF0000 and the black of the clear 0xFF000000.
			ASSERT_EQ(inside ? 0xFFFF0000u : 0xFF000000u, v) << x << ", " << y;
			ASSERT_EQ(inside ? 1 : 0, mask[size_t(y) * N + x]) << "stencil at " << x << ", " << y;
			red_pixels += inside;
		}
	EXPECT_EQ(16u * 16u, red_pixels);
}
