// The application's resource system: the loose database or the bundle file
// system, the resource loader and manager with every resource type, and the
// packages loaded at boot.

#include "application/application.h"

#include "application/flow/flow_resource.h"
#include "application/gui/font.h"
#include "application/gui/video_player.h"
#include "application/level/level_resource.h"
#include "application/localization/localizer.h"
#include "application/rendering/decal_database.h"
#include "application/rendering/render_config_resource.h"
#include "application/utility/config_resource.h"
#include "application/application_options.h"
#include "application/network/network_config.h"
#include "application/particle/particle_system_resource.h"
#include "application/particle/particle_world.h"
#include "application/world/world.h"
#include "application/plugin/plugin_manager.h"
#include "application/rendering/baked_lighting_resource.h"
#include "application/rendering/graph/shader_resource.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shader_library.h"
#include "application/rendering/shading_environment_data.h"
#include "application/script/lua_resource.h"
#include "application/service_log.h"
#include "application/sound/sound_resource.h"
#include "application/zozazed/zozazed_resources.h"
#include "application/world/unit_resource.h"
#include "application/entity/scene_resource.h"
#include "foundation/entity/entity_resource.h"
#include "engine/animation/animation_curves_resource.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/image/texture_resource.h"
#include "engine/material/material_resource.h"
#include "engine/physics/physics_properties.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "engine/vector_field/vector_field_resource.h"
#include "foundation/resource/bundle_name.h"
#include "foundation/resource/dlc_manager.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/resource_package_resource.h"
#include "foundation/resource/sized_resource.h"

#include <cstring>

