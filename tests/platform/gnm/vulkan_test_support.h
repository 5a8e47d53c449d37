#pragma once
// What the Vulkan executor's tests share: GPU memory as the heaps give it out,
// programs patched as libraries patch them, and a fixture that records into
// one graphics context and runs it on the Vulkan executor (lavapipe). Where
// this machine cannot draw with Vulkan the fixture skips the test (and fails
// it on CI).

#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/gnmx/gfx_context.h"
#include "platform/gnmx/shader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vulkan_test {

using namespace platform;
using namespace platform::gnm;

// Memory on a 256-byte boundary that is not a page boundary, as surfaces in
// the GPU heaps lie; given back to the processor when it goes, as the heaps do.
struct GpuMemory {
	uint8_t* block;
	uint8_t* data;
	size_t size;
	explicit GpuMemory(size_t bytes) : size(bytes)
	{
		block = static_cast<uint8_t*>(aligned_alloc(4096, (size + 256 + 4095) / 4096 * 4096));
		data = block + 256;
		memset(data, 0xCD, size);
	}
	~GpuMemory()
	{
		release_memory(data, size);
		free(block);
	}
	// Once what the GPU drew there is in memory.
	const uint8_t* read_back() const
	{
		read_back_memory(data, size);
		return data;
	}
	GpuMemory(const GpuMemory&) = delete;
	GpuMemory& operator=(const GpuMemory&) = delete;
};

// A shader header and its binary, patched as a library would.
struct Program {
	GpuMemory code;
	gnmx::ShaderHeader header;
	Program(const uint32_t* words, size_t bytes, ShaderStage stage, uint32_t inputs) : code(bytes)
	{
		memcpy(code.data, words, bytes);
		header = gnmx::ShaderHeader{stage, static_cast<uint32_t>(bytes), inputs, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
		header.patch_shader_gpu_address(code.data);
	}
};

class VulkanFixture : public testing::Test {
protected:
	void SetUp() override
	{
		char error[512] = "";
		executor = VulkanExecutor::create(error, sizeof(error));
		if (!executor) {
			const char* ci = getenv("CI");
			if (ci && strcmp(ci, "true") == 0)
				FAIL() << "No Vulkan executor on CI: " << error;
			GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
		}
		set_executor(executor);
		gfxc.init(nullptr, 16, dcb.data(), static_cast<uint32_t>(dcb.size() * 4), ccb, sizeof(ccb));
		gfxc.init_default_hardware_state();
	}
	void TearDown() override
	{
		if (executor) {
			wait_for_gpu_idle();
			set_executor(nullptr);
			VulkanExecutor::destroy(executor);
		}
	}

	void run()
	{
		ASSERT_EQ(SUBMISSION_OK, gfxc.submit());
		wait_for_gpu_idle();
		gfxc.reset();
	}

	// A colour target over memory, and the memory.
	RenderTarget target(GpuMemory& memory, uint32_t width, uint32_t height, DataFormat format)
	{
		RenderTarget rt;
		rt.init(width, height, 1, format, TILE_MODE_DISPLAY_LINEAR_ALIGNED, NUM_SAMPLES_1, NUM_FRAGMENTS_1, nullptr,
		        nullptr);
		rt.set_base_address(memory.data);
		return rt;
	}

	void constant_color(const float color[4])
	{
		Buffer cb;
		cb.init_as_constant_buffer(color, 16);
		gfxc.set_constant_buffers(SHADER_STAGE_PS, 0, 1, &cb);
	}

	VulkanExecutor* executor = nullptr;
	std::vector<uint32_t> dcb = std::vector<uint32_t>(1 << 16);
	uint32_t ccb[4];
	gnmx::GfxContext gfxc;
};

}  // namespace vulkan_test
