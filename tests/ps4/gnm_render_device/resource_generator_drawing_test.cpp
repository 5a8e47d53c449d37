// Generator output drawn for real: the console device's translation replayed
// by the Vulkan executor (lavapipe). A destination rectangle's quad covers
// exactly its part of the target, and a device mip generation fills the next
// level with 2 x 2 averages of what was drawn.

#include "application/rendering/resource_generator/fullscreen_render_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/config/const_config.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace resource_generator_drawing_test {

// Read as a little-endian 32-bit word, blue is the lowest byte, then green, red and alpha: alpha
// 255, red 255, green 0, blue 0.
constexpr uint32_t OPAQUE_RED_BGRA = 0xFFFF0000u;

// There is no SetUp: a test calls open() first with the back buffer size it wants, 1920 x 1080 or
// 64 x 64 here, because targets and read-backs need the device made there.
class GeneratorDrawing : public testing::Test {
protected:
	void open(uint32_t w, uint32_t h)
	{
		char error[512] = "";
		executor = gnm::VulkanExecutor::create(error, sizeof(error));
		if (!executor) {
			// Where CI is exactly "true" a missing executor is a failure, so the drawing tests
			// cannot drop out of that run unnoticed. Elsewhere it is a skip.
			const char* ci = getenv("CI");
			if (ci && strcmp(ci, "true") == 0)
				FAIL() << "No Vulkan executor on CI: " << error;
			GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
		}
		gnm::set_executor(executor);
		pool = new ThreadPool(1, *threading.manager, profiler);
		jobs = new JobManager(*pool);
		device = new GNMRenderDevice(*jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = width = w;
		s.height = height = h;
		ASSERT_TRUE(device->open(&s));
	}
	void TearDown() override
	{
		if (!executor)
			return;
		gnm::wait_for_gpu_idle();
		// Targets are given back while the device's resource context still exists, and after the
		// GPU is idle, since submitted work may still use their memory.
		for (auto& t : targets) {
			device->unregister_render_target(t.get());
			gnm_resources::release(device->resource_context(), t.get());
		}
		// The device was built on jobs and jobs on pool, so they go in the reverse order of
		// open(). The executor is detached before it is destroyed, which leaves no dangling
		// pointer installed.
		delete device;
		delete jobs;
		delete pool;
		gnm::set_executor(nullptr);
		gnm::VulkanExecutor::destroy(executor);
	}

	// The quad a pass with this destination rectangle draws, as float3 positions.
	std::vector<float> dest_rect_positions(const char* rect)
	{
		test::Config config((std::string("pass = { material = \"m\" dest_rect = ") + rect + " }").c_str());
		ShaderManager shaders(memory_globals::default_allocator(), 0);
		resource_generator::FullscreenRenderHelper helper(memory_globals::default_allocator());
		helper.load(config["pass"], shaders, nullptr);
		std::vector<float> xyz;
		const auto* v = reinterpret_cast<const resource_generator::FullscreenVertex*>(helper.vertex_data().begin());
		for (unsigned i = 0; i < helper.vertex_data().size() / sizeof(*v); ++i)
			xyz.insert(xyz.end(), {v[i].p.x, v[i].p.y, v[i].p.z});
		return xyz;
	}

	// An RGBA8 target of the device with its levels, registered.
	RenderTarget& target(unsigned w, unsigned h, unsigned mips)
	{
		auto t = std::make_unique<RenderTarget>(RenderResource::RENDER_TARGET);
		t->format.pixel_format = ImageFormat::PF_R8G8B8A8;
		t->format.type = ImageFormat::IMAGE2D;
		t->format.width = w;
		t->format.height = h;
		t->format.layers = 1;
		t->format.mip_levels = mips;
		// The type sits from bit 24 up and the index in the low 24 bits. The first target gets
		// index 200 and the second 201, so handles stay distinct within a test.
		t->render_resource_handle = RenderResource::RENDER_TARGET << 24 | (200 + unsigned(targets.size()));
		gnm_resources::alloc(device->resource_context(), t.get(), nullptr);
		device->register_render_target(t.get());
		targets.push_back(std::move(t));
		return *targets.back();
	}
	// The lookup takes two steps: the handle without its type, 200 for the first target, indexes
	// resource_lut, and the entry found there indexes render_targets.
	GNMRenderTarget& record(const RenderTarget& t)
	{
		GNMResourceContext& c = device->resource_context();
		return c.render_targets[c.resource_lut[t.render_resource_handle & 0xFFFFFF]];
	}
	// Level `mip` of a target as 32-bit pixels, rows packed, once what was
	// drawn into it is in memory.
	std::vector<uint32_t> level(const RenderTarget& t, unsigned mip)
	{
		const gnm::RenderTarget& view = record(t).slices[0].render_target[mip];
		const uint8_t* base = static_cast<const uint8_t*>(view.get_base_address()) + view.get_view_offset();
		// This must come before the copy below, which reads the drawn pixels from ordinary memory.
		gnm::read_back_memory(base, view.get_slice_size_in_bytes());
		std::vector<uint32_t> out(size_t(view.get_width()) * view.get_height());
		// Pitch is the distance between rows in pixels and may exceed the width, so rows are
		// copied one by one. The factor 4 turns pixels into bytes, as base is a byte pointer.
		for (uint32_t y = 0; y < view.get_height(); ++y)
			memcpy(&out[size_t(y) * view.get_width()], base + size_t(y) * view.get_pitch() * 4, view.get_width() * 4);
		return out;
	}
	std::vector<uint32_t> display_buffer()
	{
		GNMResourceContext& c = device->resource_context();
		// The test that reads this buffer does not present, so back_buffer_flip still selects the
		// one it drew into.
		const gnm::RenderTarget& view = c.display_buffers.targets[c.back_buffer_flip].slices[0].render_target[0];
		const uint32_t* p = static_cast<const uint32_t*>(view.get_base_address());
		gnm::read_back_memory(p, view.get_slice_size_in_bytes());
		std::vector<uint32_t> out(size_t(width) * height);
		for (uint32_t y = 0; y < height; ++y)
			memcpy(&out[size_t(y) * width], p + size_t(y) * view.get_pitch(), width * 4);
		return out;
	}
	// The command takes key 0, below the keys of the draws, so the target is bound and cleared
	// first. The mip test relies on the clear: undrawn pixels must read as 0. The viewport is in
	// fractions of the target.
	void state(RenderContext& rc, RenderTarget* t, const RenderContext::Viewport& viewport)
	{
		rc.begin_state_command(0);
		rc.set_render_target(0, t, 0, 0);
		rc.set_viewports(1, &viewport);
		rc.clear(RenderContext::CLEAR_SURFACE);
		rc.end_state_command();
	}

	test::RenderGlobals globals;
	test::ThreadingSetup threading;
	// Members are initialised in declaration order and this one uses threading.manager, so it must
	// stay below threading.
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	test::Settings heaps{"garlic_size = 64\nonion_size = 32\n"};
	gnm::VulkanExecutor* executor = nullptr;
	ThreadPool* pool = nullptr;
	JobManager* jobs = nullptr;
	GNMRenderDevice* device = nullptr;
	uint32_t width = 0, height = 0;
	// Held through pointers so that the references target() returns stay valid when the vector
	// grows.
	std::vector<std::unique_ptr<RenderTarget>> targets;
};

}  // namespace resource_generator_drawing_test

