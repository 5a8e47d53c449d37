#pragma once
// Conversions between Lua values and DynamicConfigValue, for user settings,
// console messages sent from Lua and request bodies.

#include "application/script/lua_stack.h"

namespace kelvaron {

class DynamicConfigValue;

// Nesting of tables a conversion follows; deeper or cyclic tables are a Lua error.
constexpr int LUA_CONFIG_VALUE_MAX_DEPTH = 128;

void config_value_from_stack_entry(LuaStack& stack, int index, DynamicConfigValue& value);
void config_value_from_table(LuaStack& stack, int index, DynamicConfigValue& value);
void config_value_from_array(LuaStack& stack, int index, DynamicConfigValue& value);
void config_value_to_stack_entry(LuaStack& stack, const DynamicConfigValue& value);

}  // namespace kelvaron
