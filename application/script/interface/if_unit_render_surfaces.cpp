// What scripts ask of a unit's surfaces: material variations and light
// materials, decals projected onto its meshes, the material under a segment,
// and its bounding boxes.

#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/if_unit_render_surfaces.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/application.h"
#include "application/rendering/decal_drawer_manager.h"
#include "application/rendering/decal_world.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/material/material_manager.h"
#include "engine/physics/actor_connector.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_interface_unit::unit_surfaces {

namespace if_unit_render_surfaces_internal {

const IdString64 MATERIAL_TYPE("material");

// Material ids reach scripts as remainders, which stay positive integers.
int script_material_id(IdString32 id) { return static_cast<int>(id.id() % 0x7fffffffu); }

// The string at index `at` of the table at argument t, as a name; anything
// else stops the call.
IdString32 name_entry(LuaStack& stack, int t, int at, const char* what)
{
	stack.push_table_index(t, at);
	if (!stack.is_string(-1))
		luaL_error(stack.state(), "%s %d is not a string", what, at);
	const IdString32 name = stack.get_id_string_32(-1);
	stack.pop();
	return name;
}

// The integer at index `at` of the table at argument t, as a name's id.
IdString32 id_entry(LuaStack& stack, int t, int at)
{
	stack.push_table_index(t, at);
	if (!stack.is_number(-1))
		luaL_error(stack.state(), "Context %d is not an id", at);
	const IdString32 id(stack.get_id(-1));
	stack.pop();
	return id;
}

void check_mesh_entry(LuaStack& stack, int t, int at)
{
	stack.push_table_index(t, at);
	lua_State* L = stack.state();
	if (!lua_type_checks::to_object(L, lua_gettop(L), script_type_markers::MESH_OBJECT_MARKER))
		luaL_error(L, "Mesh %d is not a MeshObject", at);
	stack.pop();
}

// Results i at keys i + 1 of a new table, as ids the caller chose.
template <class ToScript>
int push_materials(LuaStack& stack, const Vector<IdString32>& materials, ToScript to_script)
{
	const int table = stack.push_new_table();
	for (unsigned i = 0; i < materials.size(); ++i) {
		stack.push_double(static_cast<double>(to_script(materials[i])));
		stack.set_table_index(table, static_cast<int>(i) + 1);
	}
	return 1;
}

// A unit with terrains is asked through its one terrain and the actor that
// carries the terrain's height field: the material index of the triangle the
// segment meets first, which every context names its material for. A segment
// of no length meets nothing and names the empty material.
void terrain_materials(LuaStack& stack, Unit& unit, const Vector3& from, const Vector3& to,
                       const Vector<IdString32>& contexts, Vector<IdString32>& materials)
{
	if (unit.num_terrains() != 1 || unit.num_actors() != 1 || !unit.actor(0))
		luaL_error(stack.state(), "Material queries on terrains need a unit with one terrain and one actor");
	const Vector3 d = to - from;
	const float len = length(d);
	if (len == 0.0f) {
		for (unsigned i = 0; i < contexts.size(); ++i)
			materials.push_back(IdString32());
		return;
	}
	const Vector3 dir = len < 0.0001f ? vector3(0, 0, 0) : d / len;
	const unsigned material_index = unit.actor(0)->raycast(from, dir, len).material_index;
	const TerrainObject& terrain = *unit.terrain(0);
	for (IdString32 context : contexts)
		materials.push_back(terrain.context_material_for_index(context, material_index));
}

// What both material queries read first: the unit, its decal world, the
// segment and the contexts of argument 4, each read by `read_context`
// (stack, table, index). Without a decal world they answer nothing and read
// no further: false.
struct MaterialQuery {
	explicit MaterialQuery(Allocator& a) : contexts(a) {}
	Unit* unit = nullptr;
	DecalWorld* decals = nullptr;
	Vector3 from;
	Vector3 to;
	Vector<IdString32> contexts;
};

template <class ReadContext>
bool read_query(LuaStack& stack, MaterialQuery& q, ReadContext read_context)
{
	q.unit = &script_unit_arguments::unit(stack, 1);
	q.decals = q.unit->world()->decal_world();
	if (!q.decals)
		return false;
	q.from = stack.get_finite_vector3(2);
	q.to = stack.get_finite_vector3(3);
	const int n = stack.table_size(4);
	for (int i = 1; i <= n; ++i)
		q.contexts.push_back(read_context(stack, 4, i));
	return true;
}

// Every drawer a projection may hand triangles to must be one of the decal
// database's kinds, which the drawers would otherwise stop the program on:
// the named drawer without a list, each listed drawer with one (the name is
// then a material context). `name` is the drawer's text at argument `arg`.
void check_decal_drawer(LuaStack& stack, DecalWorld& decals, int arg, const char* name)
{
	const DecalDrawerManager* manager = decals.decal_drawer();
	if (manager && manager->drawers().find(IdString32(name)) == manager->drawers().end())
		luaL_argerror(stack.state(), arg, lua_pushfstring(stack.state(), "No decal drawer with material: %s", name));
}

}  // namespace if_unit_render_surfaces_internal

