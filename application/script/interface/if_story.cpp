#include "application/script/interface/if_story.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/level/level.h"
#include "application/script/interface/if_level.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/story/story_blob.h"
#include "application/story/story_player.h"
#include "application/world/world.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <climits>

namespace kelvaron::script_interface_story {

namespace if_story_internal {

const char* const STORYTELLER = "Storyteller";

// The world whose story player the value at 1 holds: once that world is gone
// the value is refused, never read.
World& player_world(LuaStack& stack)
{
	StoryPlayer* p = stack.get_heavy_object<StoryPlayer>(1, STORYTELLER);
	Application* app = application_globals::application();
	if (app) {
		for (World* w : app->worlds())
			if (w->story_player() == p)
				return *w;
		if (app->debug_world() && app->debug_world()->story_player() == p)
			return *app->debug_world();
	}
	luaL_error(stack.state(), "%s has been released", STORYTELLER);
	__builtin_unreachable();
}

StoryPlayer& player(LuaStack& stack) { return *player_world(stack).story_player(); }

// A story id is a whole number: one that is no number names no story.
unsigned story_id(LuaStack& stack, int i) { return static_cast<unsigned>(stack.get_int_in(i, INT_MIN, INT_MAX)); }

// The id at i of a story the player plays; any other, one stopped or whose
// level went included, raises "Cannot <what> non-playing story": a story
// ends only when stopped, so a script that asks of an ended one has lost
// track of it.
unsigned playing_story_id(LuaStack& stack, int i, StoryPlayer& p, const char* what)
{
	const unsigned id = story_id(stack, i);
	if (!p.is_playing(id))
		luaL_error(stack.state(), "Cannot %s non-playing story", what);
	return id;
}

int play_level_story(lua_State* L)
{
	LuaStack stack(L);
	World& world = player_world(stack);
	StoryPlayer& p = *world.story_player();
	Level& level = script_interface_level::level_argument(stack, 2);
	// A world stops the stories of its own levels when they go, and no other's.
	if (script_interface_level::world_of_level(&level) != &world)
		return luaL_error(L, "The level belongs to another world than the storyteller");
	const story::StoryBlob* blob = level.get_story(stack.get_id_string_32(3));
	if (!blob)
		return luaL_error(L, "Story not found in level.");
	if (blob->header.version != story::VERSION)
		return luaL_error(L, "Bad version number in story resource.");
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Unit*> units(ta);
	units.resize(level.num_unit_indices());
	for (Unit*& u : units)
		u = nullptr;
	const story::CurveIndexEntry* curves = story::curve_index(*blob);
	for (unsigned i = 0; i < blob->header.num_curves; ++i) {
		const unsigned u = curves[i].target.unit_index;
		if (u < units.size() && !units[u])
			units[u] = level.unit_by_index(u);
	}
	stack.push_int(static_cast<int>(p.play(&level, *blob, level.pose(), units.size(), units.begin())));
	return 1;
}

int time(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	stack.push_float(p.time(playing_story_id(stack, 2, p, "get time of")));
	return 1;
}

int set_time(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	const unsigned id = playing_story_id(stack, 2, p, "set time of");
	p.set_time(id, stack.get_finite_float(3));
	return 0;
}

int set_speed(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	const unsigned id = playing_story_id(stack, 2, p, "set speed of");
	// Negative plays backwards.
	p.set_speed(id, stack.get_time_rate(3, true));
	return 0;
}

int stop(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	p.stop(playing_story_id(stack, 2, p, "stop"));
	return 0;
}

int is_playing(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(player(stack).is_playing(story_id(stack, 2)));
	return 1;
}

// Any mode is stored; one that is none of the three neither loops nor turns.
int set_loop_mode(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	const unsigned id = playing_story_id(stack, 2, p, "set loop mode of");
	p.set_loop_mode(id, static_cast<story::LoopMode::Enum>(static_cast<unsigned>(stack.get_int_in(3, INT_MIN, INT_MAX))));
	return 0;
}

int set_loop_range(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	const unsigned id = playing_story_id(stack, 2, p, "set loop range of");
	p.set_loop_range(id, stack.get_finite_float(3), stack.get_finite_float(4));
	return 0;
}

// There is no story to measure behind an id that is not playing: the
// script's error, raised before the player is asked.
int length(lua_State* L)
{
	LuaStack stack(L);
	StoryPlayer& p = player(stack);
	const unsigned id = story_id(stack, 2);
	if (!p.is_playing(id))
		return luaL_error(L, "Cannot get length of non-playing animation.");
	stack.push_float(p.length(id));
	return 1;
}

}  // namespace if_story_internal

using namespace if_story_internal;

void load_storyteller(LuaEnvironment& env)
{
	env.add_module_function(STORYTELLER, "play_level_story", play_level_story);
	env.add_module_function(STORYTELLER, "time", time);
	env.add_module_function(STORYTELLER, "set_time", set_time);
	env.add_module_function(STORYTELLER, "set_speed", set_speed);
	env.add_module_function(STORYTELLER, "stop", stop);
	env.add_module_function(STORYTELLER, "is_playing", is_playing);
	env.set_module_number(STORYTELLER, "NONE", story::LoopMode::NONE);
	env.set_module_number(STORYTELLER, "LOOP", story::LoopMode::LOOP);
	env.set_module_number(STORYTELLER, "PING_PONG", story::LoopMode::PING_PONG);
	env.add_module_function(STORYTELLER, "set_loop_mode", set_loop_mode);
	env.add_module_function(STORYTELLER, "set_loop_range", set_loop_range);
	env.add_module_function(STORYTELLER, "length", length);
}

}  // namespace kelvaron::script_interface_story
