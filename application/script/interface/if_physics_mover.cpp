// The "Mover" module: a unit's character mover, moved by a displacement each
// frame, with its contacts, standing and flying counts, slope limit and
// collision filter. Units make and destroy movers.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/mover/mover.h"
#include "engine/physics/physics_limits.h"
#include "foundation/error/log.h"

#include <cmath>

namespace kelvaron::script_interface_physics {

namespace if_physics_mover_internal {

// Binds script calls on a mover handle to the engine's Mover. Most entries are templates from
// lua_binding that resolve the handle through mover() and then read or set one property; the
// functions written out here need an extra check or may return no value. The collision getters
// report on the last move, so they change only once the mover has moved again. load_mover ties the
// names to the functions and registers them in one table.
const char* const MOVER = "Mover";

// Both the hand-written functions and the getter and setter templates go through this, so the
// mover is at argument 1 for each of them.
Mover& mover(LuaStack& stack) { return mover_argument(stack, 1); }

int move(lua_State* L)
{
	LuaStack stack(L);
	Mover& m = mover(stack);
	const Vector3 delta = position_argument(stack, 2);
	if (stack.size() < 3 || !stack.is_number(3))
		logging::warning("Lua", "Mover.move(offset) is deprecated. Use Mover.move(offset, delta_time) instead.");
	// Without a third argument the move counts as one thirtieth of a second; a negative time is
	// refused.
	const float dt = stack.size() >= 3 ? stack.get_non_negative_float(3) : 1.0f / 30.0f;
	// Where the move aims, too, must be a place the controller's sweeps can
	// compute with.
	const Vector3 to = m.position() + m.accumulator() + delta;
	const float limit = physics_limits::MAX_COORDINATE;
	// The test is negated so that a NaN sum fails it too. Each part may be in bounds and the sum
	// not: with a limit of 1e18, x at 9e17 moved by 2e17 aims at 1.1e18 and is refused before the
	// mover changes.
	if (!(fabsf(to.x) <= limit && fabsf(to.y) <= limit && fabsf(to.z) <= limit))
		return luaL_error(L, "Mover.move from (%f, %f, %f) by (%f, %f, %f) aims beyond the +-%f the physics can place",
		                  double(m.position().x), double(m.position().y), double(m.position().z), double(delta.x),
		                  double(delta.y), double(delta.z), double(limit));
	m.move(delta, dt);
	return 0;
}

int actor_colliding_down(lua_State* L)
{
	LuaStack stack(L);
	// With no actor below, the function returns no value at all.
	ActorConnector* a = mover(stack).last_down_actor();
	if (!a)
		return 0;
	stack.push_object(a);
	return 1;
}

int set_collision_filter(lua_State* L)
{
	LuaStack stack(L);
	Mover& m = mover(stack);
	const char* name = stack.get_cstring(2);
	// The filter is looked up into a local first, so an unknown name raises its error with the
	// mover's present filter untouched.
	CollisionFilter filter;
	if (!find_collision_filter(name, filter))
		return luaL_error(L, "No such collision filter %s", name);
	m.set_collision_filter(filter);
	return 0;
}

}  // namespace if_physics_mover_internal

void load_mover(LuaEnvironment& env)
{
	using namespace if_physics_mover_internal;
	using lua_binding::getter;
	using lua_binding::setter;
	// Kept in a variable because two names share it: collides_down and the deprecated standing.
	const auto collides_down = &getter<mover, [](Mover& m) { return m.last_move_result().down_collision; }>;
	const lua_binding::ModuleFunction functions[] = {
	    {"unit", &getter<mover, &Mover::unit>},
	    {"position", &getter<mover, &Mover::position>},
	    {"accumulated_position", &getter<mover, [](Mover& m) { return m.position() + m.accumulator(); }>},
	    {"accumulator", &getter<mover, &Mover::accumulator>},
	    {"set_position", &setter<mover, &Mover::set_position, position_argument>},
	    {"move", &move},
	    {"collides_down", collides_down},
	    {"collides_up", &getter<mover, [](Mover& m) { return m.last_move_result().up_collision; }>},
	    {"collides_sides", &getter<mover, [](Mover& m) { return m.last_move_result().side_collision; }>},
	    {"standing_frames", &getter<mover, &Mover::standing_frames>},
	    {"flying_frames", &getter<mover, &Mover::flying_frames>},
	    {"actor_colliding_down", &actor_colliding_down},
	    {"set_collision_filter", &set_collision_filter},
	    {"max_slope_angle", &getter<mover, &Mover::max_slope_angle>},
	    {"set_max_slope_angle", &setter<mover, &Mover::set_max_slope_angle, &LuaStack::get_finite_float>},
	    {"radius", &getter<mover, &Mover::radius>},
	};
	lua_binding::add_module_functions(env, MOVER, functions);
	env.deprecated_warning(MOVER, "standing", collides_down, "Mover.standing() is deprecated, use Mover.collides_down()");
}

}  // namespace kelvaron::script_interface_physics
