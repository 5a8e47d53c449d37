// The "Unit" module's physics: actor slots by index or name, their actors made
// and destroyed, the mover, joints, the vehicle and the physics switches.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/mover/vehicle_resource.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/joint.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/physics/physics_world.h"

#include <cmath>
#include <cstring>

namespace kelvaron::script_interface_unit {

namespace if_unit_physics_internal {

namespace args = script_unit_arguments;

// The index of the unit's description of the name at 2, or no result for a
// name none has. An actor's index is its slot's, whether or not the unit's
// physics has made the slots now.
template <auto Find>
int find_description(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = (unit.*Find)(stack.get_id_string_32(2));
	if (index == Unit::NONE)
		return 0;
	stack.push_int(static_cast<int>(index));
	return 1;
}

int actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = args::actor_slot_or_none(stack, 2, unit);
	if (index >= unit.num_actors())
		return 0;
	ActorConnector* a = unit.actor(static_cast<int>(index));
	if (!a)
		return 0;
	stack.push_object(a);
	return 1;
}

// A new actor starts with its node's velocity over the last scene step times
// the factor at 3: that must be a velocity the physics simulates.
void check_inherited_velocity(LuaStack& stack, Unit& unit, unsigned index, float factor)
{
	if (!unit.resource() || !unit.world())
		return;
	const UnitResource& ur = *unit.resource();
	const unsigned own = ur.actors().size();
	const IdString32 name = index < own ? ur.actors()[index]->node()
	                                    : physics_scene_data::actor_node_name(ur.physics_scene_data(), index - own);
	SceneGraph& graph = unit.scene_graph();
	const int node = graph.find(name);
	if (node < 0)
		return;
	const SceneGraph::Velocity v = graph.velocity(node, unit.world()->last_scene_time_step());
	script_interface_physics::check_speed(stack, 3, "inherit_velocity", v.velocity * factor);
	script_interface_physics::check_spin(stack, 3, "inherit_velocity", v.angular_velocity * factor);
}

// Movers and custom joints live in the unit's physics world.
PhysicsWorld& physics_world_of(LuaStack& stack, Unit& unit)
{
	if (!unit.world() || !unit.world()->has_physics())
		luaL_error(stack.state(), "World does not have a PhysicsWorld. Did you disable physics when creating the World?");
	return *unit.world()->physics_world();
}

int create_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = args::actor_slot(stack, 2, unit);
	const float inherit_velocity = stack.is_number(3) ? stack.get_finite_float(3) : 0.0f;
	if (inherit_velocity != 0.0f && !unit.actor(static_cast<int>(index)))
		check_inherited_velocity(stack, unit, index, inherit_velocity);
	script_interface_physics::push_actor(stack, unit.create_actor_unless_exists(index, inherit_velocity));
	return 1;
}

int destroy_actor(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = args::actor_slot(stack, 2, unit);
	args::refuse_vehicle_actor(stack, 2, unit, index);
	unit.destroy_actor_if_exists(index);
	return 0;
}

// The mover description at i: an index below the count, or a name.
unsigned mover_description(LuaStack& stack, int i, Unit& unit)
{
	if (stack.is_number(i)) {
		const int index = stack.get_int(i);
		if (index < 0 || static_cast<unsigned>(index) >= unit.num_movers())
			luaL_error(stack.state(), "Mover %i not found in unit %s", index, args::display_name(unit));
		return static_cast<unsigned>(index);
	}
	const unsigned index = unit.find_mover(stack.get_id_string_32(i));
	if (index >= unit.num_movers())
		luaL_error(stack.state(), "Mover %s not found in unit %s", stack.get_cstring(i), args::display_name(unit));
	return index;
}

int push_mover(LuaStack& stack, Unit& unit)
{
	if (!unit.mover())
		return 0;
	stack.push_object(unit.mover());
	return 1;
}

int set_mover(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (stack.is_nil(2)) {
		unit.clear_mover();
		return 0;
	}
	const unsigned index = mover_description(stack, 2, unit);
	physics_world_of(stack, unit);
	// The new mover stands where the old one stood, else at the unit's root.
	const Vector3 at = unit.mover() ? unit.mover()->position() : translation(unit.scene_graph().world(0));
	const float limit = physics_limits::MAX_COORDINATE;
	if (!(fabsf(at.x) <= limit && fabsf(at.y) <= limit && fabsf(at.z) <= limit))
		return luaL_error(L, "Mover %s of unit %s cannot stand at (%f, %f, %f), beyond the +-%f the physics can place",
		                  stack.get_cstring_or(2, "?"), args::display_name(unit), double(at.x), double(at.y),
		                  double(at.z), double(limit));
	unit.set_mover(index);
	return push_mover(stack, unit);
}

int mover_fits_at(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = mover_description(stack, 2, unit);
	const Vector3 position = script_interface_physics::position_argument(stack, 3);
	stack.push_bool(Mover::fits_at(physics_world_of(stack, unit), unit.resource()->movers()[index], position));
	return 1;
}

