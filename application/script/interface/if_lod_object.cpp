/*
 * Lets scripts read a level-of-detail object's bounds and change its bounds, its orientation node
 * and its forced detail step. Argument 1 is the object in each call defined here. The setters read
 * their other arguments first and pass the result on only when the object has a render-side half.
 * Without that half a valid call does nothing, yet a bad node index or step still raises a Lua
 * error.
 */
#include "application/script/interface/if_lod_object.h"

#include "application/rendering/lod_object.h"
#include "application/rendering/render_lod_object.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/script_scene_graph_helper.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/geometry/bounding_volume.h"

namespace kelvaron::script_interface_lod {

namespace if_lod_object_internal {

LODObject& lod_object(LuaStack& stack) { return stack.get_reference<LODObject>(1); }

// The setters only tell the render-side half; an object of a world that does
// not render has none.
bool renders(const LODObject& o) { return o.sri != nullptr; }

int bounding_volume(lua_State* L)
{
	LuaStack stack(L);
	// The const_cast turns the const reference into the pointer that push_object takes; this line
	// makes no copy of the volume.
	stack.push_object(const_cast<LODBoundingVolume*>(&lod_object(stack).script_bounding_volume()));
	return 1;
}

int set_bounding_volume(lua_State* L)
{
	LuaStack stack(L);
	LODObject& o = lod_object(stack);
	const BoundingVolume& bv = stack.get_reference<LODBoundingVolume>(2).bv;
	if (renders(o))
		o.set_bounding_volume(bv);
	return 0;
}

int set_orientation_node(lua_State* L)
{
	LuaStack stack(L);
	LODObject& o = lod_object(stack);
	Unit& unit = *stack.get_unit(2);
	const int index = stack.get_int(3);
	// The render side finds the node's graph among its own world's objects,
	// where another world's handle names something else or nothing.
	if (renders(o) && unit.world()->render_interface().srs() != o.sri->srs)
		return luaL_error(L, "The unit belongs to another world");
	SceneGraph& graph = unit.scene_graph();
	// Node indices count from 0, so a graph of 5 nodes takes 0 to 4. The sign is tested first, so
	// the cast never sees a negative number.
	if (index < 0 || static_cast<unsigned>(index) >= graph.num_nodes())
		return luaL_error(L, "Node %d is not in a scene graph of %d nodes", index, static_cast<int>(graph.num_nodes()));
	SceneGraphHandle node = graph.handle(index);
	if (renders(o))
		o.set_node(node);
	return 0;
}

int set_static_select(lua_State* L)
{
	LuaStack stack(L);
	LODObject& o = lod_object(stack);
	// A negative argument becomes a large unsigned number, so one comparison covers both ends:
	// with 3 steps, 0 to 2 pass, and beyond them only NO_STATIC_SELECT does.
	const unsigned step = static_cast<unsigned>(stack.get_int(2));
	if (step >= o.data().steps.size() && step != RenderLODObject::NO_STATIC_SELECT)
		return luaL_error(L, "selected_step < _data.steps.size() || selected_step == RenderLODObject::NO_STATIC_SELECT");
	if (renders(o))
		o.set_static_select(step);
	return 0;
}

}  // namespace if_lod_object_internal

using namespace if_lod_object_internal;

void load(LuaEnvironment& env)
{
	const char* const M = "LODObject";
	script_scene_graph_helper::SceneGraphNode<LODObject>::load(env, M);
	env.add_module_function(M, "bounding_volume", bounding_volume);
	env.add_module_function(M, "set_bounding_volume", set_bounding_volume);
	env.add_module_function(M, "set_orientation_node", set_orientation_node);
	env.add_module_function(M, "set_static_select", set_static_select);
}

}  // namespace kelvaron::script_interface_lod
