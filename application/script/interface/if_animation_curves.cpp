#include "application/script/interface/if_animation_curves.h"

#include "application/application.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "engine/animation/animation_curve.h"
#include "engine/animation/animation_curves_resource.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron::script_interface_animation_curves {

namespace if_animation_curves_internal {

const char* const ANIMATION_CURVES = "AnimationCurves";

Application* _application = nullptr;
// The last curves handle found naming loaded curves, those curves and the
// manager's counter then: while the counter stands, no resource came or went,
// and the handle needs no new walk. The counter moves on the main thread only,
// where scripts run.
const void* _checked_curves = nullptr;
const AnimationCurvesResource* _checked_object = nullptr;
unsigned _checked_version = 0;

// The ids of the names last sampled by, each under the address of Lua's one
// copy of its text: a script samples a few curves by the same names call
// after call, and their hashing was a large part of a call. A kept string is
// held in a table in its state's registry until another takes its slot, so
// it is not collected and no other string can take its address: the address
// alone tells the name, where comparing the text was a tenth of a call.
// Each set of an address holds two names, the one kept last first: two names
// of one set, sampled by turns, do not push each other out call after call.
struct NameId {
	const char* lua_text = nullptr;
	IdString32 id;
};
constexpr unsigned NAME_SETS = 8;
NameId _name_ids[NAME_SETS][2];
// The environment whose registry holds the kept strings: another state's
// strings are not held there, and its addresses tell nothing.
const LuaEnvironment* _names_environment = nullptr;

const IdString64& curves_type()
{
	static const IdString64 type("animation_curves");
	return type;
}

int make_animation_curves(lua_State* L)
{
	KV_ASSERT(_application != nullptr, "");
	LuaStack stack(L);
	const IdString64 name = stack.get_resource_id(2);
	ResourceManager& rm = *_application->resource_manager();
	if (!rm.can_get(curves_type(), name))
		return luaL_error(L, "Animation curves resource not loaded %s", stack.get_cstring(2));
	stack.push_object(static_cast<AnimationCurvesResource*>(rm.get_void_ptr(curves_type(), name)));
	return 1;
}

// Types up to CT_FLOAT4 are that many floats and one more, pushed as numbers.
static_assert(animation::CT_FLOAT1 == 0 && animation::CT_FLOAT4 == 3);
static_assert(animation::channel_size(animation::CT_FLOAT1) == 4 && animation::channel_size(animation::CT_FLOAT2) == 8 &&
              animation::channel_size(animation::CT_FLOAT3) == 12 &&
              animation::channel_size(animation::CT_FLOAT4) == 16);
// No channel is more than 16 floats and sample refuses a curve of more
// channels than a header holds: the pushes' reads stay inside a sample's
// floats, whatever the channels.
static_assert(animation_curve::CurveSample::MAX_FLOATS >= AnimationCurveHeader::MAX_CHANNELS * 16);

// Pushes each channel's values, as numbers, a Quaternion or a Matrix4x4; the
// number of Lua values. The temporaries are taken from env directly, as
// LuaStack's pushes take them from the environment they look up each time.
// The kind is told by a test or two on the type, neither a switch (whose jump
// through a table timed slower) nor channel_size's table. A type past
// CT_FLOAT4 that is neither a quaternion nor a matrix has no floats: sample
// reported it and wrote none. A channel's numbers are pushed one after
// another behind a test each, not by a loop, whose counters outnumbered the
// registers the calls keep and went to the stack. sample writes the floats of
// every channel it keeps; only the debug build checks that the pushes read
// as many.
[[gnu::always_inline]] inline int push_sample(lua_State* L, LuaEnvironment& env,
                                              const animation_curve::CurveSample& sampled)
{
	const float* f = sampled.floats;
	const animation::ChannelType* type = sampled.channel_types;
	const animation::ChannelType* const types_end = type + sampled.num_channels;
	int pushed = 0;
	for (; type != types_end; ++type) {
		const unsigned t = static_cast<unsigned>(*type);
		if (t <= animation::CT_FLOAT4) {
			lua_pushnumber(L, static_cast<lua_Number>(f[0]));
			if (t >= animation::CT_FLOAT2)
				lua_pushnumber(L, static_cast<lua_Number>(f[1]));
			if (t >= animation::CT_FLOAT3)
				lua_pushnumber(L, static_cast<lua_Number>(f[2]));
			if (t >= animation::CT_FLOAT4)
				lua_pushnumber(L, static_cast<lua_Number>(f[3]));
			f += t + 1;
			pushed += static_cast<int>(t + 1);
		} else if (t == animation::CT_QUATERNION) {
			lua_pushlightuserdata(L, env.temp_quaternion(L, {f[0], f[1], f[2], f[3]}));
			f += 4;
			++pushed;
		} else if (t == animation::CT_MATRIX4x4) {
			Matrix4x4 m;
			memcpy(m.v, f, sizeof(m.v));
			lua_pushlightuserdata(L, env.temp_matrix4x4(L, m));
			f += 16;
			++pushed;
		}
	}
	KV_DEBUG_ASSERT(f == sampled.floats + sampled.num_floats, "");
	return pushed;
}

// The walk of the loaded curves behind curves_argument, for a handle or a
// counter it has not seen: out of line, so that the common case stays short.
// The kind's live test compares the object's address with the loaded
// resources of the type before anything is read there.
[[gnu::noinline]] const AnimationCurvesResource& vouch_for_curves(lua_State* L, int at, const void* known,
                                                                    unsigned version)
{
	const auto& curves = *static_cast<const AnimationCurvesResource*>(lua_type_checks::object_argument(
	    L, at, script_type_markers::ANIMATION_CURVES_RESOURCE_MARKER, "AnimationCurvesResource"));
	_checked_curves = known;
	_checked_object = &curves;
	_checked_version = version;
	return curves;
}

// The curves value is the handle of a loaded resource, and its package may
// have been unloaded since. A script samples one set of curves many times
// between loads, so the handle last found stands until the manager's counter
// moves.
[[gnu::always_inline]] inline const AnimationCurvesResource& curves_argument(lua_State* L, int at)
{
	const unsigned version = _application->resource_manager()->version();
	// A handle is no full userdata's address (its low bits tell them apart),
	// so the value alone tells the curves last found.
	const void* known = lua_touserdata(L, at);
	if (known && known == _checked_curves && version == _checked_version) [[likely]]
		return *_checked_object;
	return vouch_for_curves(L, at, known, version);
}

// Forgets every kept name.
void clear_name_ids()
{
	for (NameId(&set)[2] : _name_ids)
		set[0] = set[1] = NameId();
}

// Makes env's registry the one that holds the kept strings, forgetting those
// of another state, whose addresses tell nothing here.
[[gnu::noinline]] void adopt_names_environment(const LuaEnvironment& env)
{
	clear_name_ids();
	_names_environment = &env;
}

// The id of the name at `at`, the string s, not in its set, kept there first:
// the string that was first moves second, and the one that was second is let
// go, in the registry's table as in the set.
[[gnu::noinline]] IdString32 keep_name_id(lua_State* L, int at, NameId (&set)[2], const char* s)
{
	size_t length = 0;
	lua_tolstring(L, at, &length);
	const IdString32 id(static_cast<unsigned>(length), s);
	lua_pushlightuserdata(L, _name_ids);
	lua_rawget(L, LUA_REGISTRYINDEX);
	if (!lua_istable(L, -1)) {
		lua_pop(L, 1);
		lua_createtable(L, 2 * NAME_SETS, 0);
		lua_pushlightuserdata(L, _name_ids);
		lua_pushvalue(L, -2);
		lua_rawset(L, LUA_REGISTRYINDEX);
	}
	const int first = static_cast<int>(&set[0] - &_name_ids[0][0]) + 1;
	lua_rawgeti(L, -1, first);
	lua_rawseti(L, -2, first + 1);
	lua_pushvalue(L, at);
	lua_rawseti(L, -2, first);
	lua_pop(L, 1);
	set[1] = set[0];
	set[0].lua_text = s;
	set[0].id = id;
	return id;
}

// The argument read as LuaStack::get_id_string_32 reads it (a number turns
// into its text in place, and that string is the one kept), the kept strings
// being those of the calling state's environment. The length is read only to
// keep a new name.
[[gnu::always_inline]] inline IdString32 name_argument(lua_State* L, int at)
{
	// Null for what is neither a string nor a number: the read below raises the error.
	const char* s = lua_tolstring(L, at, nullptr);
	if (!s) [[unlikely]]
		return LuaStack(L).get_id_string_32(at);
	NameId(&set)[2] = _name_ids[(reinterpret_cast<uintptr_t>(s) / alignof(max_align_t)) % NAME_SETS];
	if (set[0].lua_text == s) [[likely]]
		return set[0].id;
	if (set[1].lua_text == s)
		return set[1].id;
	return keep_name_id(L, at, set, s);
}

// The argument read as LuaStack::get_finite_float reads it, whose read raises
// the error for a value that is not finite. lua_tonumber converts as
// luaL_checknumber does and gives 0 for what is no number, so a 0 takes the
// checked read, which raises the error or gives the 0 back. Doubled, the
// bits drop the sign: 0 becomes 0, which less 1 wraps round to the largest
// value, and the infinities and NaNs become 0xff000000 or more, so that one
// unsigned comparison sends all three to the checked read.
[[gnu::always_inline]] inline float time_argument(lua_State* L, int at)
{
	const float f = static_cast<float>(lua_tonumber(L, at));
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	if ((bits << 1) - 1 < 0xff000000u - 1) [[likely]]
		return f;
	const float checked = static_cast<float>(luaL_checknumber(L, at));
	return std::isfinite(checked) ? checked : LuaStack(L).get_finite_float(at);
}

[[gnu::noinline]] int raise_curve_not_found(lua_State* L)
{
	LuaStack stack(L);
	return luaL_error(L, "Animation curve data not found for object %s, parameter %s", stack.get_cstring(2),
	                  stack.get_cstring(3));
}

// The reads of the arguments and the pushes are inlined here, their rare
// paths kept out of line: the calls between these small parts were some 150
// of the 1400 instructions a call from Lua took. The environment is looked up
// once, for the kept names and the temporaries both.
int sample_animation_curves(lua_State* L)
{
	const AnimationCurvesResource& curves = curves_argument(L, 1);
	LuaEnvironment& env = *LuaEnvironment::get(L);
	if (&env != _names_environment) [[unlikely]]
		adopt_names_environment(env);
	const IdString32 object = name_argument(L, 2), parameter = name_argument(L, 3);
	const float time = time_argument(L, 4);
	const bool step = lua_gettop(L) >= 5 && LuaStack(L).get_bool(5);
	const AnimationCurveHeader* header = animation_curve::find_curve_header(curves, object, parameter);
	if (!header) [[unlikely]]
		return raise_curve_not_found(L);
	animation_curve::CurveSample sampled;
	animation_curve::sample(curves, *header, time, !step, sampled);
	return push_sample(L, env, sampled);
}

}  // namespace if_animation_curves_internal

using namespace if_animation_curves_internal;

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	_checked_curves = nullptr;
	_checked_object = nullptr;
	clear_name_ids();
	_names_environment = nullptr;
	env.add_module_metafunction(ANIMATION_CURVES, "__call", make_animation_curves);
	env.add_module_function(ANIMATION_CURVES, "sample", sample_animation_curves);
}

}  // namespace kelvaron::script_interface_animation_curves
