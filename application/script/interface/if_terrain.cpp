/*
 * Gives scripts a terrain's materials and the switching of its shader pass flags. Each function
 * takes the terrain from argument 1 and works on it directly. load registers the same three
 * functions twice, under the current module name and, with a deprecation message, under the old
 * one.
 */
#include "application/script/interface/if_terrain.h"

#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/terrain/terrain_object.h"

namespace kelvaron::script_interface_terrain {

namespace if_terrain_internal {

Application* _application = nullptr;

TerrainObject& terrain(LuaStack& stack) { return stack.get_reference<TerrainObject>(1); }

int set_shader_pass_flag(lua_State* L)
{
	LuaStack stack(L);
	TerrainObject& t = terrain(stack);
	// The present flags go in with the script's arguments from 2 on, and the result replaces the
	// whole set.
	t.set_shader_pass_flags(script_render_objects::switch_pass_flag(stack, 2, t.shader_pass_flags()));
	return 0;
}

int num_materials(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(terrain(stack).materials().size()));
	return 1;
}

// By position in the order of the names' ids, or by name.
int material(lua_State* L)
{
	LuaStack stack(L);
	TerrainObject& t = terrain(stack);
	const TerrainObject::Materials& materials = t.materials();
	Material* found = nullptr;
	// An integer is taken as a position; anything else is read as a name.
	if (stack.is_int(2)) {
		const unsigned i =
		    script_render_objects::material_index(stack, 2, materials.size(), "Terrain", t.name().to_string());
		// data() goes by position, while the operator[] below goes by key.
		found = materials.data(static_cast<int>(i));
	} else {
		const IdString32 name = stack.get_id_string_32(2);
		// Asked first, so that an unknown name raises an error and the lookup below only sees keys
		// that exist.
		if (!materials.has(name))
			return luaL_error(L, "Material %s not found in Terrain %s", stack.get_cstring(2), t.name().to_string());
		found = materials[name];
	}
	// An entry may hold no material. The script then gets no value, which reads as nil, whereas a
	// name with no entry at all is an error.
	if (!found)
		return 0;
	stack.push_object(found);
	return 1;
}

}  // namespace if_terrain_internal

using namespace if_terrain_internal;

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	env.add_module_function("Terrain", "set_shader_pass_flag", set_shader_pass_flag);
	env.add_module_function("Terrain", "num_materials", num_materials);
	env.add_module_function("Terrain", "material", material);
	// The old names point at the same functions, so a change to one of them shows under both
	// modules.
	env.deprecated_warning("Landscape", "set_shader_pass_flag", set_shader_pass_flag,
	                       "Landscape has changed name to Terrain. Please use Terrain.set_shader_pass_flag instead.");
	env.deprecated_warning("Landscape", "num_materials", num_materials,
	                       "Landscape has changed name to Terrain. Please use Terrain.num_materials instead.");
	env.deprecated_warning("Landscape", "material", material,
	                       "Landscape has changed name to Terrain. Please use Terrain.material instead.");
}

}  // namespace kelvaron::script_interface_terrain
