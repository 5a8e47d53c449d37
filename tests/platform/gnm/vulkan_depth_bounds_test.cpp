// The depth bounds test on the Vulkan executor. Lavapipe has no such test, so
// the executor adds it to the pixel program: the tests draw with bounds and
// check which pixels survive, and check the programs it makes.

#include "platform/gnm/vulkan_device.h"
#include "platform/gnm/vulkan_state.h"
#include "platform/gnmx/toolkit.h"
#include "tests/platform/gnm/vulkan_test_support.h"

#include "spirv/buffer_color_frag.h"
#include "spirv/constant_color_frag.h"
#include "spirv/fullscreen_vert.h"
#include "spirv/placed_vert.h"
#include "spirv/sampled_2d_frag.h"
#include "spirv/sampled_3d_frag.h"
#include "spirv/sampled_array_frag.h"
#include "spirv/sampled_cube_frag.h"
#include "spirv/sampled_shadow_frag.h"
#include "spirv/scene_background_frag.h"
#include "spirv/scene_mesh_frag.h"
#include "spirv/vertex_color_frag.h"

#include <spirv-tools/libspirv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vulkan_depth_bounds_test {

using namespace vulkan_test;

// A pixel program written for SPIR-V 1.6, whose entry point lists every
// global it reads: the colour of constant buffer 0.
const char* const COLOR_1_6 = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out %cb
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %Block Block
OpMemberDecorate %Block 0 Offset 0
OpDecorate %cb DescriptorSet 0
OpDecorate %cb Binding 64
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%Block = OpTypeStruct %v4
%pcb = OpTypePointer Uniform %Block
%cb = OpVariable %pcb Uniform
%pout = OpTypePointer Output %v4
%out = OpVariable %pout Output
%int = OpTypeInt 32 1
%c0 = OpConstant %int 0
%pv4 = OpTypePointer Uniform %v4
%main = OpFunction %void None %fn
%l = OpLabel
%p = OpAccessChain %pv4 %cb %c0
%v = OpLoad %v4 %p
OpStore %out %v
OpReturn
OpFunctionEnd
)";

// Turns SPIR-V text into words for the Vulkan 1.3 environment, which is what gives the module
// version 1.6. Text that does not assemble yields an empty vector, with the diagnostic dropped, so
// callers check for empty before they use the words.
std::vector<uint32_t> assemble(const char* text)
{
	spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
	spv_binary binary = nullptr;
	spv_diagnostic diagnostic = nullptr;
	std::vector<uint32_t> words;
	if (spvTextToBinary(context, text, strlen(text), &binary, &diagnostic) == SPV_SUCCESS)
		words.assign(binary->code, binary->code + binary->wordCount);
	// The words have been copied out by now. After a failure `binary` is still null, which the
	// destroy call accepts, as does the one for the diagnostic.
	spvBinaryDestroy(binary);
	spvDiagnosticDestroy(diagnostic);
	spvContextDestroy(context);
	return words;
}

// The program with `extra` (an execution mode of its entry) after its first
// execution mode.
std::vector<uint32_t> with_execution_mode(const uint32_t* code, size_t bytes, uint32_t mode)
{
	std::vector<uint32_t> words(code, code + bytes / 4);
	// Instructions start after the five header words, and each holds its own length in the upper
	// 16 bits of its first word and its opcode in the lower 16. The walk relies on well-formed
	// code, since a length of 0 would not advance it. Opcode 16 is OpExecutionMode; a program
	// without one comes back unchanged.
	for (size_t i = 5; i < words.size(); i += words[i] >> 16)
		if ((words[i] & 0xFFFF) == 16) {
			// Three words: length and opcode, the entry point's id taken from the mode already
			// there, and the new mode. They are copied out first because the insertion moves the
			// vector's contents.
			const uint32_t added[3] = {3u << 16 | 16, words[i + 1], mode};
			words.insert(words.begin() + long(i), added, added + 3);
			// The new instruction goes in at i and pushes the one found to i + 3. Without the
			// break the walk would meet that one again and insert without end.
			break;
		}
	return words;
}

