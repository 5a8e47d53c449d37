// Whole frames on lavapipe: the sample scene's textured cube drawn 1,000 and
// 10,000 times (the scene's shader, its checker texture, a grid of instances)
// through the console device, translated by 1, 2 and 4 pool workers and run
// by the Vulkan executor, presented and waited for; against the same frame
// recorded straight into one Vulkan command buffer from the same data on the
// same device, submitted and waited for. The bytes the executor copies
// between memory and the device per frame are reported with each run: the
// texture goes up once, and no frame reads anything back (no sink shows the
// flips here).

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
#include "platform/gnm/vulkan_executor.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/sample_textures.h"

#include "spirv/scene_mesh_frag.h"
#include "spirv/scene_mesh_vert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// Draws one grid of cubes by two routes and times a frame of each. with_ours and with_direct build
// a route, draw one warm-up frame, count its covered pixels, then call back with a closure that
// makes further frames, and tear everything down once the callback returns. Both take their
// constants from instance_constants and their mesh and texels from the same generators, so a
// change to the scene has to reach both. The benchmarks ours and direct time one route each, while
// by_turns nests the two set-ups and alternates between them. main registers the runs, and
// print_ratios finds their results again by name.
constexpr uint32_t SIZE = 512;
// 164 floats: 32 for two matrices, 8 * 16 = 128 for lights, and 4 at the end. instance_constants
// writes by these positions.
constexpr uint32_t CONSTANTS = 656;  // the scene shader's "object" buffer

uint32_t add_handle(GNMResourceContext& c, uint32_t type, uint32_t slot)
{
	// A handle has the type in its top 8 bits and an index into resource_lut in the low 24; the
	// table entry then gives the slot in that type's own array. Type 3 added as the sixth entry
	// gives 0x03000005. The index must stay below 1 << 24 or it would run into the type. Callers
	// push the object first and pass size() - 1 as the slot.
	c.resource_lut.push_back(slot);
	return (type << 24) | (c.resource_lut.size() - 1);
}

// Instance i's constant buffer: a small cube in a grid over the view, lit by
// one light in front of it.
void instance_constants(unsigned i, unsigned n, float out[CONSTANTS / 4])
{
	// Clears the seven light blocks that are not filled below, and whatever an earlier instance
	// left in a reused block.
	memset(out, 0, CONSTANTS);
	// The smallest square grid that holds n: 1,000 draws give side 32 with the last 24 cells
	// empty, 10,000 give exactly 100. n must be at least 1, as side is a divisor below.
	const unsigned side = unsigned(std::ceil(std::sqrt(float(n))));
	// The grid spans -0.8 to 0.8 in clip space. With side 32 a cell is 0.05 wide, and instance 33
	// sits in column 1, row 1, centred on (-0.725, -0.725).
	const float s = 1.6f / side;
	const float x = -0.8f + s * (i % side + 0.5f), y = -0.8f + s * (i / side + 0.5f);
	// Columns of world_view_proj: each the coefficients of one clip coordinate.
	const float wvp[16] = {0.35f * s, 0, 0, x, 0, 0.35f * s, 0.2f * s, y, 0, 0, 0.05f, 0.5f, 0, 0, 0, 1};
	const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// The last row makes w equal to 1, so the divide by w changes nothing and the cubes do not
	// shrink with distance. Depth is 0.5 + 0.05 * z: a vertex at z = 1 lands at 0.55. The 0.2 term
	// shears y by z, which brings a second face of the cube into view.
	memcpy(out, wvp, 64);
	memcpy(out + 16, world, 64);
	// One omni light: position (0, -3, 3), falloff from 0 over 10, colour white.
	const float light[16] = {0, -3, 3, 0, 0, 0, 0, 0, 0, 0.1f, 1, 0, 1, 1, 1, 0};
	memcpy(out + 32, light, 64);
	// Floats 160 to 163, the last four of the buffer: 0.2 three times, then the light count,
	// stored as a float.
	out[32 + 8 * 16 + 0] = 0.2f;
	out[32 + 8 * 16 + 1] = 0.2f;
	out[32 + 8 * 16 + 2] = 0.2f;
	out[32 + 8 * 16 + 3] = 1.0f;  // n_frustum_lights
}

