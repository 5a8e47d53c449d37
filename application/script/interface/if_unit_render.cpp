// The unit's render-side parts as scripts reach them: its cameras, meshes, LOD
// objects, lights and terrains by index or name, and the visibility of its
// meshes by group, by mesh and context, or all at once. Registers the
// surface functions too, in the module's order.

#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/if_unit_render_surfaces.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/height_field_samples.h"
#include "engine/scene/renderable.h"

namespace kelvaron::script_interface_unit {

namespace if_unit_render_internal {

using script_unit_arguments::display_name;
using script_unit_arguments::Family;

// What the functions of one family ask of a unit.
struct Objects {
	// Tells `object_index` which kind of object argument 2 names, so an index or name is looked up
	// among that kind alone.
	Family family;
	// Pointers to members rather than virtual calls or switches: one `push_count` and one
	// `push_has` can then serve each kind of object with the unit supplied at the call.
	unsigned (Unit::*count)() const;
	// Gives `Unit::NONE` for a name the unit doesn't have; `push_has` relies on that value.
	unsigned (Unit::*find)(IdString32) const;
};

// Each row must keep its three entries of one kind. The counts share a signature and so do the
// finds, so pairing `num_lights` with `find_camera` would still compile and answer for the wrong
// objects.
const Objects CAMERAS = {Family::CAMERA, &Unit::num_cameras, &Unit::find_camera};
const Objects MESHES = {Family::MESH, &Unit::num_meshes, &Unit::find_mesh};
const Objects LOD_OBJECTS = {Family::LOD_OBJECT, &Unit::num_lod_objects, &Unit::find_lod_object};
const Objects LIGHTS = {Family::LIGHT, &Unit::num_lights, &Unit::find_light};
const Objects TERRAINS = {Family::TERRAIN, &Unit::num_terrains, &Unit::find_terrain};

// The returned 1 tells Lua how many pushed values are results, as in the other functions here that
// answer something; those that only change the unit return 0.
int push_count(lua_State* L, const Objects& objects)
{
	LuaStack stack(L);
	const Unit& unit = script_unit_arguments::unit(stack, 1);
	stack.push_int(static_cast<int>((unit.*objects.count)()));
	return 1;
}

// An unknown name is an ordinary answer here, false, not an error. Argument 2 is read as a name
// only, with no lookup by index.
int push_has(lua_State* L, const Objects& objects)
{
	LuaStack stack(L);
	const Unit& unit = script_unit_arguments::unit(stack, 1);
	stack.push_bool((unit.*objects.find)(stack.get_id_string_32(2)) != Unit::NONE);
	return 1;
}

// The accessor is a parameter of its own, not a field of `Objects`, because its return type
// differs from kind to kind. T is deduced from it, so `push_object` receives a pointer of the
// object's own type.
template <class T>
int push_found(lua_State* L, const Objects& objects, T* (Unit::*object)(int))
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	// The index goes straight to the accessor, so `object_index` is the one place where argument 2
	// is resolved against the family.
	const unsigned i = script_unit_arguments::object_index(stack, 2, unit, objects.family);
	stack.push_object((unit.*object)(static_cast<int>(i)));
	return 1;
}

// Lua calls a function with its state alone, so these one-line wrappers bind the family's table,
// and for the last of each group the accessor, to the shared helpers.
int num_cameras(lua_State* L) { return push_count(L, CAMERAS); }
int has_camera(lua_State* L) { return push_has(L, CAMERAS); }
int camera(lua_State* L) { return push_found(L, CAMERAS, &Unit::camera); }

int num_meshes(lua_State* L) { return push_count(L, MESHES); }
int has_mesh(lua_State* L) { return push_has(L, MESHES); }
int mesh(lua_State* L) { return push_found(L, MESHES, &Unit::mesh); }

int num_lod_objects(lua_State* L) { return push_count(L, LOD_OBJECTS); }
int has_lod_object(lua_State* L) { return push_has(L, LOD_OBJECTS); }
int lod_object(lua_State* L) { return push_found(L, LOD_OBJECTS, &Unit::lod_object); }

int num_lights(lua_State* L) { return push_count(L, LIGHTS); }
int has_light(lua_State* L) { return push_has(L, LIGHTS); }
int light(lua_State* L) { return push_found(L, LIGHTS, &Unit::light); }

int num_terrains(lua_State* L) { return push_count(L, TERRAINS); }
int has_terrain(lua_State* L) { return push_has(L, TERRAINS); }
int terrain(lua_State* L) { return push_found(L, TERRAINS, &Unit::terrain); }

// The light userdata must be a live block of samples that native code made,
// and the block must hold as many rows and columns as each field it replaces:
// a height-field update reads a whole field's samples from it.
int terrain_update_height_field(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	// The script's pointer is only looked up here; the samples are reached through the block that
	// `find` returns, and no block means an error before anything is read.
	const HeightFieldSamples* block = HeightFieldSamples::find(stack.get_pointer(2));
	if (!block)
		return luaL_error(L, "Height-field data is not a live block of height-field samples");
	// All actors are checked before the update starts, so a mismatch leaves the unit's height
	// fields as they were. Empty slots and actors without a height field are passed over. For
	// example, a 65 x 65 block against a 129 x 129 field stops the call, since 129 differs from
	// 65.
	for (unsigned i = 0; i < unit.num_actors(); ++i) {
		unsigned rows = 0, columns = 0;
		const ActorConnector* actor = unit.actor(static_cast<int>(i));
		if (actor && actor->height_field_size(rows, columns) &&
		    (rows != block->rows() || columns != block->columns()))
			return luaL_error(L, "Height-field samples of %u x %u do not fit the %u x %u height field of unit %s",
			                  block->rows(), block->columns(), rows, columns, display_name(unit));
	}
	// Only the bare sample pointer is handed on, without rows or columns, so the size check above
	// is what ties the block to the fields. The cast is needed because the block was found as
	// const.
	unit.terrain_update_height_field(const_cast<void*>(block->samples()));
	return 0;
}

// Lets a script test for a group first, since `set_visibility` raises an error for one the unit
// lacks.
int has_visibility_group(lua_State* L)
{
	LuaStack stack(L);
	const Unit& unit = script_unit_arguments::unit(stack, 1);
	stack.push_bool(unit.has_visibility_group(stack.get_id_string_32(2)));
	return 1;
}

int set_visibility(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const IdString32 group = stack.get_id_string_32(2);
	const bool visible = stack.get_bool(3);
	// The lookup uses the hashed name; the message reads argument 2 again to show the text the
	// script passed.
	if (!unit.has_visibility_group(group))
		return luaL_error(L, "Could not find visibility group: %s in unit: %s", stack.get_cstring(2),
		                  display_name(unit));
	unit.set_visibility(group, visible);
	return 0;
}

// The context names scripts use and the mesh visibility bits the render world
// reads for them.
struct CullingContext {
	const char* name;
	// Handed to `Unit::set_mesh_visibility` to say which contexts a change applies to.
	unsigned char mask;
};

// A new context needs a row here before scripts can name it. All contexts together have no name: a
// script gets them by leaving the argument out.
const CullingContext CULLING_CONTEXTS[] = {
    {"default", renderable::DEFAULT_CONTEXT},
    {"shadow_caster", renderable::SHADOW_CASTER_CONTEXT},
    {"occluder", renderable::OCCLUDER_CONTEXT},
};

// Matches by hashed name, so the argument is hashed once and compared with the hash of each row in
// turn.
unsigned char culling_context(LuaStack& stack, int i)
{
	const IdString32 id = stack.get_id_string_32(i);
	for (const CullingContext& c : CULLING_CONTEXTS)
		if (IdString32(c.name) == id)
			return c.mask;
	// `luaL_error` doesn't return; the line after it only satisfies the compiler.
	luaL_error(stack.state(), "Unknown culling context: %s", id.to_string());
	return 0;
}

int set_mesh_visibility(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const unsigned mesh = script_unit_arguments::object_index(stack, 2, unit, Family::MESH);
	const bool visible = stack.get_bool(3);
	const unsigned char all = renderable::ALL_CONTEXTS;
	// With three arguments the change covers all contexts. With "shadow_caster" as a fourth, it
	// covers just that one, and an unknown name stops the call before the mesh is touched.
	const unsigned char mask = stack.size() >= 4 ? culling_context(stack, 4) : all;
	unit.set_mesh_visibility(mesh, visible, mask);
	return 0;
}

int set_unit_visibility(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	unit.set_unit_visibility(stack.get_bool(2));
	return 0;
}

}  // namespace if_unit_render_internal

