#pragma once
// The ten Lua functions that read and write the scene-graph node an object of
// a unit sits on (cameras, lights, LOD objects, meshes), shared by their
// modules: each module's load function adds them with SceneGraphNode<T>::load.

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/quaternion.h"

namespace kelvaron::script_scene_graph_helper {

// T has node() giving its SceneGraphHandle; argument 1 of every function is
// the object, checked against T's marker; setters take the owning unit as
// argument 2 and the value as argument 3.
template <class T>
class SceneGraphNode {
public:
	static void load(LuaEnvironment& env, const char* module)
	{
		env.add_module_function(module, "node", &node);
		env.add_module_function(module, "local_position", &local_position);
		env.add_module_function(module, "set_local_position", &set_local_position);
		env.add_module_function(module, "local_rotation", &local_rotation);
		env.add_module_function(module, "set_local_rotation", &set_local_rotation);
		env.add_module_function(module, "local_pose", &local_pose);
		env.add_module_function(module, "set_local_pose", &set_local_pose);
		env.add_module_function(module, "world_position", &world_position);
		env.add_module_function(module, "world_rotation", &world_rotation);
		env.add_module_function(module, "world_pose", &world_pose);
	}

private:
	static T& object(LuaStack& stack) { return stack.get_reference<T>(1); }
	static LocalTransform local(LuaStack& stack) { return object(stack).node().local(); }
	static const Matrix4x4& world(LuaStack& stack) { return object(stack).node().world(); }

	// The node is only marked dirty here; the unit moves for a few frames so
	// that the world recomputes its transforms and hands them to the render side.
	static void set_local(LuaStack& stack, const LocalTransform& t)
	{
		T& o = object(stack);
		Unit* unit = stack.get_unit(2);
		o.node().set_local(t);
		unit->world()->set_anim_moving(*unit, 5);
	}

	static int node(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_int(object(stack).node().index());
		return 1;
	}
	static int local_position(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_vector3(local(stack).pos);
		return 1;
	}
	static int set_local_position(lua_State* L)
	{
		LuaStack stack(L);
		LocalTransform t = local(stack);
		t.pos = stack.get_finite_vector3(3);
		set_local(stack, t);
		return 0;
	}
	static int local_rotation(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_quaternion(quaternion(local(stack).rot));
		return 1;
	}
	static int set_local_rotation(lua_State* L)
	{
		LuaStack stack(L);
		LocalTransform t = local(stack);
		t.rot = matrix3x3(stack.get_finite_quaternion(3));
		set_local(stack, t);
		return 0;
	}
	static int local_pose(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_matrix4x4(matrix4x4(local(stack)));
		return 1;
	}
	static int set_local_pose(lua_State* L)
	{
		LuaStack stack(L);
		set_local(stack, local_transform(stack.get_finite_matrix4x4(3)));
		return 0;
	}
	static int world_position(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_vector3(translation(world(stack)));
		return 1;
	}
	static int world_rotation(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_quaternion(quaternion(world(stack)));
		return 1;
	}
	static int world_pose(lua_State* L)
	{
		LuaStack stack(L);
		stack.push_matrix4x4(world(stack));
		return 1;
	}
};

}  // namespace kelvaron::script_scene_graph_helper