// The scene's shader, cube and checker as GPU objects of the device, in its
// GPU memory, and the frame's draws recorded as RENDER packages.
struct Scene {
	// Registers the shader, mesh, vertex layout and texture with the device's resource context and
	// keeps the handles that record puts into its packages. It needs the garlic allocator, so
	// with_ours makes the Scene after device.open.
	explicit Scene(GNMResourceContext& c) : library(memory_globals::default_allocator(), memory_globals::default_allocator())
	{
		Allocator& a = memory_globals::default_allocator();
		// The library is read out of this local array, so the reading has to be finished within
		// the constructor.
		datagen::Bytes bytes = datagen::shader_library(datagen::scene_shader_library());
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		library.serialize(archive);
		library.patch_device_data();
		// Two allocators are involved: the GNMShader object comes from the default one, while
		// initialize_shader is given the garlic one. The destructor undoes both, each with its own
		// allocator.
		shader = a.make_new<GNMShader>(a);
		gnm_resources::initialize_shader(shader, library.shaders()[0], *gnm_memory::garlic_allocator());
		c.shaders.push_back(shader);
		shader_handle = add_handle(c, RenderResource::SHADER, c.shaders.size() - 1);
		const ShaderData& sd = library.shaders()[0];
		// These pointers lead into library's own tables, so library must stay unchanged for as
		// long as resources is used.
		resources.resource_reflection = &sd.resource_reflection;
		resources.n_cbuffers = sd.cbuffer_reflections.size();
		resources.cbuffer_reflection = sd.cbuffer_reflections.begin();

		cube = datagen::cube_geometry(1.0f);
		Allocator& garlic = *gnm_memory::garlic_allocator();
		vertices = garlic.allocate(cube.vertex_data.size(), 256);
		memcpy(vertices, cube.vertex_data.data(), cube.vertex_data.size());
		// Narrowed to 16 bits to match INDEX_SIZE_16 below; this holds while the mesh has at most
		// 65,536 vertices.
		indices = static_cast<uint16_t*>(garlic.allocate(cube.indices.size() * 2, 256));
		for (size_t k = 0; k < cube.indices.size(); ++k)
			indices[k] = static_cast<uint16_t>(cube.indices[k]);
		c.vertex_buffers.push_back(GNMVertexBuffer{vertices, uint32_t(cube.vertex_data.size()), cube.stride, cube.vertices});
		vertex_stream = add_handle(c, RenderResource::VERTEX_STREAM, c.vertex_buffers.size() - 1);
		c.index_buffers.push_back(GNMIndexBuffer{indices, uint32_t(cube.indices.size() * 2), uint32_t(cube.indices.size()),
		                                         gnm::INDEX_SIZE_16});
		index_stream = add_handle(c, RenderResource::INDEX_STREAM, c.index_buffers.size() - 1);
		// One interleaved vertex: position in bytes 0 to 11, normal in 12 to 23, texture
		// coordinate in 24 to 31. with_direct spells out the same offsets and the 32-byte stride
		// for its pipeline.
		GNMVertexDeclaration d{};
		d.channels[0] = GNMVertexDeclaration::Channel{gnm::DATA_FORMAT_R32G32B32_FLOAT, 0, 0, datagen::VC_POSITION, 0};
		d.channels[1] = GNMVertexDeclaration::Channel{gnm::DATA_FORMAT_R32G32B32_FLOAT, 12, 0, datagen::VC_NORMAL, 0};
		d.channels[2] = GNMVertexDeclaration::Channel{gnm::DATA_FORMAT_R32G32_FLOAT, 24, 0, datagen::VC_TEXCOORD, 0};
		d.n_channels = 3;
		c.vertex_declarations.push_back(d);
		declaration = add_handle(c, RenderResource::VERTEX_DECLARATION, c.vertex_declarations.size() - 1);

		// The same two colours are written out again in with_direct; they must change together or
		// the two sides sample different textures.
		const datagen::Rgba first = {255, 128, 64, 255}, second = {255, 232, 96, 255};
		uint32_t levels = 0;
		checker = datagen::checker_pixels(datagen::SCENE_CHECKER_SIZE, datagen::SCENE_CHECKER_SQUARE, first, second,
		                                  &levels);
		GNMTexture t{};
		// The byte count comes from the texture's own layout, not from checker.size(). The copy
		// below uses it, so the generated pixels must cover at least that many bytes, in the order
		// this tile mode expects.
		t.size = t.texture.init_as_2d(datagen::SCENE_CHECKER_SIZE, datagen::SCENE_CHECKER_SIZE, levels,
		                              gnm::DATA_FORMAT_B8G8R8A8_UNORM, gnm::TILE_MODE_THIN_1D_THIN, gnm::NUM_FRAGMENTS_1)
		             .m_size;
		texels = garlic.allocate(t.size, 256);
		memcpy(texels, checker.data(), t.size);
		t.texture.set_base_address(texels);
		c.textures.push_back(t);
		texture = add_handle(c, RenderResource::TEXTURE, c.textures.size() - 1);
	}
	~Scene()
	{
		// Submitted frames may still read this memory, so nothing is freed before the GPU has
		// finished.
		gnm::wait_for_gpu_idle();
		Allocator& garlic = *gnm_memory::garlic_allocator();
		garlic.deallocate(vertices);
		garlic.deallocate(indices);
		garlic.deallocate(texels);
		gnm_resources::delete_shader(shader, garlic);
		memory_globals::default_allocator().make_delete(shader);
	}

