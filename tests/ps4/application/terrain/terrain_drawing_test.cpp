// A terrain drawn for real: the render-side terrain's patch selection, its
// instance buffer and its one instanced draw, raised by its height map,
// translated by the console device and replayed on lavapipe, presented, and
// written by video out's PNG sink; the file is read back and checked against a
// mask of where the terrain must and must not be, and the depth target the
// draw wrote against the height map.

#include "application/rendering/shader_library.h"
#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/world_render_interface.h"
#include "engine/image/texture_resource.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "platform/gnm/gpu.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/engine/renderer/render_object_type.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tools/datagen/sample_textures.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kelvaron;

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

bool red(const uint8_t* rgb) { return rgb[0] > 128; }

// The height map's texels a side: 16 units of the 1024-wide terrain each.
constexpr uint32_t HMAP_TEXELS = 64;

class TerrainDrawing : public test::LavapipeFrame {
protected:
	void TearDown() override
	{
		if (executor) {
			run([&](RenderResourceContext* rrc) {
				if (render)
					render->dealloc_resources(rrc);
				for (TextureImage* t : textures)
					texture_resource::destroy(nullptr, t, a, rrc);
				if (depth)
					rrc->dealloc_render_target(depth.get());
			});
			render.reset();
			material.reset();
			if (unit_materials)
				unit_materials->set_materials(MaterialManager::Materials(a));
			if (library)
				remove_library(*library);
			platform::gnm::wait_for_gpu_idle();
		}
		terrain.reset();
		wri.reset();
		data.reset();
		unit_materials.reset();
		library.reset();
		test::LavapipeFrame::TearDown();
	}

	// A texture resource loaded onto the device.
	TextureImage* load_texture(datagen::Bytes bytes)
	{
		TextureImage* image = nullptr;
		run([&](RenderResourceContext* rrc) {
			SharedPtr<InputBuffer> buffer(
			    a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
			InputArchive archive(buffer);
			image = static_cast<TextureImage*>(texture_resource::load(nullptr, IdString64("hmap"), archive, a, rrc));
		});
		textures.push_back(image);
		return image;
	}

	// A 1024 x 1024 terrain of a three-level quadtree, `height` high, drawn
	// with "ground" raised by the height map `hmap`, and its render side as the
	// render world makes it.
	void make_terrain(TextureImage* hmap, float height)
	{
		library = std::make_unique<ShaderLibrary>(a, a);
		add_library(*library, datagen::terrain_patch_library());
		ground = std::make_unique<Material>(a);
		ground->set_shader(IdString32("terrain"));
		unit_materials = std::make_unique<MaterialManager>(a);
		MaterialManager::Materials entries(a);
		MaterialManager::MaterialData entry(a);
		entry.material = ground.get();
		entries.insert(IdString32("ground"), entry);
		unit_materials->set_materials(entries);
		datagen::TerrainRecord record;
		record.nodes = datagen::terrain_quadtree(2, height);
		record.min[2] = 0.0f;
		record.max[2] = height;
		record.base_material = datagen::id32("ground");
		record.flags = renderable::VIEWPORT_VISIBLE;
		data = std::make_unique<TerrainData>(a);
		test::read_terrain(*data, datagen::terrain_record(record));
		graph.data()._world[0] = matrix4x4_identity();
		wri = std::make_unique<WorldRenderInterface>(a, false);
		terrain = std::make_unique<TerrainObject>(a, *data, *unit_materials, nullptr, *wri);
		terrain->set_scene_graph(graph);
		TerrainObject::LayersData layers = terrain->layers();
		layers.n_layers = 1;
		layers.layers[0].texture = hmap;
		layers.layers[0].type = TerrainData::Layer::HMAP;
		terrain->set_layers_data(layers);

		material_type.emplace(5);
		render = std::make_unique<RenderTerrainObject>(*terrain, nullptr, wri.get(), a);
		material = std::make_unique<RenderMaterial>(a, *terrain->materials().begin()->second, *shaders);
		shader_helper::set_vector4(material->shader(), IdString32("color"), Vector4{1, 1, 1, 1});
		test::OneObject lookup;
		lookup.object = material.get();
		render->patch_materials(&lookup);
		render_graph = std::make_unique<RenderSceneGraph>(a, graph);
		render->node().set_scene_graph(render_graph.get());
		run([&](RenderResourceContext* rrc) { render->alloc_resources(rrc); });
	}

	// A depth target of the back buffer's size, made on the device.
	RenderTarget* make_depth_target()
	{
		depth = test::depth_stencil_target(SIZE);
		run([&](RenderResourceContext* rrc) { rrc->alloc_render_target(depth.get()); });
		return depth.get();
	}

	// One frame seen from straight above, high enough that the view spans
	// 2048 across: the back buffer cleared to black (and the depth target to
	// the far plane), then the terrain.
	void draw_from_above(RenderTarget* depth_target)
	{
		const float height = 1024.0f / std::tan(0.6f);
		camera = std::make_unique<RenderCamera>(test::terrain_camera(test::looking_down({0, 0, height}), 0.5f, 5000.0f));
		RenderContext* rc = cleared_context();
		if (depth_target) {
			rc->begin_state_command(1);
			rc->set_depth_stencil_target(depth_target, 0, 0);
			rc->clear(RenderContext::CLEAR_DEPTH);
			rc->end_state_command();
		}
		RenderTerrainObject::RenderParams params;
		params.rc = rc;
		params.device = device.get();
		params.rrs = resources.get();
		params.view_camera = params.cull_camera = params.lod_camera = camera.get();
		params.job_manager = jobs.get();
		render->render(&params);
		EXPECT_EQ(16u, render->job().batch_info.instances) << "the camera over the centre splits down to the 16 leaves";
		dispatch(rc);
	}

	std::unique_ptr<ShaderLibrary> library;
	std::unique_ptr<Material> ground;
	std::unique_ptr<MaterialManager> unit_materials;
	std::unique_ptr<TerrainData> data;
	SceneGraph graph{1};
	std::unique_ptr<WorldRenderInterface> wri;
	std::unique_ptr<TerrainObject> terrain;
	std::unique_ptr<RenderTerrainObject> render;
	std::optional<test::ScopedRenderObjectType<RenderMaterial>> material_type;
	std::unique_ptr<RenderMaterial> material;
	std::unique_ptr<RenderSceneGraph> render_graph;
	std::unique_ptr<RenderCamera> camera;
	std::unique_ptr<RenderTarget> depth;
	std::vector<TextureImage*> textures;
};

}  // namespace terrain_drawing_test

