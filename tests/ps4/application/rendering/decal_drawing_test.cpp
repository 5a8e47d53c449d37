// A decal drawn for real: projected by a world's decal world onto the sample
// scene's cube where a camera at the origin sees its near face, handed as the
// drawers' package to the render side of the drawers, drawn by them through
// the console device on lavapipe, presented and written by video out's PNG
// sink; the file is read back and checked against a mask of where the decal
// must and must not be.

#include "application/rendering/render_decal_drawer_manager.h"
#include "application/rendering/shader_library.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "tests/application/rendering/decal_world_support.h"
#include "tests/engine/renderer/render_object_type.h"
#include "tests/ps4/gnm_render_device/lavapipe_frame.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace decal_drawing_test {

constexpr uint32_t SIZE = 128;
constexpr uint32_t CELL = 8;
// The scene's cube: half size 1, its centre 5 along the camera's +y.
constexpr float HALF_SIZE = 1.0f;
constexpr float DISTANCE = 5.0f;
// A field of view that spans 4 units across at the cube's near face, 4 away:
// one unit there is 32 pixels.
const float FOV = 2.0f * std::atan(0.5f);

// Where the decal must be ('#': at least 90 % of the cell's pixels lit) and
// must not be ('.': at most 10 %), in cells of 8 x 8 pixels. The box spans x
// from -0.25 to 1.25 and z from -0.75 to 0.25 on the near face: pixels 56 to
// 104 across, cut at 96 where the face ends, and rows 56 to 88.
const char* const GOLDEN_MASK[] = {
    "................", "................", "................", "................",
    "................", "................", "................", ".......#####....",
    ".......#####....", ".......#####....", ".......#####....", "................",
    "................", "................", "................", "................",
};

bool green(const uint8_t* rgb) { return rgb[1] > 128 && rgb[0] < 128; }

// The ADD_DECAL package of a decal projected onto the scene's cube, and the
// world matrix of the cube's node.
struct Projected {
	std::string package;
	Matrix4x4 node_world;
	unsigned drawer;
	unsigned vertices;
};

Projected project_onto_the_cube()
{
	Projected out{};
	test::DecalScene scene({datagen::SCENE_MATERIAL});
	std::vector<uint32_t> entries;
	for (uint32_t t = 0; t < 12; ++t)
		entries.push_back(t);
	Matrix4x4 pose = matrix4x4_identity();
	set_translation(pose, {0, DISTANCE, 0});
	Unit* cube = scene.spawn(test::decal_unit(datagen::cube_geometry(HALF_SIZE), entries), pose);
	// A projector half a unit in front of the near face looking along +y,
	// off the centre to the right and down, its box reaching past the
	// cube's right edge.
	Matrix4x4 projector = matrix4x4_identity();
	set_translation(projector, {0.5f, DISTANCE - HALF_SIZE - 0.5f, -0.25f});
	const unsigned id = scene.decals->project_decal(*cube, projector, {1.5f, 1.0f, 1.0f}, IdString32("blood"), nullptr);
	EXPECT_NE(DecalWorld::EMPTY_DECAL, id);
	const std::vector<test::AddedDecal> added = scene.take_added();
	EXPECT_EQ(1u, added.size());
	if (added.size() != 1)
		return out;
	out.package = added[0].package;
	out.node_world = cube->mesh(0)->node().world();
	out.drawer = added[0].drawer;
	out.vertices = unsigned(added[0].vertices.size());
	return out;
}

class DecalDrawing : public test::LavapipeFrame {};

}  // namespace decal_drawing_test

using namespace decal_drawing_test;

TEST_F(DecalDrawing, a_decal_projected_onto_the_cube_shows_where_the_camera_sees_its_box_on_the_face)
{
	const Projected projected = project_onto_the_cube();
	ASSERT_FALSE(projected.package.empty());
	open(SIZE);
	if (IsSkipped() || HasFatalFailure())
		return;

	ShaderLibrary library(a, a);
	add_library(library, datagen::decal_surface_library());
	Material splat(a);
	splat.set_shader(IdString32("decal"));
	const test::ScopedRenderObjectType<RenderMaterial> material_type(5);
	auto material = std::make_unique<RenderMaterial>(a, splat, *shaders);
	shader_helper::set_vector4(material->shader(), IdString32("color"), Vector4{0.25f, 1.0f, 0.5f, 1.0f});

	// The render side of the scene's three drawers, the projected decal's
	// drawer with the material, its node resolved to the cube's.
	RenderDecalDrawerManager::DrawerSetup setups[3];
	for (RenderDecalDrawerManager::DrawerSetup& s : setups)
		s = {RenderStateObject::NOT_INITIALIZED, 10.0f, 10.0f, 4800};
	RenderDecalDrawerManager drawers(a, setups, 3);
	run([&](RenderResourceContext* rrc) { drawers.alloc_resources(rrc); });
	ASSERT_LT(projected.drawer, 3u);
	drawers.drawer(projected.drawer).material = material.get();
	SceneGraph graph(1);
	graph.data()._world[0] = projected.node_world;
	RenderSceneGraph render_graph(a, graph);
	test::OneObject lookup;
	lookup.object = &render_graph;
	RenderPlugInterface::UpdateParameters up;
	up.rol = &lookup;
	drawers.update(decal::ADD_DECAL, reinterpret_cast<const RenderStatePackageHeader*>(projected.package.data()), &up);
	ASSERT_EQ(1u, drawers.drawer(projected.drawer).surfaces.size());

	// One frame: the back buffer cleared to black, then the decals seen by a
	// camera at the origin looking along +y.
	CameraData cd = {};
	cd.near_range = 0.1f;
	cd.far_range = 100.0f;
	cd.vertical_fov = FOV;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	RenderCamera camera(cd, matrix4x4_identity());
	camera.update(SIZE, SIZE, -1);
	RenderContext* rc = cleared_context();
	RenderPlugInterface::RenderParameters params;
	params.rc = rc;
	params.camera = &camera;
	params.device = device.get();
	params.rrs = resources.get();
	drawers.render(&params);
	dispatch(rc);

	const std::vector<std::string> cells = present_cells(CELL, green);
	EXPECT_EQ(0u, executor->refused());
	EXPECT_EQ(1u, executor->draws());
	ASSERT_EQ(SIZE / CELL, cells.size());
	for (uint32_t cy = 0; cy < SIZE / CELL; ++cy)
		EXPECT_EQ(GOLDEN_MASK[cy], cells[cy]) << "cell row " << cy << " (" << projected.vertices << " decal vertices)";

	run([&](RenderResourceContext* rrc) { drawers.dealloc_resources(rrc); });
	material.reset();
	remove_library(library);
	platform::gnm::wait_for_gpu_idle();
}