	// Appends n RENDER packages to the context's stream, each holding its own copy of the resource
	// list and constants. They also carry a pointer to the member resources, so the Scene must
	// stay alive and in place until the context has been dispatched and released.
	void record(RenderContext& rc, unsigned n)
	{
		const ShaderData& sd = library.shaders()[0];
		std::vector<uint8_t> block(sd.resource_reflection.size, 0);
		// The block describes itself: resource 0 is this record, saying where in the same block
		// the constants start and how long they are, and resource 1 is the texture handle. Both
		// positions come from the shader's reflection.
		ShaderConstantBuffer slot;
		slot.render_resource_handle = 0xFFFFFFFFu;
		slot.offset = sd.cbuffer_reflections[0].offset;
		slot.size = CONSTANTS;
		memcpy(block.data() + sd.resource_reflection.resources[0].offset, &slot, sizeof(slot));
		memcpy(block.data() + sd.resource_reflection.resources[1].offset, &texture, 4);
		RenderResource list[3] = {RenderResource(RenderResource::VERTEX_DECLARATION, declaration),
		                          RenderResource(RenderResource::VERTEX_STREAM, vertex_stream),
		                          RenderResource(RenderResource::INDEX_STREAM, index_stream)};
		// The shader data starts at the next multiple of 16 after the package and its list: 124
		// bytes of those would put it at 128. The message is itself allocated with alignment 16,
		// so the data is aligned in memory too.
		const unsigned data_at = (sizeof(RenderJobPackage) + sizeof(list) + 15) / 16 * 16;
		const unsigned size = data_at + static_cast<unsigned>(block.size());
		for (unsigned i = 0; i < n; ++i) {
			// Only the constants differ from one draw to the next; the rest of the block was
			// filled before the loop and is reused.
			instance_constants(i, n, reinterpret_cast<float*>(block.data() + slot.offset));
			RenderPackageStream& rps = rc.render_package_stream();
			// Taken before the allocation, so that the command's range, from here to the write
			// head afterwards, covers the whole message.
			unsigned offset = rps.write_head();
			RenderJobPackage* p;
			rps.alloc_message(RenderContext::RENDER, reinterpret_cast<void**>(&p), size, sizeof(RenderJobPackage), 16);
			// Fields that are not set below are left zero, as are the padding bytes before the
			// shader data.
			memset(static_cast<void*>(p), 0, size);
			p->batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 12, 0, cube.vertices);
			p->n_resources = 3;
			// Offsets count from the start of the package, which is followed by the list and then,
			// at data_at, by the shader data.
			p->resource_offset = sizeof(RenderJobPackage);
			p->size = size;
			p->shader_resource_data_offset = data_at;
			p->shader = shader_handle;
			p->shader_resource = &resources;
			memcpy(reinterpret_cast<char*>(p) + sizeof(RenderJobPackage), list, sizeof(list));
			// The shader data goes in before the command that refers to it is pushed. The sort key
			// holds 1 in its low byte and the instance number plus one above it: instance 0 gets
			// 0x101 and instance 2 gets 0x301, so the draws keep their order.
			memcpy(reinterpret_cast<char*>(p) + data_at, block.data(), block.size());
			// The shader's immediate pass, after the state command at key 0.
			rc.commands().push_back(RenderContext::Command{1 | (uint64_t(i + 1) << 8), &rps, offset, rps.write_head() - offset, 0});
		}
	}

	// Owns the reflection tables that resources points into.
	ShaderLibrary library;
	GNMShader* shader;
	ShaderResources resources;
	datagen::MeshGeometryRecord cube;
	datagen::Bytes checker;
	// vertices, indices and texels are raw garlic allocations, released by the destructor.
	void* vertices;
	uint16_t* indices;
	void* texels;
	uint32_t shader_handle, vertex_stream, index_stream, declaration, texture;
};

// Pixels of the display buffer being drawn that are not the clear's black:
// both sides must draw the same picture.
size_t covered_pixels(GNMResourceContext& c)
{
	// back_buffer_flip names the buffer being drawn, so this has to run after the dispatch and
	// before present.
	const gnm::RenderTarget& view = c.display_buffers.targets[c.back_buffer_flip].slices[0].render_target[0];
	const uint32_t* p = static_cast<const uint32_t*>(view.get_base_address());
	// The executor draws into device memory; the pixels must be brought back to this address
	// before the CPU reads them.
	gnm::read_back_memory(p, view.get_slice_size_in_bytes());
	size_t n = 0;
	// A row is get_pitch() pixels long in memory, which may be more than SIZE. The mask drops the
	// top byte, alpha: 0xFF000000 does not count and 0xFF402010 does. A cube pixel shaded to exact
	// black is not counted either.
	for (uint32_t y = 0; y < SIZE; ++y)
		for (uint32_t x = 0; x < SIZE; ++x)
			n += (p[size_t(y) * view.get_pitch() + x] & 0xFFFFFFu) != 0;
	return n;
}

// The console device on the Vulkan executor, `workers` pool workers
// translating in parallel. A frame ahead of the timed ones makes the pipeline
// and uploads what goes up once.
// with_ours sets the frame up and hands `use` the executor, the device, the
// frame's recording (which returns its context) and the pixels the first
// frame covered; `error` says why it could not.
template <class Use>
void with_ours(unsigned draws, unsigned workers, std::string& error_out, Use&& use)
{
	// Static, so the threading support is built once and shared by every later call, whatever its
	// worker count.
	static bench::Threading threading;
	char error[512] = "";
	gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor) {
		error_out = error;
		return;
	}
	// Installed before the device is opened, and taken out again at the end before the executor is
	// destroyed, so the global does not point at a dead executor.
	gnm::set_executor(executor);
	RenderSettings& caps = *render_globals::render_caps();
	// Changes the variable in place if the settings already have it and adds it otherwise. The
	// setting is global and stays on after this function returns.
	if (RenderSettings::Variable* v = caps.find(IdString32("gnm_parallel_dispatch")))
		*v = true;
	else
		caps.set("gnm_parallel_dispatch", true);
	{
		// The pool, the job manager and the device depend on one another in this order, so leaving
		// the block destroys the device first and the pool last, all before the executor is
		// removed.
		ThreadPool pool(workers, *threading.manager, *threading.profiler);
		JobManager jobs(pool);
		GNMRenderDevice device(jobs);
		GNMRenderDeviceSettings settings;
		static const char* heaps = "garlic_size = 256\nonion_size = 256\n";
		DynamicConfigValue value(memory_globals::default_allocator());
		sjson::parse(Buffer(heaps, static_cast<unsigned>(strlen(heaps))), value);
		Buffer blob = make_const_config::make_const_config(memory_globals::default_allocator(), value, false);
		// This item refers to memory inside blob, so blob must not be freed before device.open has
		// read the settings.
		settings.gnm_memory = ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(blob.p));
		settings.width = SIZE;
		settings.height = SIZE;
		device.open(&settings);
		{
			// In a block of its own so that its destructor, which uses the garlic allocator, runs
			// while the device still exists.
			Scene scene(device.resource_context());
			// One frame ahead of the timed ones makes the pipeline and uploads the
			// texture and the display buffer it clears.
			auto frame = [&] {
				// Makes one complete frame and hands its context to the caller, who dispatches it
				// and must release it afterwards.
				RenderContext* rc = device.new_context();
				// Key 0 sorts below all the draws' keys, so the target, viewport and clear take
				// effect before the first cube.
				rc->begin_state_command(0);
				rc->set_render_target(0, device.back_buffer(), 0, 0);
				// Given as fractions of the target: 1.0 by 1.0 is the full area that with_direct
				// states as 512 pixels.
				const RenderContext::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
				rc->set_viewports(1, &viewport);
				rc->clear(RenderContext::CLEAR_SURFACE);
				rc->end_state_command();
				scene.record(*rc, draws);
				return rc;
			};
			RenderContext* first = frame();
			device.dispatch(1, &first);
			// The wait lets the drawing finish before the pixels are counted. The count comes
			// before present, and the context is released after the second wait, when the GPU no
			// longer needs it.
			gnm::wait_for_gpu_idle();
			const double covered = double(covered_pixels(device.resource_context()));
			device.present(0);
			gnm::wait_for_gpu_idle();
			device.release_context(first);
			use(*executor, device, frame, covered);
			// Checked after the callback so that work refused in the timed frames is noticed too.
			// The caller then reports an error in place of a time for a frame that was not fully
			// drawn.
			if (executor->refused())
				error_out = executor->refusals();
		}
		gnm::wait_for_gpu_idle();
		memory_globals::default_allocator().deallocate(blob.p);
	}
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);
}