// How many times the program decorates something with binding `b`.
int bindings_of(const SystemVector<uint32_t>& words, uint32_t b)
{
	int n = 0;
	// A binding decoration is four words: OpDecorate (71), the target's id, Binding (33), the
	// number. All four are checked, so another decoration with the same number does not count. The
	// walk also ends at an instruction of length 0, which keeps it finite on malformed output.
	for (size_t i = 5; i < words.size() && (words[i] >> 16); i += words[i] >> 16)
		if ((words[i] & 0xFFFF) == 71 && (words[i] >> 16) == 4 && words[i + 2] == 33 && words[i + 3] == b)
			++n;
	return n;
}

// Draws under depth bounds into a small target whose stored depth differs between its halves, so
// that the pixels that survive show which depths passed. The drawing helper builds its targets
// anew for each call and runs the commands before it returns, as the memory is local to it.
class VulkanDepthBounds : public VulkanFixture {
protected:
	// Even, so that clip x = 0 falls on a pixel edge: the left half is exactly pixels 0 to 7.
	static constexpr uint32_t N = 16;

	// Clears the depth to 0.5, draws 0.75 into the left half (pixels 0 to 7),
	// then the whole target with `ps` under the bounds; `before` binds what
	// the program reads. The pixels come back.
	std::vector<uint32_t> draw_with_bounds(ZFormat z_format, StencilFormat stencil_format, const Program& ps,
	                                       float min, float max, const std::function<void()>& before = nullptr)
	{
		DepthRenderTarget dt;
		SizeAlign stencil_sa;
		SizeAlign z_sa = dt.init(N, N, 1, z_format, stencil_format, TILE_MODE_DEPTH_1D_THIN, NUM_FRAGMENTS_1,
		                         &stencil_sa, nullptr);
		// Without a stencil format the stencil memory is a 16-byte filler that is never attached:
		// the target gets a null address for it below.
		GpuMemory z(z_sa.m_size), stencil(stencil_format == STENCIL_INVALID ? 16 : stencil_sa.m_size);
		dt.set_addresses(z.data, stencil_format == STENCIL_INVALID ? nullptr : stencil.data);
		GpuMemory color_memory(size_t(N) * N * 4);
		RenderTarget rt = target(color_memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
		Program placed(kv_spirv_placed_vert, sizeof(kv_spirv_placed_vert), SHADER_STAGE_VS, 1);
		Program fullscreen(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
		Program plain(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
		// Two triangles over clip x from -1 to 0, at depth 0.75. (0 + 1) / 2 * 16 = 8, so pixel 8
		// is the first they leave out.
		alignas(16) static const float left[6][3] = {{-1, -1, 0.75f}, {0, -1, 0.75f}, {0, 1, 0.75f},
		                                             {-1, -1, 0.75f}, {0, 1, 0.75f},  {-1, 1, 0.75f}};
		alignas(256) static const float place[4] = {0, 0, 1, 1};
		alignas(256) static const float red[4] = {1, 0, 0, 1};
		const float black[4] = {0, 0, 0, 1};
		Buffer vb, placement, color;
		vb.init_as_vertex_buffer(left, DATA_FORMAT_R32G32B32_FLOAT, 12, 6);
		placement.init_as_constant_buffer(place, 16);
		color.init_as_constant_buffer(red, 16);

		gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, black);
		// Depth 0.5 is what the right half keeps, since the next draw covers only the left.
		gnmx::toolkit::surface_util::clear_depth_stencil_target(gfxc, &dt, 0.5f, 0);
		gfxc.set_render_target(0, &rt);
		gfxc.set_depth_render_target(&dt);
		gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &color);
		// Depth 0.75 on the left, no colour.
		gfxc.set_depth_stencil_control(DepthStencilControl::make(true, true, COMPARE_FUNC_ALWAYS, false));
		gfxc.set_render_target_mask(0);
		gfxc.set_vs_shader(&placed.header, 0, nullptr);
		// The first draw uses a plain program and no bounds, so only the second depends on the
		// program under test.
		gfxc.set_ps_shader(&plain.header);
		gfxc.set_vertex_buffers(SHADER_STAGE_VS, 0, 1, &vb);
		gfxc.set_constant_buffers(SHADER_STAGE_VS, 0, 1, &placement);
		gfxc.draw_index_auto(6);
		// The whole target, under the bounds.
		gfxc.set_depth_stencil_control(DepthStencilControl::make(false, false, COMPARE_FUNC_ALWAYS, false, true));
		// The bounds are held against the depth already stored in the target, not that of the
		// triangle being drawn. Depth writes are off in this draw, so the stored 0.75 and 0.5 stay
		// as they were.
		gfxc.set_depth_bounds_range(min, max);
		// Colour was masked off for the depth-only draw and has to come back here, or no pixel
		// could show the result.
		gfxc.set_render_target_mask(0xF);
		gfxc.set_vs_shader(&fullscreen.header, 0, nullptr);
		gfxc.set_ps_shader(&ps.header);
		// Called after the red colour is bound and just before the draw, so a caller may replace
		// constant buffer 0 with its own. Null means the program needs nothing but the colour.
		if (before)
			before();
		gfxc.draw_index_auto(3);
		run();
		std::vector<uint32_t> pixels(size_t(N) * N);
		memcpy(pixels.data(), color_memory.read_back(), pixels.size() * 4);
		return pixels;
	}

	// False as well when there is no device; the error text is not passed on.
	bool device_has_the_test()
	{
		char error[256];
		const VulkanDevice* d = shared_vulkan_device(error, sizeof(error));
		return d && d->depth_bounds;
	}
};

}  // namespace vulkan_depth_bounds_test

