#pragma once
// The executor that draws for real: it replays the drawing packets of our GPU
// (packets.h) on a Vulkan device, preferring a processor device (Mesa's
// lavapipe), headless. Surfaces, buffers and shaders stay where the engine
// put them: the executor imports that memory as host memory, copies render
// targets into images while it draws and writes them back before finish()
// returns, so memory always holds the results the next core packet or flip
// may read.
//
// Not drawn here: compute dispatches, textures and samplers, read-write
// resources, stencil and depth bounds, viewports past the first; such packets
// are counted as refused and leave memory as it was.

#include "platform/gnm/executor.h"
#include "platform/gnm/packets.h"

#include <cstdint>

namespace platform::gnm {

struct VulkanExecutorState;

class VulkanExecutor : public Executor {
public:
	// Null, with the reason in `error`, when no usable Vulkan device exists.
	static VulkanExecutor* create(char* error, unsigned error_size);
	static void destroy(VulkanExecutor* executor);

	void execute(const uint32_t* packet) override;
	void finish() override;

	const char* device_name() const;
	// Draws carried out, and packets refused (unsupported, or naming memory,
	// formats or shaders the device cannot use), since creation.
	uint64_t draws() const;
	uint64_t refused() const;

	VulkanExecutor(const VulkanExecutor&) = delete;
	VulkanExecutor& operator=(const VulkanExecutor&) = delete;

private:
	explicit VulkanExecutor(VulkanExecutorState* state) : _state(state) {}
	~VulkanExecutor();
	VulkanExecutorState* _state;
};

}  // namespace platform::gnm
