#include "application/script/interface/if_light.h"

#include "application/script/interface/script_render_objects.h"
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

// Light type names, indexed by LightData::Type.
const char* const TYPE_NAMES[] = {"omni", "spot", "directional"};
constexpr unsigned NUM_TYPES = sizeof(TYPE_NAMES) / sizeof(TYPE_NAMES[0]);

int push(LuaStack& stack, float value)
{
	stack.push_float(value);
	return 1;
}

// Setters of one float field: the light is read before the value, so a wrong
// light is reported first.
template <void (Light::*SET)(float)>
int set_float(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light(stack);
	(l.*SET)(stack.get_finite_float(2));
	return 0;
}

int falloff_start(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).falloff_start());
}

int falloff_end(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).falloff_end());
}

int color(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(light(stack).color());
	return 1;
}

int set_color(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light(stack);
	l.set_color(stack.get_finite_vector3(2));
	return 0;
}

int intensity(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).intensity());
}

int falloff_exponent(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).falloff_exponent());
}

int spot_angle_start(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).spot_angle_start());
}

int spot_angle_end(lua_State* L)
{
	LuaStack stack(L);
	return push(stack, light(stack).spot_angle_end());
}

int casts_shadows(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool((light(stack).light_data().flags & LightData::CAST_SHADOWS) != 0);
	return 1;
}

int set_casts_shadows(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light(stack);
	const bool on = stack.get_bool(2);
	LightData data = l.light_data();
	data.flags = on ? data.flags | LightData::CAST_SHADOWS : data.flags & ~uint32_t(LightData::CAST_SHADOWS);
	l.set_light_data(data);
	return 0;
}

int set_enabled(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light(stack);
	l.set_enabled(stack.get_bool(2));
	return 0;
}

int type(lua_State* L)
{
	LuaStack stack(L);
	const unsigned t = light(stack).light_data().type;
	if (t >= NUM_TYPES)
		return luaL_error(L, "Unknown light type");
	stack.push_cstring(TYPE_NAMES[t]);
	return 1;
}

int set_type(lua_State* L)
{
	LuaStack stack(L);
	Light& l = light(stack);
	const char* name = stack.get_cstring(2);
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
	const LightData data = source.light_data();
	script_render_objects::check_light_material(stack, unit, data.material);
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
	const char* const M = "Light";
	script_scene_graph_helper::SceneGraphNode<Light>::load(env, M);
	env.add_module_function(M, "falloff_start", falloff_start);
	env.add_module_function(M, "set_falloff_start", set_float<&Light::set_falloff_start>);
	env.add_module_function(M, "falloff_end", falloff_end);
	env.add_module_function(M, "set_falloff_end", set_float<&Light::set_falloff_end>);
	env.add_module_function(M, "color", color);
	env.add_module_function(M, "set_color", set_color);
	env.add_module_function(M, "intensity", intensity);
	env.add_module_function(M, "set_intensity", set_float<&Light::set_intensity>);
	env.add_module_function(M, "falloff_exponent", falloff_exponent);
	env.add_module_function(M, "set_falloff_exponent", set_float<&Light::set_falloff_exponent>);
	env.add_module_function(M, "spot_angle_start", spot_angle_start);
	env.add_module_function(M, "set_spot_angle_start", set_float<&Light::set_spot_angle_start>);
	env.add_module_function(M, "spot_angle_end", spot_angle_end);
	env.add_module_function(M, "set_spot_angle_end", set_float<&Light::set_spot_angle_end>);
	env.add_module_function(M, "casts_shadows", casts_shadows);
	env.add_module_function(M, "set_casts_shadows", set_casts_shadows);
	env.add_module_function(M, "set_enabled", set_enabled);
	env.add_module_function(M, "type", type);
	env.add_module_function(M, "set_type", set_type);
	env.add_module_function(M, "set_data", set_data);
	env.add_module_function(M, "debug_draw", debug_draw);
}

}  // namespace kelvaron::script_interface_light
