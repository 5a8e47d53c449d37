// The sample scene drawn for real: a world with a lit cube, a camera and a
// light rendered through the render thread on the Vulkan executor (lavapipe)
// and written as a PNG by video out; the cube's silhouette must cover what the
// camera sees of it and the clear colour everything else.

#include "application/application.h"
#include "application/game.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/script/lua_environment.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/renderable.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "platform/videoout/frame_sinks.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tools/datagen/sample_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace sample_scene_test_internal {

constexpr int SIZE = 256;
constexpr float HALF_SIZE = 1.0f;
constexpr float DISTANCE = 5.0f;  // of the cube's centre, along the camera's +y
constexpr float FOV = 1.0f;
constexpr unsigned FRAMES = 3;

// A game that builds the scene at start and draws it every frame.
class SceneGame : public Game {
public:
	explicit SceneGame(Application& app) : _app(app), _graph(3) {}
	~SceneGame() override
	{
		WorldRenderInterface& wri = _world->render_interface();
		wri.destroy(*_mesh);
		wri.destroy(*_light);
		wri.destroy(*_camera);
		wri.destroy(_graph);
		_app.destroy_viewport(*_world, *_viewport);
		_app.release_world(*_world);
		Allocator& a = memory_globals::default_allocator();
		RenderInterface& ri = *_app.render_interface();
		RenderResourceContext* rrc = ri.new_resource_context();
		mesh_geometry::unload_render_resources(_geometry.get(), rrc);
		ri.dispatch(*rrc);
		ri.release_resource_context(*rrc);
		ri.wait_until_idle();
		a.make_delete(_mesh);
		a.make_delete(_template);
		a.make_delete(_light);
		a.make_delete(_camera);
		a.make_delete(_shading_environment);
		a.make_delete(_env);
	}

	void init() override
	{
		Allocator& a = memory_globals::default_allocator();
		_env = a.make_new<LuaEnvironment>(*_app.resource_manager());
		_world = _app.new_world(*_env, WorldConfig());
		_viewport = _app.create_viewport(*_world, IdString32(datagen::SCENE_VIEWPORT));
		_shading_environment = a.make_new<ShadingEnvironment>(a);

		// Node 0 the cube in front of the camera, node 1 the light above it,
		// node 2 the camera at the origin.
		const Vector3 places[3] = {{0, DISTANCE, 0}, {0, DISTANCE, 3}, {0, 0, 0}};
		for (int i = 0; i < 3; ++i) {
			Matrix4x4 m = matrix4x4_identity();
			set_translation(m, places[i]);
			_graph.set_world_and_local(i, m);
		}
		WorldRenderInterface& wri = _world->render_interface();
		wri.create(_graph);

		load_geometry();
		const MaterialManager* materials =
		    &_app.resource_manager()->get<MaterialManager>(IdString64("material"), IdString64(datagen::SCENE_MATERIALS));
		_template = a.make_new<MeshObject>(a);
		_template->set_flags(renderable::VIEWPORT_VISIBLE);
		_mesh = a.make_new<MeshObject>(a, *_template, _geometry.get(), materials, IdString64("sample/cube"));
		_mesh->set_scene_graph(_graph);
		wri.create(*_mesh);

		_light = a.make_new<Light>(a);
		_light->node() = _graph.handle(1);
		wri.create(*_light);

		_camera = a.make_new<Camera>(a);
		_camera->node() = _graph.handle(2);
		_camera->set_camera_data(CameraData{0.1f, 100.0f, FOV, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION});
		wri.create(*_camera);
	}

	void update(float dt) override
	{
		_world->update(dt, dt);
		if (++_frames == FRAMES)
			_app.quit();
	}

	void render() override
	{
		RenderInterface& ri = *_app.render_interface();
		_world->tick_render_timer();
		ri.update_world(*_world, _world->render_timer().t(), _world->render_timer().delta());
		ri.render_world(*_world, *_camera, *_viewport, *_shading_environment, 0);
	}

private:
	void load_geometry()
	{
		datagen::Bytes bytes = datagen::mesh_geometry_record(datagen::cube_geometry(HALF_SIZE));
		Allocator& a = memory_globals::default_allocator();
		_geometry_bytes = bytes;
		SharedPtr<InputBuffer> buffer(
		    a.make_new<MemoryInputBuffer>(_geometry_bytes.data(), static_cast<unsigned>(_geometry_bytes.size())), a);
		InputArchive archive(buffer);
		_geometry = std::make_unique<MeshGeometry>(a);
		_geometry->serialize(archive);
		RenderInterface& ri = *_app.render_interface();
		RenderResourceContext* rrc = ri.new_resource_context();
		mesh_geometry::load_render_resources(_geometry.get(), rrc);
		ri.dispatch(*rrc);
		ri.release_resource_context(*rrc);
	}

