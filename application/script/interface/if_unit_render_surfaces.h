#pragma once
// The "Unit" functions on a unit's surfaces (materials, decals, material
// queries and bounding boxes), registered with the render group.

struct lua_State;

namespace kelvaron::script_interface_unit::unit_surfaces {

int set_material_variation(lua_State* L);
int set_light_material(lua_State* L);
int box(lua_State* L);
int aabb(lua_State* L);
int project_decal(lua_State* L);
int set_decal_custom_params(lua_State* L);
int remove_decal(lua_State* L);
int query_material(lua_State* L);
int query_material_with_meshes(lua_State* L);
int material_id(lua_State* L);

}  // namespace kelvaron::script_interface_unit::unit_surfaces
