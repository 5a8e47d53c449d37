/*
 * Lets scripts look up a mesh's materials, read its bounds and oriented box, and change its pass
 * flags and sort value. Argument 1 is the mesh: the two setters fetch it through mesh_to_change,
 * the readers through mesh. Both bounds calls go through geometry, which raises a Lua error for a
 * mesh that has none. The material list may hold empty slots, so the lookups test each pointer
 * before using it.
 */
#include "application/script/interface/if_mesh.h"

#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/script_scene_graph_helper.h"
#include "engine/geometry/bounding_volume.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/material.h"
#include "engine/renderer/render_sorting.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/log.h"
#include "foundation/math/oobb.h"

#include <cstdio>

namespace kelvaron::script_interface_mesh {

namespace if_mesh_internal {

MeshObject& mesh(LuaStack& stack) { return stack.get_reference<MeshObject>(1); }
constexpr auto mesh_to_change = &script_render_state::to_change<MeshObject, mesh>;

// Meshes a unit makes always have a geometry; one without has no bounds to give.
const MeshGeometry& geometry(LuaStack& stack, const MeshObject& m)
{
	// luaL_error does not return, so the dereference below is reached only with a geometry
	// present.
	if (!m.geometry())
		luaL_error(stack.state(), "Mesh %s has no geometry", m.name().to_string());
	return *m.geometry();
}

int num_materials(lua_State* L)
{
	LuaStack stack(L);
	// Counts slots, including empty ones, so material can return nothing for an index within this
	// count.
	stack.push_int(static_cast<int>(mesh(stack).materials().size()));
	return 1;
}

int material(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh(stack);
	const Array<Material*>& materials = m.materials();
	// An integer selects a slot, and anything else is read as a name. An empty slot gives the
	// script no value.
	if (stack.is_int(2)) {
		const unsigned i = script_render_objects::material_index(stack, 2, materials.size(), "Mesh", m.name().to_string());
		if (!materials[i])
			return 0;
		stack.push_object(materials[i]);
		return 1;
	}
	const IdString32 name = stack.get_id_string_32(2);
	// The first match wins when several slots carry the same name.
	for (Material* material : materials) {
		if (material && material->name() == name) {
			stack.push_object(material);
			return 1;
		}
	}
	// A missing name is a warning and an empty result, not an error; has_material asks the same
	// question without logging.
	logging::warning("Material", "Material %s not found in Mesh %s", stack.get_cstring(2), m.name().to_string());
	return 0;
}

int has_material(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh(stack);
	const IdString32 name = stack.get_id_string_32(2);
	bool found = false;
	for (const Material* material : m.materials())
		found = found || (material && material->name() == name);
	stack.push_bool(found);
	return 1;
}

int set_shader_pass_flag(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh_to_change(stack);
	m.set_shader_pass_flags(script_render_objects::switch_pass_flag(stack, 2, m.shader_pass_flags()));
	return 0;
}

int bounding_volume(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh(stack);
	// This volume is the geometry's own, without the mesh's world pose; box applies that pose.
	stack.push_object(const_cast<BoundingVolume*>(&geometry(stack, m).bounding_volume));
	return 1;
}

// The value goes into the depth bits of the mesh's sort key, which hold
// 16 bits; a mesh without a render-side half has no sort key to change.
int set_explicit_sort_value(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh_to_change(stack);
	// A negative argument turns into a large unsigned number and fails the limit test: -1 becomes
	// 4294967295. With 16 bits the limit is 65536, so 65535 is the largest value that passes.
	const unsigned value = static_cast<unsigned>(stack.get_int(2));
	const unsigned limit = 1u << render_sorting::N_DEPTH_BITS;
	if (value >= limit) {
		// Formatted here because luaL_error documents no %u; the longest text is 71 characters.
		char message[96];
		snprintf(message, sizeof(message), "Sort value: %u is higher than the maximum allowed (%u).", value, limit);
		return luaL_error(L, "%s", message);
	}
	if (m.attached())
		m.set_explicit_sort_value(value);
	return 0;
}

int box(lua_State* L)
{
	LuaStack stack(L);
	MeshObject& m = mesh(stack);
	const BoundingVolume& bv = geometry(stack, m).bounding_volume;
	const OOBB b = oobb(m.world(), bv.min, bv.max);
	// An empty box keeps its pose and reports zero extents instead of being centred.
	if (empty(b)) {
		stack.push_matrix4x4(b.tm);
		stack.push_vector3(Vector3{0.0f, 0.0f, 0.0f});
		return 2;
	}
	// Centring makes the box symmetric, so max alone gives the half extents. With an identity
	// pose, min (0, 0, 0) and max (2, 4, 6) give a pose at (1, 2, 3) and extents (1, 2, 3).
	const OOBB c = center(b);
	stack.push_matrix4x4(c.tm);
	stack.push_vector3(c.max);
	return 2;
}

}  // namespace if_mesh_internal

using namespace if_mesh_internal;

void load(LuaEnvironment& env)
{
	const char* const M = "Mesh";
	script_scene_graph_helper::SceneGraphNode<MeshObject>::load(env, M);
	env.add_module_function(M, "num_materials", num_materials);
	env.add_module_function(M, "material", material);
	env.add_module_function(M, "has_material", has_material);
	env.add_module_function(M, "set_shader_pass_flag", set_shader_pass_flag);
	env.add_module_function(M, "bounding_volume", bounding_volume);
	env.add_module_function(M, "set_explicit_sort_value", set_explicit_sort_value);
	env.add_module_function(M, "box", box);
}

}  // namespace kelvaron::script_interface_mesh