	Application& _app;
	unsigned _frames = 0;
	LuaEnvironment* _env = nullptr;
	World* _world = nullptr;
	Viewport* _viewport = nullptr;
	ShadingEnvironment* _shading_environment = nullptr;
	SceneGraph _graph;
	datagen::Bytes _geometry_bytes;
	std::unique_ptr<MeshGeometry> _geometry;
	MeshObject* _template = nullptr;
	MeshObject* _mesh = nullptr;
	Light* _light = nullptr;
	Camera* _camera = nullptr;
};

Game& make_scene_game(Allocator& a, Application& app) { return *a.make_new<SceneGame>(app); }

std::vector<datagen::SourceFile> scene_resources()
{
	std::vector<datagen::SourceFile> files = datagen::scene_files("default");
	std::vector<datagen::SourceFile> resources;
	for (const datagen::SourceFile& f : files)
		if (f.path != "default.package" && f.path != "default.render_config")
			resources.push_back(f);
	return resources;
}

}  // namespace sample_scene_test_internal

using namespace sample_scene_test_internal;

TEST(SampleScene, slow_the_cube_is_drawn_where_the_camera_sees_it_and_the_clear_colour_elsewhere)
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
	const std::string settings = std::string("ps4 = { renderer = { ") + test::BootedRenderer::SMALL_HEAPS +
	                             " screen_resolution = [" + std::to_string(SIZE) + " " + std::to_string(SIZE) +
	                             "] } }\n";
	test::BootedRenderer booted(datagen::scene_render_config(), settings, false, scene_resources());
	const std::string png_dir = booted.dir / "frames";
	std::filesystem::create_directories(png_dir);
	platform::videoout::SinkOptions sinks;
	sinks.png_directory = png_dir.c_str();
	platform::videoout::configure_program_sinks(sinks);
	{
		Application app(*booted.options, &make_scene_game);
		app.init();
		while (app.update()) {
		}
	}
	platform::videoout::close_program_sinks();
	gnm::wait_for_gpu_idle();
	gnm::set_executor(nullptr);
	gnm::VulkanExecutor::destroy(executor);

	std::string png;
	for (const auto& entry : std::filesystem::directory_iterator(png_dir))
		png = entry.path().string();
	ASSERT_FALSE(png.empty()) << "video out wrote no PNG";
	int w = 0, h = 0, channels = 0;
	unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 4);
	ASSERT_NE(nullptr, pixels) << png;
	ASSERT_EQ(SIZE, w);
	ASSERT_EQ(SIZE, h);

	// The face nearest the camera bounds the silhouette: its half size over
	// its distance, against the half field of view.
	const float half_extent = HALF_SIZE / ((DISTANCE - HALF_SIZE) * std::tan(FOV * 0.5f)) * SIZE * 0.5f;
	const float centre = SIZE * 0.5f;
	constexpr float TOLERANCE = 2.5f;
	unsigned wrong_inside = 0, wrong_outside = 0, inside = 0, outside = 0;
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			const float dx = std::fabs(x + 0.5f - centre), dy = std::fabs(y + 0.5f - centre);
			const unsigned char* p = pixels + (size_t(y) * w + x) * 4;
			auto near = [p](const unsigned char* want) {
				for (int c = 0; c < 3; ++c)
					if (std::abs(int(p[c]) - int(want[c])) > 2)
						return false;
				return true;
			};
			const unsigned char black[4] = {0, 0, 0, 255};
			if (dx < half_extent - TOLERANCE && dy < half_extent - TOLERANCE) {
				++inside;
				wrong_inside += !near(datagen::SCENE_MESH_COLOR);
			} else if (dx > half_extent + TOLERANCE || dy > half_extent + TOLERANCE) {
				++outside;
				wrong_outside += !near(black);
			}
		}
	}
	stbi_image_free(pixels);
	EXPECT_GT(inside, 1000u);
	EXPECT_EQ(0u, wrong_inside) << "of " << inside << " pixels the camera sees the cube in, " << png;
	EXPECT_EQ(0u, wrong_outside) << "of " << outside << " pixels around the cube, " << png;
}
