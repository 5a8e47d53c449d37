#pragma once
// The Vulkan executor's state, shared by the files that carry its work out:
// vulkan_executor.cpp (packets, batches, write-back, release and refusals),
// vulkan_images.cpp (surfaces kept on the device), vulkan_draws.cpp
// (pipelines, descriptors, draws and dispatches) and vulkan_mips.cpp (mip
// generation on the device).
//
// Surfaces (textures, render and depth targets) live in device images from
// their first use until their memory is released, written back to memory only
// when the GPU thread asks (see executor.h). No two images hold overlapping
// memory: an image for other memory that overlaps one already held replaces
// it, after writing it back when it holds newer data. Buffers (vertex, index,
// constant and storage buffers) are read and written in place, through
// imports of their memory: GPU memory (mapped direct memory) is imported in
// aligned windows kept until direct memory loses access somewhere (a batch
// starting after that imports them again), other memory (the tests') for
// one batch.

#include "platform/gnm/packets.h"
#include "platform/gnm/vulkan_device.h"
#include "platform/gnm/vulkan_state.h"
#include "platform/gnm/vulkan_translation.h"
#include "platform/kernel/system_allocator.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform::gnm {

struct VulkanImage {
	ImageShape shape;
	VkImage image = VK_NULL_HANDLE;
	VkDeviceMemory memory = VK_NULL_HANDLE;
	bool valid = false;  // holds what memory holds, or newer
	bool dirty = false;  // holds newer data than memory
	struct View {
		ImageViewShape shape;
		VkImageUsageFlags usage;
		VkImageView view;
	};
	SystemVector<View> views;
};

// Everything a graphics pipeline is made from; compared byte for byte.
struct VulkanPipelineKey {
	VkShaderModule vs;
	VkShaderModule ps;
	VkPipelineLayout layout;
	uint32_t inputs;
	uint32_t input_format[16];
	uint32_t input_stride[16];
	uint32_t topology;
	uint32_t color_format[8];
	uint32_t depth_format;
	uint32_t blend[8];
	uint32_t target_mask;
	uint32_t primitive_setup;
	uint32_t depth_control;
	uint32_t stencil_front;
	uint32_t stencil_back;
	uint32_t stencil_ops;
	uint32_t depth_bounds;  // 1: the test is on
	uint32_t polygon_offset[5];  // clamp, front scale and offset, back scale and offset (bits)
	uint32_t polygon_offset_enabled;  // bit 0 front, bit 1 back
	uint32_t alpha_to_mask;
};

struct VulkanPipeline {
	VulkanPipelineKey key;
	VkPipeline pipeline;
};

struct VulkanComputePipeline {
	VkShaderModule module;
	VkPipelineLayout layout;
	VkPipeline pipeline;
};

// The bindings of our scheme and the depth copy of the emulated depth bounds
// test, whose layouts also carry the bounds as push constants.
constexpr uint32_t LAYOUT_BINDINGS = DEPTH_COPY_BINDING + 1;

struct VulkanLayoutKey {
	uint8_t type[LAYOUT_BINDINGS];  // 0 unused, else VkDescriptorType + 1
};

struct VulkanLayout {
	VulkanLayoutKey key;
	VkDescriptorSetLayout set_layout;
	VkPipelineLayout layout;
};

struct VulkanSampler {
	Sampler sampler;
	VkSampler vk;
};

// The descriptors of one draw or dispatch, pushed at once.
struct VulkanDescriptors {
	VulkanLayoutKey key;
	VkWriteDescriptorSet writes[LAYOUT_BINDINGS];
	VkDescriptorBufferInfo buffers[LAYOUT_BINDINGS];
	VkDescriptorImageInfo images[LAYOUT_BINDINGS];
	VulkanImage* written[MAX_BINDINGS];  // storage images the work writes
	uint32_t n = 0;
	uint32_t n_written = 0;
};

// What the command buffer being recorded has bound for drawing, so that draws
// in a row set only what changes: lavapipe re-derives its state at every bind,
// even of what is already bound. Forgotten when a command buffer begins.
struct VulkanRecordedState {
	VkPipeline pipeline;
	VkViewport viewport;
	VkRect2D scissor;
	float blend_constants[4];
	VkBuffer vertex_buffers[16];
	VkDeviceSize vertex_offsets[16];
	VkBuffer index_buffer;
	VkDeviceSize index_offset;
	VkIndexType index_type;
	bool viewport_set, scissor_set, blend_set;
};

struct VulkanExecutorState {
	explicit VulkanExecutorState(const VulkanDevice& device) : d(device) {}
	const VulkanDevice& d;
	VkCommandPool pool = VK_NULL_HANDLE;
	VkCommandBuffer cb = VK_NULL_HANDLE;
	VkFence fence = VK_NULL_HANDLE;
	bool recording = false;
	bool rendering = false;
	VkImageView rendering_views[9] = {};  // the attachments of the open rendering, depth last