int mover(lua_State* L)
{
	LuaStack stack(L);
	return push_mover(stack, args::unit(stack, 1));
}

int destroy_mover(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).disable_mover();
	return 0;
}

// The joint description named at i; without physics the unit has no joint
// slots to reach.
unsigned joint_description(LuaStack& stack, int i, Unit& unit, bool needs_slots)
{
	const unsigned index = unit.find_joint(stack.get_id_string_32(i));
	if (index == 0xFFFFFFFFu)
		luaL_error(stack.state(), "Joint %s not found in unit %s", stack.get_cstring(i), args::display_name(unit));
	if (needs_slots && index >= unit.num_joints())
		luaL_error(stack.state(), "Joint %s of unit %s cannot be reached while the unit's physics is disabled",
		           stack.get_cstring(i), args::display_name(unit));
	return index;
}

// What the physics world can join, checked before it is asked: it makes
// spherical joints only, and the kit joins a body to the world or to another
// body, never two sides of the world, two fixed actors, nor actors of two
// worlds.
void check_joinable(LuaStack& stack, const char* name, const JointDesc& desc, ActorConnector* const actors[2],
                    PhysicsWorld& world)
{
	lua_State* L = stack.state();
	if (desc._type != JointDesc::SPHERICAL_JOINT)
		luaL_error(L, "create_joint() not implemented for joint type");
	if (!actors[0] && !actors[1])
		luaL_error(L, "Joint %s joins no actor", name);
	for (int side = 0; side < 2; ++side)
		if (actors[side] && &actors[side]->world() != &world)
			luaL_error(L, "Joint %s joins an actor of another world", name);
	if ((!actors[0] || !actors[0]->is_dynamic()) && (!actors[1] || !actors[1]->is_dynamic()))
		luaL_error(L, "Joint %s joins no dynamic actor", name);
}

int create_custom_joint(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = unit.find_joint(stack.get_id_string_32(2));
	if (index == 0xFFFFFFFFu)
		return luaL_error(L, "Joint not found in unit %s", args::display_name(unit));
	physics_world_of(stack, unit);
	JointDesc desc = unit.joint_desc(index);
	ActorConnector* actors[2] = {nullptr, nullptr};
	const IdString32 names[2] = {desc._actor_1, desc._actor_2};
	for (unsigned side = 0; side < 2; ++side) {
		// A side joined to the world has its frame in the unit's space.
		if (names[side].empty()) {
			side == 0 ? desc.transform_1(unit.scene_graph().world(0)) : desc.transform_2(unit.scene_graph().world(0));
			continue;
		}
		const unsigned slot = unit.find_actor(names[side]);
		actors[side] = slot < unit.num_actors() ? unit.actor(static_cast<int>(slot)) : nullptr;
		if (!actors[side])
			return luaL_error(L, "Joint %s names actor %s, which unit %s does not have", stack.get_cstring(2),
			                  names[side].to_string(), args::display_name(unit));
	}
	for (int i = 3; i <= stack.size(); i += 2) {
		const char* key = stack.get_cstring(i);
		if (strcmp(key, "actor_1") == 0)
			actors[0] = &script_interface_physics::actor_argument(stack, i + 1);
		else if (strcmp(key, "actor_2") == 0)
			actors[1] = &script_interface_physics::actor_argument(stack, i + 1);
		else if (strcmp(key, "anchor_1") == 0)
			desc._anchor_1 = script_interface_physics::position_argument(stack, i + 1);
		else if (strcmp(key, "anchor_2") == 0)
			desc._anchor_2 = script_interface_physics::position_argument(stack, i + 1);
		else if (strcmp(key, "global_anchor") == 0) {
			desc._global_anchor = script_interface_physics::position_argument(stack, i + 1);
			desc.set_flag(JointDesc::HAS_GLOBAL_ANCHOR);
		} else if (strcmp(key, "global_axis") == 0) {
			desc._global_axis = script_interface_physics::position_argument(stack, i + 1);
			desc.set_flag(JointDesc::HAS_GLOBAL_AXIS);
		}
	}
	PhysicsWorld& world = *unit.world()->physics_world();
	check_joinable(stack, stack.get_cstring(2), desc, actors, world);
	JointConnector* joint = world.create_joint(desc, actors[0], actors[1]);
	if (!joint)
		return 0;
	stack.push_pointer(joint);
	return 1;
}

int create_joint(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	const unsigned index = joint_description(stack, 2, unit, true);
	// A joint the slot holds unbroken is handed back; any other is made from
	// the description between the unit's actors it names, as the unit makes
	// it: a name the unit has no slot of leaves the joint out (with an error
	// line), an empty slot joins that side to the world.
	const JointConnector* held = unit.joint(index);
	if (!held || held->broken()) {
		const JointDesc& desc = unit.joint_desc(index);
		const IdString32 names[2] = {desc._actor_1, desc._actor_2};
		ActorConnector* actors[2] = {nullptr, nullptr};
		bool all_found = true;
		for (unsigned side = 0; side < 2; ++side) {
			if (names[side].empty())
				continue;
			const unsigned slot = unit.find_actor(names[side]);
			if (slot < unit.num_actors())
				actors[side] = unit.actor(static_cast<int>(slot));
			else
				all_found = false;
		}
		if (all_found)
			check_joinable(stack, stack.get_cstring(2), desc, actors, *unit.world()->physics_world());
	}
	JointConnector* joint = unit.create_joint(index);
	if (!joint)
		return 0;
	stack.push_pointer(joint);
	return 1;
}