// Each iteration records the frame's contexts (untimed), then dispatches,
// presents and waits for the GPU.
void ours(benchmark::State& state)
{
	const unsigned draws = static_cast<unsigned>(state.range(0));
	const unsigned workers = static_cast<unsigned>(state.range(1));
	std::string error;
	with_ours(draws, workers, error, [&](gnm::VulkanExecutor& executor, GNMRenderDevice& device, auto& frame,
	                                     double covered) {
		state.counters["covered_pixels"] = covered;
		uint64_t uploaded = 0, read_back = 0, frames = 0;
		for (auto _ : state) {
			// Recording the context is kept out of the time. The byte counters are read here as
			// well, so the differences below cover the dispatch, the present and the wait.
			state.PauseTiming();
			RenderContext* rc = frame();
			const uint64_t up = executor.upload_bytes(), back = executor.read_back_bytes();
			state.ResumeTiming();
			device.dispatch(1, &rc);
			device.present(0);
			gnm::wait_for_gpu_idle();
			state.PauseTiming();
			++frames;
			uploaded += executor.upload_bytes() - up;
			read_back += executor.read_back_bytes() - back;
			device.release_context(rc);
			state.ResumeTiming();
		}
		// The fallback to 1 avoids dividing by zero when no iteration ran.
		state.counters["uploaded_bytes_per_frame"] = double(uploaded) / double(frames ? frames : 1);
		state.counters["read_back_bytes_per_frame"] = double(read_back) / double(frames ? frames : 1);
	});
	// Set either before the loop, when there was no executor and the callback never ran, or after
	// it, when the executor refused something.
	if (!error.empty())
		state.SkipWithError(error.c_str());
	// An item is one draw, so the rate reads as draws per second.
	state.SetItemsProcessed(int64_t(state.iterations()) * draws);
}

