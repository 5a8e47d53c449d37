// Mip generation on the device: a compute kernel fills each level of a
// surface's viewed slices from the level above, as the processor filter of
// mip_generation.h does in memory.

#include "platform/gnm/vulkan_executor_state.h"

#include "spirv/generate_mips_comp.h"

namespace platform::gnm {

namespace vulkan_mips_internal {

// Pushed to the kernel as raw bytes, so order and types must match its push constant block: the
// sizes at bytes 0 and 8, the last field at 16, 20 bytes in all.
struct LevelConstants {
	int32_t source_size[2];
	int32_t destination_size[2];
	int32_t bytes;
};

// The format both views of a level use: the stored channels, unconverted;
// UNDEFINED for formats the filter does not average.
VkFormat filtered_format(DataFormat f, int32_t* bytes)
{
	// Picks a format by channel layout and type. An sRGB surface with four 8-bit channels gives
	// R8G8B8A8_UNORM and sets *bytes to 1, so its encoded values are averaged as stored. *bytes is
	// written even when the result is UNDEFINED, so callers must test the format first.
	TextureChannelType t = f.get_texture_channel_type();
	bool unorm8 = t == TEXTURE_CHANNEL_TYPE_UNORM || t == TEXTURE_CHANNEL_TYPE_SRGB;
	bool float32 = t == TEXTURE_CHANNEL_TYPE_FLOAT;
	*bytes = unorm8 ? 1 : 4;
	switch (f.get_surface_format()) {
	case SURFACE_FORMAT_8: return unorm8 ? VK_FORMAT_R8_UNORM : VK_FORMAT_UNDEFINED;
	case SURFACE_FORMAT_8_8: return unorm8 ? VK_FORMAT_R8G8_UNORM : VK_FORMAT_UNDEFINED;
	case SURFACE_FORMAT_8_8_8_8: return unorm8 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_UNDEFINED;
	case SURFACE_FORMAT_32: return float32 ? VK_FORMAT_R32_SFLOAT : VK_FORMAT_UNDEFINED;
	case SURFACE_FORMAT_32_32: return float32 ? VK_FORMAT_R32G32_SFLOAT : VK_FORMAT_UNDEFINED;
	case SURFACE_FORMAT_32_32_32_32: return float32 ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_UNDEFINED;
	default: return VK_FORMAT_UNDEFINED;
	}
}

}  // namespace vulkan_mips_internal

using namespace vulkan_mips_internal;

// Checks the packet and the device, builds the kernel if needed, then records one dispatch per
// level below the top. The checks come before image_for, so a refused packet leaves the kept
// images untouched.
void VulkanExecutorState::generate_mips(const uint32_t* p)
{
	const Opcode op = OP_GENERATE_MIPS;
	if (packet_words(*p) < 1 + words_of<RenderTarget>())
		return refuse(op, "a packet too short for its fields");
	RenderTarget rt = read_descriptor<RenderTarget>(p + 1);
	// With fewer than two levels there is nothing to fill, so this is a quiet return and not a
	// refusal.
	if (!rt.is_valid() || rt.get_num_mip_levels() < 2)
		return;
	ImageShape shape;
	ImageViewShape target;
	if (const char* why = render_target_image(rt, d.limits, &shape, &target))
		return refuse(op, why);
	int32_t bytes = 0;
	VkFormat format = filtered_format(shape.format, &bytes);
	if (format == VK_FORMAT_UNDEFINED)
		return refuse(op, "a format the mip filter does not average");
	// The destination is written through a storage view in this format, and the kernel names no
	// format for it, so both abilities are needed.
	if (!(format_features(d, format) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) || !d.storage_write_without_format)
		return refuse(op, "a device that cannot write this format from a compute kernel");
	// The kernel is built at the first packet that needs it and kept. The pipeline is made last,
	// so a non-null mip_pipeline means that the module, layouts and sampler exist too.
	if (!mip_pipeline) {
		VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
		mci.codeSize = sizeof(kv_spirv_generate_mips_comp);
		mci.pCode = kv_spirv_generate_mips_comp;
		VkDescriptorSetLayoutBinding bindings[3] = {
		    {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
		    {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
		    {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
		};
		VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
		// Push descriptors are recorded straight into the command buffer, so no descriptor pool or
		// set has to outlive the batch.
		sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
		sci.bindingCount = 3;
		sci.pBindings = bindings;
		VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(LevelConstants)};
		VkPipelineLayoutCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
		pci.setLayoutCount = 1;
		// Only the address is taken here. The handle is filled in by vkCreateDescriptorSetLayout
		// below, before vkCreatePipelineLayout reads it.
		pci.pSetLayouts = &mip_set_layout;
		pci.pushConstantRangeCount = 1;
		pci.pPushConstantRanges = &range;
		// Zero fields mean nearest filtering and repeat addressing, so the sampler itself blends
		// no texels.
		VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
		// Each step runs only if the one before it succeeded, so r ends up with the first error.
		VkResult r = d.api.vkCreateShaderModule(d.device, &mci, nullptr, &mip_module);
		if (r == VK_SUCCESS)
			r = d.api.vkCreateDescriptorSetLayout(d.device, &sci, nullptr, &mip_set_layout);
		if (r == VK_SUCCESS)
			r = d.api.vkCreatePipelineLayout(d.device, &pci, nullptr, &mip_layout);
		if (r == VK_SUCCESS)
			r = d.api.vkCreateSampler(d.device, &sampler, nullptr, &mip_sampler);
		if (r == VK_SUCCESS) {
			VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
			cci.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
			cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
			cci.stage.module = mip_module;
			cci.stage.pName = "main";
			cci.layout = mip_layout;
			r = d.api.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &cci, nullptr, &mip_pipeline);
		}
		if (r != VK_SUCCESS) {
			// Frees whatever was made before the failure and resets the handles, so the next
			// packet starts again from nothing.
			destroy_mip_kernel();
			return refuse(op, "the mip kernel could not be made", r);
		}
	}
	// Level 0 is the source of the whole chain, so the image must hold the surface's texels before
	// the first dispatch.
	VulkanImage* image = image_for(shape, op);
	if (!image || !make_valid(*image, op))
		return;
	// Dispatches are not allowed inside a render pass.
	end_rendering();
	d.api.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, mip_pipeline);
	// Levels go from large to small because each one reads the level just written. A surface with
	// 9 levels takes 8 dispatches.
	for (uint32_t level = 1; level < shape.mips; ++level) {
		LevelLayout above = level_layout(shape, level - 1), here = level_layout(shape, level);
		ImageViewShape view;
		// An array view even for a single slice, so one kernel handles any number of viewed
		// slices.
		view.type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
		view.format = format;
		view.base_layer = target.base_layer;
		view.layers = target.layers;
		view.base_mip = level - 1;
		// Source and destination are levels of the same image, seen through separate views: the
		// level above is sampled and this one is written as storage.
		VkImageView source = view_of(*image, view, VK_IMAGE_USAGE_SAMPLED_BIT, op);
		view.base_mip = level;
		VkImageView destination = view_of(*image, view, VK_IMAGE_USAGE_STORAGE_BIT, op);
		if (!source || !destination)
			return;
		// The order follows the binding numbers of the set layout: source, destination, sampler.
		// The types array below must keep the same order.
		VkDescriptorImageInfo infos[3] = {{VK_NULL_HANDLE, source, VK_IMAGE_LAYOUT_GENERAL},
		                                  {VK_NULL_HANDLE, destination, VK_IMAGE_LAYOUT_GENERAL},
		                                  {mip_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL}};
		VkWriteDescriptorSet writes[3];
		const VkDescriptorType types[3] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
		                                   VK_DESCRIPTOR_TYPE_SAMPLER};
		for (uint32_t i = 0; i < 3; ++i) {
			writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
			writes[i].dstBinding = i;
			writes[i].descriptorCount = 1;
			writes[i].descriptorType = types[i];
			writes[i].pImageInfo = &infos[i];
		}
		// The descriptors are captured as the command is recorded, so the local arrays may be
		// reused for the next level.
		d.api.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_COMPUTE, mip_layout, 0, 3, writes);
		LevelConstants constants{{int32_t(above.width), int32_t(above.height)},
		                         {int32_t(here.width), int32_t(here.height)},
		                         bytes};
		d.api.vkCmdPushConstants(cb, mip_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(constants), &constants);
		// Groups cover 8 by 8 texels and one slice, rounded up so that edges are not missed: a
		// width of 20 gives 27 / 8 = 3 groups, and a width of 1 still gives one.
		d.api.vkCmdDispatch(cb, (here.width + 7) / 8, (here.height + 7) / 8, target.layers);
		// Makes this level's writes visible before the next dispatch samples them.
		barrier();
	}
	written(*image);
}

// Also cleans up after a partly built kernel, so each handle is tested first. Setting them to null
// makes a second call harmless and lets generate_mips build the kernel again. No batch still
// running may use the pipeline.
void VulkanExecutorState::destroy_mip_kernel()
{
	if (mip_pipeline)
		d.api.vkDestroyPipeline(d.device, mip_pipeline, nullptr);
	if (mip_sampler)
		d.api.vkDestroySampler(d.device, mip_sampler, nullptr);
	if (mip_layout)
		d.api.vkDestroyPipelineLayout(d.device, mip_layout, nullptr);
	if (mip_set_layout)
		d.api.vkDestroyDescriptorSetLayout(d.device, mip_set_layout, nullptr);
	if (mip_module)
		d.api.vkDestroyShaderModule(d.device, mip_module, nullptr);
	mip_pipeline = VK_NULL_HANDLE;
	mip_sampler = VK_NULL_HANDLE;
	mip_layout = VK_NULL_HANDLE;
	mip_set_layout = VK_NULL_HANDLE;
	mip_module = VK_NULL_HANDLE;
}

}  // namespace platform::gnm