using namespace resource_generator_drawing_test;

// Half of 1920 x 1080 each way is 960 x 540 pixels, in the top left corner. The viewport is the
// whole target, so the generator's vertices alone limit the red area.
TEST_F(GeneratorDrawing, a_destination_rectangle_fills_exactly_its_part_of_the_target)
{
	open(1920, 1080);
	test::DrawingShader shader(device->resource_context());
	test::Geometry geometry(device->resource_context(), dest_rect_positions("[0 0 0.5 0.5]"));
	RenderContext* rc = device->new_context();
	// The pass draws through the whole target's viewport.
	state(*rc, device->back_buffer(), RenderContext::Viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f});
	const float place[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1};
	test::record_draw(*rc, 1 | (1ull << 8), shader, geometry, shader.block(place, red), 2);
	device->dispatch(1, &rc);
	const std::vector<uint32_t> image = display_buffer();
	size_t misplaced = 0, red_pixels = 0;
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x) {
			const bool inside = x < 960 && y < 540;
			const bool is_red = image[size_t(y) * width + x] == OPAQUE_RED_BGRA;
			// Errors count both ways, red outside the rectangle and missing red inside, so one
			// assertion covers 2,073,600 pixels. A blank image would give 518,400.
			misplaced += inside != is_red;
			red_pixels += is_red;
		}
	EXPECT_EQ(0u, misplaced);
	EXPECT_EQ(size_t(960) * 540, red_pixels);
	EXPECT_EQ(0u, executor->refused());
	device->release_context(rc);
}

TEST_F(GeneratorDrawing, generated_mips_hold_two_by_two_averages_of_what_was_drawn)
{
	open(64, 64);
	RenderTarget& t = target(8, 4, 3);
	test::DrawingShader shader(device->resource_context());
	test::Geometry geometry(device->resource_context(), test::QUAD);
	RenderContext* rc = device->new_context();
	// Red over the first column of eight: each first 2 x 2 block is half red.
	state(*rc, &t, RenderContext::Viewport{0.0f, 0.0f, 0.125f, 1.0f, 0.0f, 1.0f});
	const float place[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1};
	test::record_draw(*rc, 1 | (1ull << 8), shader, geometry, shader.block(place, red), 2);
	// Key 512 comes after the draw's 257, so the smaller levels are made from the drawn level 0
	// and not from the cleared one.
	rc->generate_mips(&t, 2ull << 8);
	device->dispatch(1, &rc);
	const std::vector<uint32_t> top = level(t, 0);
	ASSERT_EQ(32u, top.size());
	EXPECT_EQ(0xFFFF0000u, top[0]) << "red, opaque (the target keeps its channels as B, G, R, A)";
	// The viewport is 0.125 of 8 pixels wide, which is one column, so the second pixel keeps the
	// cleared value.
	EXPECT_EQ(0u, top[1]);
	// Level 1 is 4 x 2: (255 + 255 + 0 + 0 + 2) / 4 = 128 for red and alpha.
	EXPECT_EQ((std::vector<uint32_t>{0x80800000u, 0, 0, 0, 0x80800000u, 0, 0, 0}), level(t, 1));
	// Level 2 is 2 x 1, from level 1: (128 + 0 + 128 + 0 + 2) / 4 = 64.
	EXPECT_EQ((std::vector<uint32_t>{0x40400000u, 0}), level(t, 2));
	EXPECT_EQ(0u, executor->refused());
	device->release_context(rc);
}
