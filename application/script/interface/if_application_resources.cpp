// The "Application" module's functions on resources: resource packages, the
// property preference order, autoloading and lookups.

#include "application/application.h"
#include "application/script/interface/if_application.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/script_resource_package.h"
#include "application/script/lua_environment.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/resource/bundle_name.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/property_array.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/resource_package_resource.h"

namespace kelvaron::script_interface_application {

namespace if_application_resources_internal {

// Both ids are built once here and passed as the type half of the type and name pair that the
// resource manager looks up.
const IdString64 PACKAGE_TYPE("package");
const IdString64 ANIMATION_TYPE("animation");
// Sizes the fixed array in set_resource_property_preference_order. The error text there spells out
// the 10, so the two must change together.
constexpr int MAX_PREFERRED_PROPERTIES = 10;

// The loaded description of a loose package, or the Lua error naming it.
const ResourcePackageResource& package_description(LuaStack& stack, IdString64 name)
{
	// The error text reads argument 1 of the running Lua function, so a caller must have taken
	// name from that argument. luaL_error does not return, so get is reached only for a package
	// that can_get accepts.
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(PACKAGE_TYPE, name))
		luaL_error(stack.state(), "Package not loaded: %s", stack.get_cstring(1));
	return rm.get<ResourcePackageResource>(PACKAGE_TYPE, name);
}

// Called through take_all when the environment is unloaded, for packages the scripts still hold.
// The package leaves the application's list first, so the list never refers to one that is being
// taken apart.
void unload_and_destroy(PatchedResourcePackage& package, script_resource_package::Maker maker, void*)
{
	Application& app = application();
	app.resource_packages()->remove(package);
	for (unsigned i = 0; i < package.num_packages(); ++i) {
		ResourcePackage& member = package.package(i);
		ResourcePackage::State s = member.state();
		// A member still CREATED or already UNLOADED is skipped; in any other state it is unloaded
		// before its package is destroyed.
		if (s != ResourcePackage::CREATED && s != ResourcePackage::UNLOADED)
			member.unload();
	}
	// A package is destroyed by the side that made it: the mod manager for MOD, this module's
	// allocator for the others.
	if (maker == script_resource_package::MOD)
		app.mod_manager()->destroy_mod_resource_package(package);
	else
		allocator().make_delete(&package);
}

}  // namespace if_application_resources_internal

using namespace if_application_resources_internal;

// A string names the package to describe, a number gives only a debug name to an empty package,
// and anything else makes an empty package without one.
int resource_package(lua_State* L)
{
	LuaStack stack(L);
	Application& app = application();
	bool named = stack.is_string(1);
	IdString64 name = named ? stack.get_resource_id(1) : IdString64();
	IdString32 debug_name = named || stack.is_number(1) ? stack.get_id_string_32(1) : IdString32();
	FileSystem* bundles = app.bundle_file_system();
	// Everything that can fail is looked at before the package exists. A
	// package read from bundles is its bundle: one the bundles lack would
	// stop the loader when the package loads.
	const ResourcePackageResource* description = named && !bundles ? &package_description(stack, name) : nullptr;
	if (named && bundles && !bundles->exists(bundle_file_names(name).name))
		return luaL_error(L, "Package not found: %s", stack.get_cstring(1));

	// Checks that can raise a Lua error belong above this line: the error would leave the
	// function, and until the push below only this local pointer knows the package.
	PatchedResourcePackage* package =
	    allocator().make_new<PatchedResourcePackage>(allocator(), *app.resource_manager(), debug_name);
	if (named && bundles) {
		package->add_bundle_with_patches(*bundles, name, *app.property_preference_order(), *app.dlc_manager());
	} else if (description) {
		// All the described resources go into a single member, in the description's order.
		ResourcePackage* member = package->add();
		for (unsigned i = 0; i < description->resources.size(); ++i)
			member->add(description->resources[i].type, description->resources[i].name);
	}
	app.resource_packages()->add(*package);
	script_resource_package::push(stack, *package, script_resource_package::APPLICATION);
	return 1;
}