using namespace vulkan_depth_bounds_test;

TEST_F(VulkanDepthBounds, only_pixels_whose_stored_depth_lies_in_the_bounds_are_drawn)
{
	if (!executor)
		return;
	const std::vector<uint32_t> words_1_6 = assemble(COLOR_1_6);
	ASSERT_FALSE(words_1_6.empty());
	Program plain(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	// Takes its size in bytes, hence four times the word count.
	Program listing_all(words_1_6.data(), words_1_6.size() * 4, SHADER_STAGE_PS, 0);
	struct Case {
		const char* what;
		ZFormat z;
		StencilFormat stencil;
		const Program* ps;
		float min, max;
		bool left, right;  // stored 0.75 on the left, 0.5 on the right
	};
	// The expected halves follow from min <= stored <= max. With 0.6 to 0.9 the left half's 0.75
	// passes and the right half's 0.5 does not; with 0.5 to 0.75 both pass, as the ends belong to
	// the range.
	const Case cases[] = {
	    {"only the drawn half lies in the bounds", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, 0.6f, 0.9f, true, false},
	    {"only the cleared half", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, 0.4f, 0.6f, false, true},
	    {"the bounds hold their ends", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, 0.5f, 0.75f, true, true},
	    {"just past both ends", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, 0.5001f, 0.7499f, false, false},
	    {"a minimum past the maximum passes nothing", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, 0.9f, 0.1f, false,
	     false},
	    {"bounds outside 0 to 1 are clamped", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &plain, -4.0f, 0.6f, false, true},
	    {"depth beside stencil", Z_FORMAT_32_FLOAT, STENCIL_8, &plain, 0.6f, 0.9f, true, false},
	    {"16-bit depth", Z_FORMAT_16, STENCIL_INVALID, &plain, 0.6f, 0.9f, true, false},
	    {"a program that lists every global it reads (SPIR-V 1.6)", Z_FORMAT_32_FLOAT, STENCIL_INVALID, &listing_all,
	     0.4f, 0.6f, false, true},
	};
	for (const Case& c : cases) {
		// The fixture's executor counts on from case to case, so each case compares with its own
		// start.
		uint64_t draws = executor->draws();
		std::vector<uint32_t> pixels = draw_with_bounds(c.z, c.stencil, *c.ps, c.min, c.max);
		ASSERT_EQ(0u, executor->refused()) << c.what << ": " << executor->refusals();
		// The depth-only draw and the draw under bounds. Neither the clears nor any work the
		// executor adds for the test may show in the count.
		EXPECT_EQ(draws + 2, executor->draws()) << c.what;
		for (uint32_t y = 0; y < N; ++y)
			for (uint32_t x = 0; x < N; ++x) {
				bool drawn = x < N / 2 ? c.left : c.right;
				// Red where the bounds let the draw through, otherwise the black of the clear.
				ASSERT_EQ(drawn ? 0xFFFF0000u : 0xFF000000u, pixels[y * N + x]) << c.what << " at " << x << ", " << y;
			}
	}
}

TEST_F(VulkanDepthBounds, a_program_that_reads_its_position_and_a_texture_keeps_both)
{
	if (!executor)
		return;
	// A green texture read through the program's own position.
	Texture t;
	SizeAlign sa = t.init_as_2d(N, N, 1, DATA_FORMAT_R8G8B8A8_UNORM, TILE_MODE_THIN_1D_THIN, NUM_FRAGMENTS_1);
	GpuMemory texels(sa.m_size);
	// One block of N * N texels, which takes the texture's rows to be exactly N texels long.
	for (uint32_t i = 0; i < N * N; ++i) {
		const uint8_t green[4] = {0, 255, 0, 255};
		memcpy(texels.data + i * 4, green, 4);
	}
	t.set_base_address(texels.data);
	Sampler s = Sampler::make(Sampler::FILTER_POINT, Sampler::FILTER_POINT, Sampler::MIP_FILTER_NONE,
	                          Sampler::WRAP_CLAMP_LAST_TEXEL, Sampler::WRAP_CLAMP_LAST_TEXEL,
	                          Sampler::WRAP_CLAMP_LAST_TEXEL);
	// 1/N scales the pixel position to a texture coordinate, so the program needs its own position
	// besides the depth test's use of it.
	alignas(256) static const float lookup[8] = {0, 0, 1.0f / N, 1.0f / N, 0, 0, 0, 0};
	Buffer cb;
	cb.init_as_constant_buffer(lookup, 32);
	Program ps(kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag), SHADER_STAGE_PS, 0);
	// The lambda binds over the red colour in constant buffer 0. It refers to locals of this test,
	// which is sound because it is called before draw_with_bounds returns.
	std::vector<uint32_t> pixels = draw_with_bounds(Z_FORMAT_32_FLOAT, STENCIL_INVALID, ps, 0.6f, 0.9f, [&] {
		gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &cb);
		gfxc.set_textures(SHADER_STAGE_PS, 0, 1, &t);
		gfxc.set_samplers(SHADER_STAGE_PS, 0, 1, &s);
	});
	ASSERT_EQ(0u, executor->refused()) << executor->refusals();
	// The stored 0.75 on the left lies in 0.6 to 0.9, so green shows there; on the right 0.5 fails
	// and the black stays.
	for (uint32_t y = 0; y < N; ++y)
		for (uint32_t x = 0; x < N; ++x)
			ASSERT_EQ(x < N / 2 ? 0xFF00FF00u : 0xFF000000u, pixels[y * N + x]) << x << ", " << y;
}

