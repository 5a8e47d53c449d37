#include "application/script/interface/if_animation_curves.h"

#include "application/application.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "engine/animation/animation_curve.h"
#include "engine/animation/animation_curves_resource.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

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

// Pushes one channel's values from floats[start]; the number of Lua values.
int push_channel(LuaStack& stack, animation::ChannelType type, const Vector<float>& floats, unsigned start)
{
	const unsigned n = animation::channel_size(type) / 4;
	KV_ASSERT_TEXT(n != 0, "type < CT_COUNT", "Unsupported ChannelType %i", static_cast<int>(type));
	KV_ASSERT_TEXT(start + n <= floats.size(), "start_index + num_floats <= floats.size()", "");
	if (n == 0 || start + n > floats.size())
		return 0;
	const float* f = floats.begin() + start;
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

// The curves value is the address of a loaded resource, and its package may
// have been unloaded since: the address is compared with the loaded
// resources of the type before anything is read there.
const AnimationCurvesResource& curves_argument(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	const int at = stack.index(i);
	const void* p = lua_type(L, at) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, at) : nullptr;
	if (lua_type_checks::is_object_pointer(p)) {
		ResourceManager& rm = *_application->resource_manager();
		const unsigned version = rm.version();
		if (p == _checked_curves && version == _checked_version)
			return stack.get_reference<AnimationCurvesResource>(i);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<IdString64> names(ta);
		rm.loaded_resources(curves_type(), names);
		for (const IdString64& name : names)
			if (rm.get_raw(curves_type(), name) == p) {
				_checked_curves = p;
				_checked_version = version;
				return stack.get_reference<AnimationCurvesResource>(i);
			}
	}
	lua_type_checks::type_error(L, at, "AnimationCurvesResource");
}

int sample_animation_curves(lua_State* L)
{
	LuaStack stack(L);
	const AnimationCurvesResource& curves = curves_argument(stack, 1);
	const IdString32 object = stack.get_id_string_32(2), parameter = stack.get_id_string_32(3);
	const float time = stack.get_finite_float(4);
	const bool step = stack.size() >= 5 && stack.get_bool(5);
	if (!animation_curve::curve_exists(curves, object, parameter))
		return luaL_error(L, "Animation curve data not found for object %s, parameter %s", stack.get_cstring(2),
		                  stack.get_cstring(3));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<animation::ChannelType> types(ta);
	Vector<float> floats(ta);
	animation_curve::sample(curves, object, parameter, time, !step, types, floats);
	int pushed = 0;
	unsigned start = 0;
	for (unsigned i = 0; i < types.size(); ++i) {
		pushed += push_channel(stack, types[i], floats, start);
		start += animation::channel_size(types[i]) / 4;
	}
	return pushed;
}

}  // namespace if_animation_curves_internal

using namespace if_animation_curves_internal;

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	_checked_curves = nullptr;
	env.add_module_metafunction(ANIMATION_CURVES, "__call", make_animation_curves);
	env.add_module_function(ANIMATION_CURVES, "sample", sample_animation_curves);
}

}  // namespace kelvaron::script_interface_animation_curves
