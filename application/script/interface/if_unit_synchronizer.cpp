// The Lua table "UnitSynchronizer": units spawned through the session's unit
// synchronizer carry a game object of their own, and units of other peers'
// objects appear by themselves. The synchronizer travels as light userdata and
// is checked to be the running session's on every call.

#include "application/network/i_game_session.h"
#include "application/network/i_synchronizer.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "application/network/unit_synchronizer.h"
#include "application/script/interface/if_network.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_unit_synchronizer {

namespace if_unit_synchronizer_internal {

using namespace script_network_support;

const IdString64 UNIT_TYPE("unit");

IUnitSynchronizer& synchronizer(LuaStack& stack, int i)
{
	void* p = stack.get_pointer(i);
	Network* n = network_service();
	IGameSession* s = n ? n->game_session() : nullptr;
	if (!p || !s || s->unit_synchronizer() != p)
		luaL_error(stack.state(), "UnitSynchronizer has been released");
	return *static_cast<IUnitSynchronizer*>(p);
}

// The pose of a rotation that need not be of unit length: s = 2 / |q|^2.
Matrix4x4 pose(const Quaternion& q, const Vector3& p)
{
	const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	const float s = n == 0.0f ? 1.0f : 2.0f / n;
	const float xx = s * q.x * q.x, yy = s * q.y * q.y, zz = s * q.z * q.z;
	const float xy = s * q.x * q.y, xz = s * q.x * q.z, yz = s * q.y * q.z;
	const float wx = s * q.w * q.x, wy = s * q.w * q.y, wz = s * q.w * q.z;
	return {{1.0f - (yy + zz), xy + wz, xz - wy, 0.0f, xy - wz, 1.0f - (xx + zz), yz + wx, 0.0f, xz + wy, yz - wx,
	         1.0f - (xx + yy), 0.0f, p.x, p.y, p.z, 1.0f}};
}

}  // namespace if_unit_synchronizer_internal

using namespace if_unit_synchronizer_internal;

int set_world(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer& u = synchronizer(stack, 1);
	World& w = script_interface_world::world_argument(stack, 2);
	u.set_world(w);
	return 0;
}

int spawn_unit(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer& u = synchronizer(stack, 1);
	const char* type_name = stack.get_cstring(2);
	const GameObjectConfig* goc = lookup_game_object(&u.config(), stack.get_id_string_32(2));
	if (!goc)
		return luaL_error(L, "Unknown game object %s", type_name);
	const unsigned type = static_cast<unsigned>(goc - u.config().objects.begin());
	// A type without the four synchronized fields cannot stand for a unit.
	const SynchronizedFields f = synchronized_fields(u.config(), *goc);
	if (!f.usable || f.synchronizer_id == SynchronizedFields::NONE)
		return luaL_error(L, "Game object %s cannot carry a unit", type_name);
	const IdString64 resource = stack.get_resource_id(3);
	stack.consume(3);
	Vector3 position{0.0f, 0.0f, 0.0f};
	Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
	if (stack.size() >= 1) {
		position = stack.get_finite_vector3(1);
		stack.consume(1);
	}
	if (stack.size() >= 1) {
		rotation = stack.get_finite_quaternion(1);
		stack.consume(1);
	}
	// The application tells the synchronizer when its world goes.
	World* world = u.world();
	if (!world)
		return luaL_error(L, "Must set world before spawning units");
	if (unit_reference::num_units() >= unit_reference::MAX_UNITS)
		return luaL_error(L, "Unit %s is not spawned: the engine holds at most %u units", resource.to_id_hex(),
		                  unit_reference::MAX_UNITS);
	// A unit the world cannot spawn would stop the program in the world.
	ResourceManager& rm = world->resource_manager();
	if (!rm.can_get(UNIT_TYPE, resource))
		return luaL_error(L, "Unit not found %s", resource.to_id_hex());
	if (!rm.get<UnitResource>(UNIT_TYPE, resource).valid())
		return luaL_error(L, "Unit resource %s was refused when it was loaded", resource.to_id_hex());
	// The unit's game object is this peer's like one GameSession.create_game_object makes.
	refuse_past_own_game_objects(L, *network_service()->game_session());
	Unit* unit = u.spawn_unit(resource, pose(rotation, position), type);
	if (!unit)
		return luaL_error(L, "Unit %s could not be spawned", resource.to_id_hex());
	stack.push_unit_reference(unit->reference());
	return 1;
}

int destroy_unit(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer& u = synchronizer(stack, 1);
	Unit* unit = stack.get_unit(2);
	World* world = u.world();
	if (!world)
		return luaL_error(L, "Must set world before destroying units");
	if (unit->world() != world)
		return luaL_error(L, "The unit belongs to another world than the synchronizer's");
	u.destroy_unit(*unit);
	return 0;
}

int game_object_id_to_unit(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer& u = synchronizer(stack, 1);
	Unit* unit = u.game_object_id_to_unit(stack.get_id(2));
	if (!unit)
		return 0;
	stack.push_unit_reference(unit->reference());
	return 1;
}

int unit_to_game_object_id(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer& u = synchronizer(stack, 1);
	Unit* unit = stack.get_unit(2);
	stack.push_double(u.unit_to_game_object_id(*unit));
	return 1;
}

void load(LuaEnvironment& env)
{
	const char* m = "UnitSynchronizer";
	env.add_module_function(m, "set_world", set_world);
	env.add_module_function(m, "spawn_unit", spawn_unit);
	env.add_module_function(m, "destroy_unit", destroy_unit);
	env.add_module_function(m, "game_object_id_to_unit", game_object_id_to_unit);
	env.add_module_function(m, "unit_to_game_object_id", unit_to_game_object_id);
}

}  // namespace kelvaron::script_unit_synchronizer