// The same frame straight against Vulkan: the scene's programs in one
// pipeline, every instance's constants in one buffer, the checker in an image
// uploaded once; a frame records the draws into one command buffer (pushing
// each draw's descriptors), submits it and waits. with_direct sets it up and
// hands `use` the frame and the pixels it covered; `error` says why it
// could not.
template <class Use>
void with_direct(unsigned draws, std::string& error_out, Use&& use)
{
	char error[256];
	// The device is shared with the rest of the process, so it is used here but not destroyed at
	// the end.
	const gnm::VulkanDevice* device = gnm::shared_vulkan_device(error, sizeof(error));
	if (!device) {
		error_out = error;
		return;
	}
	const gnm::VulkanDevice& d = *device;
	const gnm::VulkanApi& vk = d.api;
	VkDevice dev = d.device;
	// Makes one allocation of the size and type a resource asks for. The buffers among them are
	// mapped later, so the type chosen for those must be host visible.
	auto memory_for = [&](VkMemoryRequirements req) {
		VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
		mai.allocationSize = req.size;
		mai.memoryTypeIndex = static_cast<uint32_t>(gnm::find_device_memory_type(d, req.memoryTypeBits));
		VkDeviceMemory m;
		vk.vkAllocateMemory(dev, &mai, nullptr, &m);
		return m;
	};

	VkShaderModule modules[2];
	const uint32_t* code[2] = {kv_spirv_scene_mesh_vert, kv_spirv_scene_mesh_frag};
	// Taken from the arrays themselves, since code[] holds plain pointers. codeSize is in bytes
	// although pCode points at 32-bit words.
	size_t sizes[2] = {sizeof(kv_spirv_scene_mesh_vert), sizeof(kv_spirv_scene_mesh_frag)};
	for (int i = 0; i < 2; ++i) {
		VkShaderModuleCreateInfo mci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
		mci.codeSize = sizes[i];
		mci.pCode = code[i];
		vk.vkCreateShaderModule(dev, &mci, nullptr, &modules[i]);
	}
	// Bindings 0 and 64 both receive the instance's constants, one for the vertex stage and one
	// for the fragment stage. The numbers must match the SPIR-V and the binding table in the draw
	// loop.
	VkDescriptorSetLayoutBinding bindings[4] = {
	    {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
	    {64, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
	    {80, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
	    {112, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
	VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	// Lets the draw loop write descriptors straight into the command buffer, so there is no
	// descriptor pool and no set to allocate.
	sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
	sci.bindingCount = 4;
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
	// Three bindings read the same interleaved buffer, each with a stride of 32 and one attribute
	// at offset 0. The attribute's place within the vertex is added when the buffers are bound:
	// the normal of vertex 2 is at 12 + 2 * 32 = 76.
	VkVertexInputBindingDescription vb[3];
	VkVertexInputAttributeDescription va[3];
	const VkFormat formats[3] = {VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32_SFLOAT};
	const uint32_t offsets[3] = {0, 12, 24};
	for (uint32_t i = 0; i < 3; ++i) {
		vb[i] = VkVertexInputBindingDescription{i, 32, VK_VERTEX_INPUT_RATE_VERTEX};
		va[i] = VkVertexInputAttributeDescription{i, i, formats[i], 0};
	}
	VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
	vi.vertexBindingDescriptionCount = 3;
	vi.pVertexBindingDescriptions = vb;
	vi.vertexAttributeDescriptionCount = 3;
	vi.pVertexAttributeDescriptions = va;
	VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
	ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
	VkPipelineViewportStateCreateInfo vps{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
	vps.viewportCount = 1;
	vps.scissorCount = 1;
	VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
	// Winding is judged after the viewport transform, so this pair of settings belongs with the
	// negative viewport height in frame; changing one alone would cull the wrong faces.
	rs.cullMode = VK_CULL_MODE_BACK_BIT;
	rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
	rs.lineWidth = 1.0f;
	VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
	ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	// Left zero: no depth test, so where cubes overlap the later draw wins.
	VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
	VkPipelineColorBlendAttachmentState att{};
	// A zeroed mask would write no channel at all and leave the picture black.
	att.colorWriteMask = 0xF;
	VkPipelineColorBlendStateCreateInfo cbs{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
	cbs.attachmentCount = 1;
	cbs.pAttachments = &att;
	VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
	VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
	dyn.dynamicStateCount = 2;
	dyn.pDynamicStates = dyn_states;
	VkFormat color = VK_FORMAT_B8G8R8A8_UNORM;
	// The pipeline is made for dynamic rendering: this chained structure takes the place of a
	// render pass, and its format must be that of the target image.
	VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
	ri.colorAttachmentCount = 1;
	ri.pColorAttachmentFormats = &color;
	VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
	gci.pNext = &ri;
	gci.stageCount = 2;
	gci.pStages = stages;
	gci.pVertexInputState = &vi;
	gci.pInputAssemblyState = &ia;
	gci.pViewportState = &vps;
	gci.pRasterizationState = &rs;
	gci.pMultisampleState = &ms;
	gci.pDepthStencilState = &ds;
	gci.pColorBlendState = &cbs;
	gci.pDynamicState = &dyn;
	gci.layout = layout;
	VkPipeline pipeline;
	vk.vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline);

	// One host-visible allocation: the cube's vertices and indices in its
	// first MiB, then every instance's constants, a MiB's worth of instances
	// to a buffer of their own (lavapipe reads constants from smaller buffers
	// faster, as the executor binds them).
	const datagen::MeshGeometryRecord cube = datagen::cube_geometry(1.0f);
	// Rounded up to the device's uniform offset alignment. With an alignment of 64, 656 bytes
	// become 704, 1,489 instances fit in a MiB, and 10,000 draws need 7 buffers.
	const VkDeviceSize stride = (CONSTANTS + d.uniform_alignment - 1) / d.uniform_alignment * d.uniform_alignment;
	constexpr VkDeviceSize MIB = VkDeviceSize(1) << 20;
	const unsigned per_buffer = unsigned(MIB / stride);
	const unsigned n_constant_buffers = (draws + per_buffer - 1) / per_buffer;
	const VkDeviceSize indices_at = cube.vertex_data.size();
	// Offset from the start of the whole allocation. With the figures above, instance 1500 is
	// number 11 of the second buffer: 2 MiB + 11 * 704.
	auto constants_of = [&](unsigned i) { return MIB * (1 + i / per_buffer) + stride * (i % per_buffer); };
	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	// The picture read back for the pixel count goes after the last constant buffer. With 7 of
	// them it starts at 8 MiB and takes 512 * 512 * 4 bytes, one MiB more.
	const VkDeviceSize picture_at = MIB * (1 + n_constant_buffers);
	bci.size = picture_at + VkDeviceSize(SIZE) * SIZE * 4;
	bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
	            VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VkBuffer buffer;
	vk.vkCreateBuffer(dev, &bci, nullptr, &buffer);
	VkMemoryRequirements req;
	vk.vkGetBufferMemoryRequirements(dev, buffer, &req);
	VkDeviceMemory memory = memory_for(req);
	vk.vkBindBufferMemory(dev, buffer, memory, 0);
	std::vector<VkBuffer> constant_buffers(n_constant_buffers);
	// These buffers have no memory of their own: buffer k is bound over the MiB at k + 1 of the
	// large allocation, so what is written through the one mapping is what they read.
	for (unsigned k = 0; k < n_constant_buffers; ++k) {
		VkBufferCreateInfo cbi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
		cbi.size = MIB;
		cbi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
		vk.vkCreateBuffer(dev, &cbi, nullptr, &constant_buffers[k]);
		vk.vkBindBufferMemory(dev, constant_buffers[k], memory, MIB * (k + 1));
	}
	auto map = reinterpret_cast<PFN_vkMapMemory>(vk.vkGetDeviceProcAddr(dev, "vkMapMemory"));
	auto unmap = reinterpret_cast<PFN_vkUnmapMemory>(vk.vkGetDeviceProcAddr(dev, "vkUnmapMemory"));
	uint8_t* mapped = nullptr;
	// Stays mapped until the teardown, because the picture is read through the same pointer.
	// Nothing is flushed or invalidated, so this relies on host-coherent memory.
	map(dev, memory, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&mapped));
	memcpy(mapped, cube.vertex_data.data(), cube.vertex_data.size());
	for (size_t k = 0; k < cube.indices.size(); ++k) {
		const uint16_t index = static_cast<uint16_t>(cube.indices[k]);
		memcpy(mapped + indices_at + k * 2, &index, 2);
	}
	// Written once, before anything is submitted. The frames only read the constants, so no frame
	// pays for filling them.
	for (unsigned i = 0; i < draws; ++i)
		instance_constants(i, draws, reinterpret_cast<float*>(mapped + constants_of(i)));

	// Makes a square, single-layer colour image with its memory and a view of all its levels. The
	// memory has to be bound before the view can be created.
	auto image_of = [&](VkFormat format, uint32_t w, uint32_t levels, VkImageUsageFlags usage, VkImage* image,
	                    VkDeviceMemory* image_memory, VkImageView* view) {
		VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
		ici.imageType = VK_IMAGE_TYPE_2D;
		ici.format = format;
		ici.extent = VkExtent3D{w, w, 1};
		ici.mipLevels = levels;
		ici.arrayLayers = 1;
		ici.samples = VK_SAMPLE_COUNT_1_BIT;
		ici.usage = usage;
		vk.vkCreateImage(dev, &ici, nullptr, image);
		VkMemoryRequirements ireq;
		vk.vkGetImageMemoryRequirements(dev, *image, &ireq);
		*image_memory = memory_for(ireq);
		vk.vkBindImageMemory(dev, *image, *image_memory, 0);
		VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
		vci.image = *image;
		vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
		vci.format = format;
		vci.subresourceRange = VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
		vk.vkCreateImageView(dev, &vci, nullptr, view);
	};
	VkImage target, checker;
	VkDeviceMemory target_memory, checker_memory;
	VkImageView target_view, checker_view;
	image_of(color, SIZE, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &target,
	         &target_memory, &target_view);
	uint32_t levels = 0;
	const datagen::Bytes texels = datagen::checker_pixels(datagen::SCENE_CHECKER_SIZE, datagen::SCENE_CHECKER_SQUARE,
	                                                       {255, 128, 64, 255}, {255, 232, 96, 255}, &levels);
	image_of(VK_FORMAT_B8G8R8A8_UNORM, datagen::SCENE_CHECKER_SIZE, levels,
	         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &checker, &checker_memory, &checker_view);
	VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
	sampler_info.magFilter = sampler_info.minFilter = VK_FILTER_LINEAR;
	sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
	// A zeroed maxLod would hold sampling to level 0 and leave the smaller mip levels unused.
	sampler_info.maxLod = VK_LOD_CLAMP_NONE;
	VkSampler sampler;
	vk.vkCreateSampler(dev, &sampler_info, nullptr, &sampler);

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
	VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
	VkFence fence;
	vk.vkCreateFence(dev, &fci, nullptr, &fence);
	// Ends the recording, runs it and returns when the GPU is done, so a call to frame covers the
	// drawing as well. Resetting the fence and the pool afterwards makes both ready for the next
	// recording; neither may be reset while the work is pending.
	auto submit = [&] {
		vk.vkEndCommandBuffer(cb);
		VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
		si.commandBufferCount = 1;
		si.pCommandBuffers = &cb;
		// The executor submits to the same shared device, and Vulkan requires access to a queue to
		// be serialised. The lock is released before the wait.
		gnm::lock_vulkan_queue();
		vk.vkQueueSubmit(d.queue, 1, &si, fence);
		gnm::unlock_vulkan_queue();
		vk.vkWaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX);
		vk.vkResetFences(dev, 1, &fence);
		vk.vkResetCommandPool(dev, pool, 0);
	};
	VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	// The checker goes up once, through a staging buffer; both images stay general.
	{
		VkBufferCreateInfo sbi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
		sbi.size = texels.size();
		sbi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
		VkBuffer staging;
		vk.vkCreateBuffer(dev, &sbi, nullptr, &staging);
		VkMemoryRequirements sreq;
		vk.vkGetBufferMemoryRequirements(dev, staging, &sreq);
		VkDeviceMemory staging_memory = memory_for(sreq);
		vk.vkBindBufferMemory(dev, staging, staging_memory, 0);
		void* s = nullptr;
		map(dev, staging_memory, 0, VK_WHOLE_SIZE, 0, &s);
		memcpy(s, texels.data(), texels.size());
		unmap(dev, staging_memory);
		vk.vkBeginCommandBuffer(cb, &bi);
		VkImageMemoryBarrier ib[2];
		// Moves both images out of the undefined layout they are created in: k = 0 is the target
		// with one level, k = 1 the checker with all of its levels.
		for (int k = 0; k < 2; ++k) {
			ib[k] = VkImageMemoryBarrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
			ib[k].newLayout = VK_IMAGE_LAYOUT_GENERAL;
			ib[k].srcQueueFamilyIndex = ib[k].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			ib[k].image = k ? checker : target;
			ib[k].subresourceRange = VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, k ? levels : 1, 0, 1};
			ib[k].dstAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT;
		}
		vk.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
		                        nullptr, 2, ib);
		std::vector<VkBufferImageCopy> regions;
		VkDeviceSize at = 0;
		// The levels lie one after another in the staging buffer, 4 bytes a texel with no padding.
		// For a size of 64, level 1 would start at 16,384 and level 2 at 20,480.
		for (uint32_t l = 0, w = datagen::SCENE_CHECKER_SIZE; l < levels; ++l, w /= 2) {
			VkBufferImageCopy r{};
			r.bufferOffset = at;
			r.imageSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
			r.imageExtent = VkExtent3D{w, w, 1};
			regions.push_back(r);
			at += VkDeviceSize(w) * w * 4;
		}
		vk.vkCmdCopyBufferToImage(cb, staging, checker, VK_IMAGE_LAYOUT_GENERAL, uint32_t(regions.size()), regions.data());
		// submit waits for the copy to finish, which is what allows the staging buffer to be
		// destroyed straight after.
		submit();
		vk.vkDestroyBuffer(dev, staging, nullptr);
		vk.vkFreeMemory(dev, staging_memory, nullptr);
	}

	// Records and runs one whole frame. It captures the locals of with_direct by reference, so it
	// can be called only until the callback returns.
	auto frame = [&] {
		vk.vkBeginCommandBuffer(cb, &bi);
		VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
		ca.imageView = target_view;
		ca.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		// The clear value is left zero, the black that the pixel count tests against.
		ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
		ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		VkRenderingInfo rinfo{VK_STRUCTURE_TYPE_RENDERING_INFO};
		rinfo.renderArea = VkRect2D{{0, 0}, {SIZE, SIZE}};
		rinfo.layerCount = 1;
		rinfo.colorAttachmentCount = 1;
		rinfo.pColorAttachments = &ca;
		vk.vkCmdBeginRendering(cb, &rinfo);
		vk.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		// Starts at the bottom with a negative height, which turns y upwards: clip y = 1 lands on
		// row 0 and y = -1 on row 512.
		VkViewport viewport{0, float(SIZE), float(SIZE), -float(SIZE), 0, 1};
		vk.vkCmdSetViewport(cb, 0, 1, &viewport);
		VkRect2D scissor{{0, 0}, {SIZE, SIZE}};
		vk.vkCmdSetScissor(cb, 0, 1, &scissor);
		VkBuffer vbs[3] = {buffer, buffer, buffer};
		VkDeviceSize vbo[3] = {offsets[0], offsets[1], offsets[2]};
		vk.vkCmdBindVertexBuffers(cb, 0, 3, vbs, vbo);
		vk.vkCmdBindIndexBuffer(cb, buffer, indices_at, VK_INDEX_TYPE_UINT16);
		for (unsigned i = 0; i < draws; ++i) {
			// The buffer that holds instance i, and the offset within it; the remainder by MIB
			// removes the part of the offset that the buffer's own binding already covers.
			VkDescriptorBufferInfo constants{constant_buffers[i / per_buffer], constants_of(i) % MIB, CONSTANTS};
			VkDescriptorImageInfo image{VK_NULL_HANDLE, checker_view, VK_IMAGE_LAYOUT_GENERAL};
			VkDescriptorImageInfo filter{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
			VkWriteDescriptorSet writes[4];
			const uint32_t binding[4] = {0, 64, 80, 112};
			const VkDescriptorType type[4] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
			                                  VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER};
			// The type decides which pointer is read: the first two writes use the buffer, the
			// third the image and the fourth the sampler. The structures may be locals, as the
			// push takes their contents while recording.
			for (int k = 0; k < 4; ++k) {
				writes[k] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
				writes[k].dstBinding = binding[k];
				writes[k].descriptorCount = 1;
				writes[k].descriptorType = type[k];
				writes[k].pBufferInfo = k < 2 ? &constants : nullptr;
				writes[k].pImageInfo = k == 2 ? &image : (k == 3 ? &filter : nullptr);
			}
			vk.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 4, writes);
			vk.vkCmdDrawIndexed(cb, uint32_t(cube.indices.size()), 1, 0, 0, 0);
		}
		vk.vkCmdEndRendering(cb);
		submit();
	};
	// One frame ahead of the timed ones, as for ours: the device compiles the
	// pipeline at its first draw.
	frame();
	{
		// Copies the warm-up frame's picture into the mapped memory, once and before the timing.
		// The first barrier makes the finished colour writes visible to the copy.
		vk.vkBeginCommandBuffer(cb, &bi);
		VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
		mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
		mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
		vk.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
		                        nullptr, 0, nullptr);
		VkBufferImageCopy r{};
		r.bufferOffset = picture_at;
		r.imageSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
		r.imageExtent = VkExtent3D{SIZE, SIZE, 1};
		vk.vkCmdCopyImageToBuffer(cb, target, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &r);
		vk.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
		                        nullptr, 0, nullptr);
		submit();
		size_t n = 0;
		// The same test as covered_pixels, over rows without padding, so that the two counts can
		// be compared.
		for (size_t k = 0; k < size_t(SIZE) * SIZE; ++k) {
			uint32_t v;
			memcpy(&v, mapped + picture_at + k * 4, 4);
			n += (v & 0xFFFFFFu) != 0;
		}
		// Called while all the Vulkan objects still exist; the teardown follows as soon as it
		// returns.
		use(frame, double(n));
	}

	// No wait is needed first, since every submission above was waited for in submit.
	unmap(dev, memory);
	vk.vkDestroyFence(dev, fence, nullptr);
	vk.vkDestroyCommandPool(dev, pool, nullptr);
	vk.vkDestroySampler(dev, sampler, nullptr);
	for (VkImageView v : {target_view, checker_view})
		vk.vkDestroyImageView(dev, v, nullptr);
	for (VkImage i : {target, checker})
		vk.vkDestroyImage(dev, i, nullptr);
	for (VkDeviceMemory m : {target_memory, checker_memory, memory})
		vk.vkFreeMemory(dev, m, nullptr);
	for (VkBuffer b : constant_buffers)
		vk.vkDestroyBuffer(dev, b, nullptr);
	vk.vkDestroyBuffer(dev, buffer, nullptr);
	vk.vkDestroyPipeline(dev, pipeline, nullptr);
	vk.vkDestroyPipelineLayout(dev, layout, nullptr);
	vk.vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
	for (VkShaderModule m : modules)
		vk.vkDestroyShaderModule(dev, m, nullptr);
}

