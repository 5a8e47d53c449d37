#pragma once
// Lua values stored in an object's DynamicData tree under a path of keys: the
// "set_data", "get_data" and "has_data" functions of the Lua modules.

#include "application/script/lua_stack.h"

namespace kelvaron {

class DynamicData;

namespace script_dynamic_data {

enum CustomType : unsigned {
	CUSTOM_TVECTOR3 = 100,
	CUSTOM_TQUATERNION = 101,
	CUSTOM_TMATRIX4X4 = 102,
	CUSTOM_TUNITREFERENCE = 103,
	CUSTOM_TPOINTER = 104,
	CUSTOM_TLUAREF = 105,
};

// Resolves the key path at view indexes 1 to n; table and key name the last key's slot.
bool find(DynamicData& data, LuaStack& stack, int n, unsigned& table, unsigned& key, bool create);
bool has_data(DynamicData& data, LuaStack& stack, int n);
// Keys at 1 to size-1, the value last. Returns the Lua result count.
int set(DynamicData& data, LuaStack& stack);
int get(DynamicData& data, LuaStack& stack);
int has(DynamicData& data, LuaStack& stack);
// A module's set_data, get_data or has_data (Op: set, get, has) of the data
// Data(stack) reads from the handle at 1; the arguments after the handle are
// the data function's own.
template <auto Data, int (*Op)(DynamicData&, LuaStack&)>
int of_object(lua_State* L)
{
	LuaStack stack(L);
	DynamicData& data = Data(stack);
	stack.consume(1);
	return Op(data, stack);
}
// Releases every Lua reference stored anywhere in the tree; the entries stay.
void clear(DynamicData& data);

}  // namespace script_dynamic_data

}  // namespace kelvaron
