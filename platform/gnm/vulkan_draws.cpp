// Draws and dispatches: shader modules, samplers, descriptor set layouts and
// the descriptors of each draw, graphics and compute pipelines.

#include "platform/gnm/executor.h"
#include "platform/gnm/vulkan_executor_state.h"

#include <cstring>

namespace platform::gnm {

namespace vulkan_draws_internal {

// Mixes whole 32-bit words by xor and multiply, so the result depends on word order. Unsigned
// overflow wraps and is part of the mixing.
uint64_t hash_words(const uint32_t* p, uint32_t words)
{
	uint64_t h = 1469598103934665603ull;
	for (uint32_t i = 0; i < words; ++i) {
		h ^= p[i];
		h *= 1099511628211ull;
	}
	return h;
}

// The table is indexed directly by the register value, so its order must follow the multiplier
// enumeration. Values past the table take the caller's fallback: pipeline_for passes ONE for
// sources and ZERO for destinations, which under addition leaves the source colour unchanged.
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

// Same scheme as blend_factor, with addition for values past the table.
VkBlendOp blend_op(uint32_t f)
{
	static const VkBlendOp table[BLEND_FUNC_COUNT] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_MIN,
	                                                  VK_BLEND_OP_MAX, VK_BLEND_OP_REVERSE_SUBTRACT};
	return f < BLEND_FUNC_COUNT ? table[f] : VK_BLEND_OP_ADD;
}

// Point lists, line lists and triangle strips are named; any other type is drawn as a triangle
// list.
VkPrimitiveTopology topology(PrimitiveType t)
{
	switch (t) {
	case PRIMITIVE_TYPE_POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
	case PRIMITIVE_TYPE_LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
	case PRIMITIVE_TYPE_TRI_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
	default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
	}
}

// Our stencil operations are Vulkan's, in its order.
VkStencilOpState stencil_state(StencilControl control, StencilOpControl ops, bool back)
{
	// Each face has its own control word with compare function, masks and reference, while the
	// operations of both faces share one word from which `back` selects. Operations are cast
	// unchecked, so draw() must have ruled out values at or past STENCIL_OP_COUNT.
	VkStencilOpState s;
	s.failOp = static_cast<VkStencilOp>(ops.fail(back));
	s.depthFailOp = static_cast<VkStencilOp>(ops.depth_fail(back));
	s.passOp = static_cast<VkStencilOp>(ops.pass(back));
	s.compareOp = static_cast<VkCompareOp>(control.compare());
	s.compareMask = control.read_mask();
	s.writeMask = control.write_mask();
	s.reference = control.test_value();
	return s;
}

// Pipeline keys hold floats as their bit patterns, so that comparing keys as bytes is exact.
// float_of turns them back when the pipeline is made.
uint32_t bits_of(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

float float_of(uint32_t u)
{
	float f;
	memcpy(&f, &u, 4);
	return f;
}

VkShaderStageFlags stage_flags(ShaderStage stage)
{
	return stage == SHADER_STAGE_VS ? VK_SHADER_STAGE_VERTEX_BIT
	       : stage == SHADER_STAGE_PS ? VK_SHADER_STAGE_FRAGMENT_BIT
	                                  : VK_SHADER_STAGE_COMPUTE_BIT;
}

// Intersects the screen scissor, the first viewport's scissor when enabled, and the target. With a
// screen of 0 to 1920, a viewport scissor of 100 to 2000 and a target 1280 wide, the result starts
// at 100 and is 1180 wide.
VkRect2D scissor_of(const VulkanBoundState& state, uint32_t width, uint32_t height)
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
	// Rectangles that do not overlap give a right edge below the left. Left 300 and right 200
	// become an extent of 0; without this step the difference of -100 would turn into a huge
	// unsigned width.
	if (right < left)
		right = left;
	if (bottom < top)
		bottom = top;
	return VkRect2D{{left, top}, {uint32_t(right - left), uint32_t(bottom - top)}};
}

}  // namespace vulkan_draws_internal

using namespace vulkan_draws_internal;

// Shaders -----------------------------------------------------------------------

uint64_t VulkanExecutorState::shader(ShaderStage stage, uintptr_t code, uint32_t size)
{
	// Returns the hash that names the shader, or 0 when it is refused. SPIR-V consists of 32-bit
	// words, so a size that is not a multiple of four cannot be a module.
	if (size == 0 || size % 4 || size > (64u << 20))
		return 0;
	const uint32_t* words = reinterpret_cast<const uint32_t*>(code);
	// The stage goes into the top two bits, so the same words used for two stages get different
	// hashes. The code is hashed on each call, so changed words at an old address are looked up
	// under a new hash.
	uint64_t hash = hash_words(words, size / 4) ^ (uint64_t(stage) << 62);
	// Zero means no shader, both as this method's result and in bound_shader_hash, so a hash that
	// happens to be zero is moved to 1.
	if (!hash)
		hash = 1;
	for (const VulkanShader* s : shaders)
		if (s->hash == hash && s->size == size && s->stage == stage)
			return hash;
	VulkanShader* s = system_new<VulkanShader>();
	s->hash = hash;
	s->size = size;
	VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
	mci.codeSize = size;
	mci.pCode = words;
	VkResult r = VK_SUCCESS;
	// Reflection runs first and fills in the bindings and inputs that descriptors() and draw()
	// read later. If it fails, no module is created and r is still VK_SUCCESS, which is how the
	// branch below tells a device error from a reflection failure.
	if (!reflect_spirv(words, size / 4, stage, *s) ||
	    (r = d.api.vkCreateShaderModule(d.device, &mci, nullptr, &s->module)) != VK_SUCCESS) {
		if (r != VK_SUCCESS)
			refuse(OP_SET_SHADER, "vkCreateShaderModule failed", r);
		system_delete(s);
		return 0;
	}
	// The words are kept for pixel programs on devices without a depth bounds test, the same case
	// in which draw() calls depth_bounds_program on the shader.
	if (stage == SHADER_STAGE_PS && !d.depth_bounds)
		s->code.assign(words, words + size / 4);
	shaders.push_back(s);
	return hash;
}

