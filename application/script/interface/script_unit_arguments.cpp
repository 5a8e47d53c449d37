/*
 * Turns an index or a name given by a script into a number that is valid for one particular unit,
 * or raises a Lua error. A number goes through whole_number and a bounds test, while a name is
 * made into an id and looked up in the unit. Cameras, meshes, LOD objects, lights and terrains
 * share object_index and its table; nodes and actors have functions of their own.
 * actor_slot_or_none returns NO_ACTOR_SLOT in cases where actor_slot raises, and
 * refuse_vehicle_actor is a further test for a slot already found.
 */
#include "application/script/interface/script_unit_arguments.h"

#include "application/entity/scene_resource.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "engine/mover/vehicle_connector.h"
#include "engine/physics/actor_connector.h"

#include <climits>
#include <cmath>

namespace kelvaron::script_unit_arguments {

namespace script_unit_arguments_internal {

// One row per kind of object, so object_index needs no switch. Both messages take the index or
// name first and the unit's name second, and each format must keep that order and those types.
struct FamilyLookup {
	unsigned (Unit::*count)() const;
	unsigned (Unit::*find)(IdString32) const;
	const char* index_out_of_bounds;
	const char* name_not_found;
};

// In the order of Family.
const FamilyLookup families[] = {
    {&Unit::num_cameras, &Unit::find_camera, "Camera index %i out of bounds in Unit %s",
     "Camera %s not found in unit %s"},
    {&Unit::num_meshes, &Unit::find_mesh, "Mesh index %i out of bounds in Unit %s", "Mesh %s not found in Unit %s"},
    {&Unit::num_lod_objects, &Unit::find_lod_object, "Lod object index %i out of bounds in Unit %s",
     "Lod object %s not found in Unit %s"},
    {&Unit::num_lights, &Unit::find_light, "Light index %i out of bounds in Unit %s", "Light %s not found in Unit %s"},
    {&Unit::num_terrains, &Unit::find_terrain, "Terrain index %i out of bounds in Unit %s",
     "Terrain %s not found in Unit %s"},
};

// An index that is no whole number (NaN, 0.5) names no object: it is refused
// rather than read as another index. Whole numbers out of range are left to
// the bounds errors, which name the unit.
int whole_number(LuaStack& stack, int i) { return stack.get_int_in(i, INT_MIN, INT_MAX); }

}  // namespace script_unit_arguments_internal

using namespace script_unit_arguments_internal;

Unit& unit(LuaStack& stack, int i) { return *stack.get_unit(i); }

const char* display_name(const Unit& unit) { return unit_name(&unit).to_string(); }

unsigned node(LuaStack& stack, int i, const Unit& unit)
{
	const int index = whole_number(stack, i);
	// Tested unsigned, so a negative index is out of bounds too.
	if (static_cast<unsigned>(index) >= unit.scene_graph().num_nodes())
		luaL_error(stack.state(), "Node index %d out of bounds in Unit %s", index, display_name(unit));
	return static_cast<unsigned>(index);
}

unsigned named_node(LuaStack& stack, int i, const Unit& unit)
{
	// The text is kept next to the id because the error message quotes it.
	const char* name = stack.get_cstring(i);
	const int index = unit.scene_graph().find(stack.get_id_string_32(i));
	// The scene graph reports a missing name with a negative index, unlike the unit's own lookups,
	// whose unsigned results are tested against a count.
	if (index < 0)
		luaL_error(stack.state(), "Node not found %s in unit %s", name, display_name(unit));
	return static_cast<unsigned>(index);
}

unsigned optional_node(LuaStack& stack, int i, const Unit& unit)
{
	// Only an argument that is absent selects node 0; an explicit nil counts towards the size and
	// ends in the error below.
	if (stack.size() < i)
		return 0;
	if (stack.is_string(i))
		return named_node(stack, i, unit);
	if (stack.is_number(i))
		return node(stack, i, unit);
	// luaL_error does not return; the cast only gives the function a value of its return type.
	return static_cast<unsigned>(
	    luaL_error(stack.state(), "Node must be an index or a name, got %s", stack.type_name(i)));
}

unsigned object_index(LuaStack& stack, int i, Unit& unit, Family family)
{
	// The enum value is the row number: LIGHT is 3 and picks the fourth row.
	const FamilyLookup& f = families[static_cast<int>(family)];
	const unsigned count = (unit.*f.count)();
	if (stack.is_number(i)) {
		const int index = whole_number(stack, i);
		if (static_cast<unsigned>(index) >= count)
			luaL_error(stack.state(), f.index_out_of_bounds, index, display_name(unit));
		return static_cast<unsigned>(index);
	}
	const char* name = stack.get_cstring(i);
	const unsigned index = (unit.*f.find)(stack.get_id_string_32(i));
	// A failed lookup is recognised by an index not below the count, which also covers a unit with
	// no objects of the family.
	if (index >= count)
		luaL_error(stack.state(), f.name_not_found, name, display_name(unit));
	return index;
}

unsigned actor_slot(LuaStack& stack, int i, Unit& unit)
{
	// A negative number becomes a huge unsigned one here, -1 giving 4294967295, so the test below
	// handles it like a name that was not found.
	const unsigned index =
	    stack.is_number(i) ? static_cast<unsigned>(whole_number(stack, i)) : unit.find_actor(stack.get_id_string_32(i));
	// lua_tostring changes a number in its stack slot into a string, so it comes only after the
	// argument has been read, on the way out.
	if (index >= unit.num_actors())
		luaL_error(stack.state(), "Actor %s not found in unit %s", lua_tostring(stack.state(), stack.index(i)),
		           display_name(unit));
	return index;
}

unsigned actor_slot_or_none(LuaStack& stack, int i, Unit& unit)
{
	// The lookup's result is passed on unchanged, so callers rely on its no-match value being
	// NO_ACTOR_SLOT.
	if (!stack.is_number(i))
		return unit.find_actor(stack.get_id_string_32(i));
	// A whole number names a slot or none, however far past the slots it is;
	// what names no slot at all (NaN, 0.5, an infinity) is refused.
	const double d = lua_tonumber(stack.state(), stack.index(i));
	// Compared as a double, before any conversion to int, so that 1e10 means no slot and raises no
	// range error. With 4 slots, -1 and 4 return NO_ACTOR_SLOT, 2 goes on and is returned as the
	// slot, and 0.5 goes on to be refused by whole_number.
	if (std::isfinite(d) && d == std::floor(d) && (d < 0.0 || d >= static_cast<double>(unit.num_actors())))
		return NO_ACTOR_SLOT;
	return static_cast<unsigned>(whole_number(stack, i));
}

void refuse_vehicle_actor(LuaStack& stack, int i, Unit& unit, unsigned slot)
{
	const VehicleConnector* vehicle = unit.vehicle();
	const ActorConnector* actor = unit.actor(static_cast<int>(slot));
	// A unit without a vehicle and a slot without an actor both pass; otherwise the two are
	// matched by name.
	if (vehicle && actor && vehicle->actor_name() == actor->name())
		luaL_error(stack.state(), "Actor '%s' is used by vehicle in unit '%s' and cannot be destroyed ",
		           lua_tostring(stack.state(), stack.index(i)), display_name(unit));
}

}  // namespace kelvaron::script_unit_arguments
