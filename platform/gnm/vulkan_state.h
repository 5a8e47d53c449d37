#pragma once
// What the Vulkan executor keeps between packets: the bound state of our GPU,
// the shaders it has turned into modules, and the per-batch surfaces and
// host-memory imports that live until the next finish().

#include "platform/gnm/descriptors.h"
#include "platform/gnm/render_state.h"
#include "platform/gnm/vulkan_device.h"
#include "platform/kernel/system_allocator.h"

#include <cstdint>

namespace platform::gnm {

// A SPIR-V program and what it reads: bindings of set 0 (by our binding
// numbers) and, for a vertex program, its input locations.
struct VulkanShader {
	uint64_t hash = 0;
	uint32_t size = 0;
	VkShaderModule module = VK_NULL_HANDLE;
	ShaderStage stage = SHADER_STAGE_VS;
	uint64_t bindings[3] = {0, 0, 0};  // bit b of word b / 64: binding b is read
	uint64_t inputs = 0;
};

// Reads the parts of a SPIR-V module the executor needs; false for a module
// whose words do not parse, whose entry point is of another stage, or which
// uses descriptor sets or bindings outside our scheme.
bool reflect_spirv(const uint32_t* code, uint32_t words, ShaderStage stage, VulkanShader& out);

// A surface (one level, a range of slices) copied into an image while the
// batch uses it.
struct VulkanSurface {
	uintptr_t view_base = 0;  // address of the first viewed slice
	uint64_t slice_size = 0;
	uint32_t width = 0, height = 0, pitch = 0, layers = 0;
	VkFormat format = VK_FORMAT_UNDEFINED;
	VkImageAspectFlags aspect = 0;
	VkImage image = VK_NULL_HANDLE;
	VkDeviceMemory memory = VK_NULL_HANDLE;
	VkImageView view = VK_NULL_HANDLE;  // first slice, as an attachment
	VkBuffer host = VK_NULL_HANDLE;     // the surface's memory, imported
	VkDeviceSize host_offset = 0;
	bool valid = false;  // the image holds what memory holds
	bool dirty = false;  // the image holds newer data than memory

	uintptr_t end() const { return view_base + slice_size * layers; }
};

struct VulkanViewport {
	float scale[3];
	float offset[3];
	float zmin, zmax;
	bool set;
};

struct VulkanRect {
	int32_t left, top, right, bottom;
};

struct VulkanBoundState {
	bool rt_present[8];
	RenderTarget rt[8];
	bool depth_present;
	DepthRenderTarget depth;
	VulkanViewport viewports[16];
	VulkanRect viewport_scissor[16];
	VulkanRect screen_scissor;
	bool viewport_scissor_enabled;
	Buffer vertex_buffers[16];
	uint32_t vertex_buffer_mask;
	Buffer constant_buffers[SHADER_STAGE_COUNT][16];
	uint32_t constant_buffer_mask[SHADER_STAGE_COUNT];
	Buffer buffers[SHADER_STAGE_COUNT][32];
	uint32_t buffer_mask[SHADER_STAGE_COUNT];
	PrimitiveSetup primitive_setup;
	DepthStencilControl depth_control;
	BlendControl blend[8];
	uint32_t target_mask;
	float blend_color[4];
	PrimitiveType primitive_type;
	uint32_t num_instances;
	IndexSize index_size;
	uintptr_t index_base;
};

// The defaults of INIT_DEFAULT_HARDWARE_STATE.
void reset_bound_state(VulkanBoundState& s);

}  // namespace platform::gnm
