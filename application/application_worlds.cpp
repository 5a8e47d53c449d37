// The application's worlds: made and released with their render-side worlds and
// announced to the render interface and the plug-ins; viewports from the render
// configuration's templates; the debug world, updated and rendered every frame.

#include "application/application.h"

#include "application/network/network.h"
#include "application/performance/performance_hud.h"
#include "application/plugin/plugin_manager.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/world/world.h"
#include "foundation/entity/debug_name_component.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace application_worlds_internal {

// Physics and sound stay out of the debug world; it renders.
WorldConfig debug_world_config()
{
	WorldConfig c;
	c.disable_physics = true;
	c.disable_sound = true;
	c.disable_rendering = false;
	c.enable_replay = false;
	return c;
}

}  // namespace application_worlds_internal

World* Application::make_world(LuaEnvironment* environment, Grapher* grapher, const WorldConfig& config)
{
	RenderWorld* render_world;
	WorldRenderInterface* wri;
	_render_interface->new_render_world(&render_world, &wri, !config.disable_rendering);
	World* world = _allocator.make_new<World>(*_resource_manager, *_job_manager, *wri, *_physics_sdk, *_sound,
	                                          _zozazed, *_input_manager, environment, grapher, config);
	_render_interface->register_world(world, render_world);
	_debug_name_component->register_spawner(*world->entity_spawner());
	plugin_manager::register_world(world);
	return world;
}

World* Application::new_world(LuaEnvironment& environment, const WorldConfig& config)
{
	World* world = make_world(&environment, nullptr, config);
	_worlds.push_back(world);
	return world;
}

void Application::release_world(World& world)
{
	// The session's unit synchronizer would spawn the peers' units into it.
	if (_network)
		_network->world_released(world);
	plugin_manager::unregister_world(&world);
	_allocator.make_delete(&world);
	_render_interface->unregister_world(&world);
	_worlds.erase(&world);
}

void Application::settle_render_worlds()
{
	if (!_render_interface)
		return;
	// A world with nothing written since its last hand-over has nothing to
	// send; one in its update writes on into the stream it took at the start,
	// which stays until the update hands it over.
	auto hand_over = [](World* world) {
		if (world && !world->is_updating() && world->render_interface().pending_bytes() > 0)
			world->hand_over_render_state();
	};
	for (World* world : _worlds)
		hand_over(world);
	hand_over(_debug_world);
	_render_interface->wait_until_idle();
}

Viewport* Application::create_viewport(World& world, IdString32 template_name)
{
	return world.create_viewport(_render_interface->viewport_template(template_name));
}

void Application::destroy_viewport(World& world, Viewport& viewport) { world.destroy_viewport(viewport); }

void Application::setup_debug_world()
{
	_debug_world = make_world(nullptr, _grapher, application_worlds_internal::debug_world_config());
	_debug_viewport = create_viewport(*_debug_world, IdString32("drovik_debug"));
	logging::info("Application", "Started debug world");
}

void Application::shutdown_debug_world()
{
	if (!_debug_world)
		return;
	_debug_world->destroy_viewport(*_debug_viewport);
	_debug_viewport = nullptr;
	plugin_manager::unregister_world(_debug_world);
	World* world = _debug_world;
	_allocator.make_delete(_debug_world);
	_debug_world = nullptr;
	_render_interface->unregister_world(world);
	logging::info("Application", "Stopped debug world");
}

void Application::setup_performance_hud()
{
	_performance_hud = make_performance_hud(memory_globals::debug_allocator(), *this, *_debug_world);
}

void Application::shutdown_performance_hud()
{
	if (!_performance_hud)
		return;
	delete_performance_hud(memory_globals::debug_allocator(), *_performance_hud);
	_performance_hud = nullptr;
}

// The settings name the HUD's settings resource; without the key the HUD
// draws nothing, whichever pages are on.
void Application::update_performance_hud()
{
	const char* config = settings()["performance_hud"] || "";
	if (_performance_hud && config[0])
		_performance_hud->update(IdString64(config), _delta_time);
}

void Application::update_debug_world()
{
	Profile p("Application::update_debug_world");
	_debug_world->update(_smoothed_delta_time, _delta_time);
}

void Application::render_debug_world()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Camera* camera = ta.make_new<Camera>(ta);
	ShadingEnvironment* shading_environment = ta.make_new<ShadingEnvironment>(ta);
	_debug_world->tick_render_timer();
	_render_interface->update_world(*_debug_world, _debug_world->render_timer().t(),
	                                _debug_world->render_timer().delta());
	_render_interface->render_world(*_debug_world, *camera, *_debug_viewport, *shading_environment, 0);
	ta.make_delete(shading_environment);
	ta.make_delete(camera);
}

}  // namespace kelvaron
