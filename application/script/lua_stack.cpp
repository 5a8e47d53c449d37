/*
 * Moves values between native functions and the Lua stack, checking them on the way in. A failed
 * check in a getter raises a Lua error that names the argument or field, so control does not
 * return to the native caller and a value that does come back has passed. Vectors, quaternions and
 * matrices travel as light userdata pointing at temporaries of the environment, which is asked
 * whether a pointer is live before it is dereferenced. Field reads push the value, copy it out and
 * pop it again, leaving the stack as it was.
 */
#include "application/script/lua_stack.h"

#include "application/script/lua_environment.h"
#include "foundation/error/log.h"
#include "foundation/utility/script_handles.h"

#include <cmath>
#include <cstdio>

namespace kelvaron {

// Reads "1F" as 31 on the direct path. "0x1F" stops there at the x and gets the same 31 from
// sscanf. Text with no leading number gives 0, which a caller cannot tell from a real zero.
unsigned long long LuaStack::get_uint64_from_string(int i)
{
	const char* s = get_cstring(i);
	// The common form, 1 to 16 hex digits and nothing else, read directly;
	// anything else as sscanf reads it (spaces, a sign, "0x", overflow).
	unsigned long long v = 0;
	unsigned n = 0;
	// The terminating zero is no hex digit, so the loop cannot run past the end of a short string.
	// A 17th digit makes n 17, which fails the length test below and leaves the overflow to
	// sscanf.
	for (; n < 17; ++n) {
		const char c = s[n];
		const unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
		                   : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
		                   : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
		                                          : 16u;
		if (d == 16)
			break;
		v = v << 4 | d;
	}
	if (n > 0 && n <= 16 && s[n] == 0)
		return v;
	// The direct path may have left the digits it read before giving up.
	v = 0;
	if (sscanf(s, "%llx", &v) != 1)
		return 0;
	return v;
}

// Looked up on first use and then kept for the life of this stack object.
LuaEnvironment& LuaStack::environment()
{
	if (!_environment)
		_environment = LuaEnvironment::get(L);
	return *_environment;
}

// A value that is no light userdata fails the type check first; type_error handles a light pointer
// that is not a live temporary. The getters dereference their null pointer right after this call,
// so it must not return.
void LuaStack::refuse_temporary(int at, const char* name)
{
	luaL_checktype(L, at, LUA_TLIGHTUSERDATA);
	lua_type_checks::type_error(L, at, name);
}

// lua_touserdata gives null for what is no userdata and the block of a full
// userdata, neither of which is a ring entry.
Vector3* LuaStack::get_vector3(int i)
{
	int at = index(i);
	TempVector3* t = environment().live_vector3(lua_touserdata(L, at));
	if (!t)
		refuse_temporary(at, "Vector3");
	return &t->data;
}

namespace lua_stack_internal {

bool finite(float v) { return std::isfinite(v); }

template <size_t N>
bool all_finite(const float (&v)[N])
{
	for (float f : v)
		if (!std::isfinite(f))
			return false;
	return true;
}

// The argument error "<what> expected, got <value>"; numbers are shown as %.9g
// writes them, so a NaN reads "nan" and an infinity "inf".
[[noreturn]] void refuse_number(lua_State* L, int at, const char* what, double value)
{
	char text[160];
	// LuaJIT's NaNs carry the sign bit; a script wrote 0/0, not -nan.
	if (std::isnan(value))
		snprintf(text, sizeof(text), "%s expected, got nan", what);
	else
		snprintf(text, sizeof(text), "%s expected, got %.9g", what, value);
	// luaL_argerror leaves by raising, but its declaration returns int, so the compiler has to be
	// told that the end is not reached.
	luaL_argerror(L, at, text);
	__builtin_unreachable();
}

[[noreturn]] void refuse_value(lua_State* L, int at, const char* what, const float* v, unsigned n)
{
	char text[512];
	// snprintf answers the length it wanted to write, not what fitted, so `used` can pass the
	// buffer size. The loop and the closing bracket both test for that before writing at text +
	// used. A result reads "finite Vector3 expected, got (1, nan, 3)".
	int used = snprintf(text, sizeof(text), "%s expected, got (", what);
	for (unsigned k = 0; k < n && used > 0 && used < int(sizeof(text)); ++k)
		used += std::isnan(v[k]) ? snprintf(text + used, sizeof(text) - used, k ? ", nan" : "nan")
		                         : snprintf(text + used, sizeof(text) - used, k ? ", %.9g" : "%.9g", double(v[k]));
	if (used > 0 && used < int(sizeof(text)) - 1) {
		text[used] = ')';
		text[used + 1] = 0;
	}
	luaL_argerror(L, at, text);
	__builtin_unreachable();
}

// A number of a field of kind `kind`, else the error naming the field.
float checked_field(lua_State* L, const char* key, LuaStack::NumberKind kind, double d)
{
	const float f = static_cast<float>(d);
	// The test is on the float, not the double: 1e39 is finite as a double but infinite as a float
	// and is refused, and 1e-50 becomes 0 and fails as a positive number. The message shows the
	// double the script passed.
	const bool ok = finite(f) && (kind == LuaStack::FINITE_NUMBER ||
	                              (kind == LuaStack::POSITIVE_NUMBER ? f > 0.0f : f >= 0.0f));
	if (ok)
		return f;
	const char* what = kind == LuaStack::FINITE_NUMBER       ? "finite number"
	                   : kind == LuaStack::POSITIVE_NUMBER ? "positive finite number"
	                                                       : "non-negative finite number";
	// Lua's own message formatter does not document a precision such as %.9g, so the text is
	// finished here and passed through "%s".
	char text[160];
	if (std::isnan(d))
		snprintf(text, sizeof(text), "Field '%s': %s expected, got nan", key, what);
	else
		snprintf(text, sizeof(text), "Field '%s': %s expected, got %.9g", key, what, d);
	luaL_error(L, "%s", text);
	return 0.0f;
}

// Pushes the field of the table at the absolute index and answers its type.
int push_field(lua_State* L, int table, const char* key)
{
	luaL_checktype(L, table, LUA_TTABLE);
	// lua_getfield follows __index, so a value inherited through a metatable counts as a field.
	// The value stays on the stack for the caller to pop.
	lua_getfield(L, table, key);
	return lua_type(L, -1);
}

}  // namespace lua_stack_internal

float LuaStack::get_number_field_or(int t, const char* key, NumberKind kind, float fallback)
{
	// A negative index is made absolute before the push moves the top: with 4 values, -1 becomes
	// 4.
	const int type = lua_stack_internal::push_field(L, t < 0 ? lua_gettop(L) + t + 1 : index(t), key);
	// The fallback is returned as it is, without being tested against `kind`.
	if (type == LUA_TNIL) {
		lua_pop(L, 1);
		return fallback;
	}
	// The type is tested strictly, so the string "5" is refused here although luaL_checknumber
	// would take it as an argument.
	if (type != LUA_TNUMBER)
		luaL_error(L, "Field '%s': number expected, got %s", key, lua_typename(L, type));
	const double d = lua_tonumber(L, -1);
	lua_pop(L, 1);
	return lua_stack_internal::checked_field(L, key, kind, d);
}

float LuaStack::get_number_field(int t, const char* key, NumberKind kind)
{
	const int type = lua_stack_internal::push_field(L, t < 0 ? lua_gettop(L) + t + 1 : index(t), key);
	// A missing field is an error here: "number expected, got nil".
	if (type != LUA_TNUMBER)
		luaL_error(L, "Field '%s': number expected, got %s", key, lua_typename(L, type));
	const double d = lua_tonumber(L, -1);
	lua_pop(L, 1);
	return lua_stack_internal::checked_field(L, key, kind, d);
}

float LuaStack::get_finite_float(int i)
{
	const double d = luaL_checknumber(L, index(i));
	const float f = static_cast<float>(d);
	// Tested after narrowing, so a double too large for a float is refused as well.
	if (!lua_stack_internal::finite(f))
		lua_stack_internal::refuse_number(L, index(i), "finite number", d);
	return f;
}

double LuaStack::get_finite_double(int i)
{
	const double d = luaL_checknumber(L, index(i));
	if (!std::isfinite(d))
		lua_stack_internal::refuse_number(L, index(i), "finite number", d);
	return d;
}

float LuaStack::get_positive_float(int i)
{
	const double d = luaL_checknumber(L, index(i));
	const float f = static_cast<float>(d);
	// Written as a negated comparison so that a NaN, which compares false with everything, lands
	// on the refusing side. A tiny double that narrows to 0 is refused too.
	if (!lua_stack_internal::finite(f) || !(f > 0.0f))
		lua_stack_internal::refuse_number(L, index(i), "positive finite number", d);
	return f;
}

float LuaStack::get_non_negative_float(int i)
{
	const double d = luaL_checknumber(L, index(i));
	const float f = static_cast<float>(d);
	if (!lua_stack_internal::finite(f) || !(f >= 0.0f))
		lua_stack_internal::refuse_number(L, index(i), "non-negative finite number", d);
	return f;
}

float LuaStack::get_float_in(int i, float lo, float hi)
{
	const double d = luaL_checknumber(L, index(i));
	const float f = static_cast<float>(d);
	// Both ends are included, and the comparison is between floats: a script's 0.1 is slightly
	// below 0.1f as a double, yet equals a lower bound of 0.1f once narrowed.
	if (!lua_stack_internal::finite(f) || !(f >= lo && f <= hi)) {
		char what[96];
		snprintf(what, sizeof(what), "number from %.9g to %.9g", double(lo), double(hi));
		lua_stack_internal::refuse_number(L, index(i), what, d);
	}
	return f;
}

int LuaStack::get_int_in(int i, int lo, int hi)
{
	const double d = luaL_checknumber(L, index(i));
	// Compared as a double first: a NaN or a value out of int's range must
	// not reach the conversion.
	if (!(d >= double(lo) && d <= double(hi)) || d != std::floor(d)) {
		char what[96];
		snprintf(what, sizeof(what), "integer from %d to %d", lo, hi);
		lua_stack_internal::refuse_number(L, index(i), what, d);
	}
	// d is now a whole number between lo and hi, so the conversion is exact: 3.0 gives 3, while
	// 2.5 was refused because its floor is 2.
	return static_cast<int>(d);
}

float LuaStack::get_time_step(int i)
{
	const double d = luaL_checknumber(L, index(i));
	// NaN and negative values fail the first comparison, infinity the second.
	if (!(d >= 0.0 && d <= double(MAX_TIME_STEP))) {
		char what[96];
		snprintf(what, sizeof(what), "time step from 0 to %.9g seconds", double(MAX_TIME_STEP));
		lua_stack_internal::refuse_number(L, index(i), what, d);
	}
	return static_cast<float>(d);
}

float LuaStack::get_time_rate(int i, bool backwards)
{
	const double d = luaL_checknumber(L, index(i));
	// Running backwards opens the range symmetrically below zero; otherwise 0 is the lowest rate.
	const double lo = backwards ? -double(MAX_TIME_RATE) : 0.0;
	if (!(d >= lo && d <= double(MAX_TIME_RATE))) {
		char what[96];
		snprintf(what, sizeof(what), "time rate from %.9g to %.9g", lo, double(MAX_TIME_RATE));
		lua_stack_internal::refuse_number(L, index(i), what, d);
	}
	return static_cast<float>(d);
}

// The reference is to the environment's temporary, not to a copy, so later changes to that
// temporary show through it.
const Vector3& LuaStack::get_finite_vector3(int i)
{
	const Vector3& v = *get_vector3(i);
	const float f[3] = {v.x, v.y, v.z};
	if (!lua_stack_internal::all_finite(f))
		lua_stack_internal::refuse_value(L, index(i), "finite Vector3", f, 3);
	return v;
}

// The bound is included and applies to each component: with 100, (0, -100, 50) passes and (0,
// 100.5, 0) is refused. A NaN fails as well.
const Vector3& LuaStack::get_vector3_within(int i, float bound)
{
	const Vector3& v = *get_vector3(i);
	const float f[3] = {v.x, v.y, v.z};
	for (float c : f)
		if (!(c >= -bound && c <= bound)) {
			char what[96];
			snprintf(what, sizeof(what), "Vector3 within +-%g", double(bound));
			lua_stack_internal::refuse_value(L, index(i), what, f, 3);
		}
	return v;
}

const Quaternion& LuaStack::get_finite_quaternion(int i)
{
	const Quaternion& q = *get_quaternion(i);
	const float f[4] = {q.x, q.y, q.z, q.w};
	if (!lua_stack_internal::all_finite(f))
		lua_stack_internal::refuse_value(L, index(i), "finite Quaternion", f, 4);
	return q;
}

const Matrix4x4& LuaStack::get_finite_matrix4x4(int i)
{
	const Matrix4x4& m = *get_matrix4x4(i);
	if (!lua_stack_internal::all_finite(m.v))
		lua_stack_internal::refuse_value(L, index(i), "finite Matrix4x4", m.v, 16);
	return m;
}

namespace lua_stack_internal {

// The length of the well-formed sequence at s, or 0: a lead byte that starts
// none, a missing continuation byte, or a code point past U+10FFFF.
unsigned utf8_sequence_length(const unsigned char* s)
{
	const unsigned c = s[0];
	// The high bits of the lead byte give the length: 0xE2 & 0xF0 is 0xE0, so 3 bytes. A stray
	// continuation byte such as 0x80 matches no pattern and gives 0.
	const unsigned n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
	// A terminating zero fails the continuation test, so a sequence cut off by the end of the
	// string is not read past it.
	for (unsigned k = 1; k < n; ++k)
		if ((s[k] & 0xC0) != 0x80)
			return 0;
	// U+10FFFF is F4 8F BF BF, so a larger lead byte, or F4 with a second byte above 8F, lies
	// beyond it.
	if (n == 4 && (c > 0xF4 || (c == 0xF4 && s[1] > 0x8F)))
		return 0;
	return n;
}

// The first byte (counting from 1) of a broken sequence in text, or 0.
size_t broken_utf8_at(const char* text)
{
	const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
	for (size_t at = 0; u[at];) {
		const unsigned n = utf8_sequence_length(u + at);
		// Counting from 1 leaves 0 free to mean that nothing is broken: "a" followed by 0xFF
		// answers 2.
		if (n == 0)
			return at + 1;
		at += n;
	}
	return 0;
}

}  // namespace lua_stack_internal

const char* LuaStack::get_utf8_string(int i)
{
	const char* text = get_cstring(i);
	if (const size_t at = lua_stack_internal::broken_utf8_at(text)) {
		char what[96];
		snprintf(what, sizeof(what), "UTF-8 text expected, got a broken sequence at byte %zu", at);
		luaL_argerror(L, index(i), what);
	}
	return text;
}

const char* LuaStack::get_utf8_field_or_null(int t, const char* key)
{
	const int type = lua_stack_internal::push_field(L, t < 0 ? lua_gettop(L) + t + 1 : index(t), key);
	if (type == LUA_TNIL) {
		lua_pop(L, 1);
		return nullptr;
	}
	// A number is refused rather than converted: lua_tostring would change just the stack copy
	// into a string, which the table does not hold and the pop below would release.
	if (type != LUA_TSTRING)
		luaL_error(L, "Field '%s': string expected, got %s", key, lua_typename(L, type));
	// The table keeps the string alive once it is off the stack.
	const char* text = lua_tostring(L, -1);
	lua_pop(L, 1);
	if (const size_t at = lua_stack_internal::broken_utf8_at(text))
		luaL_error(L, "Field '%s': UTF-8 text expected, got a broken sequence at byte %d", key, static_cast<int>(at));
	return text;
}

// The counterpart of get_vector3 that does not raise: what is not a live Vector3 gives null.
Vector3* LuaStack::to_vector3(int i)
{
	TempVector3* t = environment().live_vector3(lua_touserdata(L, index(i)));
	return t ? &t->data : nullptr;
}

Quaternion* LuaStack::get_quaternion(int i)
{
	int at = index(i);
	TempQuaternion* t = environment().live_quaternion(lua_touserdata(L, at));
	if (!t)
		refuse_temporary(at, "Quaternion");
	return &t->data;
}

Matrix4x4* LuaStack::get_matrix4x4(int i)
{
	int at = index(i);
	TempMatrix4x4* t = environment().live_matrix4x4(lua_touserdata(L, at));
	if (!t)
		refuse_temporary(at, "Matrix4x4");
	return &t->data;
}

bool LuaStack::is_vector3(int i) { return is_pointer(i) && environment().live_vector3(lua_touserdata(L, index(i))); }

// Quaternions, vectors and matrices are pushed alike as light userdata, so the environment's
// lookup is what tells them apart.
bool LuaStack::is_quaternion(int i)
{
	return is_pointer(i) && environment().live_quaternion(lua_touserdata(L, index(i)));
}

bool LuaStack::is_matrix4x4(int i)
{
	return is_pointer(i) && environment().live_matrix4x4(lua_touserdata(L, index(i)));
}

UnitReference LuaStack::get_unit_reference(int i)
{
	if (!is_unit_reference(i))
		lua_type_checks::type_error(L, index(i), "Unit");
	uintptr_t v = reinterpret_cast<uintptr_t>(lua_touserdata(L, index(i)));
	// Keeps the low 32 bits and drops the lowest two: 0x2D, which is 45, gives 11.
	return UnitReference{static_cast<unsigned>(static_cast<uint32_t>(v) >> 2)};
}

Unit* LuaStack::get_unit(int i)
{
	Unit* unit = get_unit_pointer(i);
	// A null pointer is reported to the script as a deleted unit, so native callers need no null
	// test.
	if (!unit)
		luaL_error(L, "Accessing a deleted unit.");
	return unit;
}

Entity LuaStack::get_entity(int i)
{
	if (!is_entity(i))
		lua_type_checks::type_error(L, index(i), "Entity");
	uintptr_t v = reinterpret_cast<uintptr_t>(lua_touserdata(L, index(i)));
	// Unpacked in the same way as a unit reference.
	return make_entity(static_cast<unsigned>(static_cast<uint32_t>(v) >> 2));
}

const char* LuaStack::type_name(int i)
{
	int t = lua_type(L, index(i));
	if (t == LUA_TUSERDATA) {
		if (!lua_getmetatable(L, index(i)))
			return "unknown full userdata";
		int metatable = lua_gettop(L);
		const char* found = nullptr;
		lua_pushnil(L);
		// Finds the registry key whose value is this very metatable, a linear search through the
		// registry. The key's type is tested before lua_tostring, which would convert a numeric
		// key in place and confuse lua_next; references made by luaL_ref are such keys.
		while (lua_next(L, LUA_REGISTRYINDEX)) {
			if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, metatable)) {
				// The key stays alive in the registry after it leaves the stack.
				found = lua_tostring(L, -2);
				lua_pop(L, 2);
				break;
			}
			lua_pop(L, 1);
		}
		// Drops the metatable, which both ways out of the loop leave on the stack.
		lua_settop(L, metatable - 1);
		return found ? found : "unknown full userdata";
	}
	if (t == LUA_TLIGHTUSERDATA) {
		const char* name = lua_type_checks::light_userdata_name(L, lua_touserdata(L, index(i)));
		return name ? name : "unknown light userdata";
	}
	return lua_typename(L, t);
}

