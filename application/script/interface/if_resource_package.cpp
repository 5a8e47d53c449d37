// The Lua modules "ResourcePackage" (loading a package object) and "Mod" (the
// installed mods, their packages and the limits on flow script nodes).

#include "application/application.h"
#include "application/application_globals.h"
#include "application/flow/flow_global_options.h"
#include "application/script/interface/if_utility.h"
#include "application/script/interface/script_resource_package.h"
#include "application/script/lua_environment.h"
#include "foundation/resource/mod_manager.h"
#include "foundation/resource/patched_resource_package.h"

namespace kelvaron::if_utility_internal {

namespace resource_package {

// The package argument, once its state allows the operation.
PatchedResourcePackage& package_for(LuaStack& stack, script_resource_package::Operation operation)
{
	PatchedResourcePackage& package = script_resource_package::get(stack, 1);
	// The check stands between fetching the package and handing it out, so the functions below can
	// act on the returned reference in the same expression.
	script_resource_package::check_state(stack, package, operation);
	return package;
}

// Scripts call this as ResourcePackage.load; in C++ the name load belongs to the function below
// that registers the module.
int loadf(lua_State* L)
{
	LuaStack stack(L);
	package_for(stack, script_resource_package::LOAD).load();
	return 0;
}

int flush(lua_State* L)
{
	LuaStack stack(L);
	package_for(stack, script_resource_package::FLUSH).flush();
	return 0;
}

int unload(lua_State* L)
{
	LuaStack stack(L);
	package_for(stack, script_resource_package::UNLOAD).unload();
	return 0;
}

// Even this query passes the state check, under an operation of its own, before the package is
// asked.
int has_loaded(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(package_for(stack, script_resource_package::HAS_LOADED).has_loaded());
	return 1;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_function("ResourcePackage", "load", loadf);
	environment.add_module_function("ResourcePackage", "flush", flush);
	environment.add_module_function("ResourcePackage", "unload", unload);
	environment.add_module_function("ResourcePackage", "has_loaded", has_loaded);
}

}  // namespace resource_package

namespace mod {

// The values are shared with scripts: load exports them as numbers of the Mod module and
// set_security_options compares its arguments with them.
enum Option { FLOW_SCRIPT_NODES_ENABLED = 0, FLOW_CUSTOM_SCRIPT_TABLES = 1 };

// Looked up anew on each call, so nothing here keeps a pointer to it. The application and its mod
// manager must exist before a Mod function runs.
IModManager& manager() { return *application_globals::application()->mod_manager(); }

// The manager refuses mod lookups while it scans and out-of-range indices; the
// script hears of it before anything happens.
unsigned checked_mod_index(LuaStack& stack, int i)
{
	int index = stack.get_int(i);
	if (manager().is_scanning())
		luaL_error(stack.state(), "Cannot use mods while scanning");
	unsigned n = manager().num_mods();
	// Indices count from zero: with 3 mods, 2 passes and 3 raises "3 >= 3". A negative index is
	// refused before the cast, and with no mods every index is refused. luaL_error does not
	// return, so the code after it sees only a valid index.
	if (index < 0 || static_cast<unsigned>(index) >= n)
		luaL_error(stack.state(), "Array index out of bounds %d >= %d", index, static_cast<int>(n));
	return static_cast<unsigned>(index);
}

// For as long as is_scanning then gives true, mods returns an empty table, and info,
// resource_package and release_resource_package raise an error.
int start_scan(lua_State*)
{
	manager().start_scan();
	return 0;
}

int is_scanning(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(manager().is_scanning());
	return 1;
}

// Returns the indices that info and resource_package take, not names: 3 mods give the values 0, 1,
// 2 under the Lua keys 1, 2, 3.
int mods(lua_State* L)
{
	LuaStack stack(L);
	// The list of a running scan is not ready: none yet.
	unsigned n = manager().is_scanning() ? 0 : manager().num_mods();
	lua_createtable(L, static_cast<int>(n), 0);
	for (unsigned i = 0; i < n; ++i) {
		stack.push_int(static_cast<int>(i));
		// The table lies just below the pushed value, hence -2. The call pops the value, which
		// leaves the table on top for the next round and for the return.
		lua_rawseti(L, -2, static_cast<int>(i) + 1);
	}
	return 1;
}

int info(lua_State* L)
{
	LuaStack stack(L);
	Buffer b = manager().mod_info(checked_mod_index(stack, 1));
	// A null buffer reaches the script as an empty string, not as nil or an error.
	stack.push_string(b.p ? b.p : "", b.len);
	return 1;
}

int resource_package(lua_State* L)
{
	LuaStack stack(L);
	unsigned index = checked_mod_index(stack, 1);
	IdString64 name = stack.get_resource_id(2);
	Application& app = *application_globals::application();
	PatchedResourcePackage* package = manager().make_mod_resource_package(
	    *app.resource_manager(), *app.property_preference_order(), index, name);
	// No package under that name in the mod. The error shows the script's own argument, since the
	// name is held here only as an id.
	if (!package)
		return luaL_error(L, "Resource package not found in mod %s", stack.get_cstring(2));
	app.resource_packages()->add(*package);
	// Pushed as MOD, the same kind that release_resource_package passes to take.
	script_resource_package::push(stack, *package, script_resource_package::MOD);
	return 1;
}

int release_resource_package(lua_State* L)
{
	LuaStack stack(L);
	script_resource_package::check_state(stack, script_resource_package::get(stack, 1), script_resource_package::RELEASE);
	if (manager().is_scanning())
		return luaL_error(L, "Cannot use mods while scanning");
	// The state and scan checks come before this, so a release they refuse leaves the package
	// listed and alive. It is destroyed last, after the application's list has let go of it.
	PatchedResourcePackage& package = script_resource_package::take(stack, 1, script_resource_package::MOD);
	application_globals::application()->resource_packages()->remove(package);
	manager().destroy_mod_resource_package(package);
	return 0;
}

// Entries (option, values...) read from the front until none is left.
int set_security_options(lua_State* L)
{
	LuaStack stack(L);
	while (!stack.empty()) {
		int option = stack.get_int(1);
		// Consuming shifts the next value to position 1. As the option goes before the branches,
		// an unknown number also shortens the stack and the loop ends. For (0, true, 1, "a", "b"),
		// true sets the flag, then "a" and "b" become the tables.
		stack.consume(1);
		if (option == FLOW_SCRIPT_NODES_ENABLED) {
			flow_global_options::script_nodes_enabled = stack.get_bool(1);
			stack.consume(1);
		} else if (option == FLOW_CUSTOM_SCRIPT_TABLES) {
			// A new list replaces the old one rather than adding to it; the option with no strings
			// after it clears the list.
			flow_global_options::num_custom_script_tables = 0;
			while (!stack.empty() && stack.is_string(1)) {
				// Tested before the write: exactly MAX_CUSTOM_SCRIPT_TABLES names fit and one more
				// raises. Options and names stored before that stay set.
				if (flow_global_options::num_custom_script_tables == flow_global_options::MAX_CUSTOM_SCRIPT_TABLES)
					return luaL_error(L, "Too many custom script tables specified.");
				flow_global_options::custom_script_tables[flow_global_options::num_custom_script_tables++] =
				    stack.get_id_string_64(1);
				stack.consume(1);
			}
		}
	}
	return 0;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_function("Mod", "start_scan", start_scan);
	environment.add_module_function("Mod", "is_scanning", is_scanning);
	environment.add_module_function("Mod", "mods", mods);
	environment.add_module_function("Mod", "info", info);
	environment.add_module_function("Mod", "resource_package", resource_package);
	environment.add_module_function("Mod", "release_resource_package", release_resource_package);
	environment.add_module_function("Mod", "set_security_options", set_security_options);
	environment.set_module_number("Mod", "FLOW_SCRIPT_NODES_ENABLED", FLOW_SCRIPT_NODES_ENABLED);
	environment.set_module_number("Mod", "FLOW_CUSTOM_SCRIPT_TABLES", FLOW_CUSTOM_SCRIPT_TABLES);
}

}  // namespace mod

}  // namespace kelvaron::if_utility_internal