namespace kelvaron {

namespace application_resources_internal {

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

// Used in loose-data mode, where a package's contents come from a resource of this type.
const IdString64 PACKAGE_TYPE("package");

// The types that need no more than their reader and its release.
struct PlainType {
	// Must equal a name in resource_types, since setup_resources walks that list and looks up this
	// one.
	const char* name;
	LoadFunction load;
	DestroyFunction destroy;
};

// Searched by name, so the order here does not matter. An entry missing from resource_types would
// never be registered, and a type that also needs user data, an allocator, a bring-in step or a
// lookup belongs in the branches of setup_resources.
const PlainType plain_types[] = {
    {"shader_library", &shader_library_resource::load_library, &shader_library_resource::destroy_library},
    {"vector_field", &vector_field_resource::load, &vector_field_resource::destroy},
    {"baked_lighting", &baked_lighting_resource::load, &baked_lighting_resource::destroy},
    {"shader_library_group", &shader_library_resource::load_library_group,
     &shader_library_resource::destroy_library_group},
    {"render_config", &render_config_resource::load, &render_config_resource::destroy},
    {"config", &config_resource::load, &config_resource::destroy},
    {"physics_properties", &physics_properties::load, &physics_properties::destroy},
    {"texture", &texture_resource::load, &texture_resource::destroy},
    {"package", &resource_package_resource::load, &resource_package_resource::destroy},
    {"network_config", &game_session_config::load, &game_session_config::destroy},
    {"bones", &bones_resource::load, &bones_resource::destroy},
    {"state_machine", &animation_state_machine_resource::load, &animation_state_machine_resource::destroy},
    {"animation", &animation_resource::load, &animation_resource::destroy},
    {"animation_curves", &animation_curves_resource::load, &animation_curves_resource::destroy},
    {"surface_properties", &decals_resource::load, &decals_resource::destroy},
    {"font", &font_resource::load, &font_resource::destroy},
    {"wav", &sound_resource::load, &sound_resource::destroy},
    {"sound_environment", &sound_environment_resource::load, &sound_environment_resource::destroy},
    {"zozazed_master", &zozazed::load_master, &zozazed::destroy},
    {"entity", &entity_resource::load, &entity_resource::destroy},
    {"strings", &localizer_resource::load, &localizer_resource::destroy},
    // The navigation layer checks these bytes against their size before Detour follows them.
    {"rozu", &sized_resource::load, &sized_resource::destroy},
    {"rozu_tilecache", &sized_resource::load, &sized_resource::destroy},
};

// The render side builds and runs its effects from the resource itself, from
// state the worlds may not have sent it yet: the resource goes once the render
// side has taken and applied that state.
void destroy_particles(void* application, void* resource, Allocator& allocator, RenderResourceContext* rrc)
{
	static_cast<Application*>(application)->settle_render_worlds();
	particle_system_resource::destroy(nullptr, resource, allocator, rrc);
}

// A unit's meshes draw from the resource's geometry, which the render side
// also reads when it applies the state of meshes already destroyed.
// Particle worlds draw its meshes too, for effects of other resources.
void destroy_unit(void* application, void* resource, Allocator& allocator, RenderResourceContext* rrc)
{
	// The pointer that setup_resources registered as this type's user data, so the registration
	// and this cast must name the same class.
	Application* app = static_cast<Application*>(application);
	const UnitResource& ur = *static_cast<const UnitResource*>(resource);
	for (World* world : app->worlds())
		if (ParticleWorld* pw = world->particle_world())
			pw->forget_meshes(ur.meshes().begin(), ur.meshes().size());
	// The order matters: particle worlds forget the meshes first, then the render side catches up
	// with the worlds' state, and only then is the geometry released. Releasing it earlier would
	// leave the render side reading freed memory.
	app->settle_render_worlds();
	unit_resource::destroy(application, resource, allocator, rrc);
}

// Returns null for a type outside the table, which sends setup_resources on to its special cases.
const PlainType* plain_type(const char* type)
{
	for (const PlainType& t : plain_types)
		if (strcmp(type, t.name) == 0)
			return &t;
	return nullptr;
}

}  // namespace application_resources_internal

using namespace application_resources_internal;
using service_log::started;
using service_log::stopped;

// Builds the system from the bottom up: the source of the data, the loader, the manager, then the
// types and the mod and DLC managers. One of _bundle_file_system and _resource_database is made
// here, and later code tests these pointers to tell bundles from loose data.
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
	// The || is the configuration item's own operator, not the logical one: it yields the setting,
	// or the right-hand value when there is none. Elsewhere in these methods it yields texts in
	// the same way.
	_resource_manager->set_autoload_enabled(settings()["autoload"] || false);
	_resource_packages = _static_allocator.make_new<ResourcePackages>(_allocator);