void direct(benchmark::State& state)
{
	const unsigned draws = static_cast<unsigned>(state.range(0));
	std::string error;
	with_direct(draws, error, [&](auto& frame, double covered) {
		state.counters["covered_pixels"] = covered;
		// The time includes recording the command buffer, submitting it and waiting.
		for (auto _ : state)
			frame();
	});
	if (!error.empty())
		state.SkipWithError(error.c_str());
	state.SetItemsProcessed(int64_t(state.iterations()) * draws);
}

// Ours and the direct recording by turns in one process, a frame of each an
// iteration, each timed on its own and the order turned every iteration: the
// software GPU draws on the same cores, and a slow moment of the machine then
// falls on both sides of an iteration's ratio instead of on one row. The
// counters are the medians of the frames' times and of the iterations'
// ratios, ours over direct.
void by_turns(benchmark::State& state)
{
	const unsigned draws = static_cast<unsigned>(state.range(0));
	const unsigned workers = static_cast<unsigned>(state.range(1));
	std::string error;
	// times is a pair of vectors, index 0 for ours and 1 for direct, as with side below.
	std::vector<double> ratios, times[2];
	// Nested so that both set-ups are alive at once and frames can alternate without any
	// rebuilding. The two share one error string.
	with_ours(draws, workers, error, [&](gnm::VulkanExecutor&, GNMRenderDevice& device, auto& ours_frame, double) {
		with_direct(draws, error, [&](auto& direct_frame, double) {
			using Clock = std::chrono::steady_clock;
			for (auto _ : state) {
				double seconds[2];
				for (int k = 0; k < 2; ++k) {
					// ratios grows by one per iteration, so its size tells odd iterations from
					// even: the first runs ours and then direct, the second direct and then ours.
					const int side = (k + int(ratios.size())) % 2;
					// Recorded before the clock starts, as the benchmark ours leaves it out too.
					// The context is released after the clock has stopped.
					RenderContext* rc = side == 0 ? ours_frame() : nullptr;
					const Clock::time_point start = Clock::now();
					if (side == 0) {
						device.dispatch(1, &rc);
						device.present(0);
						gnm::wait_for_gpu_idle();
					} else {
						direct_frame();
					}
					seconds[side] = std::chrono::duration<double>(Clock::now() - start).count();
					times[side].push_back(seconds[side] * 1e3);
					if (rc)
						device.release_context(rc);
				}
				// By now both entries are filled, whichever side went first: 12 ms for ours
				// against 8 ms for direct gives 1.5.
				ratios.push_back(seconds[0] / seconds[1]);
			}
		});
	});
	if (!error.empty())
		state.SkipWithError(error.c_str());
	// These counters are the result of this benchmark; the time the library reports for an
	// iteration covers both sides and the recording.
	state.counters["ours_per_direct"] = bench::median_of(ratios);
	state.counters["ours_ms"] = bench::median_of(times[0]);
	state.counters["direct_ms"] = bench::median_of(times[1]);
}

