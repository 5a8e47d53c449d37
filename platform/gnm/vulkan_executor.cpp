#include "platform/gnm/vulkan_executor.h"

#include "platform/gnm/vulkan_device.h"
#include "platform/gnm/vulkan_state.h"
#include "platform/kernel/system_allocator.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::gnm {

namespace vulkan_executor_internal {

constexpr uint32_t KIND_TEXTURES = 16;
constexpr uint32_t MAX_BINDINGS = 192;

uint32_t stage_base(ShaderStage stage) { return stage == SHADER_STAGE_VS ? 0 : (stage == SHADER_STAGE_PS ? 64 : 128); }

uint64_t hash_words(const uint32_t* p, uint32_t words)
{
	uint64_t h = 1469598103934665603ull;
	for (uint32_t i = 0; i < words; ++i) {
		h ^= p[i];
		h *= 1099511628211ull;
	}
	return h;
}

uintptr_t align_down(uintptr_t v, uintptr_t a) { return v / a * a; }
uintptr_t align_up(uintptr_t v, uintptr_t a) { return (v + a - 1) / a * a; }

VkBlendFactor blend_factor(uint32_t m, VkBlendFactor past_table)
{
	static const VkBlendFactor table[BLEND_MULTIPLIER_COUNT] = {
	    VK_BLEND_FACTOR_ZERO,           VK_BLEND_FACTOR_ONE,
	    VK_BLEND_FACTOR_SRC_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
	    VK_BLEND_FACTOR_SRC_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
	    VK_BLEND_FACTOR_DST_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
	    VK_BLEND_FACTOR_DST_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
	    VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
	};
	return m < BLEND_MULTIPLIER_COUNT ? table[m] : past_table;
}

VkBlendOp blend_op(uint32_t f)
{
	static const VkBlendOp table[BLEND_FUNC_COUNT] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_MIN,
	                                                  VK_BLEND_OP_MAX, VK_BLEND_OP_REVERSE_SUBTRACT};
	return f < BLEND_FUNC_COUNT ? table[f] : VK_BLEND_OP_ADD;
}

VkPrimitiveTopology topology(PrimitiveType t)
{
	switch (t) {
	case PRIMITIVE_TYPE_POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
	case PRIMITIVE_TYPE_LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
	case PRIMITIVE_TYPE_TRI_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
	default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
	}
}

// Everything a pipeline is made from; compared byte for byte.
struct PipelineKey {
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
};

struct Pipeline {
	PipelineKey key;
	VkPipeline pipeline;
};

struct LayoutKey {
	uint8_t type[MAX_BINDINGS];  // 0 unused, else VkDescriptorType + 1
};

struct Layout {
	LayoutKey key;
	VkDescriptorSetLayout set_layout;
	VkPipelineLayout layout;
};

}  // namespace vulkan_executor_internal

using namespace vulkan_executor_internal;

struct VulkanExecutorState {
	explicit VulkanExecutorState(const VulkanDevice& device) : d(device) {}
	const VulkanDevice& d;
	VkCommandPool pool = VK_NULL_HANDLE;
	VkCommandBuffer cb = VK_NULL_HANDLE;
	VkFence fence = VK_NULL_HANDLE;
	bool recording = false;
	bool rendering = false;
	uint32_t rendering_targets[9] = {};  // surfaces (index + 1) the open rendering draws into

	VulkanBoundState state;
	SystemVector<VulkanShader> shaders;
	SystemVector<Pipeline> pipelines;
	SystemVector<Layout> layouts;
	SystemVector<VulkanSurface> surfaces;
	SystemVector<HostImport> imports;
	std::atomic<uint64_t> draws{0};
	std::atomic<uint64_t> refused{0};

	void refuse() { refused.fetch_add(1, std::memory_order_relaxed); }

	// Batches ---------------------------------------------------------------

	bool begin_batch()
	{
		if (recording)
			return true;
		VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
		bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		if (d.api.vkBeginCommandBuffer(cb, &bi) != VK_SUCCESS)
			return false;
		recording = true;
		return true;
	}