bool LuaStack::is_heavy_type(int i, const char* type_name)
{
	int t = lua_type(L, index(i));
	if (t != LUA_TUSERDATA && t != LUA_TLIGHTUSERDATA)
		return false;
	if (!lua_getmetatable(L, index(i)))
		return false;
	// A name that is not registered gives nil, which does not equal a metatable, so the answer is
	// false.
	lua_getfield(L, LUA_REGISTRYINDEX, type_name);
	bool equal = lua_rawequal(L, -1, -2) != 0;
	lua_pop(L, 2);
	return equal;
}

// A string keeps all 64 bits, where a Lua number is exact only up to 2^53. 255 becomes "ff", which
// get_uint64_from_string reads back.
void LuaStack::push_uint64_as_string(unsigned long long v)
{
	char buffer[32];
	snprintf(buffer, sizeof(buffer), "%llx", v);
	lua_pushstring(L, buffer);
}

// Decimal text does not go back through get_uint64_from_string: 255 becomes "255", which that
// reads as hex 597.
void LuaStack::push_uint64_as_string_no_hex(unsigned long long v)
{
	char buffer[32];
	snprintf(buffer, sizeof(buffer), "%llu", v);
	lua_pushstring(L, buffer);
}

void LuaStack::push_handle(const void* p, unsigned marker)
{
	if (void* h = script_handles::handle(p, marker)) {
		lua_pushlightuserdata(L, h);
		return;
	}
	// Without a handle, a marker that is not a handle kind means the raw pointer is pushed.
	if (!script_handles::is_kind(marker)) {
		lua_pushlightuserdata(L, const_cast<void*>(p));
		return;
	}
	KV_ASSERT(script_handles::has_table(), "Engine objects pushed on a thread without a script environment");
	if (!script_handles::has_table()) {
		lua_pushnil(L);
		return;
	}
	// Reached when the table exists but gave no handle, which is reported as every slot being
	// taken.
	luaL_error(L, "Scripts hold %u engine objects, the most there can be", script_handles::MAX_SLOTS);
}

