#include "application/script/interface/script_resource_package.h"

#include "application/script/lua_stack.h"
#include "foundation/resource/patched_resource_package.h"

namespace kelvaron::script_resource_package {

namespace script_resource_package_internal {

// Registry table: package (light userdata) -> {userdata, maker}.
const char* const LIVE = "ResourcePackage.live";

void push_live_table(lua_State* L)
{
	lua_getfield(L, LUA_REGISTRYINDEX, LIVE);
	if (lua_istable(L, -1))
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setfield(L, LUA_REGISTRYINDEX, LIVE);
}

PatchedResourcePackage** slot(LuaStack& stack, int i)
{
	return static_cast<PatchedResourcePackage**>(luaL_checkudata(stack.state(), stack.index(i), TYPE_NAME));
}

const char* release_function(int maker)
{
	return maker == MOD ? "Mod.release_resource_package" : "Application.release_resource_package";
}

// The states of a member that allow each operation, one bit per state.
unsigned allowed_states(Operation operation)
{
	auto bit = [](ResourcePackage::State s) { return 1u << s; };
	unsigned loading = bit(ResourcePackage::LOADING_BUNDLE_RESOURCES) | bit(ResourcePackage::QUEUED);
	switch (operation) {
	case LOAD: return bit(ResourcePackage::CREATED);
	case HAS_LOADED: return loading | bit(ResourcePackage::LOADED) | bit(ResourcePackage::FLUSHED);
	case FLUSH: return loading | bit(ResourcePackage::LOADED);
	case UNLOAD: return loading | bit(ResourcePackage::LOADED) | bit(ResourcePackage::FLUSHED);
	case RELEASE: return bit(ResourcePackage::CREATED) | bit(ResourcePackage::FLUSHED) | bit(ResourcePackage::UNLOADED);
	}
	return 0;
}

const char* state_text(ResourcePackage::State s)
{
	switch (s) {
	case ResourcePackage::CREATED: return "not loaded";
	case ResourcePackage::LOADING_BUNDLE_RESOURCES:
	case ResourcePackage::QUEUED: return "loading";
	case ResourcePackage::LOADED: return "loaded";
	case ResourcePackage::FLUSHED: return "flushed";
	case ResourcePackage::UNLOADED: return "unloaded";
	}
	return "broken";
}

const char* operation_text(Operation operation)
{
	const char* const texts[] = {"load", "poll", "flush", "unload", "release"};
	return texts[operation];
}

}  // namespace script_resource_package_internal

using namespace script_resource_package_internal;

void push(LuaStack& stack, PatchedResourcePackage& package, Maker maker)
{
	lua_State* L = stack.state();
	stack.push_heavy_object(&package, TYPE_NAME);
	push_live_table(L);
	lua_pushlightuserdata(L, &package);
	lua_createtable(L, 2, 0);
	lua_pushvalue(L, -4);
	lua_rawseti(L, -2, 1);
	lua_pushinteger(L, maker);
	lua_rawseti(L, -2, 2);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

PatchedResourcePackage& get(LuaStack& stack, int i)
{
	PatchedResourcePackage* p = *slot(stack, i);
	if (!p)
		luaL_error(stack.state(), "%s has been released", TYPE_NAME);
	return *p;
}

void check_state(LuaStack& stack, PatchedResourcePackage& package, Operation operation)
{
	unsigned allowed = allowed_states(operation);
	for (unsigned i = 0; i < package.num_packages(); ++i) {
		ResourcePackage::State s = package.package(i).state();
		if (!(allowed & (1u << s)))
			luaL_error(stack.state(), "Cannot %s a ResourcePackage that is %s", operation_text(operation), state_text(s));
	}
}

PatchedResourcePackage& take(LuaStack& stack, int i, Maker maker)
{
	lua_State* L = stack.state();
	PatchedResourcePackage** s = slot(stack, i);
	PatchedResourcePackage& package = get(stack, i);
	push_live_table(L);
	lua_pushlightuserdata(L, &package);
	lua_rawget(L, -2);
	int made_by = 0;
	if (lua_istable(L, -1)) {
		lua_rawgeti(L, -1, 2);
		made_by = static_cast<int>(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	if (made_by != maker) {
		lua_pop(L, 1);
		luaL_error(L, "This ResourcePackage is released with %s", release_function(made_by));
	}
	lua_pushlightuserdata(L, &package);
	lua_pushnil(L);
	lua_rawset(L, -3);
	lua_pop(L, 1);
	*s = nullptr;
	return package;
}

void take_all(LuaStack& stack, void (*f)(PatchedResourcePackage& package, Maker maker, void* data), void* data)
{
	lua_State* L = stack.state();
	int top = lua_gettop(L);
	push_live_table(L);
	int live = lua_gettop(L);
	lua_pushnil(L);
	while (lua_next(L, live)) {
		PatchedResourcePackage* package = static_cast<PatchedResourcePackage*>(lua_touserdata(L, -2));
		lua_rawgeti(L, -1, 1);
		*static_cast<PatchedResourcePackage**>(lua_touserdata(L, -1)) = nullptr;
		lua_rawgeti(L, -2, 2);
		Maker maker = static_cast<Maker>(lua_tointeger(L, -1));
		lua_pop(L, 3);
		f(*package, maker, data);
	}
	lua_pushnil(L);
	lua_setfield(L, LUA_REGISTRYINDEX, LIVE);
	lua_settop(L, top);
}

}  // namespace kelvaron::script_resource_package
