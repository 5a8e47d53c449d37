// Frames drawn for real: the console device's translation replayed by the
// Vulkan executor (lavapipe), read back from the display buffer.

#include "ps4/gnm_render_device/gnm_render_device.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_draw_support.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace gnm_drawing_test {

// Fixture whose tests call open themselves, since each wants its own size and number of workers.
// The value members outlive TearDown, so the objects behind the raw pointers are deleted while the
// threading, profiler and heaps they were built on still exist.
class Drawing : public testing::Test {
protected:
	void open(uint32_t width, uint32_t height, unsigned workers = 1)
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
		// Each object is built on the one before it: the job manager on the pool, the device on
		// the job manager. TearDown deletes them in the opposite order.
		pool = new ThreadPool(workers, *threading.manager, profiler);
		jobs = new JobManager(*pool);
		device = new GNMRenderDevice(*jobs);
		GNMRenderDeviceSettings s;
		s.gnm_memory = heaps.root();
		s.width = width;
		s.height = height;
		ASSERT_TRUE(device->open(&s));
		this->width = width;
		this->height = height;
	}
	void TearDown() override
	{
		// Without an executor open made nothing else, so there is nothing to delete.
		if (!executor)
			return;
		gnm::wait_for_gpu_idle();
		delete device;
		delete jobs;
		delete pool;
		// The executor is unset before it is destroyed, so that no pointer to a dead one stays
		// installed.
		gnm::set_executor(nullptr);
		gnm::VulkanExecutor::destroy(executor);
	}

	// The display buffer being drawn, as 32-bit pixels, once what was drawn
	// into it is in memory.
	std::vector<uint32_t> display_buffer() const
	{
		GNMResourceContext& c = device->resource_context();
		const gnm::RenderTarget& view = c.display_buffers.targets[c.back_buffer_flip].slices[0].render_target[0];
		const uint32_t* p = static_cast<const uint32_t*>(view.get_base_address());
		gnm::read_back_memory(p, view.get_slice_size_in_bytes());
		std::vector<uint32_t> out(size_t(width) * height);
		// The pitch is added to a 32-bit pointer, so it counts pixels. It may be larger than the
		// width; copying row by row leaves the padding out and packs the result to exactly width *
		// height.
		for (uint32_t y = 0; y < height; ++y)
			memcpy(&out[size_t(y) * width], p + size_t(y) * view.get_pitch(), width * 4);
		return out;
	}

	// A state command: the back buffer, one viewport, a clear to black.
	void frame_state(RenderContext& rc, const RenderContext::Viewport& viewport)
	{
		// Key 0 lies below the key of every draw the tests record, the lowest being 257, so
		// target, viewport and clear come first.
		rc.begin_state_command(0);
		rc.set_render_target(0, device->back_buffer(), 0, 0);
		rc.set_viewports(1, &viewport);
		rc.clear(RenderContext::CLEAR_SURFACE);
		rc.end_state_command();
	}

	void set_parallel(bool on)
	{
		RenderSettings& caps = *render_globals::render_caps();
		// Assigns in place if the variable exists and adds it otherwise, so a test can switch
		// modes between two frames of one device.
		if (RenderSettings::Variable* v = caps.find(IdString32("gnm_parallel_dispatch")))
			*v = on;
		else
			caps.set("gnm_parallel_dispatch", on);
	}

	test::RenderGlobals globals;
	test::ThreadingSetup threading;
	// Members are initialized in the order they are declared: threading has to stay above the
	// profiler, which takes its manager.
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	test::Settings heaps{"garlic_size = 64\nonion_size = 32\n"};
	gnm::VulkanExecutor* executor = nullptr;
	ThreadPool* pool = nullptr;
	JobManager* jobs = nullptr;
	GNMRenderDevice* device = nullptr;
	uint32_t width = 0, height = 0;
};

// As a little-endian word the bytes in memory are 00 00 FF FF: blue, green, red, alpha.
constexpr uint32_t RED_BGRA = 0xFFFF0000u;

}  // namespace gnm_drawing_test

using namespace gnm_drawing_test;

TEST_F(Drawing, a_fullscreen_pass_colours_exactly_the_viewport_of_the_display_buffer)
{
	open(1920, 1080);
	test::DrawingShader shader(device->resource_context());
	test::Geometry geometry(device->resource_context(), test::QUAD);
	RenderContext* rc = device->new_context();
	// The viewport is given in fractions of the target: x starts at 0.25 * 1920 = 480 and is 0.5 *
	// 1920 = 960 wide, so columns 480 to 1439 are red.
	frame_state(*rc, RenderContext::Viewport{0.25f, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f});
	const float place[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1};
	test::record_draw(*rc, 1 | (1ull << 8), shader, geometry, shader.block(place, red), 2);
	device->dispatch(1, &rc);
	std::vector<uint32_t> image = display_buffer();
	// One middle row pins the exact left and right edges; the count over the whole image below
	// then catches stray or absent pixels in the other rows.
	for (uint32_t x = 0; x < width; ++x)
		ASSERT_EQ(x >= 480 && x < 1440 ? RED_BGRA : 0u, image[size_t(540) * width + x]) << "x " << x;
	size_t red_pixels = 0;
	for (uint32_t v : image)
		red_pixels += v == RED_BGRA;
	EXPECT_EQ(size_t(960) * 1080, red_pixels) << "nothing outside the viewport is drawn";
	EXPECT_EQ(1u, executor->draws());
	EXPECT_EQ(0u, executor->refused());
	device->release_context(rc);
}

