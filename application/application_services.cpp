// The application's set-up and shut-down of jobs, the renderer, input, physics,
// sound and the network.

#include "application/application.h"
#include "application/service_log.h"
#include "application/application_options.h"
#include "application/network/network.h"
#include "application/rendering/render_interface.h"
#include "application/sound/sound_device.h"
#include "application/world/unit_resource.h"
#include "application/zozazed/zozazed.h"
#include "application/zozazed/zozazed_resources.h"
#include "engine/input/input_manager.h"
#include "engine/input/ps4_pad.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/renderer/render_globals.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/os/command_line.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/event.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "ps4/gnm_render_device/gnm_render_device_settings.h"

#include <cstring>

namespace kelvaron {

namespace application_services_internal {

template <class F>
void for_each_online_unit(ResourceManager& rm, F&& f)
{
	const IdString64 type("unit");
	Array<IdString64> names(memory_globals::default_allocator());
	rm.loaded_resources(type, names);
	for (const IdString64& name : names) {
		if (rm.is_online(type, name))
			f(*static_cast<UnitResource*>(rm.get_raw(type, name)));
	}
}

// A physics value from "physx" -> platform, else from "physx", else the
// default; a value of another type than the default's counts as missing, so
// it cannot hide a good one further out.
template <class T>
T physics_value(ConstConfigItem settings, const char* key, T default_value)
{
	ConstConfigItem physx = settings["physx"];
	return physx[platform_name()][key] || (physx[key] || default_value);
}

// The game goes on without an audio system, and says so: the settings name
// the master by its text, which the message shows when it is the one missing.
void report_missing_zozazed_master(ConstConfigItem settings, IdString64 master)
{
	const char* named = settings["zozazed"] || "";
	const char* name = IdString64(named) == master ? named : master.to_id_hex();
	logging::error("Application", "No audio system: the zozazed master \"%s\" is not in the loaded data", name);
}

}  // namespace application_services_internal

using namespace application_services_internal;
using service_log::started;
using service_log::stopped;

void Application::setup_jobs()
{
	event::init_events(memory_globals::default_allocator());
	_thread_pool = _static_allocator.make_new<ThreadPool>(6, *_thread_manager, *_profiler);
	_job_manager = _static_allocator.make_new<JobManager>(*_thread_pool);
	started("jobs");
}

void Application::shutdown_jobs()
{
	_static_allocator.make_delete(_job_manager);
	_job_manager = nullptr;
	_static_allocator.make_delete(_thread_pool);
	_thread_pool = nullptr;
	event::shutdown_events(memory_globals::default_allocator());
	stopped("jobs");
}

void Application::setup_renderer()
{
	render_globals::init();
	_render_interface = _static_allocator.make_new<RenderInterface>(*this);

	ConstConfigItem root = settings();
	GNMRenderDeviceSettings device;
	device.gnm_memory = root[platform_name()]["renderer"]["gnm_memory"];
	// The display's size: the renderer section may name one (within what a
	// display can be); 1920 x 1080 otherwise.
	const ConstConfigItem resolution = root[platform_name()]["renderer"]["screen_resolution"];
	const int width = resolution[0] || 1920;
	const int height = resolution[1] || 1080;
	const bool usable = width > 0 && height > 0 && width <= 8192 && height <= 8192;
	if (!resolution.is_nil() && !usable)
		logging::error("Application", "Ignoring the screen resolution %d x %d of the settings", width, height);
	device.width = usable ? static_cast<uint32_t>(width) : 1920u;
	device.height = usable ? static_cast<uint32_t>(height) : 1080u;
	_render_interface->open_renderer(&device);

	ConstConfigItem error_levels = root["error_levels"];
	if (error_levels.is_object()) {
		const char* missing_material = error_levels["missing_material"] || "error";
		if (strcmp(missing_material, "warning") == 0)
			render_globals::set_assert_on_missing_material(false);
		ConstConfigItem missing = error_levels["missing_resources"];
		ConstConfigItem shader = missing["shader"];
		if (shader.is_object()) {
			render_globals::set_assert_on_missing_shader(false);
			render_globals::set_default_shader(IdString32("missing_shader"),
			                                   IdString32(shader["fallback_resource"] || ""));
		} else {
			render_globals::set_assert_on_missing_shader(true);
		}
		set_missing_resources(missing);
	}
	started("renderer");
}

void Application::shutdown_renderer()
{
	_static_allocator.make_delete(_render_interface);
	_render_interface = nullptr;
	render_globals::shutdown();
	stopped("renderer");
}

void Application::setup_input()
{
	init_ps4pad();
	_input_manager = _static_allocator.make_new<InputManager>(settings()[platform_name()]["input"]);
	started("input");
}

void Application::shutdown_input()
{
	_static_allocator.make_delete(_input_manager);
	_input_manager = nullptr;
	shutdown_ps4pad();
	stopped("input");
}

void Application::setup_physics()
{
	ConstConfigItem root = settings();
	PhysicsSDKSettings sdk;
	sdk.cpu_dispatcher_threads = physics_value(root, "cpu_dispatcher_threads", sdk.cpu_dispatcher_threads);
	sdk.gpu_acceleration = physics_value(root, "gpu_acceleration", sdk.gpu_acceleration);
	sdk.apex_cloth_lod_unit_cost = physics_value(root, "apex_cloth_lod_unit_cost", sdk.apex_cloth_lod_unit_cost);

	PhysicsWorldSettings& w = _default_physics_world_settings;
	w.apex_lod_resource_budget = physics_value(root, "apex_lod_resource_budget", w.apex_lod_resource_budget);
	w.step_frequency = physics_value(root, "step_frequency", w.step_frequency);
	w.max_substeps = physics_value(root, "max_substeps", w.max_substeps);
	w.async_timestep = physics_value(root, "async_timestep", w.async_timestep);
	w.swept_integration = physics_value(root, "swept_integration", w.swept_integration);

	_physics_sdk = _static_allocator.make_new<PhysicsSDK>(*_job_manager, sdk);
	// The render configuration's package came online before physics did, so its
	// units were brought in without their cooked shapes.
	application_services_internal::for_each_online_unit(*_resource_manager, [this](UnitResource& unit) {
		unit.create_physics_resources(*_physics_sdk);
	});
	started("physics");
}

void Application::shutdown_physics()
{
	// Units still online (the render configuration's) outlive physics and give
	// their shapes back now; their later bring-out finds no physics to release.
	application_services_internal::for_each_online_unit(*_resource_manager, [this](UnitResource& unit) {
		unit.release_physics_resources(*_physics_sdk);
	});
	clear_physics_properties();
	_static_allocator.make_delete(_physics_sdk);
	_physics_sdk = nullptr;
	stopped("physics");
}

void Application::setup_sound()
{
	_sound = _static_allocator.make_new<SoundDevice>(*_thread_manager);
	_zozazed_master = settings()["zozazed"] || IdString64();
	restart_zozazed(true);
	started("sound");
}

void Application::restart_zozazed(bool load)
{
	if (_zozazed) {
		delete_zozazed(memory_globals::default_allocator(), _zozazed);
		_zozazed = nullptr;
	}
	if (load && _options.sound() && _zozazed_master.id() != 0) {
		// The loader has checked the blob; the system writes its randomizers' last picks into it.
		auto* master = static_cast<zozazed::MasterResource*>(
		    const_cast<void*>(get_resource(IdString64("zozazed_master"), _zozazed_master)));
		if (master)
			_zozazed = make_zozazed(memory_globals::default_allocator(), *_sound, *_job_manager, *_resource_manager,
			                        *master);
		else
			report_missing_zozazed_master(settings(), _zozazed_master);
	}
}

void Application::load_zozazed_master(IdString64 master)
{
	_zozazed_master = master;
	restart_zozazed(true);
}

void Application::shutdown_sound()
{
	restart_zozazed(false);
	_static_allocator.make_delete(_sound);
	_sound = nullptr;
	stopped("sound");
}

void Application::setup_network()
{
	_network = _static_allocator.make_new<Network>(settings());
	started("network");
}

void Application::shutdown_network()
{
	_static_allocator.make_delete(_network);
	_network = nullptr;
	stopped("network");
}

}  // namespace kelvaron