TEST_F(VulkanDepthBounds, draws_the_added_test_cannot_serve_are_refused_with_their_line)
{
	if (!executor)
		return;
	// The refusals checked here belong to the test added to the pixel program, so a device with
	// its own test has nothing to refuse.
	if (device_has_the_test())
		GTEST_SKIP() << "Skipped: this device has the depth bounds test itself";
	// Mode 9 is EarlyFragmentTests, which puts the depth tests ahead of the program, whereas the
	// added test runs inside it.
	const std::vector<uint32_t> early = with_execution_mode(kv_spirv_constant_color_frag,
	                                                        sizeof(kv_spirv_constant_color_frag), 9);
	Program early_tests(early.data(), early.size() * 4, SHADER_STAGE_PS, 0);
	struct Case {
		const char* what;
		bool depth_write;
		const Program* ps;  // null: no pixel program
		const char* line;
	};
	Program plain(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	const Case cases[] = {
	    {"writing depth", true, &plain, "a depth bounds test with depth writes on a device without one"},
	    {"no pixel program", false, nullptr, "a depth bounds test without a pixel program on a device without one"},
	    {"early depth tests", false, &early_tests, "a pixel program that tests depth before it runs"},
	};
	for (const Case& c : cases) {
		DepthRenderTarget dt;
		SizeAlign stencil_sa;
		SizeAlign z_sa = dt.init(N, N, 1, Z_FORMAT_32_FLOAT, STENCIL_INVALID, TILE_MODE_DEPTH_1D_THIN,
		                         NUM_FRAGMENTS_1, &stencil_sa, nullptr);
		GpuMemory z(z_sa.m_size);
		dt.set_addresses(z.data, nullptr);
		GpuMemory color_memory(size_t(N) * N * 4);
		RenderTarget rt = target(color_memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
		Program fullscreen(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
		const float black[4] = {0, 0, 0, 1};
		alignas(256) static const float red[4] = {1, 0, 0, 1};
		gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, black);
		gnmx::toolkit::surface_util::clear_depth_stencil_target(gfxc, &dt, 0.5f, 0);
		gfxc.set_render_target(0, &rt);
		gfxc.set_depth_render_target(&dt);
		constant_color(red);
		gfxc.set_vs_shader(&fullscreen.header, 0, nullptr);
		gfxc.set_ps_shader(c.ps ? &c.ps->header : nullptr);
		gfxc.set_depth_stencil_control(
		    DepthStencilControl::make(c.depth_write, c.depth_write, COMPARE_FUNC_ALWAYS, false, true));
		// The stored 0.5 lies within 0 to 1, so the bounds themselves would let the draw through.
		// A pixel that stays black is then due to the refusal alone.
		gfxc.set_depth_bounds_range(0.0f, 1.0f);
		// Taken right before the draw, so the count must not move at all.
		uint64_t draws = executor->draws();
		gfxc.draw_index_auto(3);
		run();
		EXPECT_EQ(draws, executor->draws()) << c.what;
		// Searched for rather than compared whole, since the text may hold other lines too. Each
		// case expects a different line, so an earlier case's refusal cannot satisfy a later one.
		EXPECT_NE(std::string::npos, std::string(executor->refusals().c_str()).find(std::string("DRAW_INDEX_AUTO: ") + c.line))
		    << c.what << ": " << executor->refusals();
		uint32_t v;
		// The pixel at (8, 8): 8 * 16 + 8 = 136, times 4 bytes.
		memcpy(&v, color_memory.read_back() + (N / 2 * N + N / 2) * 4, 4);
		EXPECT_EQ(0xFF000000u, v) << c.what << ": the refused draw draws nothing";
	}
}

// Works on the words alone and needs no executor, so unlike the drawing tests it has no early
// return.
TEST(DepthBoundsProgram, every_pixel_program_of_our_data_takes_the_test_and_stays_valid)
{
	struct Case {
		const char* what;
		std::vector<uint32_t> words;
	};
	auto of = [](const uint32_t* code, size_t bytes) { return std::vector<uint32_t>(code, code + bytes / 4); };
	const Case cases[] = {
	    {"constant colour", of(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag))},
	    {"buffer colour", of(kv_spirv_buffer_color_frag, sizeof(kv_spirv_buffer_color_frag))},
	    {"2D texture, position read", of(kv_spirv_sampled_2d_frag, sizeof(kv_spirv_sampled_2d_frag))},
	    {"3D texture", of(kv_spirv_sampled_3d_frag, sizeof(kv_spirv_sampled_3d_frag))},
	    {"array texture", of(kv_spirv_sampled_array_frag, sizeof(kv_spirv_sampled_array_frag))},
	    {"cube texture", of(kv_spirv_sampled_cube_frag, sizeof(kv_spirv_sampled_cube_frag))},
	    {"compare sampler", of(kv_spirv_sampled_shadow_frag, sizeof(kv_spirv_sampled_shadow_frag))},
	    {"scene background", of(kv_spirv_scene_background_frag, sizeof(kv_spirv_scene_background_frag))},
	    {"scene mesh", of(kv_spirv_scene_mesh_frag, sizeof(kv_spirv_scene_mesh_frag))},
	    {"vertex colour", of(kv_spirv_vertex_color_frag, sizeof(kv_spirv_vertex_color_frag))},
	    {"SPIR-V 1.6, every global listed", assemble(COLOR_1_6)},
	};
	for (const Case& c : cases) {
		// Catches text that failed to assemble, which would otherwise reach the calls below as a
		// program of no words.
		ASSERT_FALSE(c.words.empty()) << c.what;
		VulkanShader original;
		// Shows first that the untouched program is accepted, so that a later failure points at
		// the added test.
		ASSERT_TRUE(reflect_spirv(c.words.data(), uint32_t(c.words.size()), SHADER_STAGE_PS, original)) << c.what;
		SystemVector<uint32_t> out;
		// Null means success with the new program in `out`; otherwise the result is the reason for
		// the refusal.
		const char* why = add_depth_bounds_test(c.words.data(), uint32_t(c.words.size()), out);
		ASSERT_EQ(nullptr, why) << c.what << ": " << why;
		EXPECT_TRUE(valid_spirv(out.data(), uint32_t(out.size()))) << c.what;
		// Exactly one: none would mean the stored depth is not bound, two that the binding was
		// declared twice.
		EXPECT_EQ(1, bindings_of(out, DEPTH_COPY_BINDING)) << c.what;
		EXPECT_GT(out.size(), c.words.size()) << c.what;
	}
}

TEST(DepthBoundsProgram, programs_it_cannot_serve_are_refused_with_the_reason)
{
	const std::vector<uint32_t> early = with_execution_mode(kv_spirv_constant_color_frag,
	                                                        sizeof(kv_spirv_constant_color_frag), 9);
	// Five header words, then an instruction whose upper half claims 0xFFFF = 65535 words where
	// only three are left. Cut to 3 words, the same array serves as the case whose header is
	// incomplete.
	const uint32_t garbage[8] = {0x07230203, 0x00010000, 0, 100, 0, 0xFFFF0011, 1, 2};
	// A well-formed program of the wrong stage: its words parse, so the refusal has to come from
	// the search for a pixel entry point.
	std::vector<uint32_t> vertex(kv_spirv_fullscreen_vert, kv_spirv_fullscreen_vert + sizeof(kv_spirv_fullscreen_vert) / 4);
	struct Case {
		const char* what;
		const uint32_t* words;
		uint32_t n;
		const char* why;
	};
	const Case cases[] = {
	    {"early depth tests", early.data(), uint32_t(early.size()), "a pixel program that tests depth before it runs"},
	    {"an instruction longer than the program", garbage, 8, "a pixel program whose words do not parse"},
	    {"no header", garbage, 3, "a pixel program whose words do not parse"},
	    {"a vertex program", vertex.data(), uint32_t(vertex.size()), "a pixel program without its entry point"},
	};
	for (const Case& c : cases) {
		SystemVector<uint32_t> out;
		const char* why = add_depth_bounds_test(c.words, c.n, out);
		// Stops the test on a null reason, before the text is compared.
		ASSERT_NE(nullptr, why) << c.what;
		EXPECT_STREQ(c.why, why) << c.what;
	}
}
