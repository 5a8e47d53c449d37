// An ice painter on the sample scene's cube drawn for real: the cube's
// material draws with a shader that writes the vertex's texture coordinate
// set 2 as the pixel's red, the painter gives the near face and the top face
// states of their own, and the frame the render thread draws on the Vulkan
// executor (lavapipe), written by video out's PNG sink, shows each face in the
// red of its state, the cube's other faces culled and the background around.

#include "game/ice_painter.h"

#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/scene/mesh_object.h"
#include "foundation/memory/memory_globals.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/rendering/sample_scene_mask.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tests/ps4/sample_scene_game.h"
#include "tests/support/png_reading.h"
#include "tools/datagen/gui_data.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::sample_scene;

namespace ice_painter_drawing_test {

constexpr const char* ICE_UNIT = "ice_scene";
constexpr const char* ICE_MATERIALS = "ice_state";
constexpr const char* ICE_LIBRARY = "ice_state";
// The cube's faces have four corners each, in the order -x, +x, -y, +y, -z,
// +z (datagen::box_geometry): the camera sees the near face (-y) and the top.
constexpr unsigned NEAR_FACE = 2;
constexpr unsigned TOP_FACE = 5;
constexpr float NEAR_STATE = 1.0f;
constexpr float TOP_STATE = 0.25f;

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// The scene's resources, with the scene unit again as ICE_UNIT, its cube
// drawn by the material resource ICE_MATERIALS (shader "ice_state", over the
// lit frame in the lines' layer) and its geometry given a triangle finder, as
// a painter needs.
std::vector<datagen::SourceFile> ice_resources()
{
	using namespace datagen;
	std::vector<SourceFile> files = scene_resources();
	for (SourceFile& f : files)
		if (f.path == std::string(SCENE_LIBRARY_GROUP) + ".shader_library_group")
			f.content = text(shader_library_group(
			    {id64(SCENE_LIBRARY), id64(SCENE_LINES_LIBRARY), id64(GUI_LIBRARY), id64(ICE_LIBRARY)}));
	files.push_back({std::string(ICE_LIBRARY) + ".shader_library",
	                 text(shader_library(ice_state_library(SCENE_LINES_LAYER)))});
	MaterialRecord ice;
	ice.name = id32(SCENE_MATERIAL);
	ice.shader = id32("ice_state");
	files.push_back({std::string(ICE_MATERIALS) + ".material", text(material_resource({ice}))});
	for (NamedUnit& u : scene_units()) {
		if (u.name != SCENE_UNIT)
			continue;
		u.unit.default_material = id64(ICE_MATERIALS);
		std::vector<uint32_t> triangles;
		for (uint32_t t = 0; t < 12; ++t)
			triangles.push_back(t);
		const TriangleFinderNode leaf{{-10, -10, -10}, {10, 10, 10}, 0, uint32_t(triangles.size())};
		u.unit.triangle_finders = triangle_finder_blob({{0, triangle_finder_record({leaf}, triangles)}});
		files.push_back({std::string(ICE_UNIT) + ".unit", text(unit_resource(u.unit))});
	}
	return files;
}

// The painter the game's start makes on the cube, with the states it painted
// as the cube's mesh reads them.
VertexColorManipulator* painter = nullptr;
unsigned painted_vertices = 0;

void paint_the_cube(Application&, World& world)
{
	ASSERT_EQ(1u, world.num_units());
	MeshObject* mesh = world.unit(0)->mesh(0);
	ASSERT_NE(nullptr, mesh);
	ASSERT_EQ(nullptr, VertexColorManipulator::check_mesh(*mesh));
	painter = memory_globals::default_allocator().make_new<VertexColorManipulator>(memory_globals::default_allocator(),
	                                                                             world.render_interface(), *mesh);
	// Ice keeps its states as painted from frame to frame.
	painter->type(VertexColorManipulator::LIQUID_TYPE_ICE);
	painted_vertices = painter->num_vertices();
	for (unsigned k = 0; k < 4; ++k) {
		painter->set_state_for_index(NEAR_FACE * 4 + k, NEAR_STATE);
		painter->set_state_for_index(TOP_FACE * 4 + k, TOP_STATE);
	}
	// A time step posts the change to the render side, which uploads it.
	painter->update(0.0f);
}

void release_the_painter(Application&, World&)
{
	if (painter)
		memory_globals::default_allocator().make_delete(painter);
	painter = nullptr;
}

// The mean of one channel of the pixels within 2 of a point.
float mean_channel(const std::vector<uint8_t>& pixels, uint32_t w, FramePoint at, unsigned channel)
{
	float sum = 0;
	int n = 0;
	for (int y = int(at.y) - 2; y <= int(at.y) + 2; ++y)
		for (int x = int(at.x) - 2; x <= int(at.x) + 2; ++x, ++n)
			sum += pixels[(size_t(y) * w + x) * 3 + channel];
	return sum / n;
}

}  // namespace ice_painter_drawing_test

