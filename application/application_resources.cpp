// The application's resource system: the loose database or the bundle file
// system, and the packages loaded at boot.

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

#include <cstring>

namespace kelvaron {

namespace application_resources_internal {

void started(const char* service) { logging::info("Application", "Started %s", service); }
void stopped(const char* service) { logging::info("Application", "Stopped %s", service); }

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
	_boot_resources = _static_allocator.make_new<BootResources>(_allocator, _resource_database, _bundle_file_system);
	started("resources");
}

void Application::shutdown_resources()
{
	_static_allocator.make_delete(_boot_resources);
	_boot_resources = nullptr;
	_static_allocator.make_delete(_bundle_file_system);
	_bundle_file_system = nullptr;
	_static_allocator.make_delete(_resource_database);
	_resource_database = nullptr;
	stopped("resources");
}

// Fallback resources need the resource manager; until then a missing resource
// is always an error.
void Application::set_missing_resources(ConstConfigItem) {}

void Application::setup_boot_package(PatchedResourcePackage** slot, IdString64 name)
{
	_boot_resources->load_package(name);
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
	_boot_resources->load_package(id);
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
	const void* properties = get_resource(IdString64("physics_properties"), IdString64(name));
	KV_ASSERT(properties, "Resource not loaded, type: `physics_properties`, name: `%s`", name);
	physics_properties::set_global(static_cast<PhysicsProperties*>(const_cast<void*>(properties)));
	started("physics properties");
}

void Application::clear_physics_properties() { physics_properties::set_global(nullptr); }

const void* Application::get_resource(IdString64 type, IdString64 name)
{
	return _boot_resources ? _boot_resources->get(type, name) : nullptr;
}

void Application::bring_in_resources() {}
void Application::unload_all_autoloaded() {}
void Application::release_all_resource_contexts() {}

}  // namespace kelvaron
