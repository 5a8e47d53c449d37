// Command translation of the console device: time per draw of translating
// sorted render commands into our GPU's command buffer, against recording the
// same draws (pipeline bound once, two constant buffers pushed and a vertex
// buffer bound per draw) into a Vulkan command buffer directly on the same
// device the Vulkan executor uses; and parallel building over 1, 2 and 4
// chunks of 256 draws on the pool's workers, against serial translation.

#include "application/rendering/shader_library.h"
#include "benchmarks/benchmark_support.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_device.h"
#include "ps4/gnm_render_device/gnm_render_context.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "tools/datagen/shader_library_samples.h"

#include "spirv/constant_color_frag.h"
#include "spirv/placed_vert.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// Used by the two translation rows; the dispatch rows take their counts from their arguments.
constexpr unsigned DRAWS = 600;
// Two triangles: 18 floats make 6 vertices of 12 bytes, 72 bytes in total. The scene's vertex
// buffer points straight at this storage.
const std::vector<float> QUAD = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};

// Appends the slot to the lookup table and returns a handle with the type in the top 8 bits and
// the table index, not the slot, in the low 24. A type of 2 stored at index 5 gives 0x02000005.
// The table must stay below 2^24 entries, or the index would run into the type.
uint32_t add_handle(GNMResourceContext& c, uint32_t type, uint32_t slot)
{
	c.resource_lut.push_back(slot);
	return (type << 24) | (c.resource_lut.size() - 1);
}

// The sample library's shader as a GPU object of a resource context, a quad's
// vertex buffer and declaration, and draws of it recorded as RENDER packages.
struct Scene {
	// Loads the library from bytes built in memory, then registers a shader, a vertex stream and a
	// declaration in the context. The handles kept here are what record() writes into its
	// packages, so they are meaningful just for this context.
	explicit Scene(GNMResourceContext& c) : context(c), library(memory_globals::default_allocator(), memory_globals::default_allocator())
	{
		Allocator& a = memory_globals::default_allocator();
		datagen::Bytes bytes = datagen::shader_library(datagen::placed_color_library());
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		library.serialize(archive);
		// Runs after the library has been read and before the GPU shader is initialised from its
		// first entry.
		library.patch_device_data();
		shader = a.make_new<GNMShader>(a);
		gnm_resources::initialize_shader(shader, library.shaders()[0], a);
		c.shaders.push_back(shader);
		// The slot is taken from the size after the push, so it is right even when the context
		// already holds shaders.
		shader_handle = add_handle(c, RenderResource::SHADER, c.shaders.size() - 1);
		// 72 bytes in total, 12 per vertex, 6 vertices. These must be changed together with QUAD
		// and with the declaration's three-float channel.
		c.vertex_buffers.push_back(GNMVertexBuffer{const_cast<float*>(QUAD.data()), 72, 12, 6});
		vertex_stream = add_handle(c, RenderResource::VERTEX_STREAM, c.vertex_buffers.size() - 1);
		GNMVertexDeclaration d{};
		d.channels[0] = GNMVertexDeclaration::Channel{gnm::DATA_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0};
		d.n_channels = 1;
		c.vertex_declarations.push_back(d);
		declaration = add_handle(c, RenderResource::VERTEX_DECLARATION, c.vertex_declarations.size() - 1);
		const ShaderData& sd = library.shaders()[0];
		// Points into the library, which therefore has to stay alive as long as packages refer to
		// these resources.
		resources.resource_reflection = &sd.resource_reflection;
	}
	~Scene()
	{
		// Undoes initialize_shader first, while the object still exists, and then destroys the
		// object through the allocator that made it. The context's list still holds the pointer,
		// so commands using this scene's handles must not be translated afterwards.
		gnm_resources::delete_shader(shader, memory_globals::default_allocator());
		memory_globals::default_allocator().make_delete(shader);
	}