void LuaStack::push_vector3(const Vector3& v) { lua_pushlightuserdata(L, environment().temp_vector3(L, v)); }

void LuaStack::push_quaternion(const Quaternion& q)
{
	lua_pushlightuserdata(L, environment().temp_quaternion(L, q));
}

void LuaStack::push_matrix4x4(const Matrix4x4& m) { lua_pushlightuserdata(L, environment().temp_matrix4x4(L, m)); }

int LuaStack::make_script_reference(int i)
{
	if (i < 0)
		i = size() + i + 1;
	lua_pushvalue(L, index(i));
	return luaL_ref(L, LUA_REGISTRYINDEX);
}

int LuaStack::make_script_reference(int i, int t)
{
	if (i < 0)
		i = size() + i + 1;
	// Both indices are fixed before the push below, which would shift what a negative index refers
	// to.
	if (t < 0)
		t = size() + t + 1;
	lua_pushvalue(L, index(i));
	// luaL_ref pops the copy and returns its key in table t, so the reference has to be released
	// from that same table. A nil value is not stored and gives LUA_REFNIL.
	return luaL_ref(L, index(t));
}

bool LuaStack::call(HandleErrorType handle, int results)
{
	// The function itself is left out of the argument count: with 3 values on the stack, 2 are
	// arguments.
	LuaStack result = LuaEnvironment::get(L)->call(L, handle, size() - 1, results);
	return !result.error();
}