// Nothing is unloaded here, unlike in unload_and_destroy: check_state has to accept the package's
// state before it is taken, removed from the list and freed.
int release_resource_package(lua_State* L)
{
	LuaStack stack(L);
	script_resource_package::check_state(stack, script_resource_package::get(stack, 1), script_resource_package::RELEASE);
	PatchedResourcePackage& package = script_resource_package::take(stack, 1, script_resource_package::APPLICATION);
	application().resource_packages()->remove(package);
	allocator().make_delete(&package);
	return 0;
}

int set_resource_property_preference_order(lua_State* L)
{
	LuaStack stack(L);
	int n = stack.size();
	// Tested before the array is written: 10 arguments fill it exactly, 11 raise the error. No
	// arguments pass on a count of 0.
	if (n > MAX_PREFERRED_PROPERTIES)
		return luaL_error(L, "More than 10 properties specified");
	IdString64 ids[MAX_PREFERRED_PROPERTIES];
	for (int i = 0; i < n; ++i)
		ids[i] = stack.get_resource_id(i + 1);
	application().set_property_preference_order(ids, static_cast<unsigned>(n));
	return 0;
}

int autoload_resource_package(lua_State* L)
{
	LuaStack stack(L);
	Application& app = application();
	if (app.bundle_file_system())
		return luaL_error(L, "Autoload not supported for bundles.");
	if (!stack.is_string(1))
		return 0;
	const ResourcePackageResource& description = package_description(stack, stack.get_resource_id(1));
	ResourceManager& rm = *app.resource_manager();
	// Without autoload a resource that is not loaded yet cannot be got at all:
	// refused before any of them is got. Those already loaded are got as they are.
	if (!rm.autoload_enabled()) {
		for (unsigned i = 0; i < description.resources.size(); ++i) {
			const ResourceLocator& r = description.resources[i];
			// Suppose one resource is online, one is offline but loadable and one cannot be
			// loaded. With autoload off the second raises the error; with it on, the first two are
			// got below and the third is only logged.
			if (!rm.is_online(r.type, r.name) && rm.can_load(r.type, r.name))
				return luaL_error(L, "Autoload is disabled: %s named %s is not loaded", r.type.to_string(),
				                  r.name.to_string());
		}
	}
	for (unsigned i = 0; i < description.resources.size(); ++i) {
		const ResourceLocator& r = description.resources[i];
		if (rm.can_load(r.type, r.name))
			rm.get_void_ptr(r.type, r.name);
		else
			logging::warning("ResourcePackage", "Failed loading %s named %s", r.type.to_string(), r.name.to_string());
	}
	return 0;
}

// Takes the type before the name, and makes the same test that package_description and
// get_animation make before they get a resource.
int can_get(lua_State* L)
{
	LuaStack stack(L);
	IdString64 type = stack.get_resource_id(1);
	IdString64 name = stack.get_resource_id(2);
	stack.push_bool(application().resource_manager()->can_get(type, name));
	return 1;
}

int set_autoload_enabled(lua_State* L)
{
	LuaStack stack(L);
	// Turning autoload off is accepted with bundles too; only turning it on is refused.
	bool enabled = stack.get_bool(1);
	// Bundles cannot be searched for one resource: lookups would stop the program.
	if (enabled && application().bundle_file_system())
		return luaL_error(L, "Autoload not supported for bundles.");
	application().resource_manager()->set_autoload_enabled(enabled);
	return 0;
}

int get_animation(lua_State* L)
{
	LuaStack stack(L);
	IdString64 name = stack.get_resource_id(1);
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(ANIMATION_TYPE, name))
		return luaL_error(L, "Animation not loaded: %s", stack.get_cstring(1));
	stack.push_pointer(rm.get_void_ptr(ANIMATION_TYPE, name));
	return 1;
}

// Packages go last, each handed with its maker to unload_and_destroy.
void unload(LuaEnvironment& environment)
{
	// Worlds first: they may hold what the packages brought in.
	unload_worlds(environment);
	unload_mesh_builders(environment);
	LuaStack stack(environment.state());
	script_resource_package::take_all(stack, &unload_and_destroy, nullptr);
}

}  // namespace kelvaron::script_interface_application
