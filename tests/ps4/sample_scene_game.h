#pragma once
// The sample scene as a game: at start it makes a world with a cube in front of
// a camera at the origin and a light above the cube, all on one scene graph,
// and it updates and draws that world every frame, quitting after a number of
// frames. The drawing test and the start-up benchmark run it.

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
#include "tools/datagen/sample_scene.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvaron::sample_scene {

inline constexpr int SIZE = 256;
inline constexpr float HALF_SIZE = 1.0f;
inline constexpr float DISTANCE = 5.0f;  // of the cube's centre, along the camera's +y
inline constexpr float FOV = 1.0f;
// Frames drawn before the game quits; the benchmark sets 1.
inline unsigned frames_to_draw = 3;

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
		if (++_frames >= frames_to_draw)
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

inline Game& make_scene_game(Allocator& a, Application& app) { return *a.make_new<SceneGame>(app); }

// The scene's resources, for the package of the render configuration
// (which the scene's own render configuration text goes into).
inline std::vector<datagen::SourceFile> scene_resources()
{
	std::vector<datagen::SourceFile> resources;
	for (const datagen::SourceFile& f : datagen::scene_files("default"))
		if (f.path != "default.package" && f.path != "default.render_config")
			resources.push_back(f);
	return resources;
}

// The renderer settings: small GPU heaps and a display of SIZE x SIZE.
inline std::string renderer_settings(const char* heaps)
{
	return std::string("ps4 = { renderer = { ") + heaps + " screen_resolution = [" + std::to_string(SIZE) + " " +
	       std::to_string(SIZE) + "] } }\n";
}

}  // namespace kelvaron::sample_scene