void LuaStack::console_command_error(const char* command, const char* args)
{
	logging::command("Bad arguments to command: %s %s", command, args);
	logging::command_raw("");
	int top = lua_gettop(L);
	lua_pushstring(L, "ConsoleHelp");
	// A raw read runs no metamethod on the globals table, so a missing ConsoleHelp simply gives
	// nil.
	lua_rawget(L, LUA_GLOBALSINDEX);
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, command);
		if (lua_istable(L, -1)) {
			int help = lua_gettop(L);
			lua_getfield(L, help, "sub");
			lua_getfield(L, help, "subindex");
			if (lua_istable(L, -1) && lua_istable(L, -2)) {
				// "subindex" lists the names in display order and "sub" maps each name to its
				// description. The first entry that is not a string ends the list.
				for (int n = 1;; ++n) {
					lua_rawgeti(L, -1, n);
					if (lua_type(L, -1) != LUA_TSTRING)
						break;
					const char* sub_name = lua_tostring(L, -1);
					// The stack holds sub, subindex and the name, so -3 is "sub". Popping two
					// values afterwards puts "subindex" back at -1 for the next round.
					lua_getfield(L, -3, sub_name);
					const char* desc = lua_tostring(L, -1);
					logging::command("%-20s %s", sub_name, desc ? desc : "");
					lua_pop(L, 2);
				}
			}
		}
	}
	// Clears whatever the lookups left, whichever test ended them.
	lua_settop(L, top);
}

}  // namespace kelvaron