	// Draw i: a small square of its own colour, both constant buffers inline.
	void record(RenderContext& rc, unsigned first, unsigned n)
	{
		// One RENDER package is written per draw, laid out as the package header, two resources,
		// padding and then the constant block. Header, list and block are copied into the stream,
		// but the shader resources are stored as a pointer to this Scene, which must therefore
		// outlive the translation of the commands.
		const ShaderData& sd = library.shaders()[0];
		for (unsigned i = first; i < first + n; ++i) {
			std::vector<uint8_t> block(sd.resource_reflection.size, 0);
			// The first two values step through a grid of 20 by 20 in steps of 0.1 from -1. Draw
			// 45 is in column 5 and row 2, which gives -0.5 and -0.8. The grid repeats after 400
			// draws, so draw 400 gets the same place as draw 0.
			const float place[4] = {(i % 20) * 0.1f - 1.0f, (i / 20 % 20) * 0.1f - 1.0f, 0.05f, 0.05f};
			// The periods 7 and 5 have no common factor, so the colours repeat after 35 draws.
			// Draw 10 gets 3/6 = 0.5 and 0/4 = 0.
			const float color[4] = {(i % 7) / 6.0f, (i % 5) / 4.0f, 1.0f, 1.0f};
			// Two things go into the block for each buffer: a slot describing it, at the offset of
			// the shader resource, and its four floats, at the offset the slot names. Both offsets
			// come from the shader's reflection, so the layout follows the library.
			for (unsigned k = 0; k < 2; ++k) {
				ShaderConstantBuffer slot;
				slot.render_resource_handle = 0xFFFFFFFFu;
				slot.offset = sd.cbuffer_reflections[k].offset;
				slot.size = 16;
				memcpy(block.data() + sd.resource_reflection.resources[k].offset, &slot, sizeof(slot));
				memcpy(block.data() + slot.offset, k == 0 ? place : color, 16);
			}
			RenderResource list[2] = {RenderResource(RenderResource::VERTEX_DECLARATION, declaration),
			                          RenderResource(RenderResource::VERTEX_STREAM, vertex_stream)};
			// Rounded up to the next multiple of 16, so the constant block starts 16-byte aligned
			// within the package: 100 would become 112, while 96 stays 96.
			unsigned data_at = (sizeof(RenderJobPackage) + sizeof(list) + 15) / 16 * 16;
			unsigned size = data_at + static_cast<unsigned>(block.size());
			RenderPackageStream& rps = rc.render_package_stream();
			// Read before the allocation, so that the difference from the later write head covers
			// whatever the stream adds around the package as well as the package itself.
			unsigned offset = rps.write_head();
			RenderJobPackage* p;
			rps.alloc_message(RenderContext::RENDER, reinterpret_cast<void**>(&p), size, sizeof(RenderJobPackage), 16);
			// Clears the gap before the constant block and the fields that are not set below.
			memset(static_cast<void*>(p), 0, size);
			// The 2 and the 6 match the quad's two triangles and six vertices.
			p->batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 2, 0, 6);
			p->n_resources = 2;
			p->resource_offset = sizeof(RenderJobPackage);
			p->size = size;
			p->shader_resource_data_offset = data_at;
			p->shader = shader_handle;
			p->shader_resource = &resources;
			memcpy(reinterpret_cast<char*>(p) + sizeof(RenderJobPackage), list, sizeof(list));
			memcpy(reinterpret_cast<char*>(p) + data_at, block.data(), block.size());
			// The first field grows with the draw number: 0x101 for draw 0, 0x201 for draw 1. The
			// list is thus already in ascending order, which matters because translation_ours
			// passes it on without sorting it. The widening to 64 bits comes before the shift, so
			// high draw numbers keep their bits. The command holds the stream's address, so the
			// render context must outlive it.
			rc.commands().push_back(RenderContext::Command{1 | (uint64_t(i + 1) << 8), &rps, offset, rps.write_head() - offset, 0});
		}
	}

	GNMResourceContext& context;
	ShaderLibrary library;
	GNMShader* shader;
	uint32_t shader_handle, vertex_stream, declaration;
	ShaderResources resources;
};

// Records the draws once, outside the loop, and translates the same list again on each pass. No
// device is opened and nothing is submitted, so the time is that of the translation alone.
void translation_ours(benchmark::State& state)
{
	GNMResourceContext context(memory_globals::default_allocator());
	Scene scene(context);
	GNMResourceAccessor accessor(memory_globals::default_allocator());
	// Comes after the scene has registered its resources, so that they are in the context when the
	// frame begins.
	accessor.begin_frame(context);
	RenderContext rc(memory_globals::default_allocator());
	scene.record(rc, 0, DRAWS);
	// 2^20 words are 4 MiB, or about 6990 bytes for each of the 600 draws. The vector counts
	// words, while init is given bytes, hence the factor of 4 below.
	std::vector<uint32_t> dcb(1 << 20);
	uint32_t ccb[16];
	platform::gnmx::GfxContext gfxc;
	gfxc.init(nullptr, 16, dcb.data(), static_cast<uint32_t>(dcb.size() * 4), ccb, sizeof(ccb));
	for (auto _ : state) {
		// Rewinds to the start of the buffers. Without it the passes would write one after another
		// until the space ran out.
		gfxc.reset();
		// A new context on each pass, so that state remembered from the previous pass cannot
		// shorten this one.
		GNMRenderContext ctx;
		init_context(&ctx, 0);
		ctx.resources = &accessor;
		gnm_render_context::dispatch(&gfxc, ctx, rc.commands().size(), rc.commands().begin());
		benchmark::DoNotOptimize(gfxc.m_dcb.m_cmdptr);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * DRAWS);
}

