/*
 * Ties engine objects to Lua userdata through one registry table per type, so that a release can
 * empty the userdata scripts still hold. The userdata stores a pointer that the functions read on
 * each use, and null there means released. A second table lists, for a user, the owners' userdata
 * it depends on; linked reads the same pointer, so a release shows there without the links being
 * touched. Apart from the value a push function adds, the functions leave the Lua stack at the
 * height they found it.
 */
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
	// lua_rawget replaces the key it is given, so a copy is looked up and the first one kept for
	// storing a new table.
	lua_pushvalue(L, -1);
	lua_rawget(L, LUA_REGISTRYINDEX);
	if (lua_istable(L, -1)) {
		lua_remove(L, -2);
		return;
	}
	lua_pop(L, 1);
	lua_newtable(L);
	lua_pushvalue(L, -1);
	// Turns key, table, table into table, key, table: lua_rawset then takes the upper two and
	// leaves the new table on top.
	lua_insert(L, -3);
	lua_rawset(L, LUA_REGISTRYINDEX);
}

void** slot(LuaStack& stack, int i, const char* type_name)
{
	// Gives the address of the pointer inside the userdata, not the pointer, so that forget can
	// clear it in place.
	return static_cast<void**>(luaL_checkudata(stack.state(), stack.index(i), type_name));
}

constexpr const char* LINKS = "script_owned_objects.links";

// The stack index of i that stays the same while more is pushed.
int absolute(LuaStack& stack, int i)
{
	const int at = stack.index(i);
	// With five values on the stack, -2 becomes 5 - 2 + 1 = 4.
	return at < 0 ? lua_gettop(stack.state()) + at + 1 : at;
}

// Registry table: user -> {owner userdata, ...}. Its keys are weak, so that a
// collected user's links go with it.
void push_links_table(lua_State* L) { push_registry_table(L, LINKS, true); }

}  // namespace script_owned_objects_internal

using namespace script_owned_objects_internal;

void push_registry_table(lua_State* L, const char* field, bool weak_keys)
{
	// A table that exists is returned as it is; weak_keys matters only when one is made.
	lua_getfield(L, LUA_REGISTRYINDEX, field);
	if (lua_istable(L, -1))
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	if (weak_keys) {
		lua_createtable(L, 0, 1);
		lua_pushstring(L, "k");
		lua_setfield(L, -2, "__mode");
		lua_setmetatable(L, -2);
	}
	lua_pushvalue(L, -1);
	lua_setfield(L, LUA_REGISTRYINDEX, field);
}

void push(LuaStack& stack, void* object, const char* type_name, int tag)
{
	lua_State* L = stack.state();
	stack.push_heavy_object(object, type_name);
	push_live_table(L, type_name);
	lua_pushlightuserdata(L, object);
	lua_createtable(L, 2, 0);
	// The stack holds userdata, live table, key and record, so -4 is the userdata. The record's
	// reference is strong: the userdata is not collected until the object is forgotten.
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
	// Puts the userdata in the live table's place; popping the record then leaves it alone on top.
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
	// The pointer is the record's key, so the record has to go before the pointer is cleared. Only
	// the Lua side is dropped here; the object itself is not deleted.
	lua_pushlightuserdata(L, *s);
	lua_pushnil(L);
	lua_rawset(L, -3);
	lua_pop(L, 1);
	*s = nullptr;
}

void link(LuaStack& stack, int user, int n, int owner)
{
	lua_State* L = stack.state();
	// Resolved before anything is pushed, as a relative index would then name another value.
	const int u = absolute(stack, user), o = absolute(stack, owner);
	// linked reads the owner's memory as a pointer, so only a full userdata may be stored.
	luaL_checktype(L, o, LUA_TUSERDATA);
	push_links_table(L);
	lua_pushvalue(L, u);
	lua_rawget(L, -2);
	if (!lua_istable(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, u);
		lua_pushvalue(L, -2);
		lua_rawset(L, -4);
	}
	lua_pushvalue(L, o);
	// An owner already kept under n is replaced.
	lua_rawseti(L, -2, n);
	lua_pop(L, 2);
}

void* linked(LuaStack& stack, int user, int n)
{
	lua_State* L = stack.state();
	const int u = absolute(stack, user);
	push_links_table(L);
	lua_pushvalue(L, u);
	lua_rawget(L, -2);
	void* object = nullptr;
	if (lua_istable(L, -1)) {
		lua_rawgeti(L, -1, n);
		// An emptied userdata holds null: its object went.
		if (lua_type(L, -1) == LUA_TUSERDATA)
			object = *static_cast<void**>(lua_touserdata(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 2);
	return object;
}

void* linked_or_raise(LuaStack& stack, int user, int n, const char* type_name)
{
	void* object = linked(stack, user, n);
	if (!object)
		luaL_error(stack.state(), "%s has been released", type_name);
	return object;
}

void unlink(LuaStack& stack, int user)
{
	lua_State* L = stack.state();
	const int u = absolute(stack, user);
	push_links_table(L);
	lua_pushvalue(L, u);
	// Assigning nil is harmless when the user has no links.
	lua_pushnil(L);
	lua_rawset(L, -3);
	lua_pop(L, 1);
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
		// The record changes from {userdata, tag} to {object, tag}, and storing it in records
		// leaves just the key that lua_next needs. The live table is not altered during the walk.
		lua_rawseti(L, -2, 1);
		lua_rawseti(L, records, ++n);
	}
	lua_pushstring(L, type_name);
	lua_pushstring(L, ".live");
	lua_concat(L, 2);
	// With the registry entry gone, an object that f pushes is recorded in a fresh table and is
	// not visited by the loop below.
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
	// Also drops whatever f left on the stack.
	lua_settop(L, top);
}

}  // namespace kelvaron::script_owned_objects