	VulkanBoundState state;
	uint64_t bound_shader_hash[SHADER_STAGE_COUNT] = {};
	SystemVector<VulkanShader*> shaders;
	SystemVector<VulkanPipeline> pipelines;
	size_t last_pipeline = 0, last_layout = 0;  // found by the last draw
	SystemVector<VulkanComputePipeline> compute_pipelines;
	SystemVector<VulkanLayout> layouts;
	SystemVector<VulkanSampler> samplers;
	SystemVector<VulkanImage*> images;
	SystemVector<VulkanImage*> doomed;  // replaced while a batch may still use them
	SystemVector<HostImport> imports;  // of this batch
	std::unordered_map<uintptr_t, HostImport, std::hash<uintptr_t>, std::equal_to<uintptr_t>,
	                   SystemAllocator<std::pair<const uintptr_t, HostImport>>>
	    windows;  // by window base
	uint64_t windows_losses = 0;  // direct memory's access losses when the windows were checked
	VulkanDescriptors scratch;  // of the draw or dispatch being made
	VulkanRecordedState recorded{};
	VkPipeline mip_pipeline = VK_NULL_HANDLE;
	VkPipelineLayout mip_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout mip_set_layout = VK_NULL_HANDLE;
	VkShaderModule mip_module = VK_NULL_HANDLE;
	VkSampler mip_sampler = VK_NULL_HANDLE;
	VulkanImage* depth_copy = nullptr;  // what draws with an emulated depth bounds test read
	// What programs sample from texture slots left empty: one texel of zeros
	// in six layers (2D, array and cube views), and a 3D one; never written.
	VulkanImage* empty_textures[2] = {};

	std::atomic<uint64_t> draws{0};
	std::atomic<uint64_t> dispatches{0};
	std::atomic<uint64_t> refused{0};
	std::atomic<uint64_t> uploads{0};
	std::atomic<uint64_t> upload_bytes{0};
	std::atomic<uint64_t> read_backs{0};
	std::atomic<uint64_t> read_back_bytes{0};
	std::mutex refusals_lock;
	SystemVector<char> refusals;  // "PACKET: why\n" lines, each once

	// vulkan_executor.cpp
	void refuse(Opcode op, const char* why, VkResult result = VK_SUCCESS);
	bool begin_batch();
	void barrier();
	void end_rendering();
	void finish();
	void write_back(uintptr_t begin, uint64_t size);
	void release(uintptr_t begin, uint64_t size);
	bool host_buffer(uintptr_t address, uint64_t size, VkBuffer* buffer, VkDeviceSize* offset);
	void execute(const uint32_t* p);
	void destroy();

	// vulkan_images.cpp
	VulkanImage* image_for(const ImageShape& shape, Opcode op);
	VulkanImage* depth_image_for_texture(const Texture& t);
	VkImageView view_of(VulkanImage& image, const ImageViewShape& view, VkImageUsageFlags usage, Opcode op);
	bool make_valid(VulkanImage& image, Opcode op);
	void store(VulkanImage& image);
	void written(VulkanImage& image) { image.valid = true, image.dirty = true; }
	void drop(VulkanImage* image);
	void destroy_image(VulkanImage* image);
	// Device memory of the image's own, allocated and bound.
	VkResult bind_device_memory(VulkanImage& image);
	// Moves a new image's `range` into the general layout, where every image stays.
	void start_in_general_layout(VkImage image, const VkImageSubresourceRange& range);
	void destroy_doomed();
	// An image of one level in the device's own memory, which copies and
	// clears fill and programs sample, in the general layout; null after
	// the refusal `why`.
	VulkanImage* sampled_device_image(const ImageShape& shape, VkImageAspectFlags aspects, const char* why, Opcode op);
	// A view of type `type` of zeros, for a sampled binding whose slot is empty.
	VkImageView empty_texture_view(VkImageViewType type, Opcode op);
	void clear_render_target(const uint32_t* p);
	void clear_depth_stencil(const uint32_t* p);

	// vulkan_draws.cpp
	uint64_t shader(ShaderStage stage, uintptr_t code, uint32_t size);
	const VulkanShader* bound_shader(ShaderStage stage);
	VkSampler sampler_for(const Sampler& s, Opcode op);
	VulkanLayout* layout_for(const VulkanLayoutKey& key);
	bool descriptors(const VulkanShader* const* stages, uint32_t n_stages, Opcode op, VulkanDescriptors& out);
	VkPipeline pipeline_for(const VulkanPipelineKey& key, uint32_t n_colors, Opcode op);
	void draw(Opcode op, bool indexed, uint32_t first, uint32_t count);
	void dispatch(uint32_t x, uint32_t y, uint32_t z);

	// vulkan_depth_bounds.cpp
	const char* depth_bounds_program(const VulkanShader& ps, VkShaderModule* out);
	VkImageView copy_depth(VulkanImage& depth, const ImageViewShape& view, Opcode op);

	// vulkan_mips.cpp
	void generate_mips(const uint32_t* p);
	void destroy_mip_kernel();
};

}  // namespace platform::gnm
