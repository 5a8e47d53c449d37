#pragma once
// The hub between the engine's Lua modules and the rest of the engine: loading
// every module at boot, and carrying typed native values into and out of Lua
// for callers that know a value only by a small type code.

#include "application/script/lua_stack.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class Application;
class DynamicData;
class LuaEnvironment;
class Unit;

namespace script_interface {

enum ScriptType : unsigned {
	NIL_TYPE = 0,
	UNIT_TYPE = 1,
	ACTOR_TYPE = 2,
	MOVER_TYPE = 3,
	VECTOR3_TYPE = 4,
	FLOAT_TYPE = 5,
	BOOL_TYPE = 6,
	STRING_TYPE = 7,
	ID_TYPE = 8,
	QUATERNION_TYPE = 9,
	UNSIGNED_TYPE = 10,
	RAW_POINTER_TYPE = 11,
	CAMERA_TYPE = 12,
};

// The object argument of script_callback when the callback is about a unit.
struct UnitData {
	static constexpr unsigned TYPE = 0x94B65FC5u;
	unsigned type;
	Unit* unit;
	explicit UnitData(Unit* u) : type(TYPE), unit(u) {}
};

void load_all(LuaEnvironment& env, Application& app, Allocator& allocator);
void unload_all(LuaEnvironment& env, Application& app, Allocator& allocator);

void push_c_variable_to_lua(LuaStack& stack, unsigned type, void* value);
// A string that does not fit in max_string_size bytes, terminator included, is a Lua error.
void copy_lua_variable_to_c(LuaStack& stack, unsigned index, unsigned type, void* destination,
                            unsigned max_string_size);
void push_c_variables_as_table(LuaStack& stack, int count, unsigned* types, void** values, char** names);
void copy_lua_table_to_c(LuaStack& stack, int index, int count, unsigned* types, void** values, IdString32* names,
                         unsigned max_string_size);

LuaStack get_global(LuaEnvironment& env, const char* table, const char* function);
void script_call_global(LuaEnvironment& env, const char* table, const char* function, int count, unsigned* types,
                        void** values);
void script_callback(LuaEnvironment& env, int object_reference, const char* function, void* object);
void clear_dynamic_data(DynamicData& data);

}  // namespace script_interface

}  // namespace kelvaron
