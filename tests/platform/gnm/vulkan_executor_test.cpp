#include "platform/gnm/null_executor.h"
#include "platform/gnmx/toolkit.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/gnm/vulkan_test_support.h"

#include "spirv/constant_color_frag.h"
#include "spirv/fullscreen_vert.h"
#include "spirv/placed_vert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::gnm;

namespace vulkan_executor_test {

using namespace vulkan_test;
class VulkanExecutorTest : public VulkanFixture {};

uint32_t pixel(const uint8_t* data, uint32_t width, uint32_t x, uint32_t y)
{
	uint32_t v;
	memcpy(&v, data + (size_t(y) * width + x) * 4, 4);
	return v;
}

constexpr uint32_t BLUE_BGRA = 0xFF0000FFu;  // B8G8R8A8 bytes FF 00 00 FF
constexpr uint32_t RED_BGRA = 0xFFFF0000u;

// Run at exit after every handler registered later: names on the error output
// each thread but this one that is still there, and ends the process with 0
// only when there is none.
void exit_with_the_threads_left()
{
	int left = 0;
	if (DIR* tasks = opendir("/proc/self/task")) {
		const long self = static_cast<long>(gettid());
		while (dirent* e = readdir(tasks)) {
			const long id = strtol(e->d_name, nullptr, 10);
			if (id <= 0 || id == self)
				continue;
			char path[64];
			char name[32] = "";
			snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", id);
			if (FILE* f = fopen(path, "r")) {
				if (!fgets(name, sizeof(name), f))
					name[0] = 0;
				fclose(f);
			}
			fprintf(stderr, "thread %ld still running at exit: %s", id, name);
			++left;
		}
		closedir(tasks);
	}
	_exit(left == 0 ? 0 : 1);
}

}  // namespace vulkan_executor_test

using namespace vulkan_executor_test;

TEST_F(VulkanExecutorTest, a_fullscreen_pass_colours_exactly_its_viewport)
{
	constexpr uint32_t W = 512, H = 288;
	GpuMemory memory(size_t(W) * H * 4);
	RenderTarget rt = target(memory, W, H, DATA_FORMAT_B8G8R8A8_UNORM);
	Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	Program ps(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	alignas(256) static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};

	gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, blue);
	gfxc.set_render_target(0, &rt);
	gfxc.set_scan_mode_control(gnmx::SCAN_MODE_CONTROL_AA_DISABLE, gnmx::SCAN_MODE_CONTROL_VIEWPORT_SCISSOR_ENABLE);
	gfxc.set_screen_scissor(0, 0, W, H);
	// The viewport {0.25, 0, 0.5, 1} of a 512 x 288 target.
	const float scale[3] = {128.0f, -144.0f, 1.0f}, offset[3] = {256.0f, 144.0f, 0.0f};
	gfxc.set_viewport(0, 0.0f, 1.0f, scale, offset);
	gfxc.set_viewport_scissor(0, 128, 0, 384, 288, gnmx::WINDOW_OFFSET_DISABLE);
	gfxc.set_vs_shader(&vs.header, 0, nullptr);
	gfxc.set_ps_shader(&ps.header);
	constant_color(red);
	gfxc.set_primitive_type(PRIMITIVE_TYPE_TRI_LIST);
	gfxc.draw_index_auto(3);
	run();

	EXPECT_EQ(1u, executor->draws());
	EXPECT_EQ(0u, executor->refused());
	const uint8_t* drawn = memory.read_back();
	for (uint32_t x = 0; x < W; ++x)
		ASSERT_EQ(x >= 128 && x < 384 ? RED_BGRA : BLUE_BGRA, pixel(drawn, W, x, 144)) << "x " << x;
	uint32_t red_pixels = 0;
	for (uint32_t y = 0; y < H; ++y)
		for (uint32_t x = 0; x < W; ++x)
			red_pixels += pixel(drawn, W, x, y) == RED_BGRA;
	EXPECT_EQ(256u * 288u, red_pixels);
}