// Null covers both cases: nothing bound to the stage, and a hash that is not in the list.
const VulkanShader* VulkanExecutorState::bound_shader(ShaderStage stage)
{
	if (!bound_shader_hash[stage])
		return nullptr;
	for (const VulkanShader* s : shaders)
		if (s->hash == bound_shader_hash[stage])
			return s;
	return nullptr;
}

// Samplers are cached by the bytes of their description, so equal descriptions share one object. A
// failure is not cached: the next use tries again and reports again.
VkSampler VulkanExecutorState::sampler_for(const Sampler& s, Opcode op)
{
	for (const VulkanSampler& v : samplers)
		if (memcmp(&v.sampler, &s, sizeof(s)) == 0)
			return v.vk;
	VkSamplerCreateInfo info;
	if (const char* why = sampler_info(s, d.limits, &info)) {
		refuse(op, why);
		return VK_NULL_HANDLE;
	}
	VulkanSampler v{s, VK_NULL_HANDLE};
	VkResult r = d.api.vkCreateSampler(d.device, &info, nullptr, &v.vk);
	if (r != VK_SUCCESS) {
		refuse(op, "vkCreateSampler failed", r);
		return VK_NULL_HANDLE;
	}
	samplers.push_back(v);
	return v.vk;
}

// Layouts and descriptors -------------------------------------------------------

VulkanLayout* VulkanExecutorState::layout_for(const VulkanLayoutKey& key)
{
	// The previous hit is tried first, as neighbouring draws tend to share a layout. It is kept as
	// an index, and the bounds test covers a list that is still empty. The result points into the
	// list, so use it before asking for another layout.
	if (last_layout < layouts.size() && memcmp(&layouts[last_layout].key, &key, sizeof(key)) == 0)
		return &layouts[last_layout];
	for (size_t i = 0; i < layouts.size(); ++i)
		if (memcmp(&layouts[i].key, &key, sizeof(key)) == 0) {
			last_layout = i;
			return &layouts[i];
		}
	VkDescriptorSetLayoutBinding bindings[LAYOUT_BINDINGS];
	uint32_t n = 0;
	for (uint32_t b = 0; b < LAYOUT_BINDINGS; ++b) {
		// Key entries hold the descriptor type plus one, because VK_DESCRIPTOR_TYPE_SAMPLER is
		// itself 0 and could not be told from an unused binding.
		if (!key.type[b])
			continue;
		BindingSlot slot;
		if (!binding_slot(b, &slot))
			slot.stage = SHADER_STAGE_PS;  // the depth copy
		// Entries are packed while x.binding keeps the real number, so gaps are fine: used
		// bindings 0 and 5 fill entries 0 and 1.
		VkDescriptorSetLayoutBinding& x = bindings[n++];
		x = VkDescriptorSetLayoutBinding{};
		x.binding = b;
		x.descriptorType = static_cast<VkDescriptorType>(key.type[b] - 1);
		x.descriptorCount = 1;
		x.stageFlags = stage_flags(slot.stage);
	}
	// Two floats, the lower and upper depth bound, which draw() pushes when a pixel program does
	// the test. The range is added just for layouts with the depth copy, so other layouts carry no
	// push constants.
	const VkPushConstantRange bounds_range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 8};
	VulkanLayout l;
	l.key = key;
	VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	// Sets of this layout are not allocated from a pool; their contents are recorded straight into
	// the command buffer by vkCmdPushDescriptorSetKHR.
	sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
	sci.bindingCount = n;
	sci.pBindings = bindings;
	VkResult r = d.api.vkCreateDescriptorSetLayout(d.device, &sci, nullptr, &l.set_layout);
	if (r != VK_SUCCESS) {
		refuse(OP_COUNT, "vkCreateDescriptorSetLayout failed", r);
		return nullptr;
	}
	VkPipelineLayoutCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
	pci.setLayoutCount = 1;
	pci.pSetLayouts = &l.set_layout;
	if (key.type[DEPTH_COPY_BINDING]) {
		pci.pushConstantRangeCount = 1;
		pci.pPushConstantRanges = &bounds_range;
	}
	r = d.api.vkCreatePipelineLayout(d.device, &pci, nullptr, &l.layout);
	if (r != VK_SUCCESS) {
		refuse(OP_COUNT, "vkCreatePipelineLayout failed", r);
		// The set layout has not entered the list yet, so nothing else would destroy it.
		d.api.vkDestroyDescriptorSetLayout(d.device, l.set_layout, nullptr);
		return nullptr;
	}
	layouts.push_back(l);
	last_layout = layouts.size() - 1;
	return &layouts.back();
}

