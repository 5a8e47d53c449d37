#pragma once
// The executor that draws for real: it replays the packets of our GPU
// (packets.h) on a Vulkan device, preferring a processor device (Mesa's
// lavapipe), headless.
//
// Buffers (vertex, index, constant, read-only and read-write) are read and
// written where the engine put them, through imports of that memory. Surfaces
// (textures, render and depth targets) are copied into device images at their
// first use and stay there across command buffers and frames: a texture is
// uploaded once, a target drawn in one frame and sampled in the next never
// leaves the device. Memory receives a surface's contents only when the GPU
// thread asks for them (executor.h): before a flip shows a display buffer,
// before a DMA copy touches the memory and when the processor asks with
// read_back_memory; memory the processor releases drops its images.
//
// Textures of every kind the engine makes (2D, 2D array, cube and 3D, with
// their levels) and samplers (filters, mip filter, address modes, anisotropy,
// depth compare, border colour) bind where the shaders' reflection says;
// read-write textures and buffers are storage bindings, and dispatches run
// compute pipelines. Mip generation runs on the device, as a compute kernel
// that gives what the processor filter of mip_generation.h gives. Stencil
// tests run as the control words say. The depth bounds test runs where the
// device has it; where it has none (lavapipe), the pixel program of a draw
// that asks for it gets the test added in front of its work, against a copy of
// the depth the target holds before the draw: pixels whose stored depth lies
// outside the bounds are demoted to helpers and write nothing. Such a draw
// must not write depth (it is refused if it does: its own earlier triangles
// would move the depth later pixels are tested against) and must have a pixel
// program that does not test depth before it runs.
//
// A 3D texture's level i reads the first max(1, depth >> i) of the depth
// slices that memory keeps at every level.
//
// Every packet either executes or is refused: a refusal counts, prints
// "[Vulkan] Refused <packet>: <why>" once per run for each packet and reason,
// and leaves memory as it was; a refused draw or dispatch is skipped. Failed
// Vulkan calls are refused the same way, with their result.

#include "platform/gnm/executor.h"
#include "platform/gnm/packets.h"
#include "platform/kernel/system_allocator.h"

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
	void write_back(uintptr_t begin, uint64_t size) override;
	void release(uintptr_t begin, uint64_t size) override;

	const char* device_name() const;
	// Since creation: draws and dispatches carried out, packets refused,
	// surfaces copied from memory to the device (uploads) and back (read-backs)
	// and their bytes.
	uint64_t draws() const;
	uint64_t dispatches() const;
	uint64_t refused() const;
	uint64_t uploads() const;
	uint64_t upload_bytes() const;
	uint64_t read_backs() const;
	uint64_t read_back_bytes() const;
	// Each distinct refusal so far, one "<packet>: <why>" line each.
	SystemString refusals() const;

	VulkanExecutor(const VulkanExecutor&) = delete;
	VulkanExecutor& operator=(const VulkanExecutor&) = delete;

private:
	explicit VulkanExecutor(VulkanExecutorState* state) : _state(state) {}
	~VulkanExecutor();
	VulkanExecutorState* _state;
};

}  // namespace platform::gnm