TEST_F(VulkanExecutorTest, clears_write_what_the_null_executor_writes)
{
	struct Case {
		DataFormat format;
		float color[4];
	};
	const Case cases[] = {
	    {DATA_FORMAT_B8G8R8A8_UNORM, {0.2f, 0.4f, 0.6f, 0.8f}},
	    {DATA_FORMAT_R8G8B8A8_UNORM, {1.0f, 0.5f, 0.0f, 1.0f}},
	    {DATA_FORMAT_B8G8R8A8_UNORM_SRGB, {0.5f, 0.25f, 0.75f, 1.0f}},
	    {DATA_FORMAT_R16G16B16A16_FLOAT, {1.5f, -2.0f, 0.125f, 1.0f}},
	    {DATA_FORMAT_R32_FLOAT, {3.25f, 0.0f, 0.0f, 0.0f}},
	    {DATA_FORMAT_R8G8_UNORM, {0.0f, 1.0f, 0.0f, 0.0f}},
	};
	for (const Case& c : cases) {
		constexpr uint32_t N = 64;
		uint32_t bytes = c.format.get_bytes_per_element();
		GpuMemory memory(size_t(N) * N * bytes);
		RenderTarget rt = target(memory, N, N, c.format);
		gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, c.color);
		run();
		memory.read_back();
		uint8_t want[16];
		ASSERT_EQ(bytes, NullExecutor::encode_texel(c.format, c.color, want));
		for (uint32_t t = 0; t < N * N; t += 97)
			for (uint32_t b = 0; b < bytes; ++b)
				// sRGB encodings may round the other way.
				ASSERT_NEAR(want[b], memory.data[size_t(t) * bytes + b], 1)
				    << "format " << std::hex << c.format.value << " texel " << std::dec << t << " byte " << b;
	}
	EXPECT_EQ(0u, executor->refused());
}