// Looks results up by their full run names, so the strings must follow the registrations in main:
// the arguments, the "/min_time:2.000" that MinTime adds and the "/real_time" that UseRealTime
// adds. Changing one of these there means changing it here.
void print_ratios(const bench::RatioReporter& r)
{
	printf("\nframe time on lavapipe, ours over recording Vulkan directly (goal: below 2):\n");
	for (const char* draws : {"1000", "10000"})
		for (const char* workers : {"1", "2", "4"})
			printf("  %s textured cubes, %s worker(s): %.2f\n", draws, workers,
			       r.ratio((std::string("frame/ours/") + draws + "/" + workers + "/real_time").c_str(),
			               (std::string("frame/vulkan_direct/") + draws + "/real_time").c_str()));
	printf("by turns in one process, medians of each iteration's ratio of frame times, ours over direct:\n");
	for (const char* rows : {"1000/1", "10000/4"})
		printf("  %s textured cubes / worker(s): %.2f\n", rows,
		       r.counter(std::string("frame/by_turns/") + rows + "/min_time:2.000/real_time", "ours_per_direct"));
}

}  // namespace

int main(int argc, char** argv)
{
	// The memory system comes first, as the two calls after it build on it, and all three precede
	// the benchmarks that use the allocators and render_caps.
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	// Every pairing of the two lists, six runs, with the draws in range(0) and the workers in
	// range(1).
	benchmark::RegisterBenchmark("frame/ours", ours)
	    ->ArgsProduct({{1000, 10000}, {1, 2, 4}})
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("frame/vulkan_direct", direct)
	    ->Arg(1000)
	    ->Arg(10000)
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	// The two pairs of draws and workers that print_ratios asks for by name.
	benchmark::RegisterBenchmark("frame/by_turns", by_turns)
	    ->Args({1000, 1})
	    ->Args({10000, 4})
	    ->MinTime(2.0)
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	return bench::run_with_ratios(argc, argv, print_ratios);
}
