// A terrain drawn for real: the render-side terrain's patch selection, its
// instance buffer and its one instanced draw translated by the console device
// and replayed on lavapipe, presented, and written by video out's PNG sink;
// the file is read back and checked against a mask of where the terrain must
// and must not be.

#include "application/rendering/shader_library.h"
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/render_material.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "platform/videoout/video_out.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/ps4/gnm_render_device/gnm_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/png_reading.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace terrain_drawing_test {

constexpr uint32_t SIZE = 128;
constexpr uint32_t CELL = 16;

// Where the terrain must be ('#': at least 90 % of the cell's pixels lit)
// and must not be ('.': at most 10 %), in cells of 16 x 16 pixels. Seen from
// straight above at the height where the view spans twice the terrain, the
// 1024-wide terrain fills the middle half of the frame.
const char* const GOLDEN_MASK[] = {
    "........",
    "........",
    "..####..",
    "..####..",
    "..####..",
    "..####..",
    "........",
    "........",
};

RenderResourceContext& new_context(void* device) { return *static_cast<GNMRenderDevice*>(device)->new_resource_context(); }
void complete_context(void* device, RenderResourceContext& rrc)
{
	RenderResourceContext* contexts[] = {&rrc};
	static_cast<GNMRenderDevice*>(device)->dispatch(1, contexts);
	static_cast<GNMRenderDevice*>(device)->release_resource_context(&rrc);
}

// The terrain's materials resolve to the one render material of the test.
class OneMaterial : public RenderObjectLookup {
public:
	void* lookup_object(Handle) override { return material; }
	unsigned lookup_id(Handle handle) override { return handle; }
	RenderMaterial* material = nullptr;
};

}  // namespace terrain_drawing_test

using namespace terrain_drawing_test;

