// The "Unit" module's nodes and transforms: node lookup, local and world
// poses, teleports, the scene-graph links inside a unit, bone names, the
// unit's level, world and parent.

#include "application/level/level.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/animation/bones_resource.h"
#include "engine/physics/actor_connector.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <climits>
#include <cstring>

namespace kelvaron::script_interface_unit {

namespace if_unit_nodes_internal {

namespace args = script_unit_arguments;

// Gives Lua access to a unit's scene graph: reads go straight to the node's local or world
// transform, while local writes all pass through one function that changes the node and then marks
// the unit as moving in its world. Teleports are such a write followed by a walk over the linked
// units. Each function wraps the Lua state in a stack, resolves its unit and usually a node, and
// returns the number of values it pushed. Nothing is kept here between calls; the state lives in
// the unit, its graph and its world.
const char* const MODULE = "Unit";
// A local write keeps the unit moving for this many world updates, so that the
// world recomputes its transforms and hands them to the render side.
const int MOVING_FRAMES_AFTER_LOCAL_WRITE = 5;

// What a local write replaces of the node's transform.
enum LocalPart : unsigned { POSITION = 1, ROTATION = 2, SCALE = 4 };

// Arguments 1 and 2 of every node function: the unit and one of its nodes.
struct UnitNode {
	Unit& unit;
	int node;
};

// The unit is resolved first because the node argument is looked up against that unit. The result
// holds a reference to the unit, so it is meant for the current call and not for keeping.
UnitNode unit_node(LuaStack& stack)
{
	Unit& u = args::unit(stack, 1);
	return {u, static_cast<int>(args::node(stack, 2, u))};
}

// Hands out a reference, not a copy; a caller that wants to alter the transform copies it first,
// as write_local does.
const LocalTransform& local(const UnitNode& n) { return n.unit.scene_graph().local(n.node); }
const Matrix4x4& world_matrix(const UnitNode& n) { return n.unit.scene_graph().world(n.node); }

// Reads every value before the node changes, so a bad one changes nothing.
void write_local(LuaStack& stack, unsigned parts)
{
	const UnitNode n = unit_node(stack);
	// A copy, so the parts that the mask leaves out go back into the graph with their old values.
	LocalTransform t = local(n);
	// Values start after the unit and the node, and each part in the mask takes the next slot, in
	// the order position, rotation, scale. With ROTATION | SCALE the quaternion is read at 3 and
	// the scale at 4; with SCALE alone the scale is at 3.
	int i = 3;
	// The full mask, 1 | 2 | 4 = 7, stands for a whole pose: one matrix at 3, not three separate
	// values.
	if (parts == (POSITION | ROTATION | SCALE)) {
		t = local_transform(stack.get_finite_matrix4x4(i));
	} else {
		if (parts & POSITION)
			t.pos = stack.get_finite_vector3(i++);
		if (parts & ROTATION)
			t.rot = matrix3x3(stack.get_finite_quaternion(i++));
		if (parts & SCALE)
			t.scale = stack.get_finite_vector3(i++);
	}
	n.unit.scene_graph().set_local(n.node, t);
	n.unit.world()->set_anim_moving(n.unit, MOVING_FRAMES_AFTER_LOCAL_WRITE);
}

// The unit and every unit linked below it, breadth first, make the next
// transfer of their kinematic actors' poses a jump instead of a drive.
void teleport_walk(Unit& root)
{
	// Declared before the array that allocates from it, so that it is destroyed after the array.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Unit*> units(ta);
	units.push_back(&root);
	// The array is both the queue and the result of the walk, so its size must be read again on
	// each pass: the loop body appends to it. A root with children A and B, where A has a child C,
	// is handled as root, A, B, C.
	for (unsigned i = 0; i < units.size(); ++i) {
		// Refers to the unit itself and not to the array slot, so it stays good when appending the
		// children makes the array reallocate.
		Unit& u = *units[i];
		for (unsigned a = 0; a < u.num_actors(); ++a) {
			ActorConnector* actor = u.actor(static_cast<int>(a));
			// An actor slot can be null, and actors that are not kinematic are left alone.
			if (actor && actor->is_kinematic())
				actor->teleport();
		}
		u.children(units);
	}
}

void teleport_local(LuaStack& stack, unsigned parts)
{
	write_local(stack, parts);
	// The write has already checked argument 1 as a unit, and a refused value ends the call before
	// any actor is told to jump.
	teleport_walk(*stack.get_unit(1));
}

int has_node(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	// A negative index from the lookup means no such node, which is answered with false.
	stack.push_bool(u.scene_graph().find(stack.get_id_string_32(2)) >= 0);
	return 1;
}

int node(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	stack.push_int(static_cast<int>(args::named_node(stack, 2, u)));
	return 1;
}

int local_position(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(local(unit_node(stack)).pos);
	return 1;
}

int local_rotation(lua_State* L)
{
	LuaStack stack(L);
	// The local rotation is stored as a 3x3 matrix; scripts see it as a quaternion, and
	// write_local converts the other way.
	stack.push_quaternion(quaternion(local(unit_node(stack)).rot));
	return 1;
}

int local_scale(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(local(unit_node(stack)).scale);
	return 1;
}

int local_rotation_and_scale(lua_State* L)
{
	LuaStack stack(L);
	const LocalTransform& t = local(unit_node(stack));
	// Rotation before scale, the same order in which the matching setter reads them.
	stack.push_quaternion(quaternion(t.rot));
	stack.push_vector3(t.scale);
	return 2;
}

int local_pose(lua_State* L)
{
	LuaStack stack(L);
	stack.push_matrix4x4(matrix4x4(local(unit_node(stack))));
	return 1;
}

int local_forward(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	// Forward is the y axis of the rotation; world_forward takes the same axis, as index 1 of the
	// world matrix.
	stack.push_vector3(u.scene_graph().local(static_cast<int>(args::optional_node(stack, 2, u))).rot.y);
	return 1;
}

// The parts of the local pose that the call writes or teleports.
template <unsigned Parts>
int set_local(lua_State* L)
{
	// The mask is a template argument because a function registered with Lua receives just the
	// state: each combination of parts needs a function of its own.
	LuaStack stack(L);
	write_local(stack, Parts);
	return 0;
}

template <unsigned Parts>
int teleport_local_parts(lua_State* L)
{
	LuaStack stack(L);
	teleport_local(stack, Parts);
	return 0;
}

int level(lua_State* L)
{
	LuaStack stack(L);
	Level* l = args::unit(stack, 1).level();
	if (l)
		stack.push_object(l);
	else
		stack.push_nil();
	return 1;
}

int world(lua_State* L)
{
	LuaStack stack(L);
	script_interface_application::push_world(stack, *args::unit(stack, 1).world());
	return 1;
}

int world_position(lua_State* L)
{
	LuaStack stack(L);
	stack.push_vector3(translation(world_matrix(unit_node(stack))));
	return 1;
}

int world_rotation(lua_State* L)
{
	LuaStack stack(L);
	stack.push_quaternion(quaternion(world_matrix(unit_node(stack))));
	return 1;
}

int world_pose(lua_State* L)
{
	LuaStack stack(L);
	stack.push_matrix4x4(world_matrix(unit_node(stack)));
	return 1;
}

int world_forward(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	stack.push_vector3(axis(u.scene_graph().world(static_cast<int>(args::optional_node(stack, 2, u))), 1));
	return 1;
}

int num_scene_graph_items(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(args::unit(stack, 1).scene_graph().num_nodes()));
	return 1;
}

int scene_graph_parent(lua_State* L)
{
	LuaStack stack(L);
	const UnitNode n = unit_node(stack);
	const SceneGraphData::Parent p = n.unit.scene_graph().parent(n.node);
	// A node whose parent is not in this same graph gives no value, so an index that does come
	// back can be used with this unit.
	if (!p.is_internal())
		return 0;
	stack.push_int(p.index);
	return 1;
}

// The graph keeps parents before children, so a parent must come before its
// child; the refusal carries the graph's own text.
int scene_graph_link(lua_State* L)
{
	LuaStack stack(L);
	const UnitNode child = unit_node(stack);
	SceneGraph& graph = child.unit.scene_graph();
	// Nil and all negative numbers mean unlink, which is why the range check lets negatives
	// through. For child 3, a parent of 2 links, -1 unlinks, and 3 or 5 is refused.
	const int parent = stack.is_nil(3) ? -1 : stack.get_int_in(3, INT_MIN, INT_MAX);
	if (parent < 0) {
		graph.unlink_internal(child.node);
		return 0;
	}
	if (parent >= child.node)
		return luaL_error(L, "Bad link.");
	graph.link_internal(child.node, parent);
	return 0;
}

// The bone names of the "bones" resource named like the unit's resource; its
// loader has checked that they lie inside its data.
int bones(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString64 type("bones");
	const IdString64 name = u.resource() ? u.resource()->name() : IdString64();
	const ResourceManager& rm = u.world()->resource_manager();
	// Asked before the get, so that a resource that is not loaded becomes a Lua error naming its
	// type and name.
	if (!rm.can_get(type, name))
		return luaL_error(L, "Resource not loaded, type: `%s`, name: `%s`", type.to_string(), name.to_string());
	const BonesResource& resource = rm.get<BonesResource>(type, name);
	const unsigned num_bones = resource.num_bones();
	const char* names = resource.bone_names();
	const int t = stack.push_new_table();
	for (unsigned i = 0; i < num_bones; ++i) {
		// The names lie end to end, each closed by a zero byte, so the next one starts at length +
		// 1: after "hip" the step is 4 bytes.
		const size_t length = strlen(names);
		stack.push_string(names, length);
		// Lua arrays count from 1, so bone 0 lands at index 1.
		stack.set_table_index(t, static_cast<int>(i + 1));
		names += length + 1;
	}
	return 1;
}

// The root keeps its own local transform: it places the unit in the world.
int copy_scene_graph_local_from(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	Unit& source = args::unit(stack, 2);
	SceneGraph& to = u.scene_graph();
	const SceneGraph& from = source.scene_graph();
	// Just the node counts are compared: nodes are matched by index, not by name or parent.
	if (to.num_nodes() != from.num_nodes())
		return luaL_error(L, "Scene graphs must be same size");
	// With five nodes, the four at 1 to 4 are copied. The test for more than one node keeps the
	// subtraction from reaching zero or wrapping, and a unit given as its own source has nothing
	// to copy. The copy is by raw bytes, so LocalTransform must remain a type that allows it.
	if (to.num_nodes() > 1 && &to != &from)
		memmove(to.data()._local + 1, from.data()._local + 1, (to.num_nodes() - 1) * sizeof(LocalTransform));
	// The copy wrote into the graph's array directly, past set_local, so the graph has to be told
	// that its transforms changed.
	to.fill_dirty();
	return 0;
}

int set_moving(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	// A count below zero would wrap the unit's moving deadline.
	const int frames = stack.size() >= 2 ? stack.get_int_in(2, 0, INT_MAX) : 1;
	u.world()->set_anim_moving(u, frames);
	return 0;
}

int draw_tree(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	u.scene_graph().draw_tree(*u.world()->frame_lines());
	return 0;
}

int get_parent(lua_State* L)
{
	LuaStack stack(L);
	Unit* parent = args::unit(stack, 1).parent();
	// A unit without a parent returns no value at all, whereas level pushes an explicit nil. In an
	// assignment both read as nil, but as the last argument of another call the former passes
	// nothing.
	if (!parent)
		return 0;
	stack.push_unit_reference(parent->reference());
	return 1;
}

}  // namespace if_unit_nodes_internal