	// Every earlier command's writes are seen by every later command.
	void barrier()
	{
		VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
		mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
		mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
		d.api.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
		                           &mb, 0, nullptr, 0, nullptr);
	}

	void end_rendering()
	{
		if (!rendering)
			return;
		d.api.vkCmdEndRendering(cb);
		rendering = false;
		barrier();
	}

	void finish()
	{
		if (!recording)
			return;
		end_rendering();
		for (VulkanSurface& s : surfaces)
			if (s.dirty)
				store(s);
		barrier();
		d.api.vkEndCommandBuffer(cb);
		VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
		si.commandBufferCount = 1;
		si.pCommandBuffers = &cb;
		lock_vulkan_queue();
		VkResult submitted = d.api.vkQueueSubmit(d.queue, 1, &si, fence);
		unlock_vulkan_queue();
		if (submitted == VK_SUCCESS) {
			d.api.vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX);
			d.api.vkResetFences(d.device, 1, &fence);
		} else {
			refuse();
		}
		d.api.vkResetCommandPool(d.device, pool, 0);
		recording = false;
		for (VulkanSurface& s : surfaces) {
			d.api.vkDestroyImageView(d.device, s.view, nullptr);
			d.api.vkDestroyImage(d.device, s.image, nullptr);
			d.api.vkFreeMemory(d.device, s.memory, nullptr);
		}
		surfaces.clear();
		for (HostImport& h : imports)
			release_host_import(d, h);
		imports.clear();
	}

	// Memory -----------------------------------------------------------------

	// A buffer over [address, address + size) of process memory and the
	// offset of address in it; false when the memory cannot be imported.
	bool host_buffer(uintptr_t address, uint64_t size, VkBuffer* buffer, VkDeviceSize* offset)
	{
		if (address == 0 || size == 0 || address + size < address)
			return false;
		for (size_t i = imports.size(); i-- > 0;) {
			const HostImport& h = imports[i];
			if (address >= h.begin && address + size <= h.end) {
				*buffer = h.buffer;
				*offset = address - h.begin;
				return true;
			}
		}
		HostImport h;
		if (!import_host_range(d, align_down(address, d.import_alignment), align_up(address + size, d.import_alignment),
		                       h))
			return false;
		imports.push_back(h);
		*buffer = h.buffer;
		*offset = address - h.begin;
		return true;
	}

	// Surfaces ---------------------------------------------------------------

	// The surface of the batch with that view, made (not yet loaded) when new;
	// -1 when the device cannot hold it.
	int surface(uintptr_t view_base, uint64_t slice_size, uint32_t width, uint32_t height, uint32_t pitch,
	            uint32_t layers, VkFormat format, VkImageAspectFlags aspect)
	{
		if (format == VK_FORMAT_UNDEFINED || view_base == 0 || width == 0 || height == 0 || layers == 0)
			return -1;
		for (size_t i = 0; i < surfaces.size(); ++i) {
			const VulkanSurface& s = surfaces[i];
			if (s.view_base == view_base && s.format == format && s.width == width && s.height == height &&
			    s.layers == layers && s.pitch == pitch)
				return static_cast<int>(i);
		}
		VulkanSurface s;
		s.view_base = view_base;
		s.slice_size = slice_size;
		s.width = width;
		s.height = height;
		s.pitch = pitch;
		s.layers = layers;
		s.format = format;
		s.aspect = aspect;
		if (!host_buffer(view_base, slice_size * layers, &s.host, &s.host_offset))
			return -1;
		VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
		ici.imageType = VK_IMAGE_TYPE_2D;
		ici.format = format;
		ici.extent = VkExtent3D{width, height, 1};
		ici.mipLevels = 1;
		ici.arrayLayers = layers;
		ici.samples = VK_SAMPLE_COUNT_1_BIT;
		ici.tiling = VK_IMAGE_TILING_OPTIMAL;
		ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
		            (aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
		                                                 : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
		ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		if (d.api.vkCreateImage(d.device, &ici, nullptr, &s.image) != VK_SUCCESS)
			return -1;
		VkMemoryRequirements req;
		d.api.vkGetImageMemoryRequirements(d.device, s.image, &req);
		int type = find_device_memory_type(d, req.memoryTypeBits);
		VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
		mai.allocationSize = req.size;
		mai.memoryTypeIndex = static_cast<uint32_t>(type);
		if (type < 0 || d.api.vkAllocateMemory(d.device, &mai, nullptr, &s.memory) != VK_SUCCESS) {
			d.api.vkDestroyImage(d.device, s.image, nullptr);
			return -1;
		}
		d.api.vkBindImageMemory(d.device, s.image, s.memory, 0);
		VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
		vci.image = s.image;
		vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
		vci.format = format;
		vci.subresourceRange = VkImageSubresourceRange{aspect, 0, 1, 0, 1};
		d.api.vkCreateImageView(d.device, &vci, nullptr, &s.view);

		VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
		ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
		ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		ib.image = s.image;
		ib.subresourceRange = VkImageSubresourceRange{aspect, 0, 1, 0, layers};
		ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
		end_rendering();
		d.api.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
		                           nullptr, 0, nullptr, 1, &ib);
		surfaces.push_back(s);
		return static_cast<int>(surfaces.size() - 1);
	}

	void copy_regions(const VulkanSurface& s, SystemVector<VkBufferImageCopy>& regions)
	{
		regions.resize(s.layers);
		for (uint32_t l = 0; l < s.layers; ++l) {
			VkBufferImageCopy& r = regions[l];
			r = VkBufferImageCopy{};
			r.bufferOffset = s.host_offset + s.slice_size * l;
			r.bufferRowLength = s.pitch;
			r.bufferImageHeight = s.height;
			r.imageSubresource = VkImageSubresourceLayers{s.aspect, 0, l, 1};
			r.imageExtent = VkExtent3D{s.width, s.height, 1};
		}
	}

	void load(VulkanSurface& s)
	{
		end_rendering();
		SystemVector<VkBufferImageCopy> regions;
		copy_regions(s, regions);
		d.api.vkCmdCopyBufferToImage(cb, s.host, s.image, VK_IMAGE_LAYOUT_GENERAL, s.layers, regions.data());
		barrier();
		s.valid = true;
	}

	void store(VulkanSurface& s)
	{
		end_rendering();
		SystemVector<VkBufferImageCopy> regions;
		copy_regions(s, regions);
		d.api.vkCmdCopyImageToBuffer(cb, s.image, VK_IMAGE_LAYOUT_GENERAL, s.host, s.layers, regions.data());
		barrier();
		s.dirty = false;
	}

	// Makes surface i hold what memory holds (unless it is about to be
	// overwritten whole), after writing back any other surface over the same
	// bytes; a write makes those others stale.
	void use_surface(size_t i, bool write, bool overwritten_whole)
	{
		VulkanSurface& s = surfaces[i];
		for (size_t j = 0; j < surfaces.size(); ++j) {
			VulkanSurface& o = surfaces[j];
			if (j == i || o.view_base >= s.end() || s.view_base >= o.end())
				continue;
			if (o.dirty)
				store(o);
			if (write)
				o.valid = false;
		}
		if (!s.valid && !overwritten_whole)
			load(s);
		s.valid = true;
		if (write)
			s.dirty = true;
	}

	int color_surface(const RenderTarget& rt)
	{
		if (!rt.is_valid() || rt.get_base_array_slice_index() >= rt.get_num_slices())
			return -1;
		uint32_t last = rt.get_last_array_slice_index();
		if (last >= rt.get_num_slices())
			last = rt.get_num_slices() - 1;
		if (last < rt.get_base_array_slice_index())
			return -1;
		uintptr_t base = reinterpret_cast<uintptr_t>(rt.get_base_address());
		if (base == 0)
			return -1;
		return surface(base + rt.get_view_offset(), rt.get_slice_size_in_bytes(), rt.get_width(), rt.get_height(),
		               rt.get_pitch(), last - rt.get_base_array_slice_index() + 1, vk_color_format(rt.get_data_format()),
		               VK_IMAGE_ASPECT_COLOR_BIT);
	}

	int depth_surface(const DepthRenderTarget& dt)
	{
		if (!dt.is_valid() || dt.get_base_array_slice_index() >= dt.get_num_slices())
			return -1;
		uint32_t last = dt.get_last_array_slice_index();
		if (last >= dt.get_num_slices())
			last = dt.get_num_slices() - 1;
		if (last < dt.get_base_array_slice_index())
			return -1;
		uintptr_t z = reinterpret_cast<uintptr_t>(dt.get_z_read_address());
		if (z == 0)
			return -1;
		uint64_t slice = dt.get_z_slice_size_in_bytes();
		return surface(z + slice * dt.get_base_array_slice_index(), slice, dt.get_width(), dt.get_height(),
		               dt.get_pitch(), last - dt.get_base_array_slice_index() + 1, vk_depth_format(dt.get_z_format()),
		               VK_IMAGE_ASPECT_DEPTH_BIT);
	}

	// Clears -----------------------------------------------------------------

	void clear_render_target(const uint32_t* p)
	{
		if (packet_words(*p) < 5 + words_of<RenderTarget>() || !begin_batch())
			return refuse();
		RenderTarget rt = read_descriptor<RenderTarget>(p + 5);
		int i = color_surface(rt);
		if (i < 0)
			return refuse();
		end_rendering();
		use_surface(static_cast<size_t>(i), true, true);
		VkClearColorValue color;
		for (int c = 0; c < 4; ++c)
			color.float32[c] = read_f32(p + 1 + c);
		VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, surfaces[i].layers};
		d.api.vkCmdClearColorImage(cb, surfaces[i].image, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
		barrier();
	}

	void clear_depth_stencil(const uint32_t* p)
	{
		if (packet_words(*p) < 4 + words_of<DepthRenderTarget>() || !begin_batch())
			return refuse();
		uint32_t flags = p[1];
		DepthRenderTarget dt = read_descriptor<DepthRenderTarget>(p + 4);
		if (flags & 1) {
			int i = depth_surface(dt);
			if (i < 0)
				return refuse();
			end_rendering();
			use_surface(static_cast<size_t>(i), true, true);
			VkClearDepthStencilValue value{clamp01(read_f32(p + 2)), 0};
			VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, surfaces[i].layers};
			d.api.vkCmdClearDepthStencilImage(cb, surfaces[i].image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
			barrier();
		}
		// Stencil is never drawn here, so memory is its only copy: it is
		// filled in place, in order with the packets around it.
		uint8_t* st = static_cast<uint8_t*>(dt.get_stencil_read_address());
		if ((flags & 2) && st && dt.get_stencil_format() == STENCIL_8) {
			uint64_t slice = dt.get_stencil_slice_size_in_bytes();
			for (uint32_t s = dt.get_base_array_slice_index(); s <= dt.get_last_array_slice_index() &&
			                                                    s < dt.get_num_slices();
			     ++s)
				memset(st + slice * s, static_cast<int>(p[3] & 0xFF), slice);
		}
	}

	// Shaders ----------------------------------------------------------------

	// The key of the program at code (made into a module when new), or 0 when
	// the device cannot run it.
	uint64_t shader(ShaderStage stage, uintptr_t code, uint32_t size)
	{
		if (code == 0 || size < 20 || (size & 3) || (code & 3))
			return 0;
		const uint32_t* words = reinterpret_cast<const uint32_t*>(code);
		uint64_t hash = (hash_words(words, size / 4) ^ (uint64_t(stage) << 60)) | 1;
		for (const VulkanShader& s : shaders)
			if (s.hash == hash && s.size == size)
				return hash;
		VulkanShader s;
		s.hash = hash;
		s.size = size;
		if (!reflect_spirv(words, size / 4, stage, s))
			return 0;
		VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
		mci.codeSize = size;
		mci.pCode = words;
		if (d.api.vkCreateShaderModule(d.device, &mci, nullptr, &s.module) != VK_SUCCESS)
			return 0;
		shaders.push_back(s);
		return hash;
	}

	void set_shader(const uint32_t* p)
	{
		if (packet_words(*p) < 5 || p[1] >= SHADER_STAGE_COUNT)
			return refuse();
		ShaderStage stage = static_cast<ShaderStage>(p[1]);
		uintptr_t code = static_cast<uintptr_t>(read_u64(p + 2));
		bound_shader_hash[stage] = code ? shader(stage, code, p[4]) : 0;
		if (code && !bound_shader_hash[stage])
			refuse();
	}

	const VulkanShader* bound_shader(ShaderStage stage)
	{
		if (!bound_shader_hash[stage])
			return nullptr;
		for (const VulkanShader& s : shaders)
			if (s.hash == bound_shader_hash[stage])
				return &s;
		return nullptr;
	}

	uint64_t bound_shader_hash[SHADER_STAGE_COUNT] = {};

	// Resources --------------------------------------------------------------

	template <class T>
	bool descriptor_range(const uint32_t* p, uint32_t max_slots, uint32_t* stage, uint32_t* first, uint32_t* count)
	{
		if (packet_words(*p) < 4 || p[1] >= SHADER_STAGE_COUNT)
			return false;
		*stage = p[1];
		*first = p[2];
		*count = p[3];
		return *first < max_slots && *count <= max_slots - *first &&
		       packet_words(*p) >= 4 + uint64_t(*count) * words_of<T>();
	}

	void set_buffers(const uint32_t* p, Buffer* slots, uint32_t* mask, uint32_t max_slots)
	{
		uint32_t stage, first, count;
		if (!descriptor_range<Buffer>(p, max_slots, &stage, &first, &count))
			return refuse();
		for (uint32_t i = 0; i < count; ++i) {
			Buffer b = read_descriptor<Buffer>(p + 4 + i * words_of<Buffer>());
			slots[stage * max_slots + first + i] = b;
			uint32_t bit = 1u << (first + i);
			mask[stage] = b.get_base_address() ? (mask[stage] | bit) : (mask[stage] & ~bit);
		}
	}

	void set_vertex_buffers(const uint32_t* p)
	{
		uint32_t stage, first, count;
		if (!descriptor_range<Buffer>(p, 16, &stage, &first, &count))
			return refuse();
		for (uint32_t i = 0; i < count; ++i) {
			Buffer b = read_descriptor<Buffer>(p + 4 + i * words_of<Buffer>());
			state.vertex_buffers[first + i] = b;
			uint32_t bit = 1u << (first + i);
			state.vertex_buffer_mask = b.get_base_address() ? (state.vertex_buffer_mask | bit)
			                                                : (state.vertex_buffer_mask & ~bit);
		}
	}

	// Draws ------------------------------------------------------------------

	Layout* layout_for(const LayoutKey& key)
	{
		for (Layout& l : layouts)
			if (memcmp(&l.key, &key, sizeof(key)) == 0)
				return &l;
		VkDescriptorSetLayoutBinding bindings[MAX_BINDINGS];
		uint32_t n = 0;
		for (uint32_t b = 0; b < MAX_BINDINGS; ++b) {
			if (!key.type[b])
				continue;
			VkDescriptorSetLayoutBinding& x = bindings[n++];
			x = VkDescriptorSetLayoutBinding{};
			x.binding = b;
			x.descriptorType = static_cast<VkDescriptorType>(key.type[b] - 1);
			x.descriptorCount = 1;
			x.stageFlags = b < 64 ? VK_SHADER_STAGE_VERTEX_BIT
			               : b < 128 ? VK_SHADER_STAGE_FRAGMENT_BIT
			                         : VK_SHADER_STAGE_COMPUTE_BIT;
		}
		Layout l;
		l.key = key;
		VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
		sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
		sci.bindingCount = n;
		sci.pBindings = bindings;
		if (d.api.vkCreateDescriptorSetLayout(d.device, &sci, nullptr, &l.set_layout) != VK_SUCCESS)
			return nullptr;
		VkPipelineLayoutCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
		pci.setLayoutCount = 1;
		pci.pSetLayouts = &l.set_layout;
		if (d.api.vkCreatePipelineLayout(d.device, &pci, nullptr, &l.layout) != VK_SUCCESS) {
			d.api.vkDestroyDescriptorSetLayout(d.device, l.set_layout, nullptr);
			return nullptr;
		}
		layouts.push_back(l);
		return &layouts.back();
	}

	VkPipeline pipeline_for(const PipelineKey& key, uint32_t n_colors)
	{
		for (const Pipeline& p : pipelines)
			if (memcmp(&p.key, &key, sizeof(key)) == 0)
				return p.pipeline;
		VkPipelineShaderStageCreateInfo stages[2];
		uint32_t n_stages = 0;
		for (VkShaderModule m : {key.vs, key.ps}) {
			if (!m)
				continue;
			VkPipelineShaderStageCreateInfo& s = stages[n_stages];
			s = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
			s.stage = n_stages == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
			s.module = m;
			s.pName = "main";
			++n_stages;
		}
		VkVertexInputBindingDescription vb[16];
		VkVertexInputAttributeDescription va[16];
		uint32_t n_inputs = 0;
		for (uint32_t l = 0; l < 16; ++l) {
			if (!(key.inputs & (1u << l)))
				continue;
			vb[n_inputs] = VkVertexInputBindingDescription{l, key.input_stride[l], VK_VERTEX_INPUT_RATE_VERTEX};
			va[n_inputs] = VkVertexInputAttributeDescription{l, l, static_cast<VkFormat>(key.input_format[l]), 0};
			++n_inputs;
		}
		VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
		vi.vertexBindingDescriptionCount = n_inputs;
		vi.pVertexBindingDescriptions = vb;
		vi.vertexAttributeDescriptionCount = n_inputs;
		vi.pVertexAttributeDescriptions = va;
		VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
		ia.topology = static_cast<VkPrimitiveTopology>(key.topology);
		VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
		vp.viewportCount = 1;
		vp.scissorCount = 1;
		PrimitiveSetup setup{key.primitive_setup};
		VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
		rs.polygonMode = VK_POLYGON_MODE_FILL;
		rs.cullMode = setup.cull() == PrimitiveSetup::CULL_FRONT  ? VK_CULL_MODE_FRONT_BIT
		              : setup.cull() == PrimitiveSetup::CULL_BACK ? VK_CULL_MODE_BACK_BIT
		                                                          : VK_CULL_MODE_NONE;
		rs.frontFace = setup.front_face_clockwise() ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
		rs.lineWidth = 1.0f;
		VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
		ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
		DepthStencilControl dc{key.depth_control};
		VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
		ds.depthTestEnable = key.depth_format && dc.depth_enable();
		ds.depthWriteEnable = key.depth_format && dc.depth_write();
		ds.depthCompareOp = static_cast<VkCompareOp>(dc.depth_func());
		VkPipelineColorBlendAttachmentState att[8];
		for (uint32_t i = 0; i < n_colors; ++i) {
			BlendControl b{key.blend[i]};
			VkPipelineColorBlendAttachmentState& a = att[i];
			a = VkPipelineColorBlendAttachmentState{};
			a.blendEnable = b.enable();
			a.srcColorBlendFactor = blend_factor(b.color_src(), VK_BLEND_FACTOR_ONE);
			a.dstColorBlendFactor = blend_factor(b.color_dst(), VK_BLEND_FACTOR_ZERO);
			a.colorBlendOp = blend_op(b.color_func());
			a.srcAlphaBlendFactor = b.separate_alpha() ? blend_factor(b.alpha_src(), VK_BLEND_FACTOR_ONE) : a.srcColorBlendFactor;
			a.dstAlphaBlendFactor = b.separate_alpha() ? blend_factor(b.alpha_dst(), VK_BLEND_FACTOR_ZERO) : a.dstColorBlendFactor;
			a.alphaBlendOp = b.separate_alpha() ? blend_op(b.alpha_func()) : a.colorBlendOp;
			a.colorWriteMask = (key.target_mask >> (4 * i)) & 0xF;
		}
		VkPipelineColorBlendStateCreateInfo cb_state{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
		cb_state.attachmentCount = n_colors;
		cb_state.pAttachments = att;
		VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
		                            VK_DYNAMIC_STATE_BLEND_CONSTANTS};
		VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
		dyn.dynamicStateCount = 3;
		dyn.pDynamicStates = dynamic;
		VkFormat colors[8];
		for (uint32_t i = 0; i < n_colors; ++i)
			colors[i] = static_cast<VkFormat>(key.color_format[i]);
		VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
		ri.colorAttachmentCount = n_colors;
		ri.pColorAttachmentFormats = colors;
		ri.depthAttachmentFormat = static_cast<VkFormat>(key.depth_format);
		VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
		gci.pNext = &ri;
		gci.stageCount = n_stages;
		gci.pStages = stages;
		gci.pVertexInputState = &vi;
		gci.pInputAssemblyState = &ia;
		gci.pViewportState = &vp;
		gci.pRasterizationState = &rs;
		gci.pMultisampleState = &ms;
		gci.pDepthStencilState = &ds;
		gci.pColorBlendState = &cb_state;
		gci.pDynamicState = &dyn;
		gci.layout = key.layout;
		Pipeline p;
		p.key = key;
		if (d.api.vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &gci, nullptr, &p.pipeline) != VK_SUCCESS)
			return VK_NULL_HANDLE;
		pipelines.push_back(p);
		return p.pipeline;
	}

	// The descriptor types of the bindings the bound shaders read, or false
	// when one of them has nothing (or nothing we draw with) bound.
	bool layout_key(const VulkanShader* const* stages, LayoutKey& key)
	{
		memset(&key, 0, sizeof(key));
		for (const VulkanShader* s : {stages[0], stages[1]}) {
			if (!s)
				continue;
			for (uint32_t b = 0; b < MAX_BINDINGS; ++b) {
				if (!(s->bindings[b / 64] & (1ull << (b % 64))))
					continue;
				uint32_t stage = b / 64, local = b % 64;
				if (stage > SHADER_STAGE_PS)
					return false;
				if (local < KIND_TEXTURES) {
					if (!(state.constant_buffer_mask[stage] & (1u << local)))
						return false;
					key.type[b] = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER + 1;
				} else if (local < 48) {
					if (!(state.buffer_mask[stage] & (1u << (local - KIND_TEXTURES))))
						return false;
					key.type[b] = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER + 1;
				} else {
					return false;
				}
			}
		}
		return true;
	}

	bool push_descriptors(const LayoutKey& key, VkPipelineLayout layout)
	{
		VkWriteDescriptorSet writes[MAX_BINDINGS];
		VkDescriptorBufferInfo infos[MAX_BINDINGS];
		uint32_t n = 0;
		for (uint32_t b = 0; b < MAX_BINDINGS; ++b) {
			if (!key.type[b])
				continue;
			uint32_t stage = b / 64, local = b % 64;
			bool uniform = local < KIND_TEXTURES;
			const Buffer& buf = uniform ? state.constant_buffers[stage][local]
			                            : state.buffers[stage][local - KIND_TEXTURES];
			VkDescriptorBufferInfo& info = infos[n];
			uint64_t size = uniform ? uint64_t(buf.get_num_elements()) * 16 : buf.get_size();
			if (!host_buffer(reinterpret_cast<uintptr_t>(buf.get_base_address()), size, &info.buffer, &info.offset))
				return false;
			if (info.offset % (uniform ? d.uniform_alignment : d.storage_alignment))
				return false;
			info.range = size;
			VkWriteDescriptorSet& w = writes[n];
			w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
			w.dstBinding = b;
			w.descriptorCount = 1;
			w.descriptorType = static_cast<VkDescriptorType>(key.type[b] - 1);
			w.pBufferInfo = &info;
			++n;
		}
		if (n > d.max_push_descriptors)
			return false;
		if (n)
			d.api.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, n, writes);
		return true;
	}

	VkRect2D scissor(uint32_t width, uint32_t height)
	{
		VulkanRect r = state.screen_scissor;
		if (state.viewport_scissor_enabled) {
			const VulkanRect& v = state.viewport_scissor[0];
			r = VulkanRect{r.left > v.left ? r.left : v.left, r.top > v.top ? r.top : v.top,
			               r.right < v.right ? r.right : v.right, r.bottom < v.bottom ? r.bottom : v.bottom};
		}
		int32_t left = r.left < 0 ? 0 : r.left, top = r.top < 0 ? 0 : r.top;
		int32_t right = r.right > int32_t(width) ? int32_t(width) : r.right;
		int32_t bottom = r.bottom > int32_t(height) ? int32_t(height) : r.bottom;
		if (right < left)
			right = left;
		if (bottom < top)
			bottom = top;
		return VkRect2D{{left, top}, {uint32_t(right - left), uint32_t(bottom - top)}};
	}

	void draw(bool indexed, uint32_t first, uint32_t count)
	{
		const VulkanShader* stages[2] = {bound_shader(SHADER_STAGE_VS), bound_shader(SHADER_STAGE_PS)};
		if (!stages[0] || count == 0 || !begin_batch())
			return refuse();
		// Targets.
		PipelineKey key;
		memset(&key, 0, sizeof(key));
		int color[8];
		uint32_t n_colors = 0, width = 0xFFFFFFFFu, height = 0xFFFFFFFFu;
		for (uint32_t i = 0; i < 8; ++i) {
			color[i] = -1;
			if (!state.rt_present[i])
				continue;
			color[i] = color_surface(state.rt[i]);
			if (color[i] < 0)
				return refuse();
			n_colors = i + 1;
		}
		int depth = state.depth_present ? depth_surface(state.depth) : -1;
		if (state.depth_present && depth < 0)
			return refuse();
		for (uint32_t i = 0; i < n_colors; ++i) {
			if (color[i] < 0)
				return refuse();  // gaps between colour slots are not drawn
			key.color_format[i] = surfaces[color[i]].format;
			key.blend[i] = state.blend[i].m_reg;
			width = width < surfaces[color[i]].width ? width : surfaces[color[i]].width;
			height = height < surfaces[color[i]].height ? height : surfaces[color[i]].height;
		}
		if (depth >= 0) {
			key.depth_format = surfaces[depth].format;
			width = width < surfaces[depth].width ? width : surfaces[depth].width;
			height = height < surfaces[depth].height ? height : surfaces[depth].height;
		}
		if (n_colors == 0 && depth < 0)
			return refuse();
		// Inputs.
		key.inputs = static_cast<uint32_t>(stages[0]->inputs);
		VkBuffer vbufs[16];
		VkDeviceSize voffsets[16];
		for (uint32_t l = 0; l < 16; ++l) {
			if (!(key.inputs & (1u << l)))
				continue;
			const Buffer& b = state.vertex_buffers[l];
			VkFormat f = vk_vertex_format(b.get_data_format());
			if (!(state.vertex_buffer_mask & (1u << l)) || f == VK_FORMAT_UNDEFINED || b.get_stride() == 0 ||
			    !host_buffer(reinterpret_cast<uintptr_t>(b.get_base_address()), b.get_size() ? b.get_size() : 1,
			                 &vbufs[l], &voffsets[l]))
				return refuse();
			key.input_format[l] = f;
			key.input_stride[l] = b.get_stride();
		}
		LayoutKey lkey;
		if (!layout_key(stages, lkey))
			return refuse();
		Layout* layout = layout_for(lkey);
		if (!layout)
			return refuse();
		key.vs = stages[0]->module;
		key.ps = stages[1] ? stages[1]->module : VK_NULL_HANDLE;
		key.layout = layout->layout;
		key.topology = topology(state.primitive_type);
		key.target_mask = state.target_mask;
		key.primitive_setup = state.primitive_setup.m_reg;
		key.depth_control = state.depth_control.m_reg;
		VkPipeline pipeline = pipeline_for(key, n_colors);
		if (!pipeline)
			return refuse();
		VkBuffer ibuf = VK_NULL_HANDLE;
		VkDeviceSize ioffset = 0;
		uint32_t index_bytes = state.index_size == INDEX_SIZE_32 ? 4 : 2;
		if (indexed && !host_buffer(state.index_base + uint64_t(first) * index_bytes, uint64_t(count) * index_bytes,
		                            &ibuf, &ioffset))
			return refuse();

		// Rendering, restarted when the targets changed.
		uint32_t targets[9];
		for (uint32_t i = 0; i < 8; ++i)
			targets[i] = i < n_colors ? uint32_t(color[i] + 1) : 0;
		targets[8] = uint32_t(depth + 1);
		if (rendering && memcmp(targets, rendering_targets, sizeof(targets)) != 0)
			end_rendering();
		for (uint32_t i = 0; i < n_colors; ++i)
			use_surface(static_cast<size_t>(color[i]), true, false);
		if (depth >= 0)
			use_surface(static_cast<size_t>(depth), true, false);
		if (!rendering) {
			VkRenderingAttachmentInfo ca[8];
			for (uint32_t i = 0; i < n_colors; ++i) {
				ca[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
				ca[i].imageView = surfaces[color[i]].view;
				ca[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
				ca[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
				ca[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
			}
			VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
			if (depth >= 0) {
				da.imageView = surfaces[depth].view;
				da.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
				da.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
				da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
			}
			VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
			ri.renderArea = VkRect2D{{0, 0}, {width, height}};
			ri.layerCount = 1;
			ri.colorAttachmentCount = n_colors;
			ri.pColorAttachments = ca;
			ri.pDepthAttachment = depth >= 0 ? &da : nullptr;
			d.api.vkCmdBeginRendering(cb, &ri);
			rendering = true;
			memcpy(rendering_targets, targets, sizeof(targets));
		}
		d.api.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		if (!push_descriptors(lkey, layout->layout))
			return refuse();
		const VulkanViewport& v = state.viewports[0];
		VkViewport viewport;
		if (v.set) {
			// Our viewport maps clip y up to screen y down: a negative height.
			viewport.x = v.offset[0] - v.scale[0];
			viewport.width = 2.0f * v.scale[0];
			viewport.height = 2.0f * v.scale[1];
			viewport.y = v.offset[1] - v.scale[1];
			viewport.minDepth = clamp01(v.offset[2] > v.zmin ? v.offset[2] : v.zmin);
			float far = v.offset[2] + v.scale[2];
			viewport.maxDepth = clamp01(far < v.zmax ? far : v.zmax);
		} else {
			viewport = VkViewport{0.0f, float(height), float(width), -float(height), 0.0f, 1.0f};
		}
		d.api.vkCmdSetViewport(cb, 0, 1, &viewport);
		VkRect2D sc = scissor(width, height);
		d.api.vkCmdSetScissor(cb, 0, 1, &sc);
		d.api.vkCmdSetBlendConstants(cb, state.blend_color);
		for (uint32_t l = 0; l < 16; ++l)
			if (key.inputs & (1u << l))
				d.api.vkCmdBindVertexBuffers(cb, l, 1, &vbufs[l], &voffsets[l]);
		uint32_t instances = state.num_instances ? state.num_instances : 1;
		if (indexed) {
			d.api.vkCmdBindIndexBuffer(cb, ibuf, ioffset,
			                           state.index_size == INDEX_SIZE_32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
			d.api.vkCmdDrawIndexed(cb, count, instances, 0, 0, 0);
		} else {
			d.api.vkCmdDraw(cb, count, instances, 0, 0);
		}
		draws.fetch_add(1, std::memory_order_relaxed);
	}

	// Packets ----------------------------------------------------------------

	void execute(const uint32_t* p)
	{
		uint32_t words = packet_words(*p);
		switch (packet_opcode(*p)) {
		case OP_INIT_DEFAULT_HARDWARE_STATE: reset_bound_state(state); for (uint64_t& h : bound_shader_hash) h = 0; break;
		case OP_SET_SCAN_MODE_CONTROL:
			if (words >= 3)
				state.viewport_scissor_enabled = p[2] != 0;
			break;
		case OP_SET_RENDER_TARGET:
			if (words >= 3 && p[1] < 8) {
				state.rt_present[p[1]] = p[2] != 0 && words >= 3 + words_of<RenderTarget>();
				if (state.rt_present[p[1]])
					state.rt[p[1]] = read_descriptor<RenderTarget>(p + 3);
			}
			break;
		case OP_SET_DEPTH_RENDER_TARGET:
			if (words >= 2) {
				state.depth_present = p[1] != 0 && words >= 2 + words_of<DepthRenderTarget>();
				if (state.depth_present)
					state.depth = read_descriptor<DepthRenderTarget>(p + 2);
			}
			break;
		case OP_SET_VIEWPORT_SCISSOR:
			if (words >= 6 && p[1] < 16)
				state.viewport_scissor[p[1]] = VulkanRect{int32_t(p[2]), int32_t(p[3]), int32_t(p[4]), int32_t(p[5])};
			break;
		case OP_SET_SCREEN_SCISSOR:
			if (words >= 5)
				state.screen_scissor = VulkanRect{int32_t(p[1]), int32_t(p[2]), int32_t(p[3]), int32_t(p[4])};
			break;
		case OP_SET_VIEWPORT:
			if (words >= 10 && p[1] < 16) {
				VulkanViewport& v = state.viewports[p[1]];
				v.zmin = read_f32(p + 2);
				v.zmax = read_f32(p + 3);
				for (int i = 0; i < 3; ++i) {
					v.scale[i] = read_f32(p + 4 + i);
					v.offset[i] = read_f32(p + 7 + i);
				}
				v.set = std::isfinite(v.scale[0]) && std::isfinite(v.scale[1]) && std::isfinite(v.offset[0]) &&
				        std::isfinite(v.offset[1]);
			}
			break;
		case OP_CLEAR_RENDER_TARGET: clear_render_target(p); break;
		case OP_CLEAR_DEPTH_STENCIL: clear_depth_stencil(p); break;
		case OP_SET_SHADER: set_shader(p); break;
		case OP_SET_VERTEX_BUFFERS: set_vertex_buffers(p); break;
		case OP_SET_CONSTANT_BUFFERS: set_buffers(p, &state.constant_buffers[0][0], state.constant_buffer_mask, 16); break;
		case OP_SET_BUFFERS: set_buffers(p, &state.buffers[0][0], state.buffer_mask, 32); break;
		case OP_SET_PRIMITIVE_SETUP:
			if (words >= 2)
				state.primitive_setup.m_reg = p[1];
			break;
		case OP_SET_DEPTH_STENCIL_CONTROL:
			if (words >= 2)
				state.depth_control.m_reg = p[1];
			break;
		case OP_SET_BLEND_CONTROL:
			if (words >= 3 && p[1] < 8)
				state.blend[p[1]].m_reg = p[2];
			break;
		case OP_SET_RENDER_TARGET_MASK:
			if (words >= 2)
				state.target_mask = p[1];
			break;
		case OP_SET_BLEND_COLOR:
			if (words >= 5)
				for (int i = 0; i < 4; ++i)
					state.blend_color[i] = read_f32(p + 1 + i);
			break;
		case OP_SET_PRIMITIVE_TYPE:
			if (words >= 2)
				state.primitive_type = static_cast<PrimitiveType>(p[1]);
			break;
		case OP_SET_NUM_INSTANCES:
			if (words >= 2)
				state.num_instances = p[1];
			break;
		case OP_SET_INDEX_SIZE:
			if (words >= 2)
				state.index_size = p[1] == INDEX_SIZE_32 ? INDEX_SIZE_32 : INDEX_SIZE_16;
			break;
		case OP_SET_INDEX_BUFFER:
			if (words >= 3)
				state.index_base = static_cast<uintptr_t>(read_u64(p + 1));
			break;
		case OP_DRAW_INDEX_AUTO:
			if (words >= 2)
				draw(false, 0, p[1]);
			break;
		case OP_DRAW_INDEX:
			if (words >= 3)
				draw(true, p[1], p[2]);
			break;
		case OP_WAIT_FOR_GRAPHICS_WRITES:
			if (recording) {
				end_rendering();
				barrier();
			}
			break;
		case OP_SET_RW_BUFFERS:
		case OP_SET_TEXTURES:
		case OP_SET_RW_TEXTURES:
		case OP_SET_SAMPLERS:
		case OP_DISPATCH:
		case OP_SET_STENCIL_CONTROL:
		case OP_SET_STENCIL_OP_CONTROL:
		case OP_SET_DEPTH_BOUNDS: refuse(); break;
		default: break;
		}
	}

	void destroy()
	{
		finish();
		for (Pipeline& p : pipelines)
			d.api.vkDestroyPipeline(d.device, p.pipeline, nullptr);
		for (Layout& l : layouts) {
			d.api.vkDestroyPipelineLayout(d.device, l.layout, nullptr);
			d.api.vkDestroyDescriptorSetLayout(d.device, l.set_layout, nullptr);
		}
		for (VulkanShader& s : shaders)
			d.api.vkDestroyShaderModule(d.device, s.module, nullptr);
		if (fence)
			d.api.vkDestroyFence(d.device, fence, nullptr);
		if (pool)
			d.api.vkDestroyCommandPool(d.device, pool, nullptr);
	}
};

VulkanExecutor* VulkanExecutor::create(char* error, unsigned error_size)
{
	const VulkanDevice* device = shared_vulkan_device(error, error_size);
	if (!device)
		return nullptr;
	VulkanExecutorState* s = system_new<VulkanExecutorState>(*device);
	VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
	pci.queueFamilyIndex = s->d.queue_family;
	VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
	cai.commandBufferCount = 1;
	cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
	if (s->d.api.vkCreateCommandPool(s->d.device, &pci, nullptr, &s->pool) != VK_SUCCESS ||
	    (cai.commandPool = s->pool, s->d.api.vkAllocateCommandBuffers(s->d.device, &cai, &s->cb)) != VK_SUCCESS ||
	    s->d.api.vkCreateFence(s->d.device, &fci, nullptr, &s->fence) != VK_SUCCESS) {
		snprintf(error, error_size, "Vulkan device '%s' gave no command buffer", s->d.name);
		s->destroy();
		system_delete(s);
		return nullptr;
	}
	reset_bound_state(s->state);
	void* memory = malloc(sizeof(VulkanExecutor));
	if (!memory)
		abort();
	return new (memory) VulkanExecutor(s);
}

void VulkanExecutor::destroy(VulkanExecutor* executor)
{
	if (executor) {
		executor->~VulkanExecutor();
		free(executor);
	}
}

VulkanExecutor::~VulkanExecutor()
{
	_state->destroy();
	system_delete(_state);
}

void VulkanExecutor::execute(const uint32_t* packet) { _state->execute(packet); }
void VulkanExecutor::finish() { _state->finish(); }
const char* VulkanExecutor::device_name() const { return _state->d.name; }
uint64_t VulkanExecutor::draws() const { return _state->draws.load(std::memory_order_relaxed); }
uint64_t VulkanExecutor::refused() const { return _state->refused.load(std::memory_order_relaxed); }

}  // namespace platform::gnm
