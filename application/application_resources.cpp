// The application's resource system: the loose database or the bundle file
// system, the resource loader and manager with every resource type, and the
// packages loaded at boot.

#include "application/application.h"
#include "application/application_options.h"
#include "application/boot_resources.h"
#include "application/rendering/render_interface.h"
#include "engine/physics/physics_properties.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace application_resources_internal {

void started(const char* service) { logging::info("Application", "Started %s", service); }
void stopped(const char* service) { logging::info("Application", "Stopped %s", service); }

// Every resource type of the engine, in registration order. Types whose readers
// are not part of the engine yet keep their bytes as stored.
const char* const resource_types[] = {
    "config",         "render_config",       "unit",       "shader_library_group",
    "shader_library", "shader",              "texture",    "material",
    "animation",      "animation_curves",    "bones",      "state_machine",
    "lua",            "physics_properties",  "package",    "particles",
    "wav",            "sound_environment",   "font",       "level",
    "data",           "shading_environment", "strings",    "network_config",
    "zozazed_bank",   "zozazed_master",      "flow",       "surface_properties",
    "baked_lighting", "ivf",                 "bik",        "mp4",
    "vector_field",   "rozu",                "rozu_tilecache", "apb",
    "entity",         "scene",
};

}  // namespace application_resources_internal

using namespace application_resources_internal;

void Application::setup_resources()
{
	if (_options.bundled()) {
		_bundle_file_system = _static_allocator.make_new<FileSystem>(_options.bundle_directory());
	} else {
		_resource_database = make_exploded_database(_static_allocator, _options.data_directory(), _allocator);
		_resource_database->set_property_preference_order(_property_preference_order);
	}
	_resource_loader = _static_allocator.make_new<ResourceLoader>(*_thread_manager, _resource_database);
	_resource_manager = _static_allocator.make_new<ResourceManager>(*_resource_loader);
	_resource_manager->set_autoload_enabled(settings()["autoload"] || false);

	for (const char* type : resource_types) {
		ResourceManager::TypeRegistrar r = _resource_manager->register_type(IdString64(type));
		if (strcmp(type, "unit") == 0)
			r.user_data(this).allocator(_unit_allocator);
		else if (strcmp(type, "physics_properties") == 0)
			r.load(&physics_properties::load, &physics_properties::destroy);
		else if (strcmp(type, "zozazed_bank") == 0)
			r.allocator(_sound_banks_allocator);
		else if (strcmp(type, "level") == 0 || strcmp(type, "flow") == 0 || strcmp(type, "scene") == 0)
			r.user_data(this);
	}
	if (_resource_database && _options.warm_file_cache())
		_resource_database->warm_cache();
	if (!_options.sound())
		_resource_loader->disable_resource_type(IdString64("zozazed_bank"));

	_boot_resources =
	    _static_allocator.make_new<BootResources>(_allocator, *_resource_manager, _resource_database, _bundle_file_system);
	started("resources");
}

void Application::shutdown_resources()
{
	_static_allocator.make_delete(_boot_resources);
	_boot_resources = nullptr;
	_static_allocator.make_delete(_bundle_file_system);
	_bundle_file_system = nullptr;
	_static_allocator.make_delete(_resource_manager);
	_resource_manager = nullptr;
	_static_allocator.make_delete(_resource_loader);
	_resource_loader = nullptr;
	_static_allocator.make_delete(_resource_database);
	_resource_database = nullptr;
	stopped("resources");
}

void Application::set_missing_resources(ConstConfigItem missing_resources)
{
	for (const char* type : {"texture", "unit", "material"}) {
		ConstConfigItem fallback = missing_resources[type];
		if (fallback.is_object())
			_resource_manager->set_missing_resource(IdString64(type), IdString64(fallback["fallback_resource"] || ""));
	}
}

void Application::setup_boot_package(PatchedResourcePackage** slot, IdString64 name)
{
	_boot_resources->load_package(name, _property_preference_order);
	*slot = nullptr;
}

void Application::setup_boot_packages()
{
	ConstConfigItem root = settings();
	bool autoload = root["autoload"] || false;
	_boot_package_name = IdString64();
	_fallback_package_name = IdString64();
	if (autoload) {
		_boot_package = nullptr;
		_fallback_resources_package = nullptr;
	} else {
		const char* fallback = root["error_levels"]["fallback_resource_package"] || "";
		if (fallback[0]) {
			_fallback_package_name = IdString64(fallback);
			setup_boot_package(&_fallback_resources_package, _fallback_package_name);
		} else {
			_fallback_resources_package = nullptr;
		}
		_boot_package_name = _boot_package_resource;
		setup_boot_package(&_boot_package, _boot_package_name);
	}
	if (_zozazed)
		restart_zozazed(true);
	started("boot packages");
}

void Application::shutdown_boot_packages()
{
	if (_boot_package_name.id())
		_boot_resources->unload_package(_boot_package_name);
	if (_fallback_package_name.id())
		_boot_resources->unload_package(_fallback_package_name);
	stopped("boot packages");
}

void Application::config_renderer()
{
	ConstConfigItem root = settings();
	ConstConfigItem name = root[source_platform()]["render_config"];
	if (!name.is_string())
		name = root["render_config"];
	KV_ASSERT_TEXT(name.is_string(), "is_string()", "No render_config specified in settings.ini");
	const char* text = name.is_string() ? name.to_string() : "";
	// The settings that hold the name are freed by a reboot; the name outlives them.
	size_t n = strlen(text) + 1;
	char* copy = static_cast<char*>(_static_allocator.allocate(n, 1));
	memcpy(copy, text, n);
	_render_config_resource = copy;

	IdString64 id(_render_config_resource);
	_boot_resources->load_package(id, _property_preference_order);
	_render_config_package = nullptr;
	_render_interface->setup(id, 0);
	started("render configuration");
}

void Application::deconfig_renderer()
{
	_render_interface->shutdown();
	_boot_resources->unload_package(IdString64(_render_config_resource));
	_static_allocator.deallocate(const_cast<char*>(_render_config_resource));
	_render_config_resource = nullptr;
	stopped("render configuration");
}

void Application::setup_physics_properties()
{
	const char* name = settings()["physics_properties"] || "global";
	PhysicsProperties& properties =
	    _resource_manager->get<PhysicsProperties>(IdString64("physics_properties"), IdString64(name));
	physics_properties::set_global(&properties);
	started("physics properties");
}

void Application::clear_physics_properties() { physics_properties::set_global(nullptr); }

const void* Application::get_resource(IdString64 type, IdString64 name)
{
	if (!_resource_manager || !_resource_manager->can_get(type, name))
		return nullptr;
	return _resource_manager->get_void_ptr(type, name);
}

void Application::bring_in_resources()
{
	_resource_manager->bring_in();
	_resource_manager->new_frame();
}

void Application::unload_all_autoloaded() { _resource_manager->unload_all_autoloaded(); }
void Application::release_all_resource_contexts() { _resource_manager->release_all_resource_contexts(); }

}  // namespace kelvaron
