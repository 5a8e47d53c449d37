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
// The last curves address found loaded and the manager's counter then: while
// the counter stands, no resource came or went, and the address needs no new
// walk. The counter moves on the main thread only, where scripts run.
const void* _checked_curves = nullptr;
unsigned _checked_version = 0;

// The ids of the names last sampled by, each under the address of Lua's one
// copy of its text: a script samples a few curves by the same names call
// after call, and their hashing was a large part of a call. The text is
// kept and compared too, since a collected string's address can pass to
// another string.
struct NameId {
	static constexpr unsigned MAX_TEXT = 32;
	const char* lua_text = nullptr;
	size_t length = 0;
	char text[MAX_TEXT];
	IdString32 id;
};
constexpr unsigned NAME_IDS = 16;
NameId _name_ids[NAME_IDS];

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

// Pushes one channel's values from floats[start], of num_floats in all; the
// number of Lua values.
[[gnu::always_inline]] inline int push_channel(LuaStack& stack, animation::ChannelType type, const float* floats,
                                               unsigned num_floats, unsigned start)
{
	const unsigned n = animation::channel_size(type) / 4;
	KV_ASSERT_TEXT(n != 0, "type < CT_COUNT", "Unsupported ChannelType %i", static_cast<int>(type));
	KV_ASSERT_TEXT(start + n <= num_floats, "start_index + num_floats <= floats.size()", "");
	if (n == 0 || start + n > num_floats)
		return 0;
	const float* f = floats + start;
	switch (type) {
	case animation::CT_MATRIX4x4: {
		Matrix4x4 m;
		memcpy(m.v, f, sizeof(m.v));
		stack.push_matrix4x4(m);
		return 1;
	}
	case animation::CT_QUATERNION:
		stack.push_quaternion({f[0], f[1], f[2], f[3]});
		return 1;
	default:
		for (unsigned i = 0; i < n; ++i)
			stack.push_float(f[i]);
		return static_cast<int>(n);
	}
}

// The walk of the loaded curves behind curves_argument, for an address or a
// counter it has not seen: out of line, so that the common case stays short.
[[gnu::noinline]] const AnimationCurvesResource& vouch_for_curves(lua_State* L, int at, const void* known,
                                                                    unsigned version)
{
	LuaStack stack(L);
	ResourceManager& rm = *_application->resource_manager();
	const void* p = lua_type(L, at) == LUA_TLIGHTUSERDATA ? known : nullptr;
	if (lua_type_checks::is_object_pointer(p)) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<IdString64> names(ta);
		rm.loaded_resources(curves_type(), names);
		for (const IdString64& name : names)
			if (rm.get_raw(curves_type(), name) == p) {
				const AnimationCurvesResource& curves = stack.get_reference<AnimationCurvesResource>(at);
				_checked_curves = p;
				_checked_version = version;
				return curves;
			}
	}
	lua_type_checks::type_error(L, at, "AnimationCurvesResource");
}

// The curves value is the address of a loaded resource, and its package may
// have been unloaded since: the address is compared with the loaded
// resources of the type before anything is read there. A script samples one
// set of curves many times between loads, so the address last found stands
// until the manager's counter moves.
[[gnu::always_inline]] inline const AnimationCurvesResource& curves_argument(lua_State* L, int at)
{
	const unsigned version = _application->resource_manager()->version();
	// No full userdata can sit at the address of a resource still loaded, so
	// the address alone tells the curves last found.
	const void* known = lua_touserdata(L, at);
	if (known && known == _checked_curves && version == _checked_version)
		return *static_cast<const AnimationCurvesResource*>(known);
	return vouch_for_curves(L, at, known, version);
}

