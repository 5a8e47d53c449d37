/*
 * Plays wav sounds in a world for Lua scripts, with or without a position, and sets its mixer
 * volumes and sound environment. The voice id that play_sound returns comes back as argument 2
 * when a sound is moved or linked to a unit's node, and voice_id checks it there. Resources are
 * tested with can_get before they are fetched, so a missing one is a Lua error.
 */
#include "application/application.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_ids.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_stack.h"
#include "application/sound/sound_resource.h"
#include "application/sound/sound_world.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_interface_world {

namespace if_world_sound_internal {

const IdString64 WAV_TYPE("wav");
const IdString64 SOUND_ENVIRONMENT_TYPE("sound_environment");

// A pose with the position alone, without rotation or scale.
Matrix4x4 at(const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = position;
	return m;
}

}  // namespace if_world_sound_internal

using namespace if_world_sound_internal;

SoundWorld& sound_world_argument(LuaStack& stack) { return *world_argument(stack, 1).sound_world(); }

unsigned voice_id(LuaStack& stack, int i, SoundWorld& sw)
{
	// 0 is passed on as it is, without the check that other ids go through, so a script may hand
	// on an id of 0 without an error.
	if (stack.get_id(i) == 0)
		return 0;
	return script_ids::checked(stack, i, sw, {"sound", "Sound", "stopped"});
}

// Optional arguments go by count: a range or a position without looping
// needs false in the loop's place.
int play_sound(lua_State* L)
{
	// Takes (world, name, [loop], [range], [position], [category]). A position without a range can
	// have nil in the range's place: (world, name, false, nil, position).
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	ResourceManager& rm = world.resource_manager();
	if (!rm.can_get(WAV_TYPE, name))
		return luaL_error(L, "Resource not found %s.wav", stack.get_cstring(2));
	const int n = stack.size();
	SoundWorld::VoiceSettings settings;
	// Only a Vector3 at 5 makes the sound positioned; any other value there is passed over, so a
	// category can be given without a position.
	if (n >= 5 && stack.is_vector3(5))
		settings.positioned = SoundWorld::POSITIONED;
	if (n >= 3)
		settings.loop = stack.get_bool(3) ? SoundWorld::LOOP : SoundWorld::DONT_LOOP;
	if (n >= 6)
		settings.category = stack.get_id_string_32(6);
	// Range and position are read before play, so a bad value raises its error while no voice has
	// been started. Read after it, they would leave a voice playing whose id the script never got.
	const bool ranged = n >= 4 && stack.is_number(4);
	const float range = ranged ? stack.get_non_negative_float(4) : 0.0f;
	const Matrix4x4 pose = settings.positioned == SoundWorld::POSITIONED ? at(stack.get_finite_vector3(5))
	                                                                      : matrix4x4_identity();
	const SoundResource& sound = rm.get<SoundResource>(WAV_TYPE, name);
	SoundWorld& sw = *world.sound_world();
	const unsigned id = sw.play(sound, settings);
	// Range and pose are set through the id, so they can only follow play. Without a number at 4
	// the voice keeps the range it started with.
	if (ranged)
		sw.set_range(id, range);
	if (settings.positioned == SoundWorld::POSITIONED)
		sw.set_transform(id, pose);
	stack.push_id(id);
	return 1;
}

// The pose sent has no rotation, so this sets more than the position alone.
int set_sound_position(lua_State* L)
{
	LuaStack stack(L);
	SoundWorld& sw = sound_world_argument(stack);
	const unsigned id = voice_id(stack, 2, sw);
	sw.set_transform(id, at(stack.get_finite_vector3(3)));
	return 0;
}



int set_mixer_volume(lua_State* L)
{
	LuaStack stack(L);
	SoundWorld& sw = sound_world_argument(stack);
	const IdString32 category = stack.get_id_string_32(2);
	// The number goes on as an amplitude just as the script gave it, with no conversion; here it
	// only has to be finite.
	sw.set_mixer_amplitude(category, stack.get_finite_float(3));
	return 0;
}

int set_sound_environment(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	ResourceManager& rm = world.resource_manager();
	if (!rm.can_get(SOUND_ENVIRONMENT_TYPE, name))
		return luaL_error(L, "Sound environment not loaded: %s", stack.get_cstring(2));
	world.sound_world()->set_environment(rm.get<SoundEnvironmentResource>(SOUND_ENVIRONMENT_TYPE, name));
	return 0;
}

// The node is checked: the sound world would follow a node the unit does not have.
int link_sound(lua_State* L)
{
	LuaStack stack(L);
	SoundWorld& sw = sound_world_argument(stack);
	const unsigned id = voice_id(stack, 2, sw);
	Unit& unit = script_unit_arguments::unit(stack, 3);
	const unsigned node = script_unit_arguments::node(stack, 4, unit);
	// The sound is tied to a handle into the unit's scene graph, not to a position, so the script
	// need not send a new position each time the node moves.
	sw.link(id, unit, unit.scene_graph().handle(static_cast<int>(node)));
	return 0;
}

int zozazed_world(lua_State* L)
{
	LuaStack stack(L);
	stack.push_heavy_object(world_argument(stack, 1).zozazed(), "ZozazedWorld");
	return 1;
}

}  // namespace kelvaron::script_interface_world
