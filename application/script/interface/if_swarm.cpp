/*
 * Lets Lua scripts make, step, read and free boid swarms. Calling the module builds a swarm of a
 * checked size, gives its boids random starts and pushes it to Lua; the other functions take that
 * value back from argument 1. Those that ask about one boid also check its index at argument 2.
 * load must run before any of them, because making and freeing both go through the allocator it
 * stores.
 */
#include "application/script/interface/if_swarm.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/utility/swarming.h"
#include "foundation/math/random.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/allocator.h"

#include <climits>
#include <cmath>

namespace kelvaron::script_interface_swarm {

namespace if_swarm_internal {

const char* const SWARM = "Swarm";

// Set by load. make_swarm takes blocks from it and destroy gives them back to it, so it must stay
// the same allocator while any swarm lives.
Allocator* _allocator = nullptr;

// Every step compares each boid with every other: 65536 boids already cost
// four billion comparisons a step, seconds of the main thread; more would
// stall the game for minutes on one call.
constexpr unsigned MAX_BOIDS = 65536;

// Starts a boid in a box of x and y from -1 to 1 and z from 0 to 2, moving in a random direction
// at speed 1.
void swarm_initializer(Vector3& position, Vector3& velocity, void*)
{
	// The generator is the shared global one, so making a swarm also moves on the sequence that
	// its other users draw from.
	Random& r = global_random();
	position.x = r(-1.0f, 1.0f);
	position.y = r(-1.0f, 1.0f);
	position.z = r(0.0f, 2.0f);
	Vector3 v;
	v.x = r(-1.0f, 1.0f);
	v.y = r(-1.0f, 1.0f);
	v.z = r(-1.0f, 1.0f);
	const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	// A drawn (0.3, 0, 0.4) has length 0.5 and becomes (0.6, 0, 0.8). A length near zero has no
	// usable direction and would divide by almost nothing, so that boid starts at rest.
	velocity = l < 0.0001f ? vector3(0, 0, 0) : vector3(v.x / l, v.y / l, v.z / l);
}

swarming::Swarm& swarm_argument(LuaStack& stack) { return *stack.get_heavy_data<swarming::Swarm>(1, SWARM); }

// A count below zero or past what one block can hold, and a block the
// allocator cannot give, are the script's errors: nothing is made.
int make_swarm(lua_State* L)
{
	LuaStack stack(L);
	// Lua passes the called value itself as argument 1 of __call, so the count is at 2. It is read
	// as a double to be range checked before the cast, which drops a fraction: 2.7 makes 2 boids.
	const double n = stack.get_double(2);
	// Written as a negated range so that NaN, which fails both comparisons, is refused too.
	if (!(n >= 0.0 && n <= double(MAX_BOIDS)))
		return luaL_error(L, "A swarm of %f boids cannot be made: the count is from 0 to %u", n, MAX_BOIDS);
	swarming::Swarm swarm = swarming::make_swarm(*_allocator, static_cast<unsigned>(n));
	if (!swarm.data)
		return luaL_error(L, "No memory for a swarm of %u boids", swarm.num_boids);
	swarming::initialize_swarm(swarm, swarm_initializer, nullptr);
	stack.push_heavy_data(swarm, SWARM);
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	swarming::Swarm& swarm = swarm_argument(stack);
	if (swarm.data)
		swarming::delete_swarm(swarm, *_allocator);
	return 0;
}

// Boid indices start at 0: a swarm of 10 takes 0 to 9. luaL_error does not return, so callers only
// ever get an index inside the swarm.
unsigned boid_argument(LuaStack& stack, const swarming::Swarm& swarm)
{
	const int i = stack.get_int_in(2, INT_MIN, INT_MAX);
	if (i < 0 || static_cast<unsigned>(i) >= swarm.num_boids)
		luaL_error(stack.state(), "Boid %d outside the swarm's %u boids", i, swarm.num_boids);
	return static_cast<unsigned>(i);
}

int boid_position(lua_State* L)
{
	LuaStack stack(L);
	const swarming::Swarm& swarm = swarm_argument(stack);
	stack.push_vector3(swarming::boid_position(swarm, boid_argument(stack, swarm)));
	return 1;
}

int boid_velocity(lua_State* L)
{
	LuaStack stack(L);
	const swarming::Swarm& swarm = swarm_argument(stack);
	stack.push_vector3(swarming::boid_velocity(swarm, boid_argument(stack, swarm)));
	return 1;
}

int num_boids(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(swarm_argument(stack).num_boids));
	return 1;
}

// A boid rests when none of its flags is set.
int is_boid_resting(lua_State* L)
{
	LuaStack stack(L);
	const swarming::Swarm& swarm = swarm_argument(stack);
	stack.push_bool(swarming::boid_flags(swarm, boid_argument(stack, swarm)) == 0);
	return 1;
}

// Scripts choose only the time step and the target; the flocking weights, radii and top speed are
// fixed here. Both arguments are read before the step, so a bad one raises with the swarm unmoved.
int simulate(lua_State* L)
{
	LuaStack stack(L);
	swarming::Swarm& swarm = swarm_argument(stack);
	swarming::Settings settings;
	settings.separation = 0.3f;
	settings.alignment = 0.0625f;
	settings.cohesion = 0.2f;
	settings.retirement = 0.0f;
	settings.affection_radius = 2.0f;
	settings.separation_radius = 0.5f;
	settings.max_speed = 12.0f;
	const float dt = stack.get_time_step(2);
	settings.tend_towards = stack.get_finite_vector3(3);
	swarming::simulate(swarm, dt, settings);
	return 0;
}

}  // namespace if_swarm_internal

using namespace if_swarm_internal;

void load(LuaEnvironment& env, Allocator& allocator)
{
	_allocator = &allocator;
	env.add_module_metafunction(SWARM, "__call", make_swarm);
	env.add_module_function(SWARM, "__gc", destroy);
	env.add_module_function(SWARM, "boid_position", boid_position);
	env.add_module_function(SWARM, "boid_velocity", boid_velocity);
	env.add_module_function(SWARM, "num_boids", num_boids);
	env.add_module_function(SWARM, "is_boid_resting", is_boid_resting);
	env.add_module_function(SWARM, "simulate", simulate);
}

}  // namespace kelvaron::script_interface_swarm