	// Set up before any type is registered and shut down after the resource manager is gone, so
	// the video memory outlives the resources.
	VideoPlayer::initialize_memory();
	for (const char* type : resource_types) {
		ResourceManager::TypeRegistrar r = _resource_manager->register_type(IdString64(type));
		// A type that matches no branch, such as "ivf" or "apb", stays registered without a
		// reader. The "shader" and "scene" types get the address of the application's member as
		// user data, not its value, so their functions see what the member holds when they run
		// rather than at registration.
		if (const PlainType* t = plain_type(type))
			r.load(t->load, t->destroy);
		else if (strcmp(type, "unit") == 0)
			r.user_data(this)
			    .allocator(_unit_allocator)
			    .load(&unit_resource::load, &destroy_unit)
			    .bring(&unit_resource::bring_in, &unit_resource::bring_out)
			    .resource_lookup(&unit_resource::resource_lookup);
		else if (strcmp(type, "shader") == 0)
			r.user_data(&_render_interface).load(&shader_resource::load, &shader_resource::destroy);
		else if (strcmp(type, "particles") == 0)
			r.user_data(this).load(&particle_system_resource::load, &destroy_particles);
		else if (strcmp(type, "lua") == 0)
			r.load(&lua_resource::load, &lua_resource::destroy).mod_load(&lua_resource::load_mod_content);
		else if (strcmp(type, "material") == 0)
			r.load(&material_resource::load, &material_resource::destroy)
			    .resource_lookup(&material_resource::resource_lookup);
		else if (strcmp(type, "shading_environment") == 0)
			r.load(&shading_environment_resource::load, &shading_environment_resource::destroy)
			    .resource_lookup(&shading_environment_resource::resource_lookup);
		else if (strcmp(type, "zozazed_bank") == 0)
			r.allocator(_sound_banks_allocator).load(&zozazed::load_bank, &zozazed::destroy);
		else if (strcmp(type, "scene") == 0)
			r.user_data(&_physics_sdk)
			    .load(&scene_resource::load, &scene_resource::destroy)
			    .bring(&scene_resource::bring_in, &scene_resource::bring_out);
		else if (strcmp(type, "flow") == 0)
			r.user_data(this)
			    .load(&flow_resource::load, &flow_resource::destroy)
			    .bring(&flow_resource::bring_in, nullptr);
		else if (strcmp(type, "level") == 0)
			r.user_data(this)
			    .load(&level_resource::load, &level_resource::destroy)
			    .bring(&level_resource::bring_in, &level_resource::bring_out);
	}
	// Warming applies to the loose database; in bundle mode the option has no effect.
	if (_resource_database && _options.warm_file_cache())
		_resource_database->warm_cache();
	if (_bundle_file_system)
		_mod_manager = make_bundled_mod_manager(_static_allocator, *_thread_manager, _options.bundle_directory());
	else
		_mod_manager = make_exploded_mod_manager(_static_allocator, *_thread_manager, _options.data_directory());
	// Needed even though it is the null kind: fill_boot_time_package dereferences the DLC manager
	// for every package found in a bundle.
	_dlc_manager = make_null_dlc_manager(_static_allocator);
	// Without sound, "zozazed_bank" is still registered, so the manager knows the type, but the
	// loader is told to leave its resources out.
	if (!_options.sound())
		_resource_loader->disable_resource_type(IdString64("zozazed_bank"));
	started("resources");
}

// Expects the boot packages and the render configuration to be unloaded already, since their
// packages refer to the manager deleted here. Pointers are cleared as their objects go, which lets
// get_resource answer null afterwards.
void Application::shutdown_resources()
{
	// Plug-ins must not reach the resource manager once it is gone.
	plugin_manager::shutdown_resources();
	destroy_mod_manager(_static_allocator, _mod_manager);
	_mod_manager = nullptr;
	destroy_dlc_manager(_static_allocator, _dlc_manager);
	_dlc_manager = nullptr;
	_static_allocator.make_delete(_resource_packages);
	_resource_packages = nullptr;
	_static_allocator.make_delete(_bundle_file_system);
	_bundle_file_system = nullptr;
	// The manager was built on a reference to the loader, and the loader on a pointer to the
	// database, so they are deleted in that order, users first.
	_static_allocator.make_delete(_resource_manager);
	_resource_manager = nullptr;
	_static_allocator.make_delete(_resource_loader);
	_resource_loader = nullptr;
	_static_allocator.make_delete(_resource_database);
	_resource_database = nullptr;
	VideoPlayer::shutdown_memory();
	stopped("resources");
}

void Application::set_missing_resources(ConstConfigItem missing_resources)
{
	for (const char* type : {"texture", "unit", "material"}) {
		ConstConfigItem fallback = missing_resources[type];
		// A type without an object of its own in the settings keeps the fallback it had, so a
		// partial table is fine.
		if (fallback.is_object())
			_resource_manager->set_missing_resource(IdString64(type), IdString64(fallback["fallback_resource"] || ""));
	}
}

