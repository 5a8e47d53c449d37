#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"

namespace kelvaron::script_interface_world {

// The world owns the reference and lets the previous one go.
int set_flow_callback_object(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	luaL_checkany(L, stack.index(2));
	world.set_script_object_ref(stack.make_script_reference(2));
	return 0;
}

int debug_camera_pose(lua_State* L)
{
	LuaStack stack(L);
	stack.push_matrix4x4(world_argument(stack, 1).debug_camera_tm());
	return 1;
}

int set_flow_enabled(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	world.set_flow_enabled(stack.get_bool(2));
	return 0;
}

int set_editor_flow_enabled(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	world.set_editor_flow_enabled(stack.get_bool(2));
	return 0;
}

}  // namespace kelvaron::script_interface_world
