#pragma once
// The value serializer: one Lua value (as a rule a table of game state) to a
// self-contained byte record and back; the same value stream is stored in save
// files. Also pushes frozen configuration items into Lua.

#include "application/script/lua_stack.h"

namespace kelvaron {

class Allocator;
class ConstConfigItem;
class OutputArchive;

struct ScriptData {
	enum Type : unsigned { SCRIPT_VALUE = 0 };
	static constexpr unsigned SIZE = 16;

	unsigned size;
	unsigned type;
	unsigned version;
	unsigned unused;
	// The value stream follows the header.
	char* data() { return reinterpret_cast<char*>(this) + SIZE; }
	const char* data() const { return reinterpret_cast<const char*>(this) + SIZE; }
};

constexpr unsigned VALUE_SERIALIZER_VERSION = 1;
// Nesting of tables written or read; deeper data (save files are outside input) is a Lua error.
constexpr int VALUE_SERIALIZER_MAX_DEPTH = 128;

namespace value_serializer {

// Encodes the value on top of the stack into a new record on `allocator`
// (16-aligned); `size` receives the whole record's length. The stack is unchanged.
ScriptData* serialize(LuaStack& stack, Allocator& allocator, unsigned& size);
// Appends the encoding of the value on top of the stack; the archive position must be a multiple of 8.
void serialize_value(LuaStack& stack, OutputArchive& archive);
// Checks the record's header against its total length `size`, decodes it and pushes one value.
void deserialize(LuaStack& stack, const ScriptData* data, unsigned size);
bool can_deserialize(LuaStack& stack, const ScriptData* data, unsigned size);
// Decodes one value from `size` stream bytes at ptr (a multiple of 8) and pushes it.
void unserialize_value(const char* ptr, unsigned size, LuaStack& stack);
// Pushes the Lua value of a frozen configuration item.
void unserialize_value(const ConstConfigItem& item, LuaStack& stack);

}  // namespace value_serializer

}  // namespace kelvaron