// The same draws recorded into a Vulkan command buffer: what a renderer
// written straight against Vulkan would do per draw.
void translation_vulkan_direct(benchmark::State& state)
{
	char error[256];
	// The device is shared, so the clean-up at the end destroys just the objects created in this
	// function. Without a device the row is skipped with the reason as its error.
	const gnm::VulkanDevice* device = gnm::shared_vulkan_device(error, sizeof(error));
	if (!device) {
		state.SkipWithError(error);
		return;
	}
	const gnm::VulkanDevice& d = *device;
	const gnm::VulkanApi& vk = d.api;
	VkDevice dev = d.device;

	VkShaderModule modules[2];
	const uint32_t* code[2] = {kv_spirv_placed_vert, kv_spirv_constant_color_frag};
	// Taken from the arrays themselves: sizeof on the pointers in code would give the size of a
	// pointer. Vulkan wants this size in bytes although the code is made of 32-bit words.
	size_t sizes[2] = {sizeof(kv_spirv_placed_vert), sizeof(kv_spirv_constant_color_frag)};
	for (int i = 0; i < 2; ++i) {
		VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
		mci.codeSize = sizes[i];
		mci.pCode = code[i];
		vk.vkCreateShaderModule(dev, &mci, nullptr, &modules[i]);
	}
	// Bindings 0 and 64 have to agree with the SPIR-V modules and with the dstBinding values
	// written in the draw loop.
	VkDescriptorSetLayoutBinding bindings[2] = {
	    {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
	    {64, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
	VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	// Lets the descriptors be pushed straight into the command buffer, so no descriptor pool or
	// set is allocated. vkCmdPushDescriptorSetKHR requires a layout with this flag.
	sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
	sci.bindingCount = 2;
	sci.pBindings = bindings;
	VkDescriptorSetLayout set_layout;
	vk.vkCreateDescriptorSetLayout(dev, &sci, nullptr, &set_layout);
	VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
	plci.setLayoutCount = 1;
	plci.pSetLayouts = &set_layout;
	VkPipelineLayout layout;
	vk.vkCreatePipelineLayout(dev, &plci, nullptr, &layout);

	VkPipelineShaderStageCreateInfo stages[2];
	for (int i = 0; i < 2; ++i) {
		stages[i] = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
		stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
		stages[i].module = modules[i];
		stages[i].pName = "main";
	}
	VkVertexInputBindingDescription vb{0, 12, VK_VERTEX_INPUT_RATE_VERTEX};
	VkVertexInputAttributeDescription va{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
	VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
	vi.vertexBindingDescriptionCount = 1;
	vi.pVertexBindingDescriptions = &vb;
	vi.vertexAttributeDescriptionCount = 1;
	vi.pVertexAttributeDescriptions = &va;
	VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
	ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
	// Just the counts are given, because the viewport and scissor themselves are dynamic state,
	// set while recording.
	VkPipelineViewportStateCreateInfo vps{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
	vps.viewportCount = 1;
	vps.scissorCount = 1;
	// The fields left at zero mean filled polygons and no culling, so the winding of the quad does
	// not matter. The line width has to be set because it is not dynamic here.
	VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
	rs.lineWidth = 1.0f;
	VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
	ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	VkPipelineColorBlendAttachmentState att{};
	// Blending stays off, but the write mask must be given: zero would write no colour channel.
	att.colorWriteMask = 0xF;
	VkPipelineColorBlendStateCreateInfo cbs{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
	cbs.attachmentCount = 1;
	cbs.pAttachments = &att;
	VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
	VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
	dyn.dynamicStateCount = 2;
	dyn.pDynamicStates = dyn_states;
	// Shared by the pipeline, the image and its view, as dynamic rendering needs the attachment's
	// format to match the pipeline's.
	VkFormat color = VK_FORMAT_B8G8R8A8_UNORM;
	VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
	ri.colorAttachmentCount = 1;
	ri.pColorAttachmentFormats = &color;
	VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
	// The chained rendering info names the attachment format in place of a render pass, which
	// stays null.
	gci.pNext = &ri;
	gci.stageCount = 2;
	gci.pStages = stages;
	gci.pVertexInputState = &vi;
	gci.pInputAssemblyState = &ia;
	gci.pViewportState = &vps;
	gci.pRasterizationState = &rs;
	gci.pMultisampleState = &ms;
	gci.pColorBlendState = &cbs;
	gci.pDynamicState = &dyn;
	gci.layout = layout;
	VkPipeline pipeline;
	vk.vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline);

	// One buffer for the quad and every draw's two constant blocks.
	const VkDeviceSize stride = d.uniform_alignment > 16 ? d.uniform_alignment : 16;
	// The quad needs 72 bytes; starting the constants at 256 leaves room for it and suits a
	// uniform alignment of up to 256, the largest Vulkan allows. With a stride of 256 the buffer
	// takes 256 + 256 * 2 * 600 = 307456 bytes.
	const VkDeviceSize constants_at = 256;
	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = constants_at + stride * 2 * DRAWS;
	bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
	VkBuffer buffer;
	vk.vkCreateBuffer(dev, &bci, nullptr, &buffer);
	VkMemoryRequirements req;
	vk.vkGetBufferMemoryRequirements(dev, buffer, &req);
	VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
	mai.allocationSize = req.size;
	mai.memoryTypeIndex = static_cast<uint32_t>(gnm::find_device_memory_type(d, req.memoryTypeBits));
	VkDeviceMemory memory;
	// The memory is not mapped or filled: the command buffer is recorded but not submitted, so its
	// contents play no part in the measurement.
	vk.vkAllocateMemory(dev, &mai, nullptr, &memory);
	vk.vkBindBufferMemory(dev, buffer, memory, 0);

	VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	ici.imageType = VK_IMAGE_TYPE_2D;
	ici.format = color;
	ici.extent = VkExtent3D{64, 64, 1};
	ici.mipLevels = 1;
	ici.arrayLayers = 1;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	VkImage image;
	vk.vkCreateImage(dev, &ici, nullptr, &image);
	VkMemoryRequirements ireq;
	vk.vkGetImageMemoryRequirements(dev, image, &ireq);
	// The allocation info is reused; the size and the memory type are replaced by what the image
	// requires.
	mai.allocationSize = ireq.size;
	mai.memoryTypeIndex = static_cast<uint32_t>(gnm::find_device_memory_type(d, ireq.memoryTypeBits));
	VkDeviceMemory image_memory;
	vk.vkAllocateMemory(dev, &mai, nullptr, &image_memory);
	vk.vkBindImageMemory(dev, image, image_memory, 0);
	VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	vci.image = image;
	vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
	vci.format = color;
	vci.subresourceRange = VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	VkImageView view;
	vk.vkCreateImageView(dev, &vci, nullptr, &view);

	VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
	pci.queueFamilyIndex = d.queue_family;
	VkCommandPool pool;
	vk.vkCreateCommandPool(dev, &pci, nullptr, &pool);
	VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
	cai.commandPool = pool;
	cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	cai.commandBufferCount = 1;
	VkCommandBuffer cb;
	vk.vkAllocateCommandBuffers(dev, &cai, &cb);

	for (auto _ : state) {
		// Returns the command buffer to its initial state through its pool, which was created
		// without the flag for resetting buffers singly. Flags of 0 let the pool keep its memory
		// for the next pass.
		vk.vkResetCommandPool(dev, pool, 0);
		VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
		bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		vk.vkBeginCommandBuffer(cb, &bi);
		VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
		ca.imageView = view;
		ca.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
		ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		VkRenderingInfo rinfo{VK_STRUCTURE_TYPE_RENDERING_INFO};
		rinfo.renderArea = VkRect2D{{0, 0}, {64, 64}};
		rinfo.layerCount = 1;
		rinfo.colorAttachmentCount = 1;
		rinfo.pColorAttachments = &ca;
		vk.vkCmdBeginRendering(cb, &rinfo);
		vk.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		// The negative height, with the origin at 64, turns the y axis over: clip y of 1 lands on
		// row 0 and -1 on row 64.
		VkViewport viewport{0, 64, 64, -64, 0, 1};
		vk.vkCmdSetViewport(cb, 0, 1, &viewport);
		VkRect2D scissor{{0, 0}, {64, 64}};
		vk.vkCmdSetScissor(cb, 0, 1, &scissor);
		for (unsigned i = 0; i < DRAWS; ++i) {
			// Draw i owns blocks 2i and 2i + 1. With a stride of 256, draw 3 reads at 1792 and
			// 2048.
			VkDescriptorBufferInfo infos[2] = {{buffer, constants_at + stride * (2 * i), 16},
			                                   {buffer, constants_at + stride * (2 * i + 1), 16}};
			VkWriteDescriptorSet writes[2];
			for (int k = 0; k < 2; ++k) {
				writes[k] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
				writes[k].dstBinding = k == 0 ? 0 : 64;
				writes[k].descriptorCount = 1;
				writes[k].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
				writes[k].pBufferInfo = &infos[k];
			}
			vk.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 2, writes);
			VkDeviceSize zero = 0;
			vk.vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &zero);
			vk.vkCmdDraw(cb, 6, 1, 0, 0);
		}
		vk.vkCmdEndRendering(cb);
		vk.vkEndCommandBuffer(cb);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * DRAWS);

	// Destroying the pool also frees its command buffer. No wait for the device is needed, since
	// nothing was submitted; the view goes before its image.
	vk.vkDestroyCommandPool(dev, pool, nullptr);
	vk.vkDestroyImageView(dev, view, nullptr);
	vk.vkDestroyImage(dev, image, nullptr);
	vk.vkFreeMemory(dev, image_memory, nullptr);
	vk.vkDestroyBuffer(dev, buffer, nullptr);
	vk.vkFreeMemory(dev, memory, nullptr);
	vk.vkDestroyPipeline(dev, pipeline, nullptr);
	vk.vkDestroyPipelineLayout(dev, layout, nullptr);
	vk.vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
	for (VkShaderModule m : modules)
		vk.vkDestroyShaderModule(dev, m, nullptr);
}

// Processors used, keyed by mode and number of draws: dispatch writes it and print_ratios reads it
// after the runs. The library may call a benchmark several times while it looks for an iteration
// count, and the last call's value stays. A row that a filter left out reads as 0.
std::map<std::pair<bool, unsigned>, double>& processors()
{
	static std::map<std::pair<bool, unsigned>, double> m;
	return m;
}

// A device on the null executor with four pool workers; each iteration
// dispatches `draws` draws (256 per chunk when parallel) and presents, the
// present untimed.
void dispatch(benchmark::State& state, bool parallel)
{
	// Static, so it is shared by the calls and outlives the pool made from it in each of them.
	static bench::Threading threading;
	double cpu = 0.0, wall = 0.0;
	const unsigned draws = static_cast<unsigned>(state.range(0));
	// The setting is written before the device is created, and in both modes, so that a value left
	// by an earlier row does not carry over. An existing variable is overwritten; otherwise a new
	// one is added.
	RenderSettings& caps = *render_globals::render_caps();
	if (RenderSettings::Variable* v = caps.find(IdString32("gnm_parallel_dispatch")))
		*v = parallel;
	else
		caps.set("gnm_parallel_dispatch", parallel);
	ThreadPool pool(4, *threading.manager, *threading.profiler);
	JobManager jobs(pool);
	GNMRenderDevice device(jobs);
	GNMRenderDeviceSettings settings;
	static const char* heaps = "garlic_size = 256\nonion_size = 64\n";
	DynamicConfigValue value(memory_globals::default_allocator());
	sjson::parse(Buffer(heaps, static_cast<unsigned>(strlen(heaps))), value);
	// The config item in the settings refers into this block of memory, so it is freed at the end
	// of the function and not right after parsing.
	Buffer blob = make_const_config::make_const_config(memory_globals::default_allocator(), value, false);
	settings.gnm_memory = ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(blob.p));
	settings.width = 64;
	settings.height = 64;
	device.open(&settings);
	{
		// The inner block ends the scene before the device whose resource context it refers to.
		Scene scene(device.resource_context());
		// Each dispatch timed by hand: the pause and resume of the timer around
		// it read the clocks of the process, some 2 us inside the timed span,
		// a twentieth of a parallel dispatch and a fiftieth of a serial one.
		for (auto _ : state) {
			// The context is obtained and filled before the clocks start, so recording is left out
			// of the result.
			RenderContext* rc = device.new_context();
			scene.record(*rc, 0, draws);
			// The processor time is read before the wall clock starts and again after the wall
			// time has been taken, so the cost of reading it stays outside the timed span.
			const double before = bench::process_seconds();
			const auto start = std::chrono::steady_clock::now();
			device.dispatch(1, &rc);
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			cpu += bench::process_seconds() - before;
			wall += seconds;
			// Required by UseManualTime in main: the library then reports this value, in seconds,
			// instead of its own timer.
			state.SetIterationTime(seconds);
			device.release_context(rc);
			device.present(0);
			// The frame's profile scopes are collected as the program does each
			// frame; left to pile up, they fill the debug heap over a long run.
			threading.profiler->update();
		}
		// Lets the GPU finish the last presented frame before the scene's destructor deletes the
		// shader that frame may still use.
		gnm::wait_for_gpu_idle();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * draws);
	// Processor time of every thread over the wall time of the dispatches: how
	// many processors the dispatch got. Workers spinning for work and the GPU
	// thread running the frame before count too.
	state.counters["processors"] = benchmark::Counter(wall > 0 ? cpu / wall : 0.0);
	// Stored for the summary as well as in the row's counter. 6 ms of processor time over 2 ms of
	// wall time gives 3; a wall time of zero gives 0 instead of a division by zero.
	processors()[{parallel, draws}] = wall > 0 ? cpu / wall : 0.0;
	memory_globals::default_allocator().deallocate(blob.p);
}

void dispatch_parallel(benchmark::State& state) { dispatch(state, true); }
void dispatch_serial(benchmark::State& state) { dispatch(state, false); }

void print_ratios(const bench::RatioReporter& r)
{
	printf("\ntime per draw, ours over the peer (below 1: ours faster):\n");
	printf("  translation of %u draws / recording them into a VkCommandBuffer: %.2f\n", DRAWS,
	       r.ratio("translation/ours", "translation/vulkan_direct"));
	printf("parallel building, time of the whole dispatch (ideal 1.00 with a worker per chunk), 4 workers and the render\n"
	       "thread: %s\n",
	       bench::threads_on_cores(5).c_str());
	// The library appends the argument and "manual_time" to the registered name, so these strings
	// must follow any change to the registrations in main. Chunks hold 256 draws, so 512 draws
	// fill two, and with a free worker for each the time would equal that of one.
	printf("  2 chunks (512 draws) / 1 chunk (256 draws): %.2f\n",
	       r.ratio("dispatch/parallel/512/manual_time", "dispatch/parallel/256/manual_time"));
	printf("  4 chunks (1024 draws) / 1 chunk (256 draws): %.2f\n",
	       r.ratio("dispatch/parallel/1024/manual_time", "dispatch/parallel/256/manual_time"));
	printf("  1024 draws, parallel in 4 chunks / serial: %.2f (goal 0.40 or less: 2.5x on 4 workers); processors %.2f "
	       "parallel, %.2f serial%s\n",
	       r.ratio("dispatch/parallel/1024/manual_time", "dispatch/serial/1024/manual_time"), processors()[{true, 1024}],
	       processors()[{false, 1024}], bench::shared_note(5).c_str());
	// Four chunks on four workers at best take as long as one chunk alone:
	// the merge and sort, the walk over the state commands and the submission
	// stay on the render thread.
	printf("  floor: one chunk's dispatch (256 draws and the serial work) / serial 1024: %.2f\n",
	       r.ratio("dispatch/parallel/256/manual_time", "dispatch/serial/1024/manual_time"));
}

}  // namespace

// The order matters: the memory system comes first because the later steps use its allocators, and
// the render globals must exist before dispatch looks up its setting. The rows have to be
// registered before run_with_ratios, which runs them and then prints the summary.
int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	benchmark::RegisterBenchmark("translation/ours", translation_ours);
	benchmark::RegisterBenchmark("translation/vulkan_direct", translation_vulkan_direct);
	benchmark::RegisterBenchmark("dispatch/parallel", dispatch_parallel)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime();
	benchmark::RegisterBenchmark("dispatch/serial", dispatch_serial)->Arg(1024)->UseManualTime();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