// What every binding the programs read has bound, resolved to the device's
// objects (images made and uploaded as needed); false, refused, when a
// binding has nothing of its kind bound or what is bound cannot be used.
bool VulkanExecutorState::descriptors(const VulkanShader* const* stages, uint32_t n_stages, Opcode op,
                                      VulkanDescriptors& out)
{
	// layout_for compares keys byte by byte, so bindings left over from the previous draw must be
	// cleared, along with any padding.
	memset(&out.key, 0, sizeof(out.key));
	out.n = 0;
	out.n_written = 0;
	for (uint32_t k = 0; k < n_stages; ++k) {
		const VulkanShader* s = stages[k];
		if (!s)
			continue;
		for (uint32_t u = 0; u < s->n_used; ++u) {
			const uint32_t b = s->used[u];
			const ShaderBinding& binding = s->bindings[b];
			BindingSlot slot;
			binding_slot(b, &slot);
			// Write n points at buffers[n] or images[n] inside `out` itself. `out` must therefore
			// stay where it is, unchanged, until the writes have been pushed.
			VkWriteDescriptorSet& w = out.writes[out.n];
			w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
			w.dstBinding = b;
			w.descriptorCount = 1;
			VkDescriptorBufferInfo& buffer = out.buffers[out.n];
			VkDescriptorImageInfo& image = out.images[out.n];
			// Images are used in the general layout throughout, for sampling, storage and as
			// attachments, so the layout given here matches the one draw() gives its targets.
			image = VkDescriptorImageInfo{VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
			const BoundResource* r = slot.kind == BindingSlot::RESOURCE     ? &state.resources[slot.stage][slot.slot]
			                         : slot.kind == BindingSlot::READ_WRITE ? &state.rw_resources[slot.stage][slot.slot]
			                                                                : nullptr;
			switch (binding.kind) {
			case BINDING_UNIFORM_BUFFER: {
				if (!(state.constant_buffer_mask[slot.stage] & (1u << slot.slot))) {
					refuse(op, "no constant buffer where a program reads one");
					return false;
				}
				const Buffer& cb = state.constant_buffers[slot.stage][slot.slot];
				// Constant buffer elements count 16 bytes each: 20 elements make a range of 320.
				// The widening comes before the multiplication so that a large count cannot
				// overflow 32 bits.
				uint64_t size = uint64_t(cb.get_num_elements()) * 16;
				// host_buffer yields a buffer and an offset for the address, and Vulkan demands
				// that the offset be a multiple of the device's alignment. With an alignment of
				// 256, offset 512 passes and 528 is refused.
				if (!host_buffer(reinterpret_cast<uintptr_t>(cb.get_base_address()), size, &buffer.buffer,
				                 &buffer.offset) ||
				    buffer.offset % d.uniform_alignment) {
					refuse(op, "a constant buffer the device cannot read there");
					return false;
				}
				buffer.range = size;
				w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
				w.pBufferInfo = &buffer;
				break;
			}
			case BINDING_STORAGE_BUFFER: {
				if (!r || r->kind != BoundResource::BUFFER) {
					refuse(op, "no buffer where a program reads one");
					return false;
				}
				uint64_t size = r->buffer.get_size();
				// Vulkan does not accept an empty descriptor range, so an empty buffer is bound as
				// 4 bytes, both here and in the range below.
				if (!host_buffer(reinterpret_cast<uintptr_t>(r->buffer.get_base_address()), size ? size : 4,
				                 &buffer.buffer, &buffer.offset) ||
				    buffer.offset % d.storage_alignment) {
					refuse(op, "a buffer the device cannot read there");
					return false;
				}
				buffer.range = size ? size : 4;
				w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
				w.pBufferInfo = &buffer;
				break;
			}
			case BINDING_SAMPLED_IMAGE:
			case BINDING_STORAGE_IMAGE: {
				// The two image kinds differ in three ways: a storage image may not be left empty,
				// is not looked up among the depth targets, and is added to the list of written
				// images.
				bool storage = binding.kind == BINDING_STORAGE_IMAGE;
				// A slot left empty reads zeros, as the console's GPU reads a
				// descriptor of zeros: the draw goes on.
				if (!storage && (!r || r->kind == BoundResource::NONE)) {
					image.imageView = empty_texture_view(static_cast<VkImageViewType>(binding.view_type), op);
					if (!image.imageView)
						return false;
					w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
					w.pImageInfo = &image;
					break;
				}
				if (!r || r->kind != BoundResource::TEXTURE) {
					refuse(op, r && r->kind == BoundResource::REFUSED ? "a refused texture where a program reads one"
					                                                   : "no texture where a program reads one");
					return false;
				}
				const Texture& t = r->texture;
				VkImageViewType type = static_cast<VkImageViewType>(binding.view_type);
				VulkanImage* target = storage ? nullptr : depth_image_for_texture(t);
				ImageViewShape view;
				if (target) {
					// A depth target read as a texture: its depth channel.
					view.type = type;
					view.format = target->shape.vk_format;
					view.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
					// A plain 2D view takes one layer, whatever the texture's slice range says. An
					// array view takes the range inclusively: base 2 and last 5 give 4 layers.
					view.base_layer = t.get_base_array_slice_index();
					view.layers = type == VK_IMAGE_VIEW_TYPE_2D ? 1 : t.get_last_array_slice_index() - view.base_layer + 1;
					if (type != VK_IMAGE_VIEW_TYPE_2D && type != VK_IMAGE_VIEW_TYPE_2D_ARRAY) {
						refuse(op, "a depth target bound where a program reads no 2D texture");
						return false;
					}
				} else {
					ImageShape shape;
					const char* why = texture_image(t, d.limits, &shape);
					if (!why)
						why = texture_view(t, shape, type, storage, &view);
					if (why) {
						refuse(op, why);
						return false;
					}
					target = image_for(shape, op);
					if (!target)
						return false;
				}
				// The image's contents must be current before the draw that reads it is recorded,
				// so this comes before any command of the draw itself.
				if (!make_valid(*target, op))
					return false;
				image.imageView = view_of(*target, view, storage ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT,
				                          op);
				if (!image.imageView)
					return false;
				// Collected but not yet marked as written: the draw can still be refused, and its
				// caller marks these images once the command has been recorded.
				if (storage)
					out.written[out.n_written++] = target;
				w.descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
				w.pImageInfo = &image;
				break;
			}
			case BINDING_SAMPLER: {
				const BoundSampler& bs = state.samplers[slot.stage][slot.slot];
				// REFUSED and unset are told apart just for the message; either one stops the
				// draw.
				if (bs.kind != BoundSampler::SET) {
					refuse(op, bs.kind == BoundSampler::REFUSED ? "a refused sampler where a program reads one"
					                                             : "no sampler where a program reads one");
					return false;
				}
				image.sampler = sampler_for(bs.sampler, op);
				if (!image.sampler)
					return false;
				w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
				w.pImageInfo = &image;
				break;
			}
			default: return false;
			}
			// For example, a sampler (0) is stored as 1 and a sampled image (2) as 3.
			out.key.type[b] = static_cast<uint8_t>(w.descriptorType + 1);
			++out.n;
		}
	}
	// Checked once over all stages, as they share one descriptor set. draw() tests again when it
	// adds the depth copy.
	if (out.n > d.max_push_descriptors) {
		refuse(op, "more bindings than the device pushes at once");
		return false;
	}
	return true;
}

// Pipelines ---------------------------------------------------------------------

VkPipeline VulkanExecutorState::pipeline_for(const VulkanPipelineKey& key, uint32_t n_colors, Opcode op)
{
	// Draws in a row mostly share their pipeline.
	if (last_pipeline < pipelines.size() && memcmp(&pipelines[last_pipeline].key, &key, sizeof(key)) == 0)
		return pipelines[last_pipeline].pipeline;
	// The search compares whole keys. n_colors is not compared itself, but draw() leaves
	// color_format zero past the last target, which keeps keys with different target counts apart.
	for (size_t i = 0; i < pipelines.size(); ++i)
		if (memcmp(&pipelines[i].key, &key, sizeof(key)) == 0) {
			last_pipeline = i;
			return pipelines[i].pipeline;
		}
	VkPipelineShaderStageCreateInfo stages[2];
	uint32_t n_stages = 0;
	// draw() refuses to go on without a vertex program, so the first module present is the vertex
	// stage. A null pixel module leaves one stage, and such a pipeline has no fragment shader.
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
	// Each input has a vertex buffer of its own, with the binding number equal to the location.
	// Inputs 0 and 3 fill two array entries but keep the numbers 0 and 3, under which draw() binds
	// the buffers.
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
	// The counts are fixed here while the rectangles are dynamic state, so the pointers stay null.
	vp.viewportCount = 1;
	vp.scissorCount = 1;
	// The register wrappers are rebuilt from the raw words in the key. Any state that shapes the
	// pipeline has to be in the key, or a cached pipeline would be reused for a different state.
	PrimitiveSetup setup{key.primitive_setup};
	VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
	rs.polygonMode = setup.wireframe() ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
	rs.cullMode = setup.cull() == PrimitiveSetup::CULL_FRONT  ? VK_CULL_MODE_FRONT_BIT
	              : setup.cull() == PrimitiveSetup::CULL_BACK ? VK_CULL_MODE_BACK_BIT
	                                                          : VK_CULL_MODE_NONE;
	rs.frontFace = setup.front_face_clockwise() ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
	rs.lineWidth = 1.0f;
	if (key.polygon_offset_enabled) {
		// One offset for both faces: the front's where it is on, else the back's.
		bool front = key.polygon_offset_enabled & 1;
		// The key's array holds clamp, front scale, front offset, back scale, back offset. Enable
		// value 1 or 3 reads entries 1 and 2; value 2, back alone, reads 3 and 4.
		rs.depthBiasEnable = VK_TRUE;
		rs.depthBiasSlopeFactor = float_of(key.polygon_offset[front ? 1 : 3]);
		rs.depthBiasConstantFactor = float_of(key.polygon_offset[front ? 2 : 4]);
		// A non-zero clamp needs the depthBiasClamp feature; without it the bias is applied
		// unclamped.
		rs.depthBiasClamp = d.depth_bias_clamp ? float_of(key.polygon_offset[0]) : 0.0f;
	}
	VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
	ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	ms.alphaToCoverageEnable = key.alpha_to_mask & 1;
	DepthStencilControl dc{key.depth_control};
	VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
	// Without a depth target the format is 0, and both test and write are off whatever the
	// register says.
	ds.depthTestEnable = key.depth_format && dc.depth_enable();
	ds.depthWriteEnable = key.depth_format && dc.depth_write();
	ds.depthCompareOp = static_cast<VkCompareOp>(dc.depth_func());
	ds.depthBoundsTestEnable = key.depth_bounds ? VK_TRUE : VK_FALSE;
	ds.minDepthBounds = 0.0f;
	ds.maxDepthBounds = 1.0f;
	bool stencil = key.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT || key.depth_format == VK_FORMAT_D16_UNORM_S8_UINT;
	// The stencil test needs a format with a stencil part. A register that enables it on a
	// depth-only format has no effect here.
	if (stencil && dc.stencil_enable()) {
		ds.stencilTestEnable = VK_TRUE;
		ds.front = stencil_state(StencilControl{key.stencil_front}, StencilOpControl{key.stencil_ops}, false);
		ds.back = stencil_state(StencilControl{key.stencil_back}, StencilOpControl{key.stencil_ops}, true);
	}
	VkPipelineColorBlendAttachmentState att[8];
	for (uint32_t i = 0; i < n_colors; ++i) {
		BlendControl b{key.blend[i]};
		VkPipelineColorBlendAttachmentState& a = att[i];
		a = VkPipelineColorBlendAttachmentState{};
		a.blendEnable = b.enable();
		a.srcColorBlendFactor = blend_factor(b.color_src(), VK_BLEND_FACTOR_ONE);
		a.dstColorBlendFactor = blend_factor(b.color_dst(), VK_BLEND_FACTOR_ZERO);
		a.colorBlendOp = blend_op(b.color_func());
		// Without separate alpha the colour factors and function also serve alpha, already
		// translated and with their fallbacks applied.
		a.srcAlphaBlendFactor = b.separate_alpha() ? blend_factor(b.alpha_src(), VK_BLEND_FACTOR_ONE) : a.srcColorBlendFactor;
		a.dstAlphaBlendFactor = b.separate_alpha() ? blend_factor(b.alpha_dst(), VK_BLEND_FACTOR_ZERO) : a.dstColorBlendFactor;
		a.alphaBlendOp = b.separate_alpha() ? blend_op(b.alpha_func()) : a.colorBlendOp;
		// Four mask bits per target, lowest target first: a mask of 0xF0 turns off writes to
		// target 0 and enables all channels of target 1.
		a.colorWriteMask = (key.target_mask >> (4 * i)) & 0xF;
	}
	VkPipelineColorBlendStateCreateInfo cb_state{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
	cb_state.attachmentCount = n_colors;
	cb_state.pAttachments = att;
	VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
	                            VK_DYNAMIC_STATE_DEPTH_BOUNDS};
	VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
	// Depth bounds is the last entry of the array, so a count of 3 leaves it out. It is dynamic
	// just in pipelines that use the test.
	dyn.dynamicStateCount = key.depth_bounds ? 4 : 3;
	dyn.pDynamicStates = dynamic;
	VkFormat colors[8];
	for (uint32_t i = 0; i < n_colors; ++i)
		colors[i] = static_cast<VkFormat>(key.color_format[i]);
	// With dynamic rendering the pipeline names its attachment formats here instead of referring
	// to a render pass. They must match the views that draw() hands to vkCmdBeginRendering.
	VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
	ri.colorAttachmentCount = n_colors;
	ri.pColorAttachmentFormats = colors;
	ri.depthAttachmentFormat = static_cast<VkFormat>(key.depth_format);
	ri.stencilAttachmentFormat = stencil ? static_cast<VkFormat>(key.depth_format) : VK_FORMAT_UNDEFINED;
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
	VulkanPipeline p;
	p.key = key;
	VkResult r = d.api.vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &gci, nullptr, &p.pipeline);
	if (r != VK_SUCCESS) {
		refuse(op, "vkCreateGraphicsPipelines failed", r);
		return VK_NULL_HANDLE;
	}
	// Reached on success alone, so a key that failed is tried again at its next draw.
	pipelines.push_back(p);
	last_pipeline = pipelines.size() - 1;
	return p.pipeline;
}