using namespace ice_painter_drawing_test;

TEST(IcePainterDrawing, slow_painted_states_reach_the_shader_as_texture_coordinate_set_2_and_colour_the_cube)
{
	platform::gnm::VulkanExecutor* executor = nullptr;
	test::set_vulkan_executor(executor);
	if (!executor)
		return;
	std::vector<uint8_t> pixels;
	uint32_t w = 0, h = 0;
	std::string png;
	{
		test::BootedRenderer booted(datagen::scene_render_config(datagen::SceneShadows::NONE),
		                            renderer_settings(test::BootedRenderer::SMALL_HEAPS), false, ice_resources());
		ASSERT_TRUE(booted.built);
		const std::string png_dir = booted.dir / "frames";
		std::filesystem::create_directories(png_dir);
		platform::videoout::SinkOptions sinks;
		sinks.png_directory = png_dir.c_str();
		platform::videoout::configure_program_sinks(sinks);
		spawned_unit = ICE_UNIT;
		after_spawn = &paint_the_cube;
		before_release = &release_the_painter;
		{
			Application app(*booted.options, &make_scene_game);
			app.init();
			while (app.update()) {
			}
		}
		spawned_unit = datagen::SCENE_UNIT;
		after_spawn = nullptr;
		before_release = nullptr;
		platform::videoout::close_program_sinks();
		platform::gnm::wait_for_gpu_idle();
		for (const auto& entry : std::filesystem::directory_iterator(png_dir))
			png = entry.path().string();
		if (!png.empty())
			pixels = test::read_png(png, w, h);
	}
	const uint64_t refused = executor->refused();
	const std::string refusals = executor->refusals().c_str();
	test::release_vulkan_executor(executor);

	EXPECT_EQ(nullptr, painter) << "released before the world";
	EXPECT_EQ(24u, painted_vertices);
	ASSERT_FALSE(pixels.empty()) << "video out wrote no PNG";
	EXPECT_EQ(0u, refused) << refusals;
	ASSERT_EQ(uint32_t(SIZE), w);
	ASSERT_EQ(uint32_t(SIZE), h);

	// Red alone inside the cube's outline, the background around it.
	const MaskCount n = check_cube_mask(
	    pixels, w, h, [](const uint8_t* p) { return p[0] >= 60 && p[1] <= 2 && p[2] <= 2; },
	    [](const uint8_t* p) { return near_colour(p, datagen::SCENE_BACKGROUND_COLOR); });
	EXPECT_GT(n.inside, 1000u);
	EXPECT_EQ(0u, n.wrong_inside) << "of " << n.inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, n.wrong_outside) << "of " << n.outside << " pixels around the cube, " << png;
	// Each face in the red of its own state.
	const float near_red = mean_channel(pixels, w, project(on_cube(0, -1, 0), w, h), 0);
	const float top_red = mean_channel(pixels, w, project(on_cube(0, 0, 1), w, h), 0);
	EXPECT_NEAR(NEAR_STATE * 255.0f, near_red, 2.0f) << png;
	EXPECT_NEAR(TOP_STATE * 255.0f, top_red, 2.0f) << png;
}
