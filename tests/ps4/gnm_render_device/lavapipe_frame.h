#pragma once
// Frames drawn for real: the console device opened over the Vulkan executor
// (lavapipe) on a square back buffer, a shader manager that makes its GPU
// objects there, a render context that starts the frame cleared to black, and
// the frame presented through video out's PNG sink and read back as a mask of
// cells.

#include "application/rendering/shader_library.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "platform/videoout/video_out.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/shader_library_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron::test {

// Every handle resolves to the one object.
class OneObject : public RenderObjectLookup {
public:
	void* lookup_object(Handle) override { return object; }
	unsigned lookup_id(Handle handle) override { return handle; }
	void* object = nullptr;
};

// Makes a Vulkan executor (lavapipe) and sets it as the GPU's. Where this
// machine cannot draw with Vulkan, `executor` stays null and the test is
// skipped (failed on CI); callers return when it is null.
inline void set_vulkan_executor(platform::gnm::VulkanExecutor*& executor)
{
	char error[512] = "";
	executor = platform::gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan executor on CI: " << error;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
	}
	platform::gnm::set_executor(executor);
}

// A square depth and stencil target, for a device to allocate.
inline std::unique_ptr<RenderTarget> depth_stencil_target(unsigned size)
{
	auto depth = std::make_unique<RenderTarget>(RenderResource::RENDER_TARGET);
	depth->format.pixel_format = ImageFormat::PF_DEPTH_STENCIL;
	depth->format.type = ImageFormat::IMAGE2D;
	depth->format.width = size;
	depth->format.height = size;
	depth->format.layers = 1;
	depth->format.mip_levels = 1;
	return depth;
}

// Once everything drawn with it is gone: the GPU idle, no executor set.
inline void release_vulkan_executor(platform::gnm::VulkanExecutor*& executor)
{
	platform::gnm::wait_for_gpu_idle();
	platform::gnm::set_executor(nullptr);
	platform::gnm::VulkanExecutor::destroy(executor);
	executor = nullptr;
}

// A context of `layers` in the shader context `shader_context` that starts by
// clearing the device's back buffer to black.
inline RenderContext* cleared_context(RenderDevice& device, LayerConfiguration& layers, RenderResourceSet& resources,
                                      unsigned shader_context)
{
	RenderContext* rc = device.new_context();
	rc->setup(layers, resources);
	rc->set_shader_context(shader_context);
	rc->begin_state_command(0);
	rc->set_render_target(0, device.back_buffer(), 0, 0);
	const RenderContext::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	rc->set_viewports(1, &viewport);
	rc->clear(RenderContext::CLEAR_SURFACE);
	rc->end_state_command();
	return rc;
}

// Presents the back buffer, has video out write it as a PNG and reads the
// file back: rows of RGB bytes, its size in w and h.
inline std::vector<uint8_t> present_png(RenderDevice& device, uint32_t& w, uint32_t& h)
{
	io_test::TempDirectory dir;
	platform::videoout::PngSink sink(dir.c_str(), 1);
	platform::videoout::add_sink(&sink);
	device.present(0);
	platform::gnm::wait_for_gpu_idle();
	platform::videoout::remove_sink(&sink);
	sink.close();
	EXPECT_GE(sink.files_written(), 1u);
	return read_png(dir / "frame_000000.png", w, h);
}

// An image as rows of cells of cell x cell pixels: '#' where at least 90 % of
// a cell's pixels are `lit`, '.' where at most 10 % are, '?' otherwise.
inline std::vector<std::string> cells_of(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, uint32_t cell,
                                         bool (*lit)(const uint8_t* rgb))
{
	std::vector<std::string> rows;
	for (uint32_t cy = 0; cy < h / cell; ++cy) {
		std::string row;
		for (uint32_t cx = 0; cx < w / cell; ++cx) {
			unsigned n = 0;
			for (uint32_t y = cy * cell; y < (cy + 1) * cell; ++y)
				for (uint32_t x = cx * cell; x < (cx + 1) * cell; ++x)
					n += lit(&rgb[(size_t(y) * w + x) * 3]);
			const float share = float(n) / float(cell * cell);
			row += share >= 0.9f ? '#' : share <= 0.1f ? '.' : '?';
		}
		rows.push_back(row);
	}
	return rows;
}

class LavapipeFrame : public testing::Test {
protected:
	LavapipeFrame() : heaps("garlic_size = 64\nonion_size = 32\n"), a("lavapipe frame", memory_globals::default_allocator(), true) {}

