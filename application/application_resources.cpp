// The application's resource system: the loose database or the bundle file
// system, the registered resource types and the packages loaded at boot.

#include "application/application.h"
#include "application/application_options.h"
#include "engine/physics/physics_properties.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/exploded_database.h"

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
	started("resources");
}

void Application::shutdown_resources()
{
	_static_allocator.make_delete(_bundle_file_system);
	_bundle_file_system = nullptr;
	_static_allocator.make_delete(_resource_database);
	_resource_database = nullptr;
	stopped("resources");
}

void Application::set_missing_resources(ConstConfigItem) {}

PatchedResourcePackage* Application::load_package(IdString32, IdString64) { return nullptr; }

void Application::unload_package(PatchedResourcePackage*& package) { package = nullptr; }

void Application::setup_boot_package(PatchedResourcePackage** slot, IdString64 name)
{
	*slot = load_package(IdString32("boot"), name);
}

void Application::setup_boot_packages()
{
	ConstConfigItem root = settings();
	bool autoload = root["autoload"] || false;
	if (autoload) {
		_boot_package = nullptr;
		_fallback_resources_package = nullptr;
	} else {
		const char* fallback = root["error_levels"]["fallback_resource_package"] || "";
		if (fallback[0])
			setup_boot_package(&_fallback_resources_package, IdString64(fallback));
		else
			_fallback_resources_package = nullptr;
		setup_boot_package(&_boot_package, _boot_package_resource);
	}
	if (_zozazed)
		restart_zozazed(true);
	started("boot packages");
}

void Application::shutdown_boot_packages()
{
	unload_package(_boot_package);
	unload_package(_fallback_resources_package);
	stopped("boot packages");
}

void Application::setup_physics_properties()
{
	started("physics properties");
}

void Application::clear_physics_properties() { physics_properties::set_global(nullptr); }

const void* Application::get_resource(IdString64, IdString64) { return nullptr; }

void Application::bring_in_resources() {}
void Application::unload_all_autoloaded() {}
void Application::release_all_resource_contexts() {}

}  // namespace kelvaron