using namespace if_unit_render_surfaces_internal;

// Every material the unit's meshes use must be in the new resource: a
// missing one would leave the unit half switched.
int set_material_variation(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(MATERIAL_TYPE, name))
		return luaL_error(L, "Resource not loaded, type: `%s`, name: `%s`", MATERIAL_TYPE.to_string(),
		                  name.to_string());
	const MaterialManager& manager = rm.get<MaterialManager>(MATERIAL_TYPE, name);
	const IdString32 missing = unit.material_missing_from(manager);
	if (missing.nonempty())
		return luaL_error(L, "Failed looking up material: %s in material manager", missing.to_string());
	unit.set_material_manager(&manager);
	return 0;
}

int set_light_material(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	Light& light = stack.get_reference<Light>(2);
	const IdString32 material = stack.get_id_string_32(3);
	script_render_objects::check_unit_light(stack, unit, light);
	script_render_objects::check_light_material(stack, unit, material);
	unit.set_light_material(light, material);
	return 0;
}

int box(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const OOBB b = unit.oobb();
	if (empty(b)) {
		stack.push_matrix4x4(b.tm);
		stack.push_vector3(vector3(0, 0, 0));
		return 2;
	}
	const OOBB c = center(b);
	stack.push_matrix4x4(c.tm);
	stack.push_vector3(c.max);
	return 2;
}

int aabb(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const OOBB b = unit.oobb();
	if (empty(b))
		return 0;
	Vector3 lo = corner(b, 0), hi = lo;
	for (unsigned i = 1; i < 8; ++i) {
		lo = min(lo, corner(b, i));
		hi = max(hi, corner(b, i));
	}
	stack.push_vector3((lo + hi) * 0.5f);
	stack.push_vector3((hi - lo) * 0.5f);
	return 2;
}

int project_decal(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	DecalWorld* decals = unit.world()->decal_world();
	if (!decals) {
		stack.push_int(-1);
		return 1;
	}
	const Matrix4x4 pose = stack.get_finite_matrix4x4(2);
	const Vector3 extents = stack.get_finite_vector3(3);
	const IdString32 drawer = stack.get_id_string_32(4);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<DecalWorld::MaterialDecalDrawer> list(ta);
	const bool listed = stack.size() >= 5 && stack.is_table(5);
	if (!listed)
		check_decal_drawer(stack, *decals, 4, stack.get_cstring(4));
	if (listed) {
		stack.push_nil();
		while (stack.push_next(5)) {
			// Reading a number key as a string would change it under the walk.
			if (!stack.is_string(-2) || !stack.is_string(-1))
				return luaL_error(L, "Decal materials map material names to drawer names");
			check_decal_drawer(stack, *decals, 5, stack.get_cstring(-1));
			const DecalWorld::MaterialDecalDrawer entry = {stack.get_id_string_32(-2), stack.get_id_string_32(-1)};
			list.push_back(entry);
			stack.pop();
		}
	}
	const unsigned id = decals->project_decal(unit, pose, extents, drawer, listed ? &list : nullptr);
	stack.push_int(static_cast<int>(id));
	return 1;
}

int set_decal_custom_params(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const unsigned decal = static_cast<unsigned>(stack.get_int(2));
	const Vector3 params = stack.get_finite_vector3(3);
	if (DecalWorld* decals = unit.world()->decal_world())
		decals->set_custom_params(decal, params);
	return 0;
}

int remove_decal(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = script_unit_arguments::unit(stack, 1);
	const unsigned decal = static_cast<unsigned>(stack.get_int(2));
	if (DecalWorld* decals = unit.world()->decal_world())
		decals->remove_decal(decal);
	return 0;
}

int query_material(lua_State* L)
{
	LuaStack stack(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	MaterialQuery q(ta);
	auto context_name = [](LuaStack& s, int t, int at) { return name_entry(s, t, at, "Context"); };
	if (!read_query(stack, q, context_name))
		return 0;
	Vector<IdString32> materials(ta);
	if (q.unit->num_terrains() > 0)
		terrain_materials(stack, *q.unit, q.from, q.to, q.contexts, materials);
	else
		q.decals->query_material(*q.unit, q.from, q.to, q.contexts, &materials, nullptr, nullptr);
	return push_materials(stack, materials, &script_material_id);
}

// The meshes are checked to be meshes; the decal world's query already covers
// all of the unit's meshes.
int query_material_with_meshes(lua_State* L)
{
	LuaStack stack(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	MaterialQuery q(ta);
	if (!read_query(stack, q, &id_entry))
		return 0;
	const int num_meshes = stack.table_size(5);
	for (int i = 1; i <= num_meshes; ++i)
		check_mesh_entry(stack, 5, i);
	Vector<IdString32> materials(ta);
	q.decals->query_material(*q.unit, q.from, q.to, q.contexts, &materials, nullptr, nullptr);
	return push_materials(stack, materials, [](IdString32 id) { return id.id(); });
}

int material_id(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(script_material_id(stack.get_id_string_32(1)));
	return 1;
}

}  // namespace kelvaron::script_interface_unit::unit_surfaces