TEST(TerrainDrawing, a_terrain_seen_from_above_fills_the_middle_of_the_png_video_out_writes)
{
	char error[512] = "";
	gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
	if (!executor) {
		const char* ci = getenv("CI");
		if (ci && strcmp(ci, "true") == 0)
			FAIL() << "No Vulkan executor on CI: " << error;
		GTEST_SKIP() << "Skipped: this machine cannot draw with Vulkan (" << error << ")";
	}
	gnm::set_executor(executor);
	test::ScopedErrorContextStack error_contexts;
	test::RenderGlobals globals;
	test::ThreadingSetup threading;
	Profiler profiler(memory_globals::debug_allocator(), *threading.manager);
	test::Settings heaps("garlic_size = 64\nonion_size = 32\n");
	TraceAllocator a("terrain drawing", memory_globals::default_allocator(), true);
	{
		ThreadPool pool(1, *threading.manager, profiler);
		JobManager jobs(pool);
		GNMRenderDevice device(jobs);
		GNMRenderDeviceSettings settings;
		settings.gnm_memory = heaps.root();
		settings.width = SIZE;
		settings.height = SIZE;
		ASSERT_TRUE(device.open(&settings));

		// The terrain shader: the patch program and a constant colour, drawn
		// in layer configuration 0 of the "default" context.
		ShaderManager shaders(a, 0);
		shaders.set_render_resource_interface(&device, new_context, complete_context);
		ShaderLibrary library(a, a);
		test::read_record(datagen::shader_library(datagen::terrain_patch_library()), library);
		library.patch_device_data();
		// Layer bits, then pass 0 in the low bits, as the layer set-up gives an immediate pass.
		library.shaders()[0].passes[0].sort_keys[0] = (1ull << 55) | 1;
		shaders.add_shaders_and_templates(library.templates().begin(), 1, library.shaders().begin(), 1, nullptr);

		// A unit with a 1024 x 1024 flat terrain of a three-level quadtree drawn with "ground".
		Material ground(a);
		ground.set_shader(IdString32("terrain"));
		MaterialManager unit_materials(a);
		MaterialManager::Materials entries(a);
		MaterialManager::MaterialData entry(a);
		entry.material = &ground;
		entries.insert(IdString32("ground"), entry);
		unit_materials.set_materials(entries);
		datagen::TerrainRecord record;
		record.nodes = datagen::terrain_quadtree(2, 0.0f);
		record.min[2] = 0.0f;
		record.max[2] = 0.0f;
		record.base_material = datagen::id32("ground");
		record.flags = renderable::VIEWPORT_VISIBLE;
		TerrainData data(a);
		test::read_terrain(data, datagen::terrain_record(record));
		SceneGraph graph(1);
		graph.data()._world[0] = matrix4x4_identity();
		WorldRenderInterface wri(a, false);
		TerrainObject terrain(a, data, unit_materials, nullptr, wri);
		terrain.set_scene_graph(graph);

		// Its render side as the render world makes it.
		RenderMaterial::TYPE = 5;
		RenderTerrainObject render(terrain, nullptr, &wri, a);
		auto material = std::make_unique<RenderMaterial>(a, *terrain.materials().begin()->second, shaders);
		shader_helper::set_vector4(material->shader(), IdString32("color"), Vector4{1, 1, 1, 1});
		OneMaterial lookup;
		lookup.material = material.get();
		render.patch_materials(&lookup);
		RenderSceneGraph render_graph(a, graph);
		render.node().set_scene_graph(&render_graph);
		RenderResourceContext* rrc = device.new_resource_context();
		render.alloc_resources(rrc);
		device.dispatch(1, &rrc);
		device.release_resource_context(rrc);

		// One frame: the back buffer cleared to black, then the terrain from
		// straight above, high enough that the view spans 2048 across.
		const float height = 1024.0f / std::tan(0.6f);
		RenderCamera camera = test::terrain_camera(test::looking_down({0, 0, height}), 0.5f, 5000.0f);
		LayerConfiguration layers(a);
		RenderResourceSet resources(a);
		RenderContext* rc = device.new_context();
		rc->setup(layers, resources);
		rc->set_shader_context(shaders.context_id(IdString32("default")));
		rc->begin_state_command(0);
		rc->set_render_target(0, device.back_buffer(), 0, 0);
		const RenderContext::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
		rc->set_viewports(1, &viewport);
		rc->clear(RenderContext::CLEAR_SURFACE);
		rc->end_state_command();
		RenderTerrainObject::RenderParams params;
		params.rc = rc;
		params.device = &device;
		params.rrs = &resources;
		params.view_camera = params.cull_camera = params.lod_camera = &camera;
		params.job_manager = &jobs;
		render.render(&params);
		EXPECT_EQ(16u, render.job().batch_info.instances) << "the camera over the centre splits down to the 16 leaves";
		device.dispatch(1, &rc);
		device.release_context(rc);

		io_test::TempDirectory dir;
		platform::videoout::PngSink sink(dir.c_str(), 1);
		platform::videoout::add_sink(&sink);
		device.present(0);
		gnm::wait_for_gpu_idle();
		platform::videoout::remove_sink(&sink);
		sink.close();
		ASSERT_GE(sink.files_written(), 1u);
		EXPECT_EQ(0u, executor->refused());
		EXPECT_EQ(1u, executor->draws());

		uint32_t w = 0, h = 0;
		const std::vector<uint8_t> rgb = test::read_png(dir / "frame_000000.png", w, h);
		ASSERT_EQ(SIZE, w);
		ASSERT_EQ(SIZE, h);
		for (uint32_t cy = 0; cy < SIZE / CELL; ++cy) {
			std::string row;
			for (uint32_t cx = 0; cx < SIZE / CELL; ++cx) {
				unsigned lit = 0;
				for (uint32_t y = cy * CELL; y < (cy + 1) * CELL; ++y)
					for (uint32_t x = cx * CELL; x < (cx + 1) * CELL; ++x)
						lit += rgb[(size_t(y) * w + x) * 3] > 128;
				const float share = float(lit) / float(CELL * CELL);
				row += share >= 0.9f ? '#' : share <= 0.1f ? '.' : '?';
			}
			EXPECT_EQ(GOLDEN_MASK[cy], row) << "cell row " << cy;
		}

		render.dealloc_resources(rrc = device.new_resource_context());
		device.dispatch(1, &rrc);
		device.release_resource_context(rrc);
		material.reset();
		shaders.remove_shaders(library.shaders().begin(), 1);
		// The manager deletes the materials it made itself; this one is the test's.
		unit_materials.set_materials(MaterialManager::Materials(a));
		shaders.remove_shader_templates(library.templates().begin(), 1);
		gnm::wait_for_gpu_idle();
	}
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);
}
