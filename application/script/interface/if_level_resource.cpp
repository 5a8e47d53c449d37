// The Lua modules "LevelResource" and "DynamicData". Levels are named by
// their resource name and read in place. Navigation meshes made here are kept
// in a list with the level they came from, and only those are ever freed
// here: a level's own mesh or another level's mesh is refused unread.

#include "application/script/interface/if_level_resource.h"

#include "application/application.h"
#include "application/level/level_resource.h"
#include "application/level/object_set.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/world/unit_resource.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <climits>

namespace kelvaron::script_interface_level_resource {

namespace if_level_resource_internal {

constexpr const char* DYNAMIC_DATA = "DynamicData";

Application* _application = nullptr;
Allocator* _allocator = nullptr;

struct MadeMesh {
	const LevelResource* level;
	navigation::Mesh* mesh;
};
Array<MadeMesh>* _meshes = nullptr;

// The level resource named at i, or "Level not loaded" quoting the string.
const LevelResource& level_argument(LuaStack& stack, int i)
{
	const char* name = stack.get_cstring(i);
	ResourceManager& rm = *_application->resource_manager();
	const IdString64 type("level"), id(name);
	if (!rm.can_get(type, id))
		luaL_error(stack.state(), "Level not loaded: %s", name);
	return *static_cast<const LevelResource*>(rm.get_void_ptr(type, id));
}

// The record of the unit index at i of the level at 1.
const LevelUnitResource& unit_argument(LuaStack& stack, int i, const LevelResource& level, unsigned& index)
{
	index = static_cast<unsigned>(stack.get_int_in(i, INT_MIN, INT_MAX));
	if (index >= num_units(level))
		luaL_error(stack.state(), "Unit index %d out of bounds in level %s", static_cast<int>(index),
		           stack.get_cstring(1));
	return units(level)[index];
}

void push_index_table(lua_State* L, const Array<unsigned>& indices)
{
	lua_createtable(L, static_cast<int>(indices.size()), 0);
	for (unsigned i = 0; i < indices.size(); ++i) {
		lua_pushnumber(L, indices[i]);
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
}

// Unpacks a count and that many items onto `data`.
void unpack_items(const char* p, DynamicData& data)
{
	uint32_t n;
	stream::unpack(p, n);
	for (uint32_t i = 0; i < n; ++i)
		level_resource::unpack_dynamic_data(p, &data);
}

void fill_settings(const LevelResource& level, DynamicData& data) { unpack_items(level_settings(level), data); }

// The unit's script data: its resource's, with the level's values on top.
void fill_unit_data(LuaStack& stack, const LevelResource& level, DynamicData& data)
{
	unsigned index;
	const LevelUnitResource& u = unit_argument(stack, 2, level, index);
	ResourceManager& rm = *_application->resource_manager();
	const IdString64 type("unit");
	if (!rm.can_get(type, u.type))
		luaL_error(stack.state(), "Unit resource %s of unit %d in level %s is not loaded", u.type.to_id_hex(),
		           static_cast<int>(index), stack.get_cstring(1));
	data = rm.get<UnitResource>(type, u.type).dynamic_data();
	if (const char* p = level_resource::dynamic_data_for_unit(level, index))
		unpack_items(p, data);
}

void push_dynamic_data(LuaStack& stack, DynamicData* data) { stack.push_heavy_object(data, DYNAMIC_DATA); }

int object_set_names(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	const unsigned n = object_set::num_object_set_names(level);
	lua_createtable(L, static_cast<int>(n), 0);
	for (unsigned i = 0; i < n; ++i) {
		lua_pushstring(L, object_set::object_set_name(level, i));
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
	return 1;
}

int unit_indices_in_object_set(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	const IdString32 set = stack.get_id_string_32(2);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<unsigned> indices(ta);
	for (unsigned i = 0; i < num_units(level); ++i)
		if (object_set::is_unit_in_object_set(level, i, set))
			indices.push_back(i);
	push_index_table(L, indices);
	return 1;
}

int unit_indices(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	const IdString64 type = stack.get_resource_id(2);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<unsigned> indices(ta);
	for (unsigned i = 0; i < num_units(level); ++i)
		if (units(level)[i].type == type)
			indices.push_back(i);
	push_index_table(L, indices);
	return 1;
}

int unit_position(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	unsigned index;
	stack.push_vector3(unit_argument(stack, 2, level, index).pos);
	return 1;
}

int unit_rotation(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	unsigned index;
	stack.push_quaternion(unit_argument(stack, 2, level, index).rot);
	return 1;
}

int create_navigation_mesh(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	const navigation::MeshResource* resource = navigation_mesh(level);
	navigation::Mesh* mesh = _allocator->make_new<navigation::Mesh>(
	    *_allocator, matrix4x4_identity(), resource ? resource : &navigation::_empty_mesh_resource);
	_meshes->push_back(MadeMesh{&level, mesh});
	stack.push_object(mesh);
	return 1;
}

int destroy_navigation_mesh(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	// The handle's object is only compared with the meshes made here: one
	// whose level resource went is still theirs to free.
	const script_handles::Target t = script_handles::target(stack.get_pointer(2));
	const void* p = t.marker == script_type_markers::NAVIGATION_MESH_MARKER ? t.object : nullptr;
	if (t.marker == script_type_markers::NAVIGATION_MESH_MARKER && !p)
		lua_type_checks::released_error(L, "NavigationMesh");
	for (unsigned i = 0; i < _meshes->size(); ++i) {
		MadeMesh& made = (*_meshes)[i];
		if (made.mesh != p || made.level != &level)
			continue;
		_allocator->make_delete(made.mesh);
		made = _meshes->back();
		_meshes->pop_back();
		return 0;
	}
	return luaL_error(L, "Navigation mesh was not created from this level resource.");
}

int data(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	DynamicData* d = _allocator->make_new<DynamicData>(*_allocator);
	push_dynamic_data(stack, d);
	fill_settings(level, *d);
	return 1;
}

int unit_data(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	unsigned index;
	unit_argument(stack, 2, level, index);
	DynamicData* d = _allocator->make_new<DynamicData>(*_allocator);
	// Pushed first, so that the collector frees it if the fill raises.
	push_dynamic_data(stack, d);
	fill_unit_data(stack, level, *d);
	return 1;
}

int get_data(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	DynamicData d(ta);
	fill_settings(level, d);
	stack.consume(1);
	return script_dynamic_data::get(d, stack);
}

int get_unit_data(lua_State* L)
{
	LuaStack stack(L);
	const LevelResource& level = level_argument(stack, 1);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	DynamicData d(ta);
	fill_unit_data(stack, level, d);
	stack.consume(2);
	return script_dynamic_data::get(d, stack);
}

int dynamic_data_get(lua_State* L)
{
	LuaStack stack(L);
	DynamicData* d = stack.get_heavy_object<DynamicData>(1, DYNAMIC_DATA);
	// A script may call __gc itself: the tree is gone then, the value empty.
	if (!d)
		return luaL_error(L, "%s has been released", DYNAMIC_DATA);
	stack.consume(1);
	return script_dynamic_data::get(*d, stack);
}

int dynamic_data_gc(lua_State* L)
{
	DynamicData** block = static_cast<DynamicData**>(luaL_checkudata(L, 1, DYNAMIC_DATA));
	if (*block)
		_allocator->make_delete(*block);
	*block = nullptr;
	return 0;
}

// The mesh list lives as long as the Lua state: a registry value whose
// collection frees the meshes scripts made and never destroyed.
int free_meshes(lua_State* L)
{
	Array<MadeMesh>* list = *static_cast<Array<MadeMesh>**>(lua_touserdata(L, 1));
	for (MadeMesh& made : *list)
		_allocator->make_delete(made.mesh);
	_allocator->make_delete(list);
	if (_meshes == list)
		_meshes = nullptr;
	return 0;
}

// Whether p is a mesh a script made from a level resource and has not
// destroyed: navigation meshes come from levels and worlds too.
bool made_navigation_mesh(lua_State*, const void* p)
{
	if (_meshes)
		for (const MadeMesh& made : *_meshes)
			if (made.mesh == p)
				return true;
	return false;
}

void own_meshes_in(lua_State* L)
{
	_meshes = _allocator->make_new<Array<MadeMesh>>(*_allocator);
	*static_cast<Array<MadeMesh>**>(lua_newuserdata(L, sizeof(Array<MadeMesh>*))) = _meshes;
	lua_createtable(L, 0, 1);
	lua_pushcfunction(L, free_meshes);
	lua_setfield(L, -2, "__gc");
	lua_setmetatable(L, -2);
	lua_setfield(L, LUA_REGISTRYINDEX, "LevelResource.meshes");
}

}  // namespace if_level_resource_internal

bool is_made_navigation_mesh(const void* p)
{
	using namespace if_level_resource_internal;
	if (!_meshes)
		return false;
	for (const MadeMesh& made : *_meshes) {
		if (made.mesh != p)
			continue;
		// The mesh reads its level's resource: it lives only while that does.
		ResourceManager& rm = *_application->resource_manager();
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<IdString64> names(ta);
		rm.loaded_resources(IdString64("level"), names);
		for (const IdString64& name : names)
			if (rm.get_raw(IdString64("level"), name) == made.level)
				return true;
		return false;
	}
	return false;
}

void load(LuaEnvironment& env, Application& app, Allocator& allocator)
{
	using namespace if_level_resource_internal;
	_application = &app;
	_allocator = &allocator;
	own_meshes_in(env.state());
	lua_type_checks::add_live_test(script_type_markers::NAVIGATION_MESH_MARKER, &made_navigation_mesh);
	const char* m = "LevelResource";
	env.add_module_function(m, "object_set_names", object_set_names);
	env.add_module_function(m, "unit_indices_in_object_set", unit_indices_in_object_set);
	env.add_module_function(m, "unit_indices", unit_indices);
	env.add_module_function(m, "unit_position", unit_position);
	env.add_module_function(m, "unit_rotation", unit_rotation);
	env.add_module_function(m, "create_navigation_mesh", create_navigation_mesh);
	env.add_module_function(m, "destroy_navigation_mesh", destroy_navigation_mesh);
	env.add_module_function(m, "data", data);
	env.add_module_function(m, "unit_data", unit_data);
	env.deprecated_silent(m, "get_data", get_data);
	env.deprecated_silent(m, "get_unit_data", get_unit_data);
	env.add_module_function(DYNAMIC_DATA, "get", dynamic_data_get);
	env.add_module_function(DYNAMIC_DATA, "__gc", dynamic_data_gc);
}

}  // namespace kelvaron::script_interface_level_resource
