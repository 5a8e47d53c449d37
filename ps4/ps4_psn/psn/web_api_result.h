#pragma once
// Reads a web API response body for Lua: as the bytes it holds, as the JSON
// document it holds converted to Lua values, or as its first 8 bytes read as a
// little-endian unsigned 64-bit number written in hexadecimal.

#include "application/script/lua_environment.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

enum class WebApiResultFormat { STRING = 0, TABLE = 1, UINT64 = 2 };

// The body's first 8 bytes, little-endian; a shorter body reads as if
// followed by zeros.
uint64_t web_api_uint64(const char* body, size_t size);

// Pushes the body in the format and answers 1; a body that is not JSON, for
// TABLE, is the Lua error "JSON parse error: %s".
int push_web_api_result(lua_State* L, const char* body, size_t size, WebApiResultFormat format);

// Pushes the JSON document in `text` as Lua values; false, and the parser's
// message in `error`, when it is not one.
bool push_json(lua_State* L, const char* text, size_t size, const char*& error);

}  // namespace kelvaron
