/*
 * Stores Lua values in a DynamicData tree under a path of keys and reads them back. The stack is
 * the path, except that set takes its last entry as the value; find follows the path and yields
 * the innermost table and the final key. Plain values are kept as bytes, while functions, tables
 * and full userdata stay in Lua behind a registry reference. Such a reference has to be released
 * once, by set when its entry is replaced or removed, or by clear for all of them.
 */
#include "application/script/utility/script_dynamic_data.h"

#include "application/script/lua_environment.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron::script_dynamic_data {

namespace script_dynamic_data_internal {

// A stored reference names the main state, which outlives every coroutine.
struct LuaRef {
	lua_State* state;
	int ref;
};

// Strings are hashed to 32 bits and numbers used as integers, so both share one key space; -1
// becomes key 4294967295.
unsigned key_at(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	int t = stack.type(i);
	if (t == LUA_TSTRING) {
		size_t n = 0;
		const char* s = lua_tolstring(L, stack.index(i), &n);
		return IdString32(static_cast<unsigned>(n), s).id();
	}
	if (t == LUA_TNUMBER)
		return static_cast<unsigned>(static_cast<int>(lua_tointeger(L, stack.index(i))));
	luaL_error(L, "Data index not string or int");
	return 0;
}

// A value as the data keeps it: its bytes, with no alignment.
template <class T>
T stored(const void* p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// Matches the layout set writes: the state pointer with the int directly behind it, 12 bytes when
// pointers take 8. LuaRef may be padded to 16, so it is not copied whole.
LuaRef read_ref(const void* p)
{
	LuaRef r;
	r.state = stored<lua_State*>(p);
	r.ref = stored<int>(static_cast<const char*>(p) + sizeof(r.state));
	return r;
}

void release(const void* p)
{
	LuaRef r = read_ref(p);
	if (r.state)
		luaL_unref(r.state, LUA_REGISTRYINDEX, r.ref);
}

}  // namespace script_dynamic_data_internal

using namespace script_dynamic_data_internal;

// For the path a, b, c this steps from the root, table 0, through a and b and returns c as key
// without looking it up, so true does not mean the entry exists. With create, tables lacking on
// the way are made; without it, the first one lacking ends the search and the data stays as it
// was.
bool find(DynamicData& data, LuaStack& stack, int n, unsigned& table, unsigned& key, bool create)
{
	table = 0;
	if (n < 1)
		luaL_error(stack.state(), "Data index not string or int");
	for (int i = 1; i <= n; ++i) {
		key = key_at(stack, i);
		if (i == n)
			break;
		if (!data.is_table(table, key)) {
			if (!create)
				return false;
			table = data.set_table(table, key);
		} else {
			table = data.get_table(table, key);
		}
	}
	return true;
}

bool has_data(DynamicData& data, LuaStack& stack, int n)
{
	unsigned table = 0, key = 0;
	if (!find(data, stack, n, table, key, false))
		return false;
	return data.get(table, key).pointer != nullptr;
}

int set(DynamicData& data, LuaStack& stack)
{
	lua_State* L = stack.state();
	int n = stack.size();
	unsigned table = 0, key = 0;
	// The path is followed before the value is examined, so even storing nil creates the tables
	// leading to it.
	find(data, stack, n - 1, table, key, true);

	int v = n;
	unsigned type = 0;
	unsigned size = 0;
	// Points at a local or at memory belonging to the Lua value, so it is good only while this
	// call runs.
	const void* bytes = nullptr;
	unsigned u32 = 0;
	float f = 0.0f;
	void* pointer = nullptr;
	char ref_bytes[sizeof(lua_State*) + sizeof(int)];
	bool remove = false;
	bool make_ref = false;
	size_t length = 0;

	int t = stack.type(v);
	if (t == LUA_TNIL) {
		remove = true;
	} else if (t == LUA_TBOOLEAN) {
		u32 = stack.to_boolean(v) ? 1u : 0u;
		type = DynamicData::BOOLEAN_TYPE, size = 4, bytes = &u32;
	} else if (t == LUA_TNUMBER) {
		// Kept in single precision: 16777217 is read back as 16777216.
		f = static_cast<float>(lua_tonumber(L, stack.index(v)));
		type = DynamicData::NUMBER_TYPE, size = 4, bytes = &f;
	} else if (t == LUA_TSTRING) {
		const char* s = lua_tolstring(L, stack.index(v), &length);
		type = DynamicData::STRING_TYPE, size = static_cast<unsigned>(length + 1), bytes = s;
	} else if (stack.is_unit_reference(v)) {
		UnitReference r = stack.get_unit_reference(v);
		u32 = r.ref;
		type = CUSTOM_TUNITREFERENCE, size = 4, bytes = &u32;
	} else if (stack.is_vector3(v)) {
		type = CUSTOM_TVECTOR3, size = sizeof(Vector3), bytes = stack.get_vector3(v);
	} else if (stack.is_quaternion(v)) {
		type = CUSTOM_TQUATERNION, size = sizeof(Quaternion), bytes = stack.get_quaternion(v);
	} else if (stack.is_matrix4x4(v)) {
		type = CUSTOM_TMATRIX4X4, size = sizeof(Matrix4x4), bytes = stack.get_matrix4x4(v);
	} else if (t == LUA_TLIGHTUSERDATA) {
		// Math values are tested before this case so that their components are stored, not the
		// address of a temporary that will go stale.
		pointer = lua_touserdata(L, stack.index(v));
		type = CUSTOM_TPOINTER, size = sizeof(pointer), bytes = &pointer;
	} else if (t == LUA_TFUNCTION || t == LUA_TTABLE || t == LUA_TUSERDATA) {
		make_ref = true;
		type = CUSTOM_TLUAREF, size = sizeof(ref_bytes), bytes = ref_bytes;
	} else {
		return luaL_error(L, "Unknown set_data data type");
	}

	// Released only once the new value is known to be storable: an unsupported type has raised its
	// error above, with the old entry still whole.
	DynamicData::Item old = data.get(table, key);
	if (old.pointer && old.type == CUSTOM_TLUAREF)
		release(old.pointer);

	if (remove) {
		data.remove(table, key);
		return 0;
	}
	if (make_ref) {
		// Coroutines share one registry with their main state, so a reference made from any of
		// them can be released through it.
		lua_State* main = LuaEnvironment::main_state(L);
		int ref = stack.make_script_reference(v);
		memcpy(ref_bytes, &main, sizeof(main));
		memcpy(ref_bytes + sizeof(main), &ref, sizeof(ref));
	}
	data.set(table, key, type, size, bytes);
	return 0;
}

// A path or key that is not there gives nil, but a path that ends on a table is an error.
int get(DynamicData& data, LuaStack& stack)
{
	lua_State* L = stack.state();
	unsigned table = 0, key = 0;
	if (!find(data, stack, stack.size(), table, key, false)) {
		lua_pushnil(L);
		return 1;
	}
	DynamicData::Item item = data.get(table, key);
	if (!item.pointer) {
		lua_pushnil(L);
		return 1;
	}
	switch (item.type) {
	case DynamicData::BOOLEAN_TYPE: lua_pushboolean(L, stored<unsigned>(item.pointer) != 0); break;
	case DynamicData::NUMBER_TYPE: lua_pushnumber(L, stored<float>(item.pointer)); break;
	case DynamicData::STRING_TYPE:
		// The size includes the terminator, so strnlen ends at the first zero byte and never reads
		// beyond the item.
		lua_pushlstring(L, static_cast<const char*>(item.pointer),
		                strnlen(static_cast<const char*>(item.pointer), item.size));
		break;
	case CUSTOM_TVECTOR3: stack.push_vector3(stored<Vector3>(item.pointer)); break;
	case CUSTOM_TQUATERNION: stack.push_quaternion(stored<Quaternion>(item.pointer)); break;
	case CUSTOM_TMATRIX4X4: stack.push_matrix4x4(stored<Matrix4x4>(item.pointer)); break;
	// set stored only the reference's ref field, so UnitReference must have exactly that size and
	// layout.
	case CUSTOM_TUNITREFERENCE: stack.push_unit_reference(stored<UnitReference>(item.pointer)); break;
	case CUSTOM_TPOINTER: lua_pushlightuserdata(L, stored<void*>(item.pointer)); break;
	case CUSTOM_TLUAREF: {
		LuaRef r = read_ref(item.pointer);
		// A registry number has meaning only in the Lua state that made it; elsewhere it could
		// fetch an unrelated value. An entry already released by clear holds a null state and is
		// refused here too.
		if (r.state != LuaEnvironment::main_state(L))
			return luaL_error(L, "Attempting get_data with reference from another lua state");
		lua_rawgeti(L, LUA_REGISTRYINDEX, r.ref);
		break;
	}
	case DynamicData::TABLE_TYPE:
		return luaL_error(L, "Cannot access a whole table with get_data(), access the individual fields instead.");
	default: return luaL_error(L, "Unknown get_data data type");
	}
	return 1;
}

int has(DynamicData& data, LuaStack& stack)
{
	bool found = has_data(data, stack, stack.size());
	lua_pushboolean(stack.state(), found ? 1 : 0);
	return 1;
}

void clear(DynamicData& data)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<void*> refs(ta);
	// Collects addresses inside the data's own storage, so nothing may be added to or removed from
	// the data until the loop is done.
	data.find_all(0, CUSTOM_TLUAREF, refs);
	// A released entry forgets its state, so a later store into the same slot does
	// not release the reference a second time (and hand one number out twice).
	lua_State* none = nullptr;
	for (void* p : refs) {
		release(p);
		memcpy(p, &none, sizeof(none));
	}
}

}  // namespace kelvaron::script_dynamic_data
