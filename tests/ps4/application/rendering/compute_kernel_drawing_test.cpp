// A compute kernel modifier run for real (the console device over the Vulkan
// executor on lavapipe): the kernel writes a read-write buffer of the run's
// resource set, sized by the modifier's thread counts, and a full-screen pass
// drawn after it shows what the buffer holds.

#include "application/rendering/resource_generator/compute_kernel.h"
#include "application/rendering/resource_generator/fullscreen_pass.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace compute_kernel_drawing_test {

constexpr uint32_t WIDTH = 32;

class ComputeKernelDrawing : public test::LavapipeFrame {
protected:
	void TearDown() override
	{
		if (executor) {
			run([&](RenderResourceContext* rrc) {
				if (pass)
					pass->unload(rrc);
				if (values)
					rrc->dealloc(values.get());
			});
			// The modifiers' templates go before the shaders they name.
			kernel.reset();
			pass.reset();
			for (auto& library : libraries)
				remove_library(*library);
			platform::gnm::wait_for_gpu_idle();
		}
		libraries.clear();
		values.reset();
		test::LavapipeFrame::TearDown();
	}

	void load_library(const datagen::ShaderLibraryRecord& record)
	{
		libraries.push_back(std::make_unique<ShaderLibrary>(a, a));
		add_library(*libraries.back(), record);
	}

	// "values": a raw buffer of one float4 per column of the back buffer,
	// zeros to begin with, in the run's resource set beside the back buffer
	// ("output").
	void make_values()
	{
		zeros = std::make_unique<Array<char>>(a);
		zeros->resize(WIDTH * 16);
		memset(zeros->begin(), 0, zeros->size());
		values = std::make_unique<RawBuffer>();
		values->size = WIDTH * 16;
		values->view_type = raw_buffer::VT_FLOAT4;
		values->validity = raw_buffer::UPDATABLE;
		values->buffer_data = zeros.get();
		run([&](RenderResourceContext* rrc) { rrc->alloc_raw_buffer(values.get()); });
		resources->register_external(IdString32("values"), values.get());
		resources->register_external(IdString32("output"), device->back_buffer());
	}

	ResourceGeneratorIO io()
	{
		ResourceGeneratorIO r;
		r.device = device.get();
		r.job_manager = jobs.get();
		r.resource_set = resources.get();
		r.layer_config = layers.get();
		r.shader_manager = shaders.get();
		return r;
	}

	std::vector<std::unique_ptr<ShaderLibrary>> libraries;
	std::unique_ptr<Array<char>> zeros;
	std::unique_ptr<RawBuffer> values;
	std::unique_ptr<resource_generator::ComputeKernel> kernel;
	std::unique_ptr<resource_generator::FullscreenPass> pass;
};

}  // namespace compute_kernel_drawing_test

using namespace compute_kernel_drawing_test;

TEST_F(ComputeKernelDrawing, a_kernel_writes_the_read_write_buffer_a_later_pass_draws)
{
	open(WIDTH);
	if (IsSkipped() || HasFatalFailure())
		return;
	load_library(datagen::index_values_library());
	load_library(datagen::show_values_library());
	make_values();
	// As many threads as the back buffer is wide, divided by 16: two groups of
	// eight threads, so the first 16 elements are written and the rest keep
	// their zeros.
	test::Config config("kernel = { type = \"compute_kernel\" shader = \"index_values\" thread_count_x = \"output\" "
	                    "thread_count_y = 1 thread_count_z = 1 thread_count_divider = [16 1 1] }\n"
	                    "pass = { type = \"fullscreen_pass\" shader = \"show_values\" output = \"output\" }");
	kernel = std::make_unique<resource_generator::ComputeKernel>(a);
	kernel->load(config["kernel"], *shaders);
	pass = std::make_unique<resource_generator::FullscreenPass>(a);
	run([&](RenderResourceContext* rrc) { pass->load(config["pass"], *shaders, rrc); });

	RenderContext* rc = cleared_context();
	ResourceGeneratorIO run_io = io();
	kernel->render(rc, 1ull << 8, run_io);
	pass->render(rc, 2ull << 8, run_io);
	EXPECT_EQ(2u, kernel->job().compute_info.thread_count[0]) << "the width over the divider, rounded up";
	dispatch(rc);
	uint32_t w = 0, h = 0;
	const std::vector<uint8_t> rgb = test::present_png(*device, w, h);
	ASSERT_EQ(WIDTH, w);
	EXPECT_EQ(1u, executor->dispatches());
	EXPECT_EQ(1u, executor->draws());
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
			// Element x: (x / 255, 1 - x / 255, 0.25) where a thread wrote it.
			const int want[3] = {x < 16 ? int(x) : 0, x < 16 ? 255 - int(x) : 0, x < 16 ? 64 : 0};
			for (int c = 0; c < 3; ++c)
				ASSERT_NEAR(want[c], p[c], 1) << "pixel " << x << ", " << y << " channel " << c;
		}
}