	// Opens the device on a size x size back buffer. Where this machine cannot
	// draw with Vulkan the test is skipped (failed on CI); callers return when
	// IsSkipped() or HasFatalFailure().
	void open(uint32_t size)
	{
		set_vulkan_executor(executor);
		if (!executor)
			return;
		error_contexts = std::make_unique<ScopedErrorContextStack>();
		globals = std::make_unique<RenderGlobals>();
		threading = std::make_unique<ThreadingSetup>();
		profiler = std::make_unique<Profiler>(memory_globals::debug_allocator(), *threading->manager);
		pool = std::make_unique<ThreadPool>(1, *threading->manager, *profiler);
		jobs = std::make_unique<JobManager>(*pool);
		device = std::make_unique<GNMRenderDevice>(*jobs);
		GNMRenderDeviceSettings settings;
		settings.gnm_memory = heaps.root();
		settings.width = size;
		settings.height = size;
		ASSERT_TRUE(device->open(&settings));
		shaders = std::make_unique<ShaderManager>(a, 0);
		shaders->set_render_resource_interface(device.get(), new_context, complete_context);
		layers = std::make_unique<LayerConfiguration>(a);
		resources = std::make_unique<RenderResourceSet>(a);
	}
	void TearDown() override
	{
		if (!executor)
			return;
		platform::gnm::wait_for_gpu_idle();
		resources.reset();
		layers.reset();
		shaders.reset();
		device.reset();
		jobs.reset();
		pool.reset();
		profiler.reset();
		threading.reset();
		globals.reset();
		error_contexts.reset();
		release_vulkan_executor(executor);
	}

	// Makes and hands in the GPU objects of a resource context at once.
	void run(const std::function<void(RenderResourceContext*)>& fill)
	{
		RenderResourceContext* rrc = device->new_resource_context();
		fill(rrc);
		device->dispatch(1, &rrc);
		device->release_resource_context(rrc);
	}

	// Reads the library of one shader and its template and hands them to the
	// shader manager, the pass drawn in layer configuration 0.
	void add_library(ShaderLibrary& library, const datagen::ShaderLibraryRecord& record)
	{
		read_record(datagen::shader_library(record), library);
		library.patch_device_data();
		// Layer bits, then pass 0 in the low bits, as the layer set-up gives an immediate pass.
		library.shaders()[0].passes[0].sort_keys[0] = (1ull << 55) | 1;
		shaders->add_shaders_and_templates(library.templates().begin(), 1, library.shaders().begin(), 1, nullptr);
	}
	void remove_library(ShaderLibrary& library)
	{
		shaders->remove_shaders(library.shaders().begin(), 1);
		shaders->remove_shader_templates(library.templates().begin(), 1);
	}

	// A context of layer configuration 0 in the "default" shader context that
	// starts by clearing the back buffer to black.
	RenderContext* cleared_context()
	{
		return test::cleared_context(*device, *layers, *resources, shaders->context_id(IdString32("default")));
	}
	void dispatch(RenderContext* rc)
	{
		device->dispatch(1, &rc);
		device->release_context(rc);
	}

	// Presents the back buffer and reads the PNG video out writes back as
	// cells (cells_of).
	std::vector<std::string> present_cells(uint32_t cell, bool (*lit)(const uint8_t* rgb))
	{
		uint32_t w = 0, h = 0;
		const std::vector<uint8_t> rgb = present_png(*device, w, h);
		return cells_of(rgb, w, h, cell, lit);
	}

	Settings heaps;
	TraceAllocator a;
	platform::gnm::VulkanExecutor* executor = nullptr;
	std::unique_ptr<ScopedErrorContextStack> error_contexts;
	std::unique_ptr<RenderGlobals> globals;
	std::unique_ptr<ThreadingSetup> threading;
	std::unique_ptr<Profiler> profiler;
	std::unique_ptr<ThreadPool> pool;
	std::unique_ptr<JobManager> jobs;
	std::unique_ptr<GNMRenderDevice> device;
	std::unique_ptr<ShaderManager> shaders;
	std::unique_ptr<LayerConfiguration> layers;
	std::unique_ptr<RenderResourceSet> resources;

private:
	static RenderResourceContext& new_context(void* d) { return *static_cast<GNMRenderDevice*>(d)->new_resource_context(); }
	static void complete_context(void* d, RenderResourceContext& rrc)
	{
		RenderResourceContext* contexts[] = {&rrc};
		static_cast<GNMRenderDevice*>(d)->dispatch(1, contexts);
		static_cast<GNMRenderDevice*>(d)->release_resource_context(&rrc);
	}
};

}  // namespace kelvaron::test
