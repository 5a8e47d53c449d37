#include "application/script/interface/script_owned_objects.h"

#include "application/script/lua_stack.h"

namespace kelvaron::script_owned_objects {

namespace script_owned_objects_internal {

// Registry table "<type>.live": object (light userdata) -> {userdata, tag}.
void push_live_table(lua_State* L, const char* type_name)
{
	lua_pushstring(L, type_name);
	lua_pushstring(L, ".live");
	lua_concat(L, 2);
	lua_pushvalue(L, -1);
	lua_rawget(L, LUA_REGISTRYINDEX);
	if (lua_istable(L, -1)) {
		lua_remove(L, -2);
		return;
	}
	lua_pop(L, 1);
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_insert(L, -3);
	lua_rawset(L, LUA_REGISTRYINDEX);
}

void** slot(LuaStack& stack, int i, const char* type_name)
{
	return static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), type_name));
}

}  // namespace script_owned_objects_internal

using namespace script_owned_objects_internal;

void push(LuaStack& stack, void* object, const char* type_name, int tag)
{
	lua_State* L = stack.state();
	stack.push_heavy_object(object, type_name);
	push_live_table(L, type_name);
	lua_pushlightuserdata(L, object);
	lua_createtable(L, 2, 0);
	lua_pushvalue(L, -4);
	lua_rawseti(L, -2, 1);
	lua_pushinteger(L, tag);
	lua_rawseti(L, -2, 2);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

bool push_existing(LuaStack& stack, void* object, const char* type_name)
{
	lua_State* L = stack.state();
	push_live_table(L, type_name);
	lua_pushlightuserdata(L, object);
	lua_rawget(L, -2);
	if (!lua_istable(L, -1)) {
		lua_pop(L, 2);
		return false;
	}
	lua_rawgeti(L, -1, 1);
	lua_replace(L, -3);
	lua_pop(L, 1);
	return true;
}

void* get(LuaStack& stack, int i, const char* type_name)
{
	void* object = *slot(stack, i, type_name);
	if (!object)
		luaL_error(stack.state(), "%s has been released", type_name);
	return object;
}

int tag(LuaStack& stack, int i, const char* type_name)
{
	lua_State* L = stack.state();
	void* object = get(stack, i, type_name);
	push_live_table(L, type_name);
	lua_pushlightuserdata(L, object);
	lua_rawget(L, -2);
	int t = 0;
	if (lua_istable(L, -1)) {
		lua_rawgeti(L, -1, 2);
		t = static_cast<int>(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 2);
	return t;
}

void forget(LuaStack& stack, int i, const char* type_name)
{
	lua_State* L = stack.state();
	void** s = slot(stack, i, type_name);
	push_live_table(L, type_name);
	lua_pushlightuserdata(L, *s);
	lua_pushnil(L);
	lua_rawset(L, -3);
	lua_pop(L, 1);
	*s = nullptr;
}

void forget_all(LuaStack& stack, const char* type_name, void (*f)(void* object, int tag, void* data), void* data)
{
	lua_State* L = stack.state();
	int top = lua_gettop(L);
	push_live_table(L, type_name);
	int live = lua_gettop(L);
	// Every userdata is emptied and the records dropped before f runs, so that f
	// may reach Lua without meeting half-released objects.
	lua_newtable(L);
	int records = lua_gettop(L);
	int n = 0;
	lua_pushnil(L);
	while (lua_next(L, live)) {
		lua_rawgeti(L, -1, 1);
		*static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
		lua_pop(L, 1);
		lua_pushvalue(L, -2);
		lua_rawseti(L, -2, 1);
		lua_rawseti(L, records, ++n);
	}
	lua_pushstring(L, type_name);
	lua_pushstring(L, ".live");
	lua_concat(L, 2);
	lua_pushnil(L);
	lua_rawset(L, LUA_REGISTRYINDEX);
	for (int k = 1; k <= n; ++k) {
		lua_rawgeti(L, records, k);
		lua_rawgeti(L, -1, 1);
		void* object = lua_touserdata(L, -1);
		lua_rawgeti(L, -2, 2);
		int t = static_cast<int>(lua_tointeger(L, -1));
		lua_pop(L, 3);
		f(object, t, data);
	}
	lua_settop(L, top);
}

}  // namespace kelvaron::script_owned_objects
