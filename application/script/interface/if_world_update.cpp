// The "World" module's stepping of a world, its clocks, its script data and
// the equality of world values.

#include "application/application.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_stack.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/world/world.h"
#include "foundation/collection/callback.h"

namespace kelvaron::script_interface_world {

namespace if_world_update_internal {

// The step at i. The world would stop on a step that is not at least zero (a
// NaN included), and an infinite or vast one poisons every clock it adds to:
// both are refused here, before the world moves.
float required_time_step(LuaStack& stack, int i)
{
	if (!(stack.get_double(i) >= 0.0))
		luaL_error(stack.state(), "World timestep must be positive.");
	return stack.get_time_step(i);
}

// The world at 1, which must not be inside its own update: a step taken from
// a callback of the update (flow, queries, the animation callback) would
// step the parts the update is working on.
World& idle_world(LuaStack& stack)
{
	World& world = world_argument(stack, 1);
	if (world.is_updating())
		luaL_error(stack.state(), "The world is being updated: it cannot be stepped from within its own update");
	return world;
}

// The step at i, or the application's smoothed step when the call ends before it.
float time_step(LuaStack& stack, int i)
{
	return stack.size() >= i ? required_time_step(stack, i) : application().smoothed_delta_time();
}

// What the world hands back while its animations are evaluated: the calling
// state and the registry reference of the script's function.
struct CallbackStruct {
	lua_State* L;
	int f;
};

// The script's errors go to the host's error handling; the world goes on.
void callback(CallbackStruct* c)
{
	const int top = lua_gettop(c->L);
	LuaStack stack(c->L, 0);
	stack.push_script_reference(c->f);
	stack.call(HANDLE_ERROR, 0);
	lua_settop(c->L, top);
}

}  // namespace if_world_update_internal

using namespace if_world_update_internal;

int update(lua_State* L)
{
	LuaStack stack(L);
	World& world = idle_world(stack);
	const float dt = time_step(stack, 2);
	world.update(dt, application().delta_time());
	return 0;
}

int update_animations(lua_State* L)
{
	LuaStack stack(L);
	World& world = idle_world(stack);
	const float dt = time_step(stack, 2);
	world.update_animations(dt, application().delta_time(), SizedCallback<24>());
	return 0;
}

int update_animations_with_callback(lua_State* L)
{
	LuaStack stack(L);
	World& world = idle_world(stack);
	const float dt = required_time_step(stack, 2);
	stack.check_function(3);
	const int f = stack.make_script_reference(3);
	world.update_animations(dt, application().delta_time(), SizedCallback<24>(&callback, CallbackStruct{L, f}));
	stack.free_script_reference(f);
	return 0;
}

int update_scene(lua_State* L)
{
	LuaStack stack(L);
	World& world = idle_world(stack);
	const float dt = time_step(stack, 2);
	world.update_scene(dt, application().delta_time());
	return 0;
}

int time(lua_State* L)
{
	LuaStack stack(L);
	stack.push_float(world_argument(stack, 1).update_timer().t());
	return 1;
}

int delta_time(lua_State* L)
{
	LuaStack stack(L);
	stack.push_float(world_argument(stack, 1).update_timer().delta());
	return 1;
}

DynamicData& world_data(LuaStack& stack) { return world_argument(stack, 1).dynamic_data(); }

int equal(lua_State* L)
{
	LuaStack stack(L);
	World* a = &world_argument(stack, 1);
	World* b = &world_argument(stack, 2);
	stack.push_bool(a == b);
	return 1;
}

}  // namespace kelvaron::script_interface_world