// Draws -------------------------------------------------------------------------

void VulkanExecutorState::draw(Opcode op, bool indexed, uint32_t first, uint32_t count)
{
	const VulkanShader* stages[2] = {bound_shader(SHADER_STAGE_VS), bound_shader(SHADER_STAGE_PS)};
	if (!stages[0])
		return refuse(op, "no vertex program");
	// An empty draw is dropped without a refusal, before it can open a batch.
	if (count == 0)
		return;
	if (!begin_batch())
		return;
	// pipeline_for compares keys with memcmp, so each byte must be defined, padding and unused
	// targets and inputs included.
	VulkanPipelineKey key;
	memset(&key, 0, sizeof(key));

	// Targets: the images they live in, up to date, and their views.
	VulkanImage* colors[8] = {};
	// Colour views take slots 0 to 7 and the depth view slot 8. Unused slots stay null, so
	// comparing the whole array also notices a target added or removed.
	VkImageView views[9] = {};
	uint32_t n_colors = 0, width = 0xFFFFFFFFu, height = 0xFFFFFFFFu;
	// Ends as the highest slot in use plus one. With targets 0 and 2 present it is 3, and the loop
	// below then refuses the gap at slot 1.
	for (uint32_t i = 0; i < 8; ++i)
		if (state.rt_present[i])
			n_colors = i + 1;
	for (uint32_t i = 0; i < n_colors; ++i) {
		if (!state.rt_present[i])
			return refuse(op, "a gap between colour targets");
		ImageShape shape;
		ImageViewShape view;
		if (const char* why = render_target_image(state.rt[i], d.limits, &shape, &view))
			return refuse(op, why);
		// Draws go to a single layer, the first of the view, in line with layerCount 1 when
		// rendering begins.
		view.layers = 1;
		colors[i] = image_for(shape, op);
		if (!colors[i] || !make_valid(*colors[i], op))
			return;
		views[i] = view_of(*colors[i], view, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, op);
		if (!views[i])
			return;
		key.color_format[i] = view.format;
		key.blend[i] = state.blend[i].m_reg;
		// The size of the chosen mip level, at least 1: a width of 5 at level 3 shifts down to 0
		// and becomes 1. The running minimum starts at the largest value, so the first target sets
		// it, and the render area ends up inside each attachment.
		uint32_t w = shape.width >> view.base_mip, h = shape.height >> view.base_mip;
		w = w ? w : 1;
		h = h ? h : 1;
		width = width < w ? width : w;
		height = height < h ? height : h;
	}
	VulkanImage* depth = nullptr;
	ImageViewShape depth_view;
	bool emulated_bounds = false;
	if (state.depth_present) {
		// Whether the device can pair this depth format with stencil decides which image format
		// depth_target_image may choose.
		bool pairs = state.depth.get_z_format() == Z_FORMAT_16 ? d.stencil_with_depth16 : d.stencil_with_depth32;
		ImageShape shape;
		ImageViewShape view;
		if (const char* why = depth_target_image(state.depth, pairs, d.limits, &shape, &view))
			return refuse(op, why);
		view.layers = 1;
		depth = image_for(shape, op);
		if (!depth || !make_valid(*depth, op))
			return;
		views[8] = view_of(*depth, view, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, op);
		depth_view = view;
		if (!views[8])
			return;
		key.depth_format = shape.vk_format;
		width = width < shape.width ? width : shape.width;
		height = height < shape.height ? height : shape.height;
		// A stencil test counts when the image really has stencil data. If the target has a
		// stencil format but the image got none, the draw is refused; if the target has no stencil
		// at all, the test is left out and the draw goes on.
		bool stencil_test = state.depth_control.stencil_enable() && shape.stencil_base;
		if (state.depth_control.stencil_enable() && !shape.stencil_base && state.depth.get_stencil_format() == STENCIL_8)
			return refuse(op, "a stencil test on a depth format the device pairs with no stencil");
		// stencil_state casts these operations straight to Vulkan's enumeration, so unknown values
		// are stopped here for both faces.
		if (stencil_test) {
			for (bool back : {false, true})
				if (state.stencil_ops.fail(back) >= STENCIL_OP_COUNT ||
				    state.stencil_ops.depth_fail(back) >= STENCIL_OP_COUNT ||
				    state.stencil_ops.pass(back) >= STENCIL_OP_COUNT)
					return refuse(op, "a stencil test with an unknown operation");
			key.stencil_front = state.stencil_front.m_reg;
			key.stencil_back = state.stencil_back.m_reg;
			key.stencil_ops = state.stencil_ops.m_reg;
		}
		// Without a device test, the pixel program compares against a copy of the depth made
		// before the draw. That needs helper demotion and a pixel program to alter. Depth writes
		// are refused because the copy would not show what the draw itself has written.
		if (state.depth_control.depth_bounds_enable()) {
			if (d.depth_bounds)
				key.depth_bounds = 1;
			else if (!d.demote_to_helper)
				return refuse(op, "a depth bounds test on a device without one or helper demotion");
			else if (state.depth_control.depth_enable() && state.depth_control.depth_write())
				return refuse(op, "a depth bounds test with depth writes on a device without one");
			else if (!stages[1])
				return refuse(op, "a depth bounds test without a pixel program on a device without one");
			else
				emulated_bounds = true;
		}
	}
	if (n_colors == 0 && !depth)
		return refuse(op, "no target to draw into");

	// Vertex inputs.
	key.inputs = static_cast<uint32_t>(stages[0]->inputs);
	// Indexed by location; entries the program does not read stay uninitialised, and later loops
	// skip them by testing key.inputs.
	VkBuffer vbufs[16];
	VkDeviceSize voffsets[16];
	for (uint32_t l = 0; l < 16; ++l) {
		if (!(key.inputs & (1u << l)))
			continue;
		const Buffer& b = state.vertex_buffers[l];
		VkFormat f = vk_vertex_format(b.get_data_format());
		// The program reads this input, so a missing buffer, an unknown format or a zero stride
		// refuses the draw instead of feeding it made-up data.
		if (!(state.vertex_buffer_mask & (1u << l)) || f == VK_FORMAT_UNDEFINED || b.get_stride() == 0)
			return refuse(op, "no vertex buffer of a format the device reads where the program has an input");
		if (!host_buffer(reinterpret_cast<uintptr_t>(b.get_base_address()), b.get_size() ? b.get_size() : 1, &vbufs[l],
		                 &voffsets[l]))
			return refuse(op, "a vertex buffer the device cannot import");
		key.input_format[l] = f;
		key.input_stride[l] = b.get_stride();
	}
	// The one scratch object of the executor, overwritten by the next draw or dispatch. Its
	// contents are needed until the push further down.
	VulkanDescriptors* desc = &scratch;
	if (!descriptors(stages, 2, op, *desc))
		return;
	key.vs = stages[0]->module;
	key.ps = stages[1] ? stages[1]->module : VK_NULL_HANDLE;
	if (emulated_bounds) {
		if (const char* why = depth_bounds_program(*stages[1], &key.ps))
			return refuse(op, why);
		// descriptors() tested the limit without this extra binding.
		if (desc->n + 1 > d.max_push_descriptors)
			return refuse(op, "more bindings than the device pushes at once");
		VkDescriptorImageInfo& image = desc->images[desc->n];
		image = VkDescriptorImageInfo{VK_NULL_HANDLE, copy_depth(*depth, depth_view, op), VK_IMAGE_LAYOUT_GENERAL};
		if (!image.imageView)
			return;
		// The depth copy is appended after the program's own bindings and entered in the key, so
		// it has to be added before layout_for is called.
		VkWriteDescriptorSet& w = desc->writes[desc->n++];
		w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
		w.dstBinding = DEPTH_COPY_BINDING;
		w.descriptorCount = 1;
		w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
		w.pImageInfo = &image;
		desc->key.type[DEPTH_COPY_BINDING] = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE + 1;
	}
	VulkanLayout* layout = layout_for(desc->key);
	if (!layout)
		return;
	key.layout = layout->layout;
	key.topology = topology(state.primitive_type);
	key.target_mask = state.target_mask;
	key.primitive_setup = state.primitive_setup.m_reg;
	// Line polygon mode may not be used unless the feature was enabled, so the draw is refused
	// before a pipeline is made.
	if (PrimitiveSetup{key.primitive_setup}.wireframe() && !d.wireframe)
		return refuse(op, "wireframe on a device without it");
	key.depth_control = state.depth_control.m_reg;
	const PolygonOffset& po = state.polygon_offset;
	// Bit 0 stands for the front and bit 1 for the back. The values enter the key just when one of
	// them is on, so stale offsets do not multiply pipelines.
	key.polygon_offset_enabled = (po.front_enabled ? 1u : 0u) | (po.back_enabled ? 2u : 0u);
	if (key.polygon_offset_enabled) {
		const float values[5] = {po.clamp, po.scale_front, po.front, po.scale_back, po.back};
		for (int i = 0; i < 5; ++i)
			key.polygon_offset[i] = bits_of(values[i]);
	}
	key.alpha_to_mask = state.alpha_to_mask.m_reg & 1;
	VkPipeline pipeline = pipeline_for(key, n_colors, op);
	if (!pipeline)
		return;
	VkBuffer ibuf = VK_NULL_HANDLE;
	VkDeviceSize ioffset = 0;
	uint32_t index_bytes = state.index_size == INDEX_SIZE_32 ? 4 : 2;
	// The first index is folded into the address, so the draw below starts at index 0: with first
	// 6 and 16-bit indices the range begins 12 bytes past the base. 64-bit arithmetic keeps large
	// values from wrapping.
	if (indexed && !host_buffer(state.index_base + uint64_t(first) * index_bytes, uint64_t(count) * index_bytes, &ibuf,
	                            &ioffset))
		return refuse(op, "an index buffer the device cannot import");

	// Rendering, restarted when the targets changed.
	if (rendering && memcmp(views, rendering_views, sizeof(views)) != 0)
		end_rendering();
	// The flag is tested this late because preparing images and descriptors comes first; if
	// rendering was ended on the way, it is begun again here. Loading and storing the attachments
	// keeps their contents across such restarts.
	if (!rendering) {
		VkRenderingAttachmentInfo ca[8];
		for (uint32_t i = 0; i < n_colors; ++i) {
			ca[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
			ca[i].imageView = views[i];
			ca[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
			ca[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
			ca[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		}
		VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
		da.imageView = views[8];
		da.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		da.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
		da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		bool stencil = key.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT || key.depth_format == VK_FORMAT_D16_UNORM_S8_UINT;
		VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
		ri.renderArea = VkRect2D{{0, 0}, {width, height}};
		ri.layerCount = 1;
		ri.colorAttachmentCount = n_colors;
		ri.pColorAttachments = ca;
		ri.pDepthAttachment = depth ? &da : nullptr;
		// Depth and stencil share one image and view, so the same attachment serves both. Stencil
		// is left out for formats without it, matching the pipeline's stencilAttachmentFormat.
		ri.pStencilAttachment = depth && stencil ? &da : nullptr;
		d.api.vkCmdBeginRendering(cb, &ri);
		rendering = true;
		memcpy(rendering_views, views, sizeof(views));
	}
	// What the command buffer already has set. Commands are skipped when the value is unchanged,
	// so anything that changes this state elsewhere must keep the record in step.
	VulkanRecordedState& rec = recorded;
	if (rec.pipeline != pipeline) {
		d.api.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		rec.pipeline = pipeline;
	}
	// Descriptors are pushed for each draw and not compared with the previous ones.
	if (desc->n)
		d.api.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout->layout, 0, desc->n, desc->writes);
	const VulkanViewport& v = state.viewports[0];
	VkViewport viewport;
	if (v.set) {
		// Our viewport maps clip y up to screen y down: a negative height.
		viewport.x = v.offset[0] - v.scale[0];
		// With scale 960 and offset 960, x is 0 and the width 1920. A vertical scale of -540 with
		// offset 540 gives y 1080 and height -1080, which flips the picture.
		viewport.width = 2.0f * v.scale[0];
		viewport.height = 2.0f * v.scale[1];
		viewport.y = v.offset[1] - v.scale[1];
		viewport.minDepth = clamp01(v.offset[2] > v.zmin ? v.offset[2] : v.zmin);
		float far = v.offset[2] + v.scale[2];
		viewport.maxDepth = clamp01(far < v.zmax ? far : v.zmax);
	} else {
		// With no viewport set, the whole target is covered, flipped in the same way.
		viewport = VkViewport{0.0f, float(height), float(width), -float(height), 0.0f, 1.0f};
	}
	// Viewport, scissor and blend constants are dynamic in every pipeline we
	// make, so they outlive pipeline binds.
	if (!rec.viewport_set || memcmp(&rec.viewport, &viewport, sizeof(viewport)) != 0) {
		d.api.vkCmdSetViewport(cb, 0, 1, &viewport);
		rec.viewport = viewport;
		rec.viewport_set = true;
	}
	VkRect2D sc = scissor_of(state, width, height);
	if (!rec.scissor_set || memcmp(&rec.scissor, &sc, sizeof(sc)) != 0) {
		d.api.vkCmdSetScissor(cb, 0, 1, &sc);
		rec.scissor = sc;
		rec.scissor_set = true;
	}
	if (!rec.blend_set || memcmp(rec.blend_constants, state.blend_color, sizeof(rec.blend_constants)) != 0) {
		d.api.vkCmdSetBlendConstants(cb, state.blend_color);
		memcpy(rec.blend_constants, state.blend_color, sizeof(rec.blend_constants));
		rec.blend_set = true;
	}
	// Core Vulkan takes depth bounds between 0 and 1. They go to the device's own test as dynamic
	// state or to the altered pixel program as push constants, not to both, since emulation is
	// chosen when the device has no test.
	const float bounds[2] = {clamp01(state.depth_bounds[0]), clamp01(state.depth_bounds[1])};
	if (key.depth_bounds)
		d.api.vkCmdSetDepthBounds(cb, bounds[0], bounds[1]);
	if (emulated_bounds)
		d.api.vkCmdPushConstants(cb, layout->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(bounds), bounds);
	// A buffer is bound again when either its handle or its offset differs from the record for
	// that location.
	for (uint32_t l = 0; l < 16; ++l)
		if ((key.inputs & (1u << l)) && (rec.vertex_buffers[l] != vbufs[l] || rec.vertex_offsets[l] != voffsets[l])) {
			d.api.vkCmdBindVertexBuffers(cb, l, 1, &vbufs[l], &voffsets[l]);
			rec.vertex_buffers[l] = vbufs[l];
			rec.vertex_offsets[l] = voffsets[l];
		}
	// An instance count of 0 draws one instance.
	uint32_t instances = state.num_instances ? state.num_instances : 1;
	if (indexed) {
		const VkIndexType type = state.index_size == INDEX_SIZE_32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
		if (rec.index_buffer != ibuf || rec.index_offset != ioffset || rec.index_type != type) {
			d.api.vkCmdBindIndexBuffer(cb, ibuf, ioffset, type);
			rec.index_buffer = ibuf;
			rec.index_offset = ioffset;
			rec.index_type = type;
		}
		d.api.vkCmdDrawIndexed(cb, count, instances, 0, 0, 0);
	} else {
		d.api.vkCmdDraw(cb, count, instances, 0, 0);
	}
	// Images are marked after the draw has been recorded, so a refusal above leaves them unmarked.
	// Colour targets are marked whatever the write mask says, the depth image just when depth
	// writes or the stencil test are enabled.
	for (uint32_t i = 0; i < n_colors; ++i)
		written(*colors[i]);
	if (depth && (state.depth_control.depth_write() || state.depth_control.stencil_enable()))
		written(*depth);
	for (uint32_t i = 0; i < desc->n_written; ++i)
		written(*desc->written[i]);
	// A plain counter: relaxed order makes the increment atomic and orders no other memory.
	draws.fetch_add(1, std::memory_order_relaxed);
}

// Follows the path of draw() with a single stage: descriptors, layout, pipeline, command, then
// marking the written images. A dispatch with a zero dimension is dropped without a refusal.
void VulkanExecutorState::dispatch(uint32_t x, uint32_t y, uint32_t z)
{
	const Opcode op = OP_DISPATCH;
	const VulkanShader* cs = bound_shader(SHADER_STAGE_CS);
	if (!cs)
		return refuse(op, "no compute program");
	if (!x || !y || !z)
		return;
	if (!begin_batch())
		return;
	VulkanDescriptors* desc = &scratch;
	if (!descriptors(&cs, 1, op, *desc))
		return;
	VulkanLayout* layout = layout_for(desc->key);
	if (!layout)
		return;
	VkPipeline pipeline = VK_NULL_HANDLE;
	// Module and layout together identify a compute pipeline, and a pair is added just when the
	// search has failed, so at most one entry matches.
	for (const VulkanComputePipeline& p : compute_pipelines)
		if (p.module == cs->module && p.layout == layout->layout)
			pipeline = p.pipeline;
	if (!pipeline) {
		VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
		cci.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
		cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
		cci.stage.module = cs->module;
		cci.stage.pName = "main";
		cci.layout = layout->layout;
		VkResult r = d.api.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &cci, nullptr, &pipeline);
		if (r != VK_SUCCESS)
			return refuse(op, "vkCreateComputePipelines failed", r);
		compute_pipelines.push_back(VulkanComputePipeline{cs->module, layout->layout, pipeline});
	}
	// Dispatches are not allowed inside a rendering scope, so an open one is closed first; the
	// next draw begins it again.
	end_rendering();
	// Compute has its own bind point, so the graphics pipeline recorded for draws stays bound.
	d.api.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
	if (desc->n)
		d.api.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout->layout, 0, desc->n, desc->writes);
	d.api.vkCmdDispatch(cb, x, y, z);
	barrier();
	// Storage images the program can write, gathered by descriptors(); marked once the dispatch
	// and the barrier are recorded.
	for (uint32_t i = 0; i < desc->n_written; ++i)
		written(*desc->written[i]);
	dispatches.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace platform::gnm