TEST_F(Drawing, six_hundred_draws_in_parallel_give_the_serial_image)
{
	open(256, 256, 3);
	test::DrawingShader shader(device->resource_context());
	test::DrawingShader sampled(device->resource_context(),
	                            datagen::sampled_library(gnm::Sampler::FILTER_BILINEAR, gnm::Sampler::WRAP_REPEAT, 0));
	test::Geometry geometry(device->resource_context(), test::QUAD);
	// A 16 x 16 texture of noise, which every other square samples.
	GNMResourceContext& c = device->resource_context();
	GNMTexture noise{};
	noise.size = noise.texture.init_as_2d(16, 16, 1, gnm::DATA_FORMAT_R8G8B8A8_UNORM, gnm::TILE_MODE_THIN_1D_THIN,
	                                      gnm::NUM_FRAGMENTS_1)
	                 .m_size;
	uint8_t* texels = static_cast<uint8_t*>(aligned_alloc(256, noise.size));
	// The product wraps at 32 bits and its top byte is kept, which gives the same noise on every
	// run: i = 1 gives 0x9E, i = 2 gives 0x3C.
	for (uint32_t i = 0; i < noise.size; ++i)
		texels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
	noise.texture.set_base_address(texels);
	c.textures.push_back(noise);
	const uint32_t texture = test::register_handle(c, RenderResource::TEXTURE, c.textures.size() - 1);
	// Records and draws the same frame in the given mode, so that any difference between the two
	// images comes from the dispatch alone.
	auto frame = [&](bool parallel) {
		set_parallel(parallel);
		RenderContext* rc = device->new_context();
		frame_state(*rc, RenderContext::Viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f});
		// Overlapping squares in a spiral, each of its own colour or texture:
		// only the order of the draws decides what each pixel ends with.
		rc->begin_state_command(1);
		rc->push_marker("squares");
		rc->end_state_command();
		for (unsigned i = 0; i < 600; ++i) {
			// The radius grows to 1.198 at i = 599 over some 35 turns, so neighbouring turns lie
			// close together and the squares overlap heavily.
			float a = i * 0.37f, r = 0.002f * i;
			const float place[4] = {r * std::cos(a) - 0.06f, r * std::sin(a) - 0.06f, 0.12f, 0.12f};
			// The periods 7, 11 and 13 repeat together only after 1001 draws, so no two squares
			// share a colour and a swapped pair can show in the image.
			const float color[4] = {(i % 7) / 6.0f, (i % 11) / 10.0f, (i % 13) / 12.0f, 1.0f};
			const float lookup[8] = {0.01f * i, 0.0f, 1.0f / 64, 1.0f / 64, 0, 0, 0, 0};
			// Alternating the two shaders makes each draw change shader and resources, so a chunk
			// that relied on state left by an earlier draw would show.
			if (i % 2)
				test::record_draw(*rc, 1 | (uint64_t(i + 1) << 8), sampled, geometry,
				                  sampled.sampled_block(place, lookup, texture), 2);
			else
				test::record_draw(*rc, 1 | (uint64_t(i + 1) << 8), shader, geometry, shader.block(place, color), 2);
		}
		// Draw i has the key ((i + 1) << 8) | 1, from 257 to 153601. The push at key 1 and the pop
		// at 601 << 8 = 153856 therefore enclose all the squares.
		rc->begin_state_command(uint64_t(601) << 8);
		rc->pop_marker("squares");
		rc->end_state_command();
		device->dispatch(1, &rc);
		std::vector<uint32_t> image = display_buffer();
		device->release_context(rc);
		return image;
	};
	std::vector<uint32_t> serial = frame(false);
	// A copy, taken before the second frame replaces the device's counts.
	GNMStatistics serial_counts = device->statistics().frame_stats;
	uint64_t uploads = executor->uploads();
	std::vector<uint32_t> parallel = frame(true);
	ASSERT_EQ(serial.size(), parallel.size());
	size_t colours = 0;
	for (size_t i = 0; i < serial.size(); ++i) {
		ASSERT_EQ(serial[i], parallel[i]) << "pixel " << i % width << ", " << i / width;
		// Two blank frames would compare equal too, so the drawn pixels are counted and have to
		// exceed a quarter of the image, 16384 of 65536.
		colours += serial[i] != 0;
	}
	EXPECT_GT(colours, serial.size() / 4) << "the squares cover the middle";
	// Two frames of 600 draws each.
	EXPECT_EQ(1200u, executor->draws());
	EXPECT_EQ(uploads, executor->uploads()) << "the texture is uploaded once, in the first frame";
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	// Counters are gathered in parallel mode only, chunk by chunk.
	EXPECT_EQ(0u, serial_counts.draw);
	EXPECT_EQ(600u, device->statistics().frame_stats.draw);
	EXPECT_EQ(600u, device->statistics().scoped_statistics.scope("squares").draw);
	// The test owns the texels. The GPU has to be done with them, and the range released from the
	// platform layer, before the memory is freed.
	gnm::wait_for_gpu_idle();
	gnm::release_memory(texels, noise.size);
	free(texels);
}
