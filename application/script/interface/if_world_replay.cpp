// The World function that hands out a world's replay recorder, and the
// "Replay" module that drives it. A call the recorder cannot take in its
// present mode is a Lua error, raised before anything changes.

#include "application/script/interface/if_world_functions.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_replay.h"
#include "application/application.h"
#include "foundation/math/color_bytes.h"
#include "foundation/math/quaternion.h"

namespace kelvaron::script_interface_world {

namespace if_world_replay_internal {

// Serves as the module's name, as the type name of the userdata and in the error text. `replay`
// pushes the recorder under it and replay_argument reads it back under it, so the two must go on
// sharing it.
const char* const REPLAY = "Replay";

// The userdata holds a plain address: it is looked for among the live worlds'
// recorders before anything reads there.
Replay& replay_argument(LuaStack& stack)
{
	Replay* r = stack.get_heavy_object<Replay>(1, REPLAY);
	for (World* w : application().worlds())
		if (w->replay() == r)
			return *r;
	luaL_error(stack.state(), "%s has been released", REPLAY);
	// Not reached, since luaL_error does not return; it only satisfies the return type.
	return *r;
}

// Asks the recorder whether it takes the call now. Null lets the caller go on; any text is raised
// as a Lua error, which leaves the calling function at once, so callers need no return value to
// test. `text` matters only to the calls that record text.
void refuse(lua_State* L, const Replay& r, Replay::ScriptCall call, const char* text = nullptr)
{
	// The reason goes through "%s" so that a percent sign in it is not read as a format.
	if (const char* why = r.script_refusal(call, text))
		luaL_error(L, "%s", why);
}

// Alpha, red, green and blue in the quaternion's x, y, z and w.
unsigned color_argument(LuaStack& stack, int i)
{
	const Quaternion& q = stack.get_finite_quaternion(i);
	return math::pack_argb(q.x, q.y, q.z, q.w);
}

int start_playback(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	refuse(L, r, Replay::ScriptCall::START_PLAYBACK);
	r.start_playback();
	return 0;
}

// Does not go through refuse, so the count can be asked for in any mode.
int num_frames(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(replay_argument(stack).num_frames()));
	return 1;
}

int frame(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	refuse(L, r, Replay::ScriptCall::FRAME);
	stack.push_int(static_cast<int>(r.frame()));
	return 1;
}

int set_frame(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	refuse(L, r, Replay::ScriptCall::SET_FRAME);
	// The cast makes a negative frame a huge one, which is then cut to the last: with 100 frames,
	// both 250 and -1 (4294967295 as unsigned) give frame 99.
	unsigned f = static_cast<unsigned>(stack.get_int(2));
	if (f >= r.num_frames())
		f = r.num_frames() - 1;
	r.set_frame(f);
	return 0;
}

int stop_playback(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	refuse(L, r, Replay::ScriptCall::STOP_PLAYBACK);
	r.stop_playback();
	return 0;
}

// Can be asked in any mode, so a script can find out the mode before it makes a call that would be
// refused.
int is_playing_back(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(replay_argument(stack).is_playing_back());
	return 1;
}

// Takes (replay, color, from, to). The arguments are read before the mode is checked, so a bad
// argument is reported ahead of a wrong mode.
int record_debug_line(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	const unsigned color = color_argument(stack, 2);
	const Vector3 from = stack.get_finite_vector3(3), to = stack.get_finite_vector3(4);
	refuse(L, r, Replay::ScriptCall::RECORD_DEBUG_LINE);
	r.record_debug_line(color, from, to);
	return 0;
}

// Shared by the screen and world variants. `screen` picks both the call the recorder is asked
// about and the kind of text it records, so the check and the recording always agree.
int record_debug_text(lua_State* L, bool screen)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	const unsigned color = color_argument(stack, 2);
	const Vector3 position = stack.get_finite_vector3(3);
	const char* text = stack.get_cstring(4);
	// The text is passed along so that the recorder can refuse the text itself, not just the mode.
	refuse(L, r, screen ? Replay::ScriptCall::RECORD_SCREEN_DEBUG_TEXT : Replay::ScriptCall::RECORD_WORLD_DEBUG_TEXT,
	       text);
	r.record_debug_text(color, screen, position, text);
	return 0;
}

// Lua calls a C function with the state alone, so each variant needs its own entry point to fix
// the flag.
int record_screen_debug_text(lua_State* L) { return record_debug_text(L, true); }
int record_world_debug_text(lua_State* L) { return record_debug_text(L, false); }

// A mode past the three is stored: the recorder records nothing for the unit.
int set_unit_record_mode(lua_State* L)
{
	LuaStack stack(L);
	Replay& r = replay_argument(stack);
	Unit& unit = *stack.get_unit(2);
	// Going through unsigned turns a negative number into a large one: -1 counts as a mode past
	// the three, not as one below them.
	r.set_unit_record_mode(unit, static_cast<UnitRecordMode::Enum>(static_cast<unsigned>(stack.get_int(3))));
	return 0;
}

}  // namespace if_world_replay_internal

using namespace if_world_replay_internal;

// A World function, so load_replay does not register it. For a world without a recorder it returns
// no value, which a script sees as nil.
int replay(lua_State* L)
{
	LuaStack stack(L);
	Replay* r = world_argument(stack, 1).replay();
	if (!r)
		return 0;
	stack.push_heavy_object(r, REPLAY);
	return 1;
}

void load_replay(LuaEnvironment& env)
{
	env.add_module_function(REPLAY, "start_playback", start_playback);
	env.add_module_function(REPLAY, "num_frames", num_frames);
	env.add_module_function(REPLAY, "frame", frame);
	env.add_module_function(REPLAY, "set_frame", set_frame);
	env.add_module_function(REPLAY, "stop_playback", stop_playback);
	env.add_module_function(REPLAY, "is_playing_back", is_playing_back);
	env.add_module_function(REPLAY, "record_debug_line", record_debug_line);
	env.add_module_function(REPLAY, "record_screen_debug_text", record_screen_debug_text);
	env.add_module_function(REPLAY, "record_world_debug_text", record_world_debug_text);
	// Scripts hand these numbers back to set_unit_record_mode, which casts them straight to the
	// enum, so they must be the enum's own values.
	env.set_module_number(REPLAY, "RECORD_MODE_DISABLED", UnitRecordMode::DISABLED);
	env.set_module_number(REPLAY, "RECORD_MODE_TRANSFORM", UnitRecordMode::TRANSFORM);
	env.set_module_number(REPLAY, "RECORD_MODE_SCENE_GRAPH", UnitRecordMode::SCENE_GRAPH);
	env.add_module_function(REPLAY, "set_unit_record_mode", set_unit_record_mode);
}

}  // namespace kelvaron::script_interface_world
