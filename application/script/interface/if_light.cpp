/*
 * Binds lights to Lua as the module "Light". Simple properties are served by getter and setter
 * templates instantiated with a Light method, while shadows, type and whole descriptions have
 * handwritten functions that copy the LightData, edit or replace it, and give it back through
 * set_light_data. Reads fetch the light at argument 1 through light, and changes to it go through
 * light_to_change. set_data differs: its unit comes first and its target second, so it makes its
 * own checks.
 */
#include "application/script/interface/if_light.h"

#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/script_scene_graph_helper.h"
#include "application/world/unit.h"
#include "engine/scene/light.h"
#include "engine/scene/line_object.h"

#include <cstring>

namespace kelvaron::script_interface_light {

namespace if_light_internal {

Light& light(LuaStack& stack) { return stack.get_reference<Light>(1); }
// The same fetch from argument 1, wrapped by to_change. Being constexpr, the pointer can also
// serve as a template argument to setter in load.
constexpr auto light_to_change = &script_render_state::to_change<Light, light>;

// Light type names, indexed by LightData::Type.
const char* const TYPE_NAMES[] = {"omni", "spot", "directional"};
// Counted from the table, 3 here, and the bound for both lookups below. A name added out of step
// with LightData::Type would make type and set_type disagree with the engine.
constexpr unsigned NUM_TYPES = sizeof(TYPE_NAMES) / sizeof(TYPE_NAMES[0]);

int casts_shadows(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool((light(stack).light_data().flags & LightData::CAST_SHADOWS) != 0);
	return 1;
}

int set_casts_shadows(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light_to_change(stack);
	const bool on = stack.get_bool(2);
	LightData data = l.light_data();
	// Only the shadow bit changes; the other flags pass through. The cast makes the complement a
	// 32-bit unsigned mask.
	data.flags = on ? data.flags | LightData::CAST_SHADOWS : data.flags & ~uint32_t(LightData::CAST_SHADOWS);
	l.set_light_data(data);
	return 0;
}

int type(lua_State* L)
{
	LuaStack stack(L);
	const unsigned t = light(stack).light_data().type;
	// As t is unsigned, this one test also stops a negative stored value, before the table is
	// indexed.
	if (t >= NUM_TYPES)
		return luaL_error(L, "Unknown light type");
	stack.push_cstring(TYPE_NAMES[t]);
	return 1;
}

int set_type(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light_to_change(stack);
	const char* name = stack.get_cstring(2);
	// The match is exact and case-sensitive: "spot" stops at t = 1 and stores type 1, while "Spot"
	// runs out of names and raises with the light unchanged.
	for (unsigned t = 0; t < NUM_TYPES; ++t) {
		if (strcmp(name, TYPE_NAMES[t]) == 0) {
			LightData data = l.light_data();
			data.type = static_cast<LightData::Type>(t);
			l.set_light_data(data);
			return 0;
		}
	}
	return luaL_error(L, "Unknown light type %s", name);
}

// The whole description of the source, then the source's material made anew
// from the unit's material resource. The light must be the unit's own: its
// material is the unit's to replace.
int set_data(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = *stack.get_unit(1);
	Light& target = stack.get_reference<Light>(2);
	const Light& source = stack.get_reference<Light>(3);
	script_render_objects::check_unit_light(stack, unit, target);
	// A copy, so writing the target cannot alter what is read afterwards, even when both arguments
	// are the same light.
	const LightData data = source.light_data();
	script_render_objects::check_light_material(stack, unit, data.material);
	// Called directly because light_to_change would read argument 1, which is the unit here. The
	// checks all come before the first write, so a call stopped by one leaves the target as it
	// was.
	script_render_state::check_room_for_request(L, target);
	target.set_light_data(data);
	unit.set_light_material(target, data.material);
	return 0;
}

int debug_draw(lua_State* L)
{
	LuaStack stack(L);
	const Light& l = light(stack);
	l.debug_draw(stack.get_reference<LineObject>(2));
	return 0;
}

}  // namespace if_light_internal

using namespace if_light_internal;

void load(LuaEnvironment& env)
{
	using lua_binding::getter;
	using lua_binding::setter;
	const char* const M = "Light";
	script_scene_graph_helper::SceneGraphNode<Light>::load(env, M);
	env.add_module_function(M, "falloff_start", &getter<light, &Light::falloff_start>);
	// The third template argument is the LuaStack method that reads the new value. Setters must be
	// given light_to_change, since plain light would bypass to_change.
	env.add_module_function(M, "set_falloff_start",
	                        &setter<light_to_change, &Light::set_falloff_start, &LuaStack::get_finite_float>);
	env.add_module_function(M, "falloff_end", &getter<light, &Light::falloff_end>);
	env.add_module_function(M, "set_falloff_end",
	                        &setter<light_to_change, &Light::set_falloff_end, &LuaStack::get_finite_float>);
	env.add_module_function(M, "color", &getter<light, &Light::color>);
	env.add_module_function(M, "set_color", &setter<light_to_change, &Light::set_color, &LuaStack::get_finite_vector3>);
	env.add_module_function(M, "intensity", &getter<light, &Light::intensity>);
	env.add_module_function(M, "set_intensity",
	                        &setter<light_to_change, &Light::set_intensity, &LuaStack::get_finite_float>);
	env.add_module_function(M, "falloff_exponent", &getter<light, &Light::falloff_exponent>);
	env.add_module_function(M, "set_falloff_exponent",
	                        &setter<light_to_change, &Light::set_falloff_exponent, &LuaStack::get_finite_float>);
	env.add_module_function(M, "spot_angle_start", &getter<light, &Light::spot_angle_start>);
	env.add_module_function(M, "set_spot_angle_start",
	                        &setter<light_to_change, &Light::set_spot_angle_start, &LuaStack::get_finite_float>);
	env.add_module_function(M, "spot_angle_end", &getter<light, &Light::spot_angle_end>);
	env.add_module_function(M, "set_spot_angle_end",
	                        &setter<light_to_change, &Light::set_spot_angle_end, &LuaStack::get_finite_float>);
	env.add_module_function(M, "casts_shadows", casts_shadows);
	env.add_module_function(M, "set_casts_shadows", set_casts_shadows);
	env.add_module_function(M, "set_enabled", &setter<light_to_change, &Light::set_enabled, &LuaStack::get_bool>);
	env.add_module_function(M, "type", type);
	env.add_module_function(M, "set_type", set_type);
	env.add_module_function(M, "set_data", set_data);
	env.add_module_function(M, "debug_draw", debug_draw);
}

}  // namespace kelvaron::script_interface_light