// Fills a package that is to be loaded at once: in bundle mode from the
// package's bundle, its patches (newest first) and the DLC manager; from loose
// data with the list of its "package" resource.
void Application::fill_boot_time_package(PatchedResourcePackage& package, IdString64 name, IdString32 debug_name)
{
	ErrorContext context("When loading resource package:", name);
	if (_bundle_file_system) {
		BundleFileNames file = bundle_file_names(name);
		// Checked here so that a missing package stops start-up with its name,
		// not deep in the loader thread.
		bool present = _bundle_file_system->exists(file.name);
		KV_ASSERT(present, "Failed finding bundle %s of package %s", file.name, name.to_id_hex());
		// If execution goes on past the assertion, the package stays empty; load_boot_time_package
		// still loads and registers it, so its caller gets a valid pointer either way.
		if (present)
			package.add_bundle_with_patches(*_bundle_file_system, name, _property_preference_order, *_dlc_manager);
		return;
	}
	// Loose data: the "package" resource is only a list of types and names, which is loaded,
	// copied into the package and dropped again.
	bool present = _resource_manager->can_load(PACKAGE_TYPE, name);
	KV_ASSERT(present, "Failed finding resource package %s", name.to_id_hex());
	if (!present)
		return;
	_resource_manager->load(debug_name, PACKAGE_TYPE, name, nullptr);
	// Waits for the list to finish loading; without this, the can_get test below could run too
	// early and leave the package empty.
	_resource_manager->flush();
	// Made before the list is looked up, so a list that failed to load gives a package with one
	// empty member.
	ResourcePackage* member = package.add();
	if (_resource_manager->can_get(PACKAGE_TYPE, name)) {
		const ResourcePackageResource& list = _resource_manager->get<ResourcePackageResource>(PACKAGE_TYPE, name);
		for (const ResourceLocator& l : list.resources)
			member->add(l.type, l.name);
	}
	// The members are noted in the package by now. The list reference above ends with this call
	// and must not be used after it.
	_resource_manager->unload(PACKAGE_TYPE, name, nullptr);
}

// Blocks until the package is loaded, so callers may use its resources at once. The caller keeps
// the pointer and must hand it to unload_boot_time_package, which releases it through the same
// allocator.
PatchedResourcePackage* Application::load_boot_time_package(IdString64 name, IdString32 debug_name)
{
	PatchedResourcePackage* package =
	    _allocator.make_new<PatchedResourcePackage>(_allocator, *_resource_manager, debug_name);
	fill_boot_time_package(*package, name, debug_name);
	package->load();
	package->flush();
	_resource_packages->add(*package);
	return package;
}

void Application::unload_boot_time_package(PatchedResourcePackage*& package)
{
	// Null is an ordinary case: with autoload on, or no fallback package configured, the slots are
	// empty at shutdown.
	if (!package)
		return;
	package->unload();
	// Taken off the list before it is deleted, or the list would keep a pointer to freed memory.
	_resource_packages->remove(*package);
	_allocator.make_delete(package);
	// Cleared so that a later shutdown cannot touch a package a reboot released.
	package = nullptr;
}

void Application::setup_boot_package(PatchedResourcePackage** slot, IdString64 name)
{
	*slot = load_boot_time_package(name, IdString32("boot"));
}

void Application::setup_boot_packages()
{
	ConstConfigItem root = settings();
	bool autoload = root["autoload"] || false;
	if (autoload) {
		// With autoload no package is loaded here. The slots are set to null all the same, because
		// shutdown_boot_packages passes both on without a test.
		_boot_package = nullptr;
		_fallback_resources_package = nullptr;
	} else {
		// The fallback package is optional: a missing or empty setting leaves its slot null. The
		// boot package is loaded in either case.
		const char* fallback = root["error_levels"]["fallback_resource_package"] || "";
		if (fallback[0])
			setup_boot_package(&_fallback_resources_package, IdString64(fallback));
		else
			_fallback_resources_package = nullptr;
		setup_boot_package(&_boot_package, _boot_package_resource);
	}
	// Comes after the packages so that their resources are loaded by the time of the restart; this
	// holds for autoload too, where no package was loaded.
	if (_zozazed)
		restart_zozazed(true);
	started("boot packages");
}

