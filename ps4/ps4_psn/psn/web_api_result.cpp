/*
 * Turns a response body into a Lua value in one of three ways. push_web_api_result picks the way
 * from the format and turns a failure that push_json reports into a Lua error. push_json parses
 * with the engine's own config parser inside temporary memory, then converts the parsed value onto
 * the Lua stack.
 */
#include "ps4/ps4_psn/psn/web_api_result.h"

#include "application/script/lua_stack.h"
#include "application/script/utility/lua_config_value.h"
#include "foundation/collection/array.h"
#include "foundation/collection/buffer.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace kelvaron {

uint64_t web_api_uint64(const char* body, size_t size)
{
	uint64_t v = 0;
	// The cast to unsigned char matters: a negative char would extend its sign over the higher
	// bytes.
	for (size_t i = 0; i < 8 && i < size; ++i)
		v |= static_cast<uint64_t>(static_cast<unsigned char>(body[i])) << (8 * i);
	return v;
}

bool push_json(lua_State* L, const char* text, size_t size, const char*& error)
{
	if (size > UINT_MAX) {
		error = "Body too large";
		return false;
	}
	// The engine's parser reads a root object: the document goes in as the
	// value of one key, so that an array, a string or a number is a document too.
	static const char KEY[] = "document = ";
	// KEY's size counts its terminating zero, so this bound is one byte stricter than the joined
	// length needs.
	if (size > UINT_MAX - sizeof(KEY)) {
		error = "Body too large";
		return false;
	}
	TempAllocatorWithStackBuffer<4096> ta(memory_globals::thread_pool());
	Array<char> wrapped(ta);
	wrapped.resize(static_cast<unsigned>(sizeof(KEY) - 1 + size));
	memcpy(wrapped.begin(), KEY, sizeof(KEY) - 1);
	if (size > 0)
		memcpy(wrapped.begin() + sizeof(KEY) - 1, text, size);
	DynamicConfigValue root(ta);
	error = sjson::parse(Buffer(wrapped.begin(), wrapped.size()), root);
	if (error)
		return false;
	if (!root.has("document")) {
		error = "No document";
		return false;
	}
	LuaStack stack(L);
	config_value_to_stack_entry(stack, root["document"]);
	return true;
}

int push_web_api_result(lua_State* L, const char* body, size_t size, WebApiResultFormat format)
{
	switch (format) {
	case WebApiResultFormat::STRING: lua_pushlstring(L, body, size); return 1;
	case WebApiResultFormat::UINT64: {
		char hex[17];
		// The bytes 01 02 read as 0x0201 and print as "201", without leading zeros; 16 digits and
		// the terminator fill the buffer.
		snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(web_api_uint64(body, size)));
		lua_pushstring(L, hex);
		return 1;
	}
	default: {
		const char* error = nullptr;
		if (!push_json(L, body, size, error))
			return luaL_error(L, "JSON parse error: %s", error);
		return 1;
	}
	}
}

}  // namespace kelvaron
