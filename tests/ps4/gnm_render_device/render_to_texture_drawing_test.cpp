// A render target drawn and then sampled, on the console device over the
// Vulkan executor (lavapipe): in the same frame after the wait the translation
// inserts, and in the next frame. The target never leaves the device: the
// executor's read-backs are the flips' alone.

#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "platform/videoout/video_out.h"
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

namespace render_to_texture_drawing_test {

constexpr uint32_t TARGET_SIZE = 64;
constexpr uint32_t DRAWN_RED_BGRA = 0xFFFF0000u;

class RenderToTexture : public testing::Test {
protected:
	void SetUp() override
	{
		char error[512] = "";
		executor = gnm::VulkanExecutor::create(error, sizeof(error));
		if (!executor) {
			const char* ci = getenv("CI");
			if (ci && strcmp(ci, "true") == 0)
				FAIL() << "No Vulkan executor on CI: " << error;
			GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
		}
		gnm::set_executor(executor);
		pool = std::make_unique<ThreadPool>(1, *threading.manager, profiler);
		jobs = std::make_unique<JobManager>(*pool);
		device = std::make_unique<GNMRenderDevice>(*jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = TARGET_SIZE;
		s.height = TARGET_SIZE;
		ASSERT_TRUE(device->open(&s));
		platform::videoout::add_sink(&frames);
	}
	void TearDown() override
	{
		if (!executor)
			return;
		platform::videoout::remove_sink(&frames);
		gnm::wait_for_gpu_idle();
		if (target) {
			device->unregister_render_target(target.get());
			gnm_resources::release(device->resource_context(), target.get());
		}
		device.reset();
		jobs.reset();
		pool.reset();
		gnm::set_executor(nullptr);
		gnm::VulkanExecutor::destroy(executor);
	}

	// An RGBA8 target of TARGET_SIZE x TARGET_SIZE, registered with the device.
	RenderTarget& make_target()
	{
		target = std::make_unique<RenderTarget>(RenderResource::RENDER_TARGET);
		target->format.pixel_format = ImageFormat::PF_R8G8B8A8;
		target->format.type = ImageFormat::IMAGE2D;
		target->format.width = TARGET_SIZE;
		target->format.height = TARGET_SIZE;
		target->format.layers = 1;
		target->format.mip_levels = 1;
		target->render_resource_handle = RenderResource::RENDER_TARGET << 24 | 300;
		gnm_resources::alloc(device->resource_context(), target.get(), nullptr);
		device->register_render_target(target.get());
		return *target;
	}

	// A state command at `key`: the target in slot 0, its whole viewport, cleared.
	void state(RenderContext& rc, uint64_t key, RenderTarget* t)
	{
		rc.begin_state_command(key);
		rc.set_render_target(0, t, 0, 0);
		const RenderContext::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
		rc.set_viewports(1, &viewport);
		rc.clear(RenderContext::CLEAR_SURFACE);
		rc.end_state_command();
	}

	// The sampling shader's variable data: the quad over the whole target, one
	// lookup per pixel, and the texture's handle.
	static std::vector<uint8_t> sampled_block(const test::DrawingShader& shader, uint32_t texture)
	{
		const float place[4] = {0, 0, 1, 1};
		const float lookup[8] = {0, 0, 1.0f / TARGET_SIZE, 1.0f / TARGET_SIZE, 0, 0, 0, 0};
		return shader.sampled_block(place, lookup, texture);
	}

	// The last frame video out showed, as 32-bit pixels.
	std::vector<uint32_t> last_frame()
	{
		gnm::wait_for_gpu_idle();
		platform::SystemVector<platform::videoout::KeepFramesSink::Kept> kept = frames.kept();
		EXPECT_FALSE(kept.empty());
		if (kept.empty())
			return {};
		std::vector<uint32_t> out(size_t(TARGET_SIZE) * TARGET_SIZE);
		memcpy(out.data(), kept.back().pixels.data(), out.size() * 4);
		return out;
	}

	test::RenderGlobals globals;
	test::ThreadingSetup threading;
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	test::Settings heaps{"garlic_size = 64\nonion_size = 32\n"};
	gnm::VulkanExecutor* executor = nullptr;
	std::unique_ptr<ThreadPool> pool;
	std::unique_ptr<JobManager> jobs;
	std::unique_ptr<GNMRenderDevice> device;
	std::unique_ptr<RenderTarget> target;
	platform::videoout::KeepFramesSink frames{2};
};

}  // namespace render_to_texture_drawing_test

using namespace render_to_texture_drawing_test;

TEST_F(RenderToTexture, a_target_is_sampled_in_its_frame_and_the_next_without_leaving_the_device)
{
	if (!executor)
		return;
	RenderTarget& t = make_target();
	test::DrawingShader color(device->resource_context());
	test::DrawingShader sampled(device->resource_context(),
	                            datagen::sampled_library(platform::gnm::Sampler::FILTER_POINT,
	                                                     platform::gnm::Sampler::WRAP_CLAMP_LAST_TEXEL, 0));
	test::Geometry quad(device->resource_context(), test::QUAD);
	// Red over the left half of the target.
	const float left_half[4] = {-0.5f, 0.0f, 0.5f, 1.0f}, red[4] = {1, 0, 0, 1};
	auto check = [&](const char* when) {
		const std::vector<uint32_t> image = last_frame();
		ASSERT_EQ(size_t(TARGET_SIZE) * TARGET_SIZE, image.size()) << when;
		for (uint32_t y = 0; y < TARGET_SIZE; ++y)
			for (uint32_t x = 0; x < TARGET_SIZE; ++x)
				ASSERT_EQ(x < TARGET_SIZE / 2 ? DRAWN_RED_BGRA : 0u, image[size_t(y) * TARGET_SIZE + x])
				    << when << ": " << x << ", " << y;
	};

	// Frame 1: drawn into the target in one layer, sampled into the back
	// buffer in the next.
	RenderContext* rc = device->new_context();
	state(*rc, 0, &t);
	test::record_draw(*rc, 1 | (1ull << 8), color, quad, color.block(left_half, red), 2);
	state(*rc, 2ull << 8, device->back_buffer());
	test::record_draw(*rc, 1 | (3ull << 8), sampled, quad, sampled_block(sampled, t.render_resource_handle), 2);
	device->dispatch(1, &rc);
	device->release_context(rc);
	device->present(0);
	check("the frame that drew it");
	EXPECT_EQ(1u, executor->read_backs()) << "the flip's";

	// Frame 2: sampled again, not drawn.
	rc = device->new_context();
	state(*rc, 0, device->back_buffer());
	test::record_draw(*rc, 1 | (1ull << 8), sampled, quad, sampled_block(sampled, t.render_resource_handle), 2);
	device->dispatch(1, &rc);
	device->release_context(rc);
	device->present(0);
	check("the next frame");
	EXPECT_EQ(2u, executor->read_backs()) << "one per flip: the target itself is never read back";
	const uint64_t display_buffer = uint64_t(TARGET_SIZE) * TARGET_SIZE * 4;
	EXPECT_EQ(2 * display_buffer, executor->read_back_bytes());
	EXPECT_EQ(3u, executor->draws());
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
}
