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
#include "engine/renderer/resources/shader_helper.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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

class TerrainDrawing : public test::LavapipeFrame {};

}  // namespace terrain_drawing_test

using namespace terrain_drawing_test;

TEST_F(TerrainDrawing, a_terrain_seen_from_above_fills_the_middle_of_the_png_video_out_writes)
{
	open(SIZE);
	if (IsSkipped() || HasFatalFailure())
		return;

	// The terrain shader: the patch program and a constant colour, drawn
	// in layer configuration 0 of the "default" context.
	ShaderLibrary library(a, a);
	add_library(library, datagen::terrain_patch_library());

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
	auto material = std::make_unique<RenderMaterial>(a, *terrain.materials().begin()->second, *shaders);
	shader_helper::set_vector4(material->shader(), IdString32("color"), Vector4{1, 1, 1, 1});
	test::OneObject lookup;
	lookup.object = material.get();
	render.patch_materials(&lookup);
	RenderSceneGraph render_graph(a, graph);
	render.node().set_scene_graph(&render_graph);
	run([&](RenderResourceContext* rrc) { render.alloc_resources(rrc); });

	// One frame: the back buffer cleared to black, then the terrain from
	// straight above, high enough that the view spans 2048 across.
	const float height = 1024.0f / std::tan(0.6f);
	RenderCamera camera = test::terrain_camera(test::looking_down({0, 0, height}), 0.5f, 5000.0f);
	RenderContext* rc = cleared_context();
	RenderTerrainObject::RenderParams params;
	params.rc = rc;
	params.device = device.get();
	params.rrs = resources.get();
	params.view_camera = params.cull_camera = params.lod_camera = &camera;
	params.job_manager = jobs.get();
	render.render(&params);
	EXPECT_EQ(16u, render.job().batch_info.instances) << "the camera over the centre splits down to the 16 leaves";
	dispatch(rc);

	const std::vector<std::string> cells = present_cells(CELL, red);
	EXPECT_EQ(0u, executor->refused());
	EXPECT_EQ(1u, executor->draws());
	ASSERT_EQ(SIZE / CELL, cells.size());
	for (uint32_t cy = 0; cy < SIZE / CELL; ++cy)
		EXPECT_EQ(GOLDEN_MASK[cy], cells[cy]) << "cell row " << cy;

	run([&](RenderResourceContext* rrc) { render.dealloc_resources(rrc); });
	material.reset();
	// The manager deletes the materials it made itself; this one is the test's.
	unit_materials.set_materials(MaterialManager::Materials(a));
	remove_library(library);
	platform::gnm::wait_for_gpu_idle();
}
