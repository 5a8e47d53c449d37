#pragma once
// What the Vulkan executor keeps between packets: the bound state of our GPU
// and what it knows of the shaders it has turned into modules.

#include "platform/gnm/descriptors.h"
#include "platform/gnm/render_state.h"
#include "platform/gnm/vulkan_device.h"
#include "platform/kernel/system_allocator.h"

#include <cstdint>

namespace platform::gnm {

// The bindings of set 0: constant buffers, textures and buffers, and
// samplers of each of the three stages (64 each), then the read-write
// resources (32 per stage); see packets.h.
constexpr uint32_t MAX_BINDINGS = 288;
constexpr uint32_t RW_BINDING_BASE = 192;

enum BindingKind : uint8_t {
	BINDING_NONE = 0,
	BINDING_UNIFORM_BUFFER,
	BINDING_STORAGE_BUFFER,
	BINDING_SAMPLED_IMAGE,
	BINDING_STORAGE_IMAGE,
	BINDING_SAMPLER,
};

// What a binding of a program reads.
struct ShaderBinding {
	BindingKind kind = BINDING_NONE;
	uint8_t view_type = 0;  // VkImageViewType of an image binding
};

// The stage, kind of resource and slot of a binding number; false for a
// number outside the scheme.
struct BindingSlot {
	ShaderStage stage;
	enum Kind : uint8_t { CONSTANT_BUFFER, RESOURCE, SAMPLER, READ_WRITE } kind;
	uint32_t slot;
};
bool binding_slot(uint32_t binding, BindingSlot* out);

// A SPIR-V program and what it reads: bindings of set 0 (by our binding
// numbers) and, for a vertex program, its input locations.
struct VulkanShader {
	uint64_t hash = 0;
	uint32_t size = 0;
	VkShaderModule module = VK_NULL_HANDLE;
	ShaderStage stage = SHADER_STAGE_VS;
	ShaderBinding bindings[MAX_BINDINGS];
	uint16_t used[MAX_BINDINGS];  // the bindings read, in order
	uint32_t n_used = 0;
	uint64_t inputs = 0;
	// A pixel program's words, and the module made of them with the depth
	// bounds test added (or why it could not be), for devices without the test.
	SystemVector<uint32_t> code;
	VkShaderModule bounds_module = VK_NULL_HANDLE;
	const char* bounds_refusal = nullptr;
};

// Reads the parts of a SPIR-V module the executor needs; false for a module
// whose words do not parse or validate, whose entry point is of another
// stage, or which uses descriptor sets, bindings or kinds of resources outside
// our scheme (a binding's kind must be the one its number stands for).
bool reflect_spirv(const uint32_t* code, uint32_t words, ShaderStage stage, VulkanShader& out);

// Whether a module is valid SPIR-V for Vulkan 1.3. A module the driver is
// given must be: drivers compile what they get and are not made to survive
// broken programs.
bool valid_spirv(const uint32_t* code, uint32_t words);

// The binding (set 0) at which a pixel program given the depth bounds test
// reads the copy of the depth target, past the bindings of our scheme.
constexpr uint32_t DEPTH_COPY_BINDING = MAX_BINDINGS;

// A pixel program (one reflect_spirv accepts) with the depth bounds test put
// before all its work, for devices without the test: a pixel whose stored
// depth (texel x, y of the 2D image at DEPTH_COPY_BINDING, the pixel's
// position) lies outside [min, max] (two floats of push constants, min first)
// is demoted to a helper: it writes nothing, while its neighbours' derivatives
// stay what they were. Null when `out` holds the valid program, else why not.
const char* add_depth_bounds_test(const uint32_t* code, uint32_t words, SystemVector<uint32_t>& out);

struct VulkanViewport {
	float scale[3];
	float offset[3];
	float zmin, zmax;
	bool set;
};

struct VulkanRect {
	int32_t left, top, right, bottom;
};

// A texture or buffer slot; REFUSED when what was set there was refused.
struct BoundResource {
	enum Kind : uint8_t { NONE, TEXTURE, BUFFER, REFUSED } kind;
	Texture texture;
	Buffer buffer;
};

struct BoundSampler {
	enum Kind : uint8_t { NONE, SET, REFUSED } kind;
	Sampler sampler;
};

struct PolygonOffset {
	float clamp, scale_front, front, scale_back, back;
	bool front_enabled, back_enabled;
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
	// Textures and buffers share slots, as do read-write textures and buffers.
	BoundResource resources[SHADER_STAGE_COUNT][32];
	BoundResource rw_resources[SHADER_STAGE_COUNT][32];
	BoundSampler samplers[SHADER_STAGE_COUNT][16];
	PrimitiveSetup primitive_setup;
	DepthStencilControl depth_control;
	StencilControl stencil_front, stencil_back;
	StencilOpControl stencil_ops;
	float depth_bounds[2];
	PolygonOffset polygon_offset;
	AlphaToMaskControl alpha_to_mask;
	float depth_clear_value;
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
