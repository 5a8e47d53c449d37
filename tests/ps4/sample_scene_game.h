#pragma once
// The sample scene as a game: at start it makes a world with the render
// configuration's default shading environment and spawns the data's scene
// unit in it (the cube ahead of the unit's camera, the light above the cube),
// and it updates and draws that world through the unit's camera every frame,
// quitting after a number of frames. The drawing test and the start-up
// benchmark run it over data whose render configuration package holds the
// scene's units.

#include "application/application.h"
#include "application/game.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/script/lua_environment.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/sample_scene.h"

#include <string>
#include <vector>

namespace kelvaron::sample_scene {

inline constexpr int SIZE = 256;
// Frames drawn before the game quits; the benchmark sets 1.
inline unsigned frames_to_draw = 3;
// The unit spawned at the origin, whose camera draws; a test may bring its own.
inline const char* spawned_unit = datagen::SCENE_UNIT;
// Called at the end of the game's start with its world, the unit spawned; a
// test may add what it draws over the scene there.
inline void (*after_spawn)(Application& app, World& world) = nullptr;
// Called when the game ends, before its world is released; a test frees there
// what it made in after_spawn.
inline void (*before_release)(Application& app, World& world) = nullptr;

// A game that spawns the scene at start and draws it every frame.
class SceneGame : public Game {
public:
	explicit SceneGame(Application& app) : _app(app) {}
	~SceneGame() override
	{
		if (before_release)
			before_release(_app, *_world);
		_app.destroy_viewport(*_world, *_viewport);
		_app.release_world(*_world);
		Allocator& a = memory_globals::default_allocator();
		a.make_delete(_env);
	}

	void init() override
	{
		Allocator& a = memory_globals::default_allocator();
		_env = a.make_new<LuaEnvironment>(*_app.resource_manager());
		_world = _app.new_world(*_env, WorldConfig());
		_viewport = _app.create_viewport(*_world, IdString32(datagen::SCENE_VIEWPORT));
		const char* environment = _app.render_interface()->settings()["default_shading_environment"] || "";
		_shading_environment = _world->create_shading_environment(IdString64(environment));
		// Without the unit or its camera nothing is drawn, which the frame's
		// check reports.
		Unit* scene = _world->spawn_unit(IdString64(spawned_unit), matrix4x4_identity());
		const unsigned camera = scene ? scene->find_camera(IdString32(datagen::SCENE_CAMERA)) : Unit::NONE;
		if (camera != Unit::NONE)
			_camera = scene->camera(int(camera));
		if (after_spawn)
			after_spawn(_app, *_world);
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
		if (_camera)
			ri.render_world(*_world, *_camera, *_viewport, *_shading_environment, 0);
	}

private:
	Application& _app;
	unsigned _frames = 0;
	LuaEnvironment* _env = nullptr;
	World* _world = nullptr;
	Viewport* _viewport = nullptr;
	ShadingEnvironment* _shading_environment = nullptr;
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