// Whether the n bytes at a and b are the same, n at most NameId::MAX_TEXT:
// a few loads of the size of n, which may overlap, instead of a call of
// memcmp for a name of a handful of bytes. Nothing past n is read, since a
// Lua string's memory ends there.
[[gnu::always_inline]] inline bool same_text(const char* a, const char* b, size_t n)
{
	const auto differ = [](const char* x, const char* y, auto word) {
		decltype(word) wx, wy;
		memcpy(&wx, x, sizeof(wx));
		memcpy(&wy, y, sizeof(wy));
		return wx != wy;
	};
	if (n >= 8) {
		for (size_t k = 0; k + 8 < n; k += 8)
			if (differ(a + k, b + k, uint64_t()))
				return false;
		return !differ(a + n - 8, b + n - 8, uint64_t());
	}
	if (n >= 4)
		return !differ(a, b, uint32_t()) && !differ(a + n - 4, b + n - 4, uint32_t());
	if (n == 0)
		return true;
	return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// The id of a name not among the kept ones, kept when its text fits.
[[gnu::noinline]] IdString32 keep_name_id(NameId& known, const char* s, size_t length)
{
	const IdString32 id(static_cast<unsigned>(length), s);
	if (length <= NameId::MAX_TEXT) {
		known.lua_text = s;
		known.length = length;
		memcpy(known.text, s, length);
		known.id = id;
	}
	return id;
}

// The argument read as LuaStack::get_id_string_32 reads it (a number turns
// into its text in place).
[[gnu::always_inline]] inline IdString32 name_argument(lua_State* L, int at)
{
	// Null for what is neither a string nor a number: the read below raises the error.
	size_t length = 0;
	const char* s = lua_tolstring(L, at, &length);
	if (!s)
		return LuaStack(L).get_id_string_32(at);
	NameId& known = _name_ids[(reinterpret_cast<uintptr_t>(s) / alignof(max_align_t)) % NAME_IDS];
	// A kept length is at most MAX_TEXT.
	if (known.lua_text == s && known.length == length && same_text(known.text, s, length))
		return known.id;
	return keep_name_id(known, s, length);
}

// The argument read as LuaStack::get_finite_float reads it, whose read raises
// the error for a value that is not finite.
[[gnu::always_inline]] inline float time_argument(lua_State* L, int at)
{
	const float f = static_cast<float>(luaL_checknumber(L, at));
	return std::isfinite(f) ? f : LuaStack(L).get_finite_float(at);
}

// The reads of the arguments and the pushes are inlined here, their rare
// paths kept out of line: the calls between these small parts were some 150
// of the 1400 instructions a call from Lua took.
int sample_animation_curves(lua_State* L)
{
	const AnimationCurvesResource& curves = curves_argument(L, 1);
	const IdString32 object = name_argument(L, 2), parameter = name_argument(L, 3);
	const float time = time_argument(L, 4);
	LuaStack stack(L);
	const bool step = stack.size() >= 5 && stack.get_bool(5);
	const AnimationCurveHeader* header = animation_curve::find_curve_header(curves, object, parameter);
	if (!header)
		return luaL_error(L, "Animation curve data not found for object %s, parameter %s", stack.get_cstring(2),
		                  stack.get_cstring(3));
	animation_curve::CurveSample sampled;
	animation_curve::sample(curves, *header, time, !step, sampled);
	int pushed = 0;
	unsigned start = 0;
	for (unsigned c = 0; c < sampled.num_channels; ++c) {
		const animation::ChannelType type = sampled.channel_types[c];
		pushed += push_channel(stack, type, sampled.floats, sampled.num_floats, start);
		start += animation::channel_size(type) / 4;
	}
	return pushed;
}

}  // namespace if_animation_curves_internal

using namespace if_animation_curves_internal;

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	_checked_curves = nullptr;
	for (NameId& known : _name_ids)
		known = NameId();
	env.add_module_metafunction(ANIMATION_CURVES, "__call", make_animation_curves);
	env.add_module_function(ANIMATION_CURVES, "sample", sample_animation_curves);
}

}  // namespace kelvaron::script_interface_animation_curves
