/*
 * Lets Lua scripts control a video's speed and looping, query its frames and audio, and trigger a
 * Zozazed event tied to it. Each handler resolves the player from its first argument through one
 * shared helper and forwards to that object, which holds the playback state. Requests that an MP4
 * player treats as fatal are turned into Lua errors before they reach it.
 */
#include "application/script/interface/if_video_player.h"

#include "application/gui/video_player.h"
#include "application/script/interface/if_gui.h"
#include "application/script/interface/if_zozazed.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/zozazed/zozazed_world_interface.h"

#include <cmath>

namespace kelvaron::script_interface_video_player {

namespace if_video_player_internal {

const char* const VIDEO_PLAYER = "VideoPlayer";

// The player is read from position 1, so a handler has to call this before consume shifts the
// positions.
VideoPlayer& player(LuaStack& stack) { return script_interface_gui::video_player_argument(stack, 1); }

int trigger_zozazed_event(lua_State* L)
{
	LuaStack stack(L);
	VideoPlayer& video = player(stack);
	ZozazedWorldInterface& world = stack.get_heavy_reference<ZozazedWorldInterface>(2, "ZozazedWorld");
	const IdString32 event = stack.get_id_string_32(3);
	if (!world.has_event(event))
		return luaL_error(L, "Zozazed event not found: '%s'", stack.get_cstring(3));
	// Dropping the three fixed arguments lets source read whatever follows from position 1. The
	// error above still needs position 3 for its text, so it has to come first.
	stack.consume(3);
	const unsigned source = script_interface_zozazed::source(world, stack);
	unsigned playing = ZozazedWorldInterface::NO_PLAYING_EVENT_ID;
	// Without a source nothing is triggered and no error is raised: the script gets
	// NO_PLAYING_EVENT_ID and NO_SOURCE_ID back.
	if (source != ZozazedWorldInterface::NO_SOURCE_ID)
		playing = video.trigger_zozazed_event(world, event, source);
	stack.push_int(static_cast<int>(playing));
	stack.push_int(static_cast<int>(source));
	return 2;
}

int has_audio(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(player(stack).has_audio());
	return 1;
}

int set_playback_speed(lua_State* L)
{
	LuaStack stack(L);
	VideoPlayer& video = player(stack);
	const float speed = stack.get_finite_float(2);
	// An MP4 player pauses and resumes, and has any other speed as a fatal
	// error: a script's speed is refused first.
	const float eps = 0.000001f;
	// For an MP4 player 0 and 1 pass within eps and 0.5 is refused; other types are handed any
	// finite speed.
	if (video.type() == MP4_VIDEO && !(std::fabs(speed) < eps) && !(std::fabs(speed - 1.0f) < eps))
		return luaL_error(L, "NOT IMPLEMENTED");
	video.set_playback_speed(speed);
	return 0;
}

int set_loop(lua_State* L)
{
	LuaStack stack(L);
	VideoPlayer& video = player(stack);
	video.set_loop(stack.get_bool(2));
	return 0;
}

int number_of_frames(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(player(stack).number_of_frames()));
	return 1;
}

int current_frame(lua_State* L)
{
	LuaStack stack(L);
	stack.push_int(static_cast<int>(player(stack).current_frame()));
	return 1;
}

int times_looped(lua_State* L)
{
	LuaStack stack(L);
	VideoPlayer& video = player(stack);
	// An MP4 player counts no loops, and has the question as a fatal error.
	if (video.type() == MP4_VIDEO)
		return luaL_error(L, "NOT IMPLEMENTED");
	stack.push_int(static_cast<int>(video.times_looped()));
	return 1;
}

}  // namespace if_video_player_internal

using namespace if_video_player_internal;

void load(LuaEnvironment& env)
{
	// A handler is visible to scripts only through its entry here.
	const lua_binding::ModuleFunction functions[] = {
	    {"trigger_zozazed_event", &trigger_zozazed_event},
	    {"has_audio", &has_audio},
	    {"set_playback_speed", &set_playback_speed},
	    {"set_loop", &set_loop},
	    {"number_of_frames", &number_of_frames},
	    {"current_frame", &current_frame},
	    {"times_looped", &times_looped},
	};
	lua_binding::add_module_functions(env, VIDEO_PLAYER, functions);
}

}  // namespace kelvaron::script_interface_video_player
