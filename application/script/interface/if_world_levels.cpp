// The World functions that load levels into a world, with all their contents
// or with chosen object sets, list them and destroy them. Every refusal is a
// Lua error raised before anything is made.

#include "application/script/interface/if_world_functions.h"

#include "application/script/interface/if_entity.h"
#include "application/script/interface/if_level.h"

#include "application/application.h"
#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/level/object_set.h"
#include "application/script/lua_stack.h"
#include "application/story/story_player.h"
#include "application/world/world.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_set.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstdio>

namespace kelvaron::script_interface_world {

namespace if_world_levels_internal {

using NameSet = HashSet<IdString32, idstring_hash>;
using LevelSet = HashSet<const LevelResource*, pointer_hash>;

// The first component type of the level's entities, nested levels' included,
// that the world has nothing to spawn with (an actor without physics).
struct UnspawnableSearch {
	const IEntitySpawner* spawner;
	IdString32 type;
};

void find_unspawnable(const EntityResource& blob, void* user)
{
	UnspawnableSearch& s = *static_cast<UnspawnableSearch*>(user);
	if (s.type.empty())
		s.type = s.spawner->unspawnable_component(blob);
}

// The level resource named at i, or a Lua error quoting the script's string;
// one whose entities the engine has no room for, or the world nothing to
// spawn with, is refused too.
const LevelResource& level_resource_argument(LuaStack& stack, int i, World& world)
{
	const char* name = stack.get_cstring(i);
	ResourceManager& rm = *application().resource_manager();
	const IdString64 type("level"), id(name);
	if (!rm.can_get(type, id))
		luaL_error(stack.state(), "Level not loaded: %s", name);
	const LevelResource& resource = *static_cast<const LevelResource*>(rm.get_void_ptr(type, id));
	char refusal[256];
	snprintf(refusal, sizeof(refusal), "Level %s is not loaded", name);
	script_interface_entity::check_room_for_entities(stack, level_resource::num_entities(resource, rm), refusal);
	if (const IEntitySpawner* spawner = world.entity_spawner()) {
		UnspawnableSearch search{spawner, IdString32()};
		level_resource::for_each_entity_blob(resource, rm, &find_unspawnable, &search);
		if (search.type.nonempty())
			luaL_error(stack.state(), "%s: Cannot spawn component type '#ID[%08x]'", refusal, search.type.id());
	}
	return resource;
}

// The pose of the optional position, rotation and scale from argument p on,
// and the level id after them.
Matrix4x4 placement(LuaStack& stack, int p, IdString64& level_id)
{
	const int n = stack.size();
	const Vector3 position = n >= p ? stack.get_finite_vector3(p) : vector3(0, 0, 0);
	const Quaternion rotation = n >= p + 1 ? stack.get_finite_quaternion(p + 1) : Quaternion{0, 0, 0, 1};
	Matrix4x4 pose = matrix4x4(rotation);
	translation(pose) = position;
	if (n >= p + 2) {
		const Vector3 scale = stack.get_finite_vector3(p + 2);
		const float s[3] = {scale.x, scale.y, scale.z};
		for (int row = 0; row < 3; ++row) {
			float* r = &pose.v[4 * row];
			const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
			const float k = length > 0.0f ? s[row] / length : 0.0f;
			for (int c = 0; c < 3; ++c)
				r[c] *= k;
		}
	}
	level_id = n >= p + 3 ? stack.get_id_string_64(p + 3) : IdString64();
	return pose;
}

// Every object set name of the level and of its nested levels; a level met
// again through its own nesting adds nothing more.
void get_object_set_names_recursive(NameSet& names, const LevelResource& level, ResourceManager& rm,
                                    LevelSet& visited_levels)
{
	visited_levels.insert(&level);
	const unsigned n = object_set::num_object_set_names(level);
	for (unsigned i = 0; i < n; ++i)
		names.insert(IdString32(object_set::object_set_name(level, i)));
	for (unsigned i = 0; i < level_resource::num_nested_levels(level); ++i) {
		const LevelResource* nested = level_resource::nested_level_resource(level, i, rm);
		if (!nested || visited_levels.has(nested))
			continue;
		get_object_set_names_recursive(names, *nested, rm, visited_levels);
	}
}

void push_level(LuaStack& stack, Level* level) { stack.push_object(level); }

}  // namespace if_world_levels_internal

using namespace if_world_levels_internal;

int load_level(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const LevelResource& resource = level_resource_argument(stack, 2, world);
	if (stack.size() >= 3 && stack.is_table(3))
		return luaL_error(L, "The callback_object parameter to World.load_level has been deprecated. Use "
		                     "World.set_flow_callback_object to set a global callback object for the World.");
	IdString64 level_id;
	const Matrix4x4 pose = placement(stack, 3, level_id);
	push_level(stack, world.load_level(&resource, pose, level_id));
	return 1;
}

int load_level_with_object_sets(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const char* name = stack.get_cstring(2);
	const LevelResource& resource = level_resource_argument(stack, 2, world);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	NameSet existing(ta), requested(ta), ignored(ta);
	LevelSet visited(ta);
	existing.reserve(object_set::num_object_set_names(resource));
	get_object_set_names_recursive(existing, resource, *application().resource_manager(), visited);
	luaL_checktype(L, 3, LUA_TTABLE);
	const int count = static_cast<int>(lua_objlen(L, 3));
	for (int k = 1; k <= count; ++k) {
		stack.push_table_index(3, k);
		const char* set = stack.get_cstring(-1);
		if (!existing.has(IdString32(set)))
			return luaL_error(L, "Object set \"%s\" not found in level %s or its nested levels.", set, name);
		requested.insert(IdString32(set));
		stack.pop();
	}
	int p = 4;
	if (stack.size() >= 4 && !stack.is_vector3(4) && !stack.is_nil(4)) {
		luaL_checktype(L, 4, LUA_TTABLE);
		const int ignored_count = static_cast<int>(lua_objlen(L, 4));
		for (int k = 1; k <= ignored_count; ++k) {
			stack.push_table_index(4, k);
			ignored.insert(IdString32(stack.get_cstring(-1)));
			stack.pop();
		}
		p = 5;
	} else {
		logging::warning("Lua", "World.load_level_with_object_sets() now takes a mandatory ignored_object_set_names "
		                        "parameter. Check docs and update your argument list.");
	}
	IdString64 level_id;
	const Matrix4x4 pose = placement(stack, p, level_id);
	push_level(stack, world.load_level_with_object_sets(&resource, pose, level_id, requested, ignored));
	return 1;
}

int destroy_level(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	Level& level = script_interface_level::level_argument(stack, 2);
	if (!world.has_level(level))
		return luaL_error(L, "The level does not belong to the World. Is it a nested level?");
	world.destroy_level(level);
	return 0;
}

int num_levels(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(world_argument(stack, 1).num_levels()));
	return 1;
}

int levels(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const int table = stack.push_new_table();
	for (unsigned i = 0; i < world.num_levels(); ++i) {
		push_level(stack, world.level(static_cast<int>(i)));
		stack.set_table_index(table, static_cast<int>(i) + 1);
	}
	return 1;
}

int level(lua_State* L)
{
	return luaL_error(L, "World.level has been deprecated. The world can now contain multiple Levels. Use the "
	                     "reference returned by World.load_level or the list returned by World.levels instead.");
}

// The story player of the world, which plays its levels' stories.
int storyteller(lua_State* L)
{
	LuaStack stack(L);
	stack.push_heavy_object(world_argument(stack, 1).story_player(), "Storyteller");
	return 1;
}

}  // namespace kelvaron::script_interface_world
