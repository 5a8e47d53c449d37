/*
 * Converts Lua values into DynamicConfigValue trees and back by recursion. On the way in,
 * from_value chooses a form by Lua type and hands tables to from_array or from_table, which call
 * it again for their elements and share one Path that stops cycles and excessive depth. On the way
 * out, to_value rebuilds the tables and needs only a depth count. Indices passed down the
 * recursion must be absolute, because each level pushes entries of its own.
 */
#include "application/script/utility/lua_config_value.h"

#include "foundation/config/dynamic_config_value.h"

namespace kelvaron {

namespace lua_config_value_internal {

// The tables on the way from the root to the value being converted.
struct Path {
	const void* tables[LUA_CONFIG_VALUE_MAX_DEPTH];
	int depth = 0;
};

void from_value(lua_State* L, int i, DynamicConfigValue& value, Path& path);

// Puts the table on the path; the caller takes it off by lowering path.depth when done. Only
// tables on the current way down are compared, so one table held by two siblings is converted
// twice and does not count as a cycle.
void enter(lua_State* L, int i, Path& path)
{
	const void* p = lua_topointer(L, i);
	for (int d = 0; d < path.depth; ++d) {
		if (path.tables[d] == p)
			luaL_error(L, "Cyclic table converted");
	}
	if (path.depth >= LUA_CONFIG_VALUE_MAX_DEPTH)
		luaL_error(L, "Table nested too deeply to convert");
	// Each level keeps its traversal key and value on the stack while deeper ones run, so room is
	// secured before the level pushes anything.
	if (!lua_checkstack(L, 8))
		luaL_error(L, "Table nested too deeply to convert");
	path.tables[path.depth++] = p;
}

void from_array(lua_State* L, int i, DynamicConfigValue& value, Path& path)
{
	enter(L, i, path);
	value.set_empty_array();
	// Sized by the real element count: a lone huge index must not allocate its gap.
	unsigned count = 0;
	double largest = 0.0;
	lua_pushnil(L);
	while (lua_next(L, i)) {
		double k = luaL_checknumber(L, lua_gettop(L) - 1);
		if (!(k >= 1.0))
			luaL_error(L, "Array index %f below 1", k);
		if (k > largest)
			largest = k;
		++count;
		lua_pop(L, 1);
	}
	// At most half the indices may be missing: 1, 2 and 6 pass with largest 6 and count 3, while
	// 1, 2 and 7 do not. An empty table gives 0 for both and stays an empty array.
	if (largest > 2.0 * count)
		luaL_error(L, "Sparse array: index %f with only %d elements", largest, static_cast<int>(count));
	unsigned size = static_cast<unsigned>(largest);
	// All elements exist before any is filled, since lua_next visits keys in no promised order and
	// may meet index 3 before 1.
	for (unsigned n = 0; n < size; ++n)
		value.push();
	lua_pushnil(L);
	while (lua_next(L, i)) {
		unsigned k = static_cast<unsigned>(lua_tonumber(L, -2));
		from_value(L, lua_gettop(L), value[k - 1], path);
		lua_pop(L, 1);
	}
	--path.depth;
}

void from_table(lua_State* L, int i, DynamicConfigValue& value, Path& path)
{
	enter(L, i, path);
	// An object already in value is kept and merged into: keys in the table replace theirs and the
	// others remain. from_array starts from empty instead.
	if (!value.is_object())
		value.set_empty_object();
	lua_pushnil(L);
	while (lua_next(L, i)) {
		// A number key is converted on a copy: converting the traversal key breaks the walk.
		lua_pushvalue(L, -2);
		const char* key = luaL_checklstring(L, lua_gettop(L), nullptr);
		// The key's copy is on top, so the value lies one below it.
		from_value(L, lua_gettop(L) - 1, value[key], path);
		lua_pop(L, 2);
	}
	--path.depth;
}

void from_value(lua_State* L, int i, DynamicConfigValue& value, Path& path)
{
	LuaStack s(L);
	int t = lua_type(L, i);
	if (t == LUA_TBOOLEAN) {
		value.set_bool(lua_toboolean(L, i) != 0);
	} else if (t == LUA_TNUMBER) {
		double d = lua_tonumber(L, i);
		// Whole numbers in int range become integers, the rest floats: 3.0 is stored as integer 3,
		// but 0.5 and 3000000000 as floats. The range is tested first because casting a double
		// outside it to int is undefined; NaN fails the test and becomes a float.
		if (d >= -2147483648.0 && d <= 2147483647.0 && static_cast<double>(static_cast<int>(d)) == d)
			value.set_integer(static_cast<int>(d));
		else
			value.set_float(static_cast<float>(d));
	} else if (t == LUA_TSTRING) {
		value.set_string(lua_tostring(L, i));
	} else if (t == LUA_TTABLE) {
		lua_pushnil(L);
		// The first key met decides the form. An empty table has none and becomes an array.
		bool object = false;
		if (lua_next(L, i)) {
			object = lua_type(L, -2) == LUA_TSTRING;
			lua_pop(L, 2);
		}
		if (object)
			from_table(L, i, value, path);
		else
			from_array(L, i, value, path);
	} else if (s.is_vector3(i)) {
		const Vector3& v = *s.get_vector3(i);
		value.set_empty_object();
		value["x"].set_float(v.x);
		value["y"].set_float(v.y);
		value["z"].set_float(v.z);
	} else if (s.is_quaternion(i)) {
		const Quaternion& q = *s.get_quaternion(i);
		value.set_empty_object();
		value["x"].set_float(q.x);
		value["y"].set_float(q.y);
		value["z"].set_float(q.z);
		value["w"].set_float(q.w);
	} else if (t == LUA_TNIL || t == LUA_TNONE) {
		value.set_nil();
	} else {
		luaL_error(L, "Bad script type.");
	}
}

int absolute(LuaStack& stack, int index)
{
	int i = stack.index(index);
	// With 5 entries on the stack, -1 becomes 5 and -2 becomes 4. Pseudo-indices, from
	// LUA_REGISTRYINDEX down, are not positions and pass unchanged.
	return i < 0 && i > LUA_REGISTRYINDEX ? lua_gettop(stack.state()) + i + 1 : i;
}

void to_value(lua_State* L, const DynamicConfigValue& value, int depth)
{
	if (depth > LUA_CONFIG_VALUE_MAX_DEPTH || !lua_checkstack(L, 4))
		luaL_error(L, "Configuration value nested too deeply to convert");
	switch (value.type()) {
	case DynamicConfigValue::BOOL: lua_pushboolean(L, value.to_bool_unsafe() ? 1 : 0); break;
	case DynamicConfigValue::INTEGER: lua_pushnumber(L, value.to_integer_unsafe()); break;
	case DynamicConfigValue::FLOAT: lua_pushnumber(L, value.to_float_unsafe()); break;
	case DynamicConfigValue::STRING: lua_pushstring(L, value.to_string_unsafe()); break;
	case DynamicConfigValue::DATA: {
		// Data travels as a string of its bytes.
		const Vector<char>& bytes = value.to_data_unsafe();
		lua_pushlstring(L, bytes.begin(), bytes.size());
		break;
	}
	case DynamicConfigValue::ARRAY: {
		lua_createtable(L, static_cast<int>(value.size()), 0);
		for (unsigned i = 0; i < value.size(); ++i) {
			to_value(L, value[i], depth + 1);
			// Element 0 becomes Lua index 1. The store pops the child, so the table is on top
			// again for the next one.
			lua_rawseti(L, -2, static_cast<int>(i + 1));
		}
		break;
	}
	case DynamicConfigValue::OBJECT: {
		lua_createtable(L, 0, static_cast<int>(value.num_keys()));
		for (auto it = value.begin(); it != value.end(); ++it) {
			to_value(L, it.value(), depth + 1);
			lua_setfield(L, -2, it.key());
		}
		break;
	}
	default: lua_pushnil(L); break;
	}
}

}  // namespace lua_config_value_internal

using namespace lua_config_value_internal;

void config_value_from_stack_entry(LuaStack& stack, int index, DynamicConfigValue& value)
{
	Path path;
	from_value(stack.state(), absolute(stack, index), value, path);
}

void config_value_from_table(LuaStack& stack, int index, DynamicConfigValue& value)
{
	Path path;
	luaL_checktype(stack.state(), absolute(stack, index), LUA_TTABLE);
	from_table(stack.state(), absolute(stack, index), value, path);
}

void config_value_from_array(LuaStack& stack, int index, DynamicConfigValue& value)
{
	Path path;
	luaL_checktype(stack.state(), absolute(stack, index), LUA_TTABLE);
	from_array(stack.state(), absolute(stack, index), value, path);
}

void config_value_to_stack_entry(LuaStack& stack, const DynamicConfigValue& value)
{
	to_value(stack.state(), value, 0);
}

}  // namespace kelvaron
