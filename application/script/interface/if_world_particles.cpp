/*
 * Gives Lua scripts their calls for creating, moving, linking, tuning, counting and advancing
 * particle effects, and the console a switch for particle debug drawing. The script calls take a
 * world as argument 1 and act on its ParticleWorld; those that ask it to change something check
 * for request room first. Arguments are read and checked before the changing call is made, so a
 * refused one ends in a Lua error with the effect as it was. The id that create_particles returns
 * comes back as argument 2 of the later calls, where effect_id checks it.
 */
#include "application/application.h"
#include "application/particle/particle_system.h"
#include "application/particle/particle_world.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_ids.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstring>

namespace kelvaron::script_interface_world {

namespace if_world_particles_internal {

const IdString64 PARTICLES_TYPE("particles");

// Has to run before the request is made. The check is against the fixed REQUEST_BYTES, not the
// size of the particular request, so it can come before the other arguments are read.
void check_request_room(LuaStack& stack, World& world)
{
	script_render_state::check_room(stack.state(), world.render_interface().srs(), script_render_state::REQUEST_BYTES);
}

// The position at 3, the rotation at 4 and the scale at 5, each of the last
// two left out or nil for none.
Matrix4x4 placement(LuaStack& stack)
{
	// The indices are fixed, so a scale without a rotation needs nil in the rotation's place:
	// (world, id, position, nil, scale).
	const Vector3 position = stack.get_finite_vector3(3);
	const int n = stack.size();
	const Quaternion rotation = n >= 4 && !stack.is_nil(4) ? stack.get_finite_quaternion(4) : quaternion_identity();
	Matrix4x4 pose = matrix4x4(rotation, position);
	if (n >= 5 && !stack.is_nil(5)) {
		const Vector3 scale = stack.get_finite_vector3(5);
		const float s[3] = {scale.x, scale.y, scale.z};
		// Each row is brought to the wanted length, not just multiplied, so a quaternion that is
		// not of unit length does not distort the scale. A row (0, 2, 0) with scale 3 has length
		// 2, so k is 1.5 and the row becomes (0, 3, 0). The fourth element of each row and the
		// last row are left alone.
		for (unsigned row = 0; row < 3; ++row) {
			float* r = pose.v + 4 * row;
			const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
			// A row of length zero has no direction to scale; the factor 0 avoids dividing by
			// zero.
			const float k = length > 0.0f ? s[row] / length : 0.0f;
			for (unsigned c = 0; c < 3; ++c)
				r[c] *= k;
		}
	}
	return pose;
}

// A word the console sent: the string (or number) at i, or `fallback`.
const char* word(LuaStack& stack, int i, const char* fallback, bool numbers)
{
	// A missing argument or one of another type gives the fallback rather than a Lua error, so the
	// console handler itself decides what to do with it.
	if (stack.size() < i)
		return fallback;
	if (stack.is_string(i) || (numbers && stack.is_number(i)))
		return stack.get_cstring(i);
	return fallback;
}

}  // namespace if_world_particles_internal

using namespace if_world_particles_internal;

// For calls that only read; it leaves out the room check that particle_world_to_tell makes.
ParticleWorld& particle_world_argument(LuaStack& stack) { return *world_argument(stack, 1).particle_world(); }

ParticleWorld& particle_world_to_tell(LuaStack& stack)
{
	World& world = world_argument(stack, 1);
	check_request_room(stack, world);
	return *world.particle_world();
}

// Takes (world, effect name, position, [rotation], [scale]) and returns the new effect's id. All
// that can be refused is checked before create, so an error leaves no effect behind whose id the
// script never received.
int create_particles(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	const Matrix4x4 pose = placement(stack);
	if (!application().resource_manager()->can_get(PARTICLES_TYPE, name))
		return luaL_error(L, "Effect not loaded: %s", stack.get_cstring(2));
	// What the effect draws with comes from other packages, which the world
	// would stop on when they are not loaded.
	IdString64 type, missing;
	if (world.particle_world()->missing_resource(name, type, missing))
		return luaL_error(L, "Resource not loaded, type: `%s`, name: `%s`", type.to_string(), missing.to_string());
	check_request_room(stack, world);
	stack.push_id(world.particle_world()->create(name, pose));
	return 1;
}

// The id is checked against the particle world passed in, so that must be the one the effect is to
// be used in.
unsigned effect_id(LuaStack& stack, int i, ParticleWorld& pw)
{
	return script_ids::checked(stack, i, pw, {"particle effect", "Particle effect", "destroyed"});
}

// The whole pose is built anew from the arguments: a rotation or scale left out is sent as none,
// not as the one the effect has now.
int move_particles(lua_State* L)
{
	LuaStack stack(L);
	ParticleWorld& pw = particle_world_to_tell(stack);
	const unsigned id = effect_id(stack, 2, pw);
	pw.move(id, placement(stack));
	return 0;
}

// Takes (world, id, unit, node, offset matrix, policy). The policy says what becomes of the effect
// when the unit goes.
int link_particles(lua_State* L)
{
	LuaStack stack(L);
	ParticleWorld& pw = particle_world_to_tell(stack);
	Unit& unit = script_unit_arguments::unit(stack, 3);
	// Only the unit's own world tells its particles when the unit goes.
	if (unit.world() != &world_argument(stack, 1))
		return luaL_error(L, "The unit belongs to another world");
	const unsigned node = script_unit_arguments::node(stack, 4, unit);
	const char* policy = stack.get_cstring(6);
	ParticleWorld::OrphanedPolicy p;
	// The comparison is exact, so "Destroy" is refused. Since luaL_error does not return, p is set
	// whenever the code below is reached.
	if (strcmp(policy, "destroy") == 0)
		p = ParticleWorld::DESTROY_ORPHAN;
	else if (strcmp(policy, "stop") == 0)
		p = ParticleWorld::STOP_SPAWNING_ORPHAN;
	else if (strcmp(policy, "unlink") == 0)
		p = ParticleWorld::UNLINK_ORPHAN;
	else
		return luaL_error(L, "Unknown particle link policy.");
	const unsigned id = effect_id(stack, 2, pw);
	const Matrix4x4 offset = stack.get_finite_matrix4x4(5);
	pw.link(id, unit.scene_graph().handle(static_cast<int>(node)), offset, p);
	return 0;
}

// Turns a variable's name into the index that set_particles_variable takes, so a script can look
// it up once and pass the number from then on.
int find_particles_variable(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	const IdString32 variable = stack.get_id_string_32(3);
	if (!world.resource_manager().can_get(PARTICLES_TYPE, name))
		return luaL_error(L, "Particle effect not loaded '%s'", stack.get_cstring(2));
	const unsigned index = world.particle_world()->find_variable(name, variable);
	// All bits set is how find_variable says that the effect has no such variable.
	if (index == 0xFFFFFFFFu)
		return luaL_error(L, "Variable '%s' does not exist in particle effect '%s'", stack.get_cstring(3),
		                  stack.get_cstring(2));
	stack.push_id(index);
	return 1;
}

// An effect that is no longer playing takes any index: the request is
// ignored as every request to such an effect is.
int set_particles_variable(lua_State* L)
{
	LuaStack stack(L);
	ParticleWorld& pw = particle_world_to_tell(stack);
	const unsigned id = effect_id(stack, 2, pw);
	const unsigned index = stack.get_id(3);
	const Vector3 value = stack.get_finite_vector3(4);
	const unsigned n = pw.num_variables(id);
	// An effect with 3 variables takes the indices 0 to 2 and refuses 3. A count of 0xFFFFFFFF
	// marks an effect that is no longer playing, and the range check is skipped for it.
	if (n != 0xFFFFFFFFu && index >= n)
		return luaL_error(L, "Particle variable index %d out of range: the effect has %d variables",
		                  static_cast<int>(index), static_cast<int>(n));
	pw.set_variable(id, index, value);
	return 0;
}

// The number of arguments picks the count: the world alone, narrowed by one id, or narrowed by
// two. Nothing is changed, so no request room is checked.
int num_particles(lua_State* L)
{
	LuaStack stack(L);
	ParticleWorld& pw = particle_world_argument(stack);
	const int n = stack.size();
	if (n == 1)
		stack.push_id(pw.num_particles());
	else if (n == 2)
		stack.push_id(pw.num_particles(stack.get_id(2)));
	else
		stack.push_id(pw.num_particles(stack.get_id(2), stack.get_id(3)));
	return 1;
}

// Time runs forward only: a negative or non-number span is refused here
// rather than passed on, and so is an endless one.
int advance_particles_time(lua_State* L)
{
	LuaStack stack(L);
	ParticleWorld& pw = particle_world_to_tell(stack);
	const unsigned id = effect_id(stack, 2, pw);
	// Written as a negated >= because every comparison with NaN is false: NaN is refused here
	// along with the negatives, where a plain `< 0.0` would let it through.
	if (!(stack.get_double(3) >= 0.0))
		return luaL_error(L, "Particle time must be a number of seconds, 0 or more.");
	pw.advance_time(id, stack.get_time_step(3));
	return 0;
}

// Arguments start at 1 here, as the console passes no world.
int particles_console(lua_State* L)
{
	LuaStack stack(L);
	const char* sub_command = word(stack, 1, "", true);
	const char* action = word(stack, 2, "toggle", false);
	if (strcmp(sub_command, "debug") != 0) {
		stack.console_command_error("particles", sub_command);
		return 0;
	}
	// The flag is global, so it switches the drawing for all worlds at once.
	const bool current = particle_global::debug_drawing();
	// Any word but "on" and "off" toggles, a misspelt one too: with drawing on, both `debug` and
	// `debug onn` turn it off.
	particle_global::set_debug_drawing(strcmp(action, "on") == 0 ? true : strcmp(action, "off") == 0 ? false : !current);
	return 0;
}

// The command name must stay the one that particles_console gives to console_command_error.
void load_particles_console_command(LuaEnvironment& env)
{
	env.add_console_command("particles", particles_console, "Communication with particles interface", "debug <ONOFF>",
	                        "Toggle particles debug drawing", nullptr);
}

}  // namespace kelvaron::script_interface_world