using namespace if_unit_render_internal;

// The strings are the names scripts call, so changing one breaks the scripts that use it, while
// the C++ functions can be renamed freely.
void load_render(LuaEnvironment& env)
{
	const char* const M = "Unit";
	env.add_module_function(M, "num_cameras", num_cameras);
	env.add_module_function(M, "has_camera", has_camera);
	env.add_module_function(M, "camera", camera);
	env.add_module_function(M, "num_meshes", num_meshes);
	env.add_module_function(M, "has_mesh", has_mesh);
	env.add_module_function(M, "mesh", mesh);
	env.add_module_function(M, "num_lod_objects", num_lod_objects);
	env.add_module_function(M, "has_lod_object", has_lod_object);
	env.add_module_function(M, "lod_object", lod_object);
	env.add_module_function(M, "num_lights", num_lights);
	env.add_module_function(M, "has_light", has_light);
	env.add_module_function(M, "light", light);
	env.add_module_function(M, "num_terrains", num_terrains);
	env.add_module_function(M, "has_terrain", has_terrain);
	env.add_module_function(M, "terrain", terrain);
	env.add_module_function(M, "terrain_update_height_field", terrain_update_height_field);
	// The old landscape names run the very same functions as the terrain ones, so both spellings
	// give the same result; the old ones carry a message pointing to the new name.
	env.deprecated_warning(M, "num_landscapes", num_terrains,
	                       "Landscape has changed name to Terrain. Please use Unit.num_terrains instead.");
	env.deprecated_warning(M, "landscape", terrain,
	                       "Landscape has changed name to Terrain. Please use Unit.terrain instead.");
	env.add_module_function(M, "set_material_variation", unit_surfaces::set_material_variation);
	env.add_module_function(M, "set_light_material", unit_surfaces::set_light_material);
	env.add_module_function(M, "has_visibility_group", has_visibility_group);
	env.add_module_function(M, "set_visibility", set_visibility);
	env.add_module_function(M, "set_mesh_visibility", set_mesh_visibility);
	env.add_module_function(M, "set_unit_visibility", set_unit_visibility);
	env.add_module_function(M, "box", unit_surfaces::box);
	env.add_module_function(M, "aabb", unit_surfaces::aabb);
	env.add_module_function(M, "project_decal", unit_surfaces::project_decal);
	env.add_module_function(M, "set_decal_custom_params", unit_surfaces::set_decal_custom_params);
	env.add_module_function(M, "remove_decal", unit_surfaces::remove_decal);
	env.add_module_function(M, "query_material", unit_surfaces::query_material);
	env.add_module_function(M, "query_material_with_meshes", unit_surfaces::query_material_with_meshes);
	env.add_module_function(M, "material_id", unit_surfaces::material_id);
}

}  // namespace kelvaron::script_interface_unit
