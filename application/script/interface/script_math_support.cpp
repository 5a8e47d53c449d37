#include "application/script/interface/script_math_support.h"

#include <cmath>
#include <cstdio>

namespace kelvaron::script_math_support {

int checked_index(lua_State* L, int i, int lo, int hi, const char* what)
{
	// A NaN has no integer to show: the conversion would name the smallest one.
	if (std::isnan(luaL_checknumber(L, i)))
		return luaL_error(L, "%s index nan out of range [%d, %d]", what, lo, hi);
	lua_Integer n = luaL_checkinteger(L, i);
	if (n < lo || n > hi) {
		// Formatted here: the Lua formatter has no 64-bit integers.
		char text[128];
		snprintf(text, sizeof(text), "%s index %lld out of range [%d, %d]", what, static_cast<long long>(n), lo, hi);
		luaL_error(L, "%s", text);
	}
	return static_cast<int>(n);
}

void push_text(lua_State* L, const char* prefix, const Vector3& v)
{
	char text[128];
	snprintf(text, sizeof(text), "%s(%g, %g, %g)", prefix, static_cast<double>(v.x), static_cast<double>(v.y),
	         static_cast<double>(v.z));
	lua_pushstring(L, text);
}

void push_text(lua_State* L, const char* prefix, const Quaternion& q)
{
	char text[160];
	snprintf(text, sizeof(text), "%s(%g, %g, %g, %g)", prefix, static_cast<double>(q.x), static_cast<double>(q.y),
	         static_cast<double>(q.z), static_cast<double>(q.w));
	lua_pushstring(L, text);
}

void push_text(lua_State* L, const char* prefix, const Matrix4x4& m)
{
	// %g writes at most 13 characters a number: 16 of them with their separators fit.
	char text[512];
	int n = snprintf(text, sizeof(text), "%s(\n", prefix);
	for (unsigned r = 0; r < 4; ++r) {
		const float* row = m.v + 4 * r;
		n += snprintf(text + n, sizeof(text) - n, "    %g, %g, %g, %g%s\n", static_cast<double>(row[0]),
		              static_cast<double>(row[1]), static_cast<double>(row[2]), static_cast<double>(row[3]),
		              r < 3 ? "," : "");
	}
	snprintf(text + n, sizeof(text) - n, ")");
	lua_pushstring(L, text);
}

}  // namespace kelvaron::script_math_support