void Application::shutdown_boot_packages()
{
	// The reverse of the order in setup_boot_packages: the boot package goes before the fallback
	// package.
	unload_boot_time_package(_boot_package);
	unload_boot_time_package(_fallback_resources_package);
	stopped("boot packages");
}

// Picks the render configuration, loads the package of the same name and starts the renderer from
// it. deconfig_renderer undoes all three, so the two methods must be called in pairs, or the
// copied name and the package leak.
void Application::config_renderer()
{
	ConstConfigItem root = settings();
	// The entry under the source platform wins; the general one at the root is read when the
	// platform has none or it is not a text.
	ConstConfigItem name = root[source_platform()]["render_config"];
	if (!name.is_string())
		name = root["render_config"];
	KV_ASSERT_TEXT(name.is_string(), "is_string()", "No render_config specified in settings.ini");
	// The empty text keeps the copy below valid if execution goes on past the assertion.
	const char* text = name.is_string() ? name.to_string() : "";
	// The settings that hold the name are freed by a reboot; the name outlives them.
	size_t n = strlen(text) + 1;
	// n counts the terminator, so a name of 7 characters takes 8 bytes. The copy belongs to
	// _static_allocator and is freed by deconfig_renderer.
	char* copy = static_cast<char*>(_static_allocator.allocate(n, 1));
	memcpy(copy, text, n);
	_render_config_resource = copy;

	IdString64 id(_render_config_resource);
	// The package must be loaded before the setup below, which loads shaders at once and looks the
	// configuration up under the same id.
	_render_config_package = load_boot_time_package(id, IdString32(static_cast<unsigned long long>(id.id())));
	_render_interface->setup(id, RenderInterface::SETUP_LOAD_SHADERS);
	started("render configuration");
}

void Application::deconfig_renderer()
{
	// The renderer stops before its package is unloaded, since it works with the resources in it.
	_render_interface->shutdown();
	unload_boot_time_package(_render_config_package);
	// The member is a pointer to const, but the memory is the writable block allocated in
	// config_renderer, so casting the const away is allowed.
	_static_allocator.deallocate(const_cast<char*>(_render_config_resource));
	_render_config_resource = nullptr;
	stopped("render configuration");
}

// Fetches the resource without a can_get test, so the package that holds it must be loaded first.
// With no name in the settings, "global" is used.
void Application::setup_physics_properties()
{
	const char* name = settings()["physics_properties"] || "global";
	PhysicsProperties& properties =
	    _resource_manager->get<PhysicsProperties>(IdString64("physics_properties"), IdString64(name));
	// The global pointer refers to the loaded resource itself, not to a copy.
	physics_properties::set_global(&properties);
	logging::info("Application", "Physics properties \"%s\": %u materials, %u shape templates, %u actor templates, "
	              "%u collision filters, %u tire types", name, properties.num_material_properties(),
	              properties.num_shape_properties(), properties.num_actor_properties(),
	              properties.num_collision_filters(), properties.num_tire_types());
	started("physics properties");
}

// Must run before the physics properties are unloaded, or the global pointer would refer to freed
// memory.
void Application::clear_physics_properties() { physics_properties::set_global(nullptr); }

// Null means either that the resource system is not up or that the resource is not available.
// Otherwise the pointer is to the manager's own data, which the caller casts to the type's
// structure and must not keep beyond the unload.
const void* Application::get_resource(IdString64 type, IdString64 name)
{
	if (!_resource_manager || !_resource_manager->can_get(type, name))
		return nullptr;
	return _resource_manager->get_void_ptr(type, name);
}

// Called once per full frame by update, between the game's update and its render; a pumped-mode
// call that only serves the console does not reach it.
void Application::bring_in_resources()
{
	_resource_manager->bring_in();
	_resource_manager->new_frame();
}

void Application::unload_all_autoloaded() { _resource_manager->unload_all_autoloaded(); }
void Application::release_all_resource_contexts() { _resource_manager->release_all_resource_contexts(); }

}  // namespace kelvaron