TEST_F(VulkanExecutorTest, indexed_draws_read_vertex_and_constant_buffers)
{
	constexpr uint32_t N = 64;
	GpuMemory memory(size_t(N) * N * 4);
	RenderTarget rt = target(memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
	Program vs(kv_spirv_placed_vert, sizeof(kv_spirv_placed_vert), SHADER_STAGE_VS, 1);
	Program ps(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	// A unit square, moved into the right half and the top half.
	alignas(16) static const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
	alignas(16) static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
	alignas(256) static const float object[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	alignas(256) static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};

	gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, blue);
	gfxc.set_render_target(0, &rt);
	Buffer vb, cb;
	vb.init_as_vertex_buffer(positions, DATA_FORMAT_R32G32B32_FLOAT, 12, 4);
	cb.init_as_constant_buffer(object, 16);
	gfxc.set_vertex_buffers(SHADER_STAGE_VS, 0, 1, &vb);
	gfxc.set_constant_buffers(SHADER_STAGE_VS, 0, 1, &cb);
	gfxc.set_vs_shader(&vs.header, 0, nullptr);
	gfxc.set_ps_shader(&ps.header);
	constant_color(red);
	gfxc.set_index_size(INDEX_SIZE_16);
	gfxc.set_index_buffer(indices);
	gfxc.draw_index_offset(0, 6);
	run();

	EXPECT_EQ(1u, executor->draws());
	const uint8_t* drawn = memory.read_back();
	for (uint32_t y = 0; y < N; y += 7)
		for (uint32_t x = 0; x < N; x += 7)
			// Clip y up is screen y down: the top half holds the square.
			ASSERT_EQ(x >= N / 2 && y < N / 2 ? RED_BGRA : BLUE_BGRA, pixel(drawn, N, x, y)) << x << ", " << y;
}

TEST_F(VulkanExecutorTest, draws_it_cannot_make_are_refused_and_leave_memory_alone)
{
	constexpr uint32_t N = 32;
	GpuMemory memory(size_t(N) * N * 4);
	RenderTarget rt = target(memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
	Program ps(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	alignas(256) static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	// Words that are no SPIR-V, and a program whose stage is not the one bound.
	std::vector<uint32_t> garbage(64, 0x12345678u);
	Program broken(garbage.data(), garbage.size() * 4, SHADER_STAGE_VS, 0);
	Program truncated(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert) / 2 & ~3u, SHADER_STAGE_VS, 0);

	gfxc.set_render_target(0, &rt);
	struct Case {
		const char* what;
		const gnmx::ShaderHeader* vs;
		const gnmx::ShaderHeader* ps;
		bool constants;
	};
	const Case cases[] = {
	    {"no vertex shader", nullptr, &ps.header, true},
	    {"not SPIR-V", &broken.header, &ps.header, true},
	    {"cut short", &truncated.header, &ps.header, true},
	    {"a pixel program as the vertex shader", &ps.header, &ps.header, true},
	    {"its constant buffer not bound", &vs.header, &ps.header, false},
	};
	for (const Case& c : cases) {
		uint64_t refused = executor->refused();
		gfxc.init_default_hardware_state();
		gfxc.set_render_target(0, &rt);
		gfxc.set_vs_shader(c.vs, 0, nullptr);
		gfxc.set_ps_shader(c.ps);
		if (c.constants)
			constant_color(red);
		gfxc.draw_index_auto(3);
		run();
		EXPECT_LT(refused, executor->refused()) << c.what;
	}
	EXPECT_EQ(0u, executor->draws());
	const uint8_t* drawn = memory.read_back();
	for (size_t i = 0; i < size_t(N) * N * 4; ++i)
		ASSERT_EQ(0xCD, drawn[i]) << i;
}

TEST_F(VulkanExecutorTest, gpu_memory_once_read_is_not_read_after_it_is_given_back)
{
	constexpr uint32_t N = 16;
	GpuMemory memory(size_t(N) * N * 4);
	RenderTarget rt = target(memory, N, N, DATA_FORMAT_B8G8R8A8_UNORM);
	Program vs(kv_spirv_fullscreen_vert, sizeof(kv_spirv_fullscreen_vert), SHADER_STAGE_VS, 0);
	Program ps(kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), SHADER_STAGE_PS, 0);
	const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	// Two MiB of GPU memory, mapped whole, holding the constant colour.
	constexpr size_t SIZE = size_t(2) << 20;
	int64_t offset = 0;
	ASSERT_EQ(kernel::OK, kernel::allocate_direct_memory(0, int64_t(kernel::get_direct_memory_size()), SIZE, SIZE,
	                                                     kernel::WC_GARLIC, &offset));
	void* mapped = nullptr;
	ASSERT_EQ(kernel::OK, kernel::map_direct_memory(&mapped, SIZE,
	                                                kernel::PROT_CPU_READ | kernel::PROT_CPU_WRITE |
	                                                    kernel::PROT_GPU_READ | kernel::PROT_GPU_WRITE,
	                                                0, offset, SIZE));
	float* red = reinterpret_cast<float*>(static_cast<uint8_t*>(mapped) + 4096);
	red[0] = 1.0f;
	red[1] = red[2] = 0.0f;
	red[3] = 1.0f;
	auto draw = [&] {
		gnmx::toolkit::surface_util::clear_render_target(gfxc, &rt, blue);
		gfxc.set_render_target(0, &rt);
		gfxc.set_vs_shader(&vs.header, 0, nullptr);
		gfxc.set_ps_shader(&ps.header);
		constant_color(red);
		gfxc.draw_index_auto(3);
		run();
		return pixel(memory.read_back(), N, N / 2, N / 2);
	};
	EXPECT_EQ(RED_BGRA, draw());
	EXPECT_EQ(RED_BGRA, draw()) << "read again in a later batch";
	EXPECT_EQ(2u, executor->draws());
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();

	// Given back, the memory is no GPU memory any more: the draw reading it
	// is refused, though earlier draws read it and it is still mapped.
	ASSERT_EQ(kernel::OK, kernel::release_direct_memory(offset, SIZE));
	EXPECT_EQ(BLUE_BGRA, draw());
	EXPECT_EQ(2u, executor->draws());
	EXPECT_NE(std::string::npos,
	          std::string(executor->refusals().c_str()).find("a constant buffer the device cannot read there"))
	    << executor->refusals();
}

// The device the process shares, and the driver's threads with it, end at exit
// once no executor holds it: a thread left running then is stopped and read
// by the sanitized build's leak checker, which now and then misreads it.
TEST(VulkanDeviceDeathTest, the_drivers_threads_end_when_the_program_exits)
{
	// A process of its own, whose device is made after the check is set up:
	// handlers registered before the device's run after it. The body runs
	// again in that process, so nothing here may make the device before.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    atexit(&exit_with_the_threads_left);
		    char reason[512] = "";
		    // Without a device there is nothing to end; this process says so
		    // below, where the test is skipped.
		    VulkanExecutor::destroy(VulkanExecutor::create(reason, sizeof(reason)));
		    exit(0);
	    },
	    testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, "fast");
	char error[512] = "";
	VulkanExecutor* probe = VulkanExecutor::create(error, sizeof(error));
	if (!probe) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan executor on CI: " << error;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
	}
	VulkanExecutor::destroy(probe);
}