int destroy_joint(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	unit.destroy_joint(joint_description(stack, 2, unit, true));
	return 0;
}

// What the unit would refuse with its assertions when it builds its vehicle
// from a state a script made: no vehicle description, or no chassis actor in
// its slot (destroyed, or gone with the unit's physics).
void check_vehicle_can_be_built(LuaStack& stack, Unit& unit)
{
	if (!unit.resource() || unit.resource()->num_vehicles() == 0)
		luaL_error(stack.state(), "Unit %s has no vehicle description to build a vehicle from", args::display_name(unit));
	const VehicleResource& vr = *unit.resource()->vehicles()[0];
	const unsigned slot = unit.find_actor(vr.actor_name());
	if (slot < unit.num_actors() && !unit.actor(static_cast<int>(slot)))
		luaL_error(stack.state(), "Actor '%s' for vehicle '%s' does not exist in unit %s", vr.actor_name().to_string(),
		           vr.name().to_string(), args::display_name(unit));
	if (slot >= unit.num_actors() && unit.num_actors() == 0)
		luaL_error(stack.state(), "Vehicle '%s' of unit %s cannot be built while the unit's physics is disabled",
		           vr.name().to_string(), args::display_name(unit));
}

int create_vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (unit.has_vehicle())
		return luaL_error(L, "Vehicle exists in unit %s", args::display_name(unit));
	physics_world_of(stack, unit);
	check_vehicle_can_be_built(stack, unit);
	// Nothing when the unit's resource describes no vehicle it can build.
	VehicleConnector* vehicle = unit.create_vehicle_unless_exists();
	if (!vehicle)
		return 0;
	stack.push_object(vehicle);
	return 1;
}

int destroy_vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (!unit.has_vehicle())
		return luaL_error(L, "Vehicle not found in unit %s", args::display_name(unit));
	unit.destroy_vehicle_if_exists();
	return 0;
}

int vehicle(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	if (!unit.vehicle())
		return 0;
	stack.push_object(unit.vehicle());
	return 1;
}

int disable_physics(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).disable_physics();
	return 0;
}

int enable_physics(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	// What the unit would refuse with its assertion.
	if (unit.num_actors() > 0 || unit.num_joints() > 0 || unit.mover())
		return luaL_error(L, "Cannot call enable_physics when physics is already enabled.");
	unit.enable_physics();
	return 0;
}

int apply_initial_actor_velocities(lua_State* L)
{
	LuaStack stack(L);
	Unit& unit = args::unit(stack, 1);
	unit.apply_initial_actor_velocities(stack.size() >= 2 ? stack.get_bool(2) : true);
	return 0;
}

}  // namespace if_unit_physics_internal

void load_physics(LuaEnvironment& env)
{
	using namespace if_unit_physics_internal;
	env.add_module_function("Unit", "num_actors", &lua_binding::getter<args::unit, &Unit::num_actors>);
	env.add_module_function("Unit", "find_actor", &find_description<&Unit::find_actor>);
	env.add_module_function("Unit", "actor", &actor);
	env.add_module_function("Unit", "create_actor", &create_actor);
	env.add_module_function("Unit", "destroy_actor", &destroy_actor);
	env.add_module_function("Unit", "num_movers", &lua_binding::getter<args::unit, &Unit::num_movers>);
	env.add_module_function("Unit", "find_mover", &find_description<&Unit::find_mover>);
	env.add_module_function("Unit", "set_mover", &set_mover);
	env.add_module_function("Unit", "mover_fits_at", &mover_fits_at);
	env.add_module_function("Unit", "mover", &mover);
	env.add_module_function("Unit", "destroy_mover", &destroy_mover);
	env.add_module_function("Unit", "create_custom_joint", &create_custom_joint);
	env.add_module_function("Unit", "create_joint", &create_joint);
	env.add_module_function("Unit", "destroy_joint", &destroy_joint);
	env.add_module_function("Unit", "create_vehicle", &create_vehicle);
	env.add_module_function("Unit", "destroy_vehicle", &destroy_vehicle);
	env.add_module_function("Unit", "vehicle", &vehicle);
	env.add_module_function("Unit", "disable_physics", &disable_physics);
	env.add_module_function("Unit", "enable_physics", &enable_physics);
	env.add_module_function("Unit", "apply_initial_actor_velocities", &apply_initial_actor_velocities);
}

}  // namespace kelvaron::script_interface_unit