using namespace terrain_drawing_test;

TEST_F(TerrainDrawing, a_terrain_seen_from_above_fills_the_middle_of_the_png_video_out_writes)
{
	open(SIZE);
	if (IsSkipped() || HasFatalFailure())
		return;
	// A flat map: every texel 0.
	datagen::Bytes zeros(size_t(HMAP_TEXELS) * HMAP_TEXELS * 4, 0);
	datagen::TextureDescriptor d;
	d.format = datagen::FORMAT_R32_FLOAT;
	d.width = d.height = HMAP_TEXELS;
	make_terrain(load_texture(datagen::texture_resource(d, zeros, datagen::id32("hmap"))), 100.0f);
	draw_from_above(nullptr);

	const std::vector<std::string> cells = present_cells(CELL, red);
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();
	EXPECT_EQ(1u, executor->draws());
	ASSERT_EQ(SIZE / CELL, cells.size());
	for (uint32_t cy = 0; cy < SIZE / CELL; ++cy)
		EXPECT_EQ(GOLDEN_MASK[cy], cells[cy]) << "cell row " << cy;
}

TEST_F(TerrainDrawing, the_drawn_surface_stands_as_high_as_its_height_map_says)
{
	open(SIZE);
	if (IsSkipped() || HasFatalFailure())
		return;
	const float TOP = 200.0f;
	make_terrain(load_texture(datagen::height_map_texture(HMAP_TEXELS, datagen::id32("hmap"))), TOP);
	RenderTarget* depth_target = make_depth_target();
	draw_from_above(depth_target);
	EXPECT_EQ(0u, executor->refused()) << executor->refusals();

	// The depth the draw left, read back from the device.
	const GNMResourceContext& c = device->resource_context();
	const platform::gnm::DepthRenderTarget& view =
	    c.render_targets[c.resource_lut[depth_target->render_resource_handle & 0xFFFFFF]].slices[0].depth_stencil[0];
	const float* stored = static_cast<const float*>(view.get_z_read_address());
	platform::gnm::read_back_memory(stored, view.get_z_slice_size_in_bytes());
	const uint32_t pitch = view.get_pitch();

	// Nine pixels over the terrain (the middle half of the frame) back into
	// the world through the camera, against the map at the point found.
	const Matrix4x4 to_world = inverse(camera->view() * camera->projection());
	const uint32_t at[3] = {40, 64, 88};
	for (uint32_t py : at)
		for (uint32_t px : at) {
			const float depth = stored[size_t(py) * pitch + px];
			ASSERT_LT(depth, 1.0f) << "the terrain covers pixel " << px << ", " << py;
			const float ndc[4] = {(px + 0.5f) / SIZE * 2.0f - 1.0f, 1.0f - (py + 0.5f) / SIZE * 2.0f, depth, 1.0f};
			float world[4] = {0, 0, 0, 0};
			for (int col = 0; col < 4; ++col)
				for (int k = 0; k < 4; ++k)
					world[col] += ndc[k] * element(to_world, k, col);
			const float x = world[0] / world[3], y = world[1] / world[3], z = world[2] / world[3];
			const float u = x / 1024.0f + 0.5f, v = y / 1024.0f + 0.5f;
			ASSERT_TRUE(u > 0 && u < 1 && v > 0 && v < 1) << px << ", " << py;
			const float want = datagen::height_at(u, v) * TOP;
			// The map between texels moves at most this much over one texel.
			const float texel = 1.0f / HMAP_TEXELS;
			float slope = 0.0f;
			for (float du : {-texel, texel})
				for (float dv : {-texel, texel})
					slope = std::max(slope, std::fabs(datagen::height_at(u + du, v + dv) - datagen::height_at(u, v)) * TOP);
			EXPECT_NEAR(want, z, slope) << "pixel " << px << ", " << py << " at terrain (" << u << ", " << v << ")";
			EXPECT_GT(slope, 0.0f);
		}
}