// The strings are the names scripts call, so changing one breaks its callers; the C++ names behind
// them are free to differ. The set and teleport entries differ from one another just in the mask
// they instantiate.
void load_nodes(LuaEnvironment& env)
{
	using namespace if_unit_nodes_internal;
	const char* m = MODULE;
	env.add_module_function(m, "has_node", has_node);
	env.add_module_function(m, "node", node);
	env.add_module_function(m, "local_position", local_position);
	env.add_module_function(m, "local_rotation", local_rotation);
	env.add_module_function(m, "local_scale", local_scale);
	env.add_module_function(m, "local_pose", local_pose);
	env.add_module_function(m, "local_forward", local_forward);
	env.add_module_function(m, "set_local_position", &set_local<POSITION>);
	env.add_module_function(m, "set_local_rotation", &set_local<ROTATION>);
	env.add_module_function(m, "set_local_scale", &set_local<SCALE>);
	env.add_module_function(m, "set_local_pose", &set_local<POSITION | ROTATION | SCALE>);
	// The combined rotation and scale calls are registered with their function as well as a
	// message that names the separate calls to use instead.
	env.deprecated_warning(m, "local_rotation_and_scale", local_rotation_and_scale,
	                       "2012-08-16: Use local_rotation() and local_scale() instead of local_rotation_and_scale().");
	env.deprecated_warning(
	    m, "set_local_rotation_and_scale", &set_local<ROTATION | SCALE>,
	    "2012-08-16: Use set_local_rotation() and set_local_scale() instead of set_local_rotation_and_scale().");
	env.add_module_function(m, "teleport_local_position", &teleport_local_parts<POSITION>);
	env.add_module_function(m, "teleport_local_rotation", &teleport_local_parts<ROTATION>);
	env.add_module_function(m, "teleport_local_scale", &teleport_local_parts<SCALE>);
	env.add_module_function(m, "teleport_local_pose", &teleport_local_parts<POSITION | ROTATION | SCALE>);
	env.deprecated_warning(m, "teleport_local_rotation_and_scale", &teleport_local_parts<ROTATION | SCALE>,
	                       "2012-10-19: Use teleport_local_rotation() and teleport_local_scale() instead of "
	                       "teleport_local_rotation_and_scale().");
	env.add_module_function(m, "level", level);
	env.add_module_function(m, "world", world);
	env.add_module_function(m, "world_position", world_position);
	env.add_module_function(m, "world_rotation", world_rotation);
	env.add_module_function(m, "world_pose", world_pose);
	env.add_module_function(m, "world_forward", world_forward);
	env.add_module_function(m, "num_scene_graph_items", num_scene_graph_items);
	env.add_module_function(m, "scene_graph_parent", scene_graph_parent);
	env.add_module_function(m, "scene_graph_link", scene_graph_link);
	env.add_module_function(m, "bones", bones);
	env.add_module_function(m, "copy_scene_graph_local_from", copy_scene_graph_local_from);
	env.add_module_function(m, "set_moving", set_moving);
	env.add_module_function(m, "draw_tree", draw_tree);
	env.set_module_number(m, "ANIMATION_OVERRIDE_PERCENT_SYNC", 0);
	env.add_module_function(m, "get_parent", get_parent);
}

}  // namespace kelvaron::script_interface_unit
