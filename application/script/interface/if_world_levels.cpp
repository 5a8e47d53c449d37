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
#include "application/particle/particle_world.h"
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

// The level resource named at i, or a Lua error quoting the script's string.
const LevelResource& level_resource_argument(LuaStack& stack, int i)
{
	const char* name = stack.get_cstring(i);
	ResourceManager& rm = *application().resource_manager();
	const IdString64 type("level"), id(name);
	if (!rm.can_get(type, id))
		luaL_error(stack.state(), "Level not loaded: %s", name);
	return *static_cast<const LevelResource*>(rm.get_void_ptr(type, id));
}

// What a level of the resource spawned with the two sets would stop the
// program on, looked for in it and the levels it nests: a nested level that
// is not loaded, an entity component the world spawns nothing for (an actor
// in a world without physics), a particle effect it starts whose resources
// are not loaded.
struct SpawnCheck {
	World& world;
	const NameSet* sets;
	const NameSet* ignored;
	char problem[192];
};

void check_level(const LevelResource* level, IdString64 name, void* user)
{
	SpawnCheck& c = *static_cast<SpawnCheck*>(user);
	if (c.problem[0])
		return;
	if (!level) {
		snprintf(c.problem, sizeof(c.problem), "Resource not loaded, type: `%s`, name: `%s`",
		         IdString64("level").to_string(), name.to_string());
		return;
	}
	if (level->entities_resource_offset && c.world.entity_spawner()) {
		const IdString32 type = c.world.entity_spawner()->unspawnable_component(
		    *level_resource::at<EntityResource>(*level, level->entities_resource_offset));
		if (type.nonempty()) {
			snprintf(c.problem, sizeof(c.problem), "Cannot spawn component type '#ID[%08x]'", type.id());
			return;
		}
	}
	const LevelParticleEffect* effects = level_resource::particle_effects(*level);
	for (unsigned i = 0; i < level->num_particle_effects; ++i) {
		IdString64 type, missing;
		if (Level::starts_particle_effect(*level, i, c.sets, c.ignored) &&
		    c.world.particle_world()->missing_resource(effects[i].effect, type, missing)) {
			snprintf(c.problem, sizeof(c.problem), "Resource not loaded, type: `%s`, name: `%s`", type.to_string(),
			         missing.to_string());
			return;
		}
	}
}

// A level is refused, before anything of it is made, when its entities do
// not fit in the engine or its spawn would stop the program.
void check_spawnable(LuaStack& stack, World& world, const LevelResource& resource, const char* name,
                     const NameSet* sets, const NameSet* ignored)
{
	ResourceManager& rm = *application().resource_manager();
	char refusal[256];
	snprintf(refusal, sizeof(refusal), "Level %s is not loaded", name);
	script_interface_entity::check_room_for_entities(stack, level_resource::num_entities(resource, rm), refusal);
	SpawnCheck check{world, sets, ignored, ""};
	level_resource::for_each_level(resource, rm, &check_level, &check);
	if (check.problem[0])
		luaL_error(stack.state(), "%s: %s", refusal, check.problem);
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
		// One that is not loaded has no names to give; the load refuses it.
		if (!rm.can_get(IdString64("level"), get_nested_level_reference(level, i).level_resource_id))
			continue;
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
	const LevelResource& resource = level_resource_argument(stack, 2);
	if (stack.size() >= 3 && stack.is_table(3))
		return luaL_error(L, "The callback_object parameter to World.load_level has been deprecated. Use "
		                     "World.set_flow_callback_object to set a global callback object for the World.");
	IdString64 level_id;
	const Matrix4x4 pose = placement(stack, 3, level_id);
	check_spawnable(stack, world, resource, stack.get_cstring(2), nullptr, nullptr);
	push_level(stack, world.load_level(&resource, pose, level_id));
	return 1;
}

int load_level_with_object_sets(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const char* name = stack.get_cstring(2);
	const LevelResource& resource = level_resource_argument(stack, 2);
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
	check_spawnable(stack, world, resource, name, &requested, &ignored);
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
