#pragma once
// How the functions of the "Unit" module read their arguments: the unit
// itself, its scene-graph nodes by index or name, and its cameras, meshes, LOD
// objects, lights and terrains by index or name. Every refusal is a Lua error
// raised before the calling function has changed anything.

namespace kelvaron {

class LuaStack;
class Unit;

namespace script_unit_arguments {

// The live unit at i. A value that is no unit raises the type error naming
// "Unit"; a unit that has been destroyed raises "Accessing a deleted unit.".
Unit& unit(LuaStack& stack, int i);

// The name messages give a unit: "#ID[" + the 16 hex digits of its resource's
// name + "]". The text lasts for a few more such calls on the thread.
const char* display_name(const Unit& unit);

// The node index at i, an integer below the unit's node count; any other
// index raises "Node index %d out of bounds in Unit %s".
unsigned node(LuaStack& stack, int i, const Unit& unit);

// The first node named by the string at i; "Node not found %s in unit %s"
// when the unit has none of that name.
unsigned named_node(LuaStack& stack, int i, const Unit& unit);

// A node argument that may be left out: node 0 when the call has fewer than i
// arguments, the named node for a string, the index for a number; any other
// value raises "Node must be an index or a name, got %s".
unsigned optional_node(LuaStack& stack, int i, const Unit& unit);

// The kinds of objects a unit owns that scripts look up by index or by name.
enum class Family { CAMERA, MESH, LOD_OBJECT, LIGHT, TERRAIN };

// The index of one of the unit's objects of the family: a number at i is the
// index itself, valid below the family's count (a negative one is not); else
// the string at i is the object's name. Each family has its own pair of
// messages for an index out of bounds and for a name not found.
unsigned object_index(LuaStack& stack, int i, Unit& unit, Family family);

// The actor slot at i: a number is the slot index, anything else a name;
// "Actor %s not found in unit %s" for an index not below the slot count or a
// name no slot has.
unsigned actor_slot(LuaStack& stack, int i, Unit& unit);

// The actor slot at i for a lookup that may find none: a number is the slot
// index, anything else a name; NO_ACTOR_SLOT for a whole number not below
// the slot count (negative ones too) or a name no slot has. A number that is
// no whole number raises the integer argument error.
constexpr unsigned NO_ACTOR_SLOT = 0xFFFFFFFFu;
unsigned actor_slot_or_none(LuaStack& stack, int i, Unit& unit);

// Raises "Actor '%s' is used by vehicle in unit '%s' and cannot be destroyed "
// when the slot holds the actor the unit's vehicle stands on (the world would
// stop on it at its next update), naming the slot as the argument at i gave it.
void refuse_vehicle_actor(LuaStack& stack, int i, Unit& unit, unsigned slot);

}  // namespace script_unit_arguments

}  // namespace kelvaron
