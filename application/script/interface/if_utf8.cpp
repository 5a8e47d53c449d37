// The Lua module "Utf8": character positions, search, validity and simple case
// mapping of UTF-8 text. Strings are read up to their first zero byte; the
// functions that walk a text character by character take only well-formed
// text, as their steps read each character's length from its first byte.

#include "application/script/interface/if_utility.h"
#include "application/script/interface/utf8_case_tables.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/encoding.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::if_utility_internal::utf8 {

namespace if_utf8_internal {

// A 1-based byte index of s, checked against its length in bytes.
unsigned checked_index(LuaStack& stack, const char* s)
{
	int i = stack.get_int(2);
	size_t length = strlen(s);
	if (i < 1 || static_cast<size_t>(i) > length)
		luaL_error(stack.state(), "Index %d out of string %s", i, s);
	return static_cast<unsigned>(i - 1);
}

int map_case(lua_State* L, const unsigned* from, const unsigned* to, unsigned n)
{
	LuaStack stack(L);
	const char* s = stack.get_cstring(1);
	// Only whole, well-formed text is mapped; anything else is handed back as it came.
	if (!encoding::utf8_valid_all(s)) {
		stack.push_cstring(s);
		return 1;
	}
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Array<unsigned> codepoints(ta);
	encoding::utf8_decode(s, codepoints);
	// Four-byte forms reach past the last code point, which has no encoding.
	for (unsigned i = 0; i < codepoints.size(); ++i) {
		if (codepoints[i] > 0x10FFFF) {
			stack.push_cstring(s);
			return 1;
		}
	}
	for (unsigned i = 0; i < codepoints.size(); ++i) {
		const unsigned* found = std::lower_bound(from, from + n, codepoints[i]);
		if (found != from + n && *found == codepoints[i])
			codepoints[i] = to[found - from];
	}
	Array<char> text(ta);
	encoding::utf8_encode(codepoints, text);
	stack.push_string(text.size() ? text.begin() : "", text.size());
	return 1;
}

}  // namespace if_utf8_internal

using namespace if_utf8_internal;

int location(lua_State* L)
{
	LuaStack stack(L);
	const char* s = stack.get_utf8_string(1);
	unsigned start = 0, end = 0;
	encoding::utf8_location(s, checked_index(stack, s), start, end);
	stack.push_int(static_cast<int>(start) + 1);
	stack.push_int(static_cast<int>(end) + 1);
	return 2;
}

int byte_location(lua_State* L)
{
	LuaStack stack(L);
	const char* s = stack.get_utf8_string(1);
	unsigned character = checked_index(stack, s);
	stack.push_int(static_cast<int>(encoding::utf8_byte_location(s, character)) + 1);
	return 1;
}

int find(lua_State* L)
{
	LuaStack stack(L);
	const char* s = stack.get_utf8_string(1);
	// The pattern is compared byte by byte, never walked: any bytes will do.
	const char* pattern = stack.get_cstring(2);
	int index = encoding::utf8_find(s, pattern);
	if (index < 0)
		stack.push_nil();
	else
		stack.push_int(index + 1);
	return 1;
}

int valid(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(encoding::utf8_valid_all(stack.get_cstring(1)));
	return 1;
}

int upper(lua_State* L) { return map_case(L, from_lower, to_upper, num_to_upper); }
int lower(lua_State* L) { return map_case(L, from_upper, to_lower, num_to_lower); }

void load(LuaEnvironment& environment)
{
	environment.add_module_function("Utf8", "location", location);
	environment.add_module_function("Utf8", "byte_location", byte_location);
	environment.add_module_function("Utf8", "find", find);
	environment.add_module_function("Utf8", "valid", valid);
	environment.add_module_function("Utf8", "upper", upper);
	environment.add_module_function("Utf8", "lower", lower);
}

}  // namespace kelvaron::if_utility_internal::utf8
