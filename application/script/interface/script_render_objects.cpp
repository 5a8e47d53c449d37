#include "application/script/interface/script_render_objects.h"

#include "application/script/lua_stack.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/world/unit.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/shader_pass_flags.h"

namespace kelvaron::script_render_objects {

uint64_t switch_pass_flag(LuaStack& stack, int i, uint64_t flags)
{
	const char* name = stack.get_cstring(i);
	const bool on = stack.get_bool(i + 1);
	const IdString32 id = stack.get_id_string_32(i);
	const ShaderPassFlags* known = render_globals::shader_pass_flags();
	if (!known || !known->has_flag(id))
		luaL_error(stack.state(), "Shader pass flag \"%s\" not found in render globals.", name);
	return known->set_flag(flags, id, on);
}

unsigned material_index(LuaStack& stack, int i, unsigned count, const char* owner_kind, const char* owner_name)
{
	const int index = stack.get_int(i);
	if (static_cast<unsigned>(index) >= count)
		luaL_error(stack.state(), "Material index %d out of bounds in %s %s", index, owner_kind, owner_name);
	return static_cast<unsigned>(index);
}

// The dynamic-data functions read the key path from index 1 of their view.
int set_data(LuaStack& stack, DynamicData& data)
{
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::set(data, path);
}

int get_data(LuaStack& stack, DynamicData& data)
{
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::get(data, path);
}

int has_data(LuaStack& stack, DynamicData& data)
{
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::has(data, path);
}

void check_unit_light(LuaStack& stack, Unit& unit, const Light& light)
{
	for (unsigned i = 0; i < unit.num_lights(); ++i)
		if (unit.light(static_cast<int>(i)) == &light)
			return;
	luaL_error(stack.state(), "The light is not a light of the unit");
}

void check_light_material(LuaStack& stack, Unit& unit, IdString32 material)
{
	const MaterialManager* manager = unit.material_manager();
	if (material.nonempty() && !(manager && manager->find_material(material)))
		luaL_error(stack.state(), "Failed looking up material: %s in material manager", material.to_string());
}

}  // namespace kelvaron::script_render_objects
