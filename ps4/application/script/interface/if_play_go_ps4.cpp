/*
 * Each Lua function here first fetches the one shared play-go manager, raising a Lua error when
 * there is none, then makes its call on it. Chunk arguments are either a number, cut to 16 bits,
 * or a string list that is checked before the manager sees it. Both chunk queries answer with a
 * fresh table built by a common helper. load hands the functions and their constants to the Lua
 * environment, and nothing is kept here between calls.
 */
#include "ps4/application/script/interface/if_play_go_ps4.h"

#include "application/script/lua_environment.h"
#include "foundation/error/error.h"
#include "ps4/application/playgo/play_go.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron::script_interface_play_go_ps4 {

namespace if_play_go_ps4_internal {

using Manager = IPS4PlayGoManager;

Manager& play_go_manager(lua_State* L)
{
	// luaL_error does not return, so the dereference below is reached only when a manager exists.
	if (!play_go::manager)
		luaL_error(L, "Play-go is not set up");
	return *play_go::manager;
}

// A chunk id: a number, or a string holding one, truncated to its low 16 bits.
uint16_t chunk_argument(lua_State* L, int i)
{
	double d = luaL_checknumber(L, i);
	if (!std::isfinite(d))
		return 0;
	// The fraction is dropped and fmod shrinks the value before the integer cast, because
	// converting a double too large for 64 bits is undefined. 65538.7 gives 2 and -1 gives 65535.
	return static_cast<uint16_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 65536.0)));
}

// Sizes and times reach Lua as their low 32 bits.
void set_low_32_bits(lua_State* L, const char* field, uint64_t v)
{
	// The value passes through int32_t, so the upper half of the range turns negative: 3000000000
	// reaches the script as -1294967296.
	lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(v)));
	lua_setfield(L, -2, field);
}

int push_info(lua_State* L, const Manager::ChunkInfo& info)
{
	lua_createtable(L, 0, 5);
	lua_pushinteger(L, info.status);
	lua_setfield(L, -2, "status");
	lua_pushinteger(L, info.id);
	lua_setfield(L, -2, "id");
	set_low_32_bits(L, "progress_size", info.progress_size);
	set_low_32_bits(L, "total_size", info.total_size);
	set_low_32_bits(L, "eta", static_cast<uint64_t>(info.eta));
	return 1;
}

int get_chunk_info(lua_State* L)
{
	Manager& m = play_go_manager(L);
	return push_info(L, m.get_chunk_info(chunk_argument(L, 1)));
}

// The manager reads a chunk list as ids and ranges split at spaces
// ("0 3 5-9"), as far as its first empty word, and asserts when that names
// no chunk or a range is not two ids joined by one '-': the script's mistake.
const char* chunk_list_argument(lua_State* L, int i)
{
	const char* s = luaL_checkstring(L, i);
	bool any = false;
	// A second space in a row leaves p on a space and ends the walk, so "3  4" yields only chunk
	// 3, and a leading space yields no chunk at all.
	for (const char* p = s; *p && *p != ' ';) {
		const char* end = strchr(p, ' ');
		if (!end)
			end = p + strlen(p);
		const char* dash = static_cast<const char*>(memchr(p, '-', size_t(end - p)));
		// A dash needs text on both sides and may occur once in a word: "5-9" passes, while "-5",
		// "5-" and "1-2-3" are refused.
		if (dash && (dash == p || dash + 1 == end || memchr(dash + 1, '-', size_t(end - dash - 1)))) {
			// The word has no terminator of its own inside the list, so a copy is pushed for the
			// message's %s.
			lua_pushlstring(L, p, size_t(end - p));
			luaL_error(L, "Chunk range '%s' is not two chunk ids joined by '-'", lua_tostring(L, -1));
		}
		any = true;
		p = *end ? end + 1 : end;
	}
	if (!any)
		luaL_error(L, "Chunk list '%s' names no chunk", s);
	return s;
}

int get_chunk_info_overlap(lua_State* L)
{
	Manager& m = play_go_manager(L);
	// lua_type separates real strings from numbers, which luaL_checkstring would accept as well:
	// "3" takes the list path, 3 the single-chunk query.
	if (lua_type(L, 1) == LUA_TSTRING)
		return push_info(L, m.get_chunk_info_overlap(chunk_list_argument(L, 1)));
	return push_info(L, m.get_chunk_info(chunk_argument(L, 1)));
}

int set_install_speed(lua_State* L)
{
	Manager& m = play_go_manager(L);
	double speed = luaL_checknumber(L, 1);
	// Only the three speeds name one.
	if (!(speed == Manager::InstallSpeed::SUSPENDED || speed == Manager::InstallSpeed::TRICKLE ||
	      speed == Manager::InstallSpeed::FULL))
		return luaL_error(L, "Unknown install speed %f", speed);
	// The exact comparisons above let no fraction or NaN through, so this cast cannot change the
	// value.
	m.set_install_speed(static_cast<Manager::InstallSpeed::Enum>(static_cast<int>(speed)));
	return 0;
}

int get_install_speed(lua_State* L)
{
	lua_pushinteger(L, play_go_manager(L).get_install_speed());
	return 1;
}

int prefetch(lua_State* L)
{
	Manager& m = play_go_manager(L);
	if (lua_type(L, 1) == LUA_TSTRING)
		m.prefetch(chunk_list_argument(L, 1));
	else
		m.prefetch(chunk_argument(L, 1));
	return 0;
}

}  // namespace if_play_go_ps4_internal

void load(LuaEnvironment& env)
{
	namespace in = if_play_go_ps4_internal;
	env.add_module_function("PlayGoSystem", "get_chunk_info", in::get_chunk_info);
	env.add_module_function("PlayGoSystem", "get_chunk_info_overlap", in::get_chunk_info_overlap);
	env.add_module_function("PlayGoSystem", "set_install_speed", in::set_install_speed);
	env.add_module_function("PlayGoSystem", "get_install_speed", in::get_install_speed);
	env.add_module_function("PlayGoSystem", "prefetch", in::prefetch);
	env.set_module_number("PlayGoSystem", "NOT_DOWNLOADED", IPS4PlayGoManager::ChunkStatus::NOT_DOWNLOADED);
	env.set_module_number("PlayGoSystem", "DOWNLOADED", IPS4PlayGoManager::ChunkStatus::DOWNLOADED);
	env.set_module_number("PlayGoSystem", "SUSPENDED", IPS4PlayGoManager::InstallSpeed::SUSPENDED);
	env.set_module_number("PlayGoSystem", "TRICKLE", IPS4PlayGoManager::InstallSpeed::TRICKLE);
	env.set_module_number("PlayGoSystem", "FULL", IPS4PlayGoManager::InstallSpeed::FULL);
}

}  // namespace kelvaron::script_interface_play_go_ps4
