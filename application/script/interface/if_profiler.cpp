// The Lua module "Profiler" (script scopes in the engine's profiler and
// statistics samples) and the console commands that drive the profilers, the
// memory and statistics reports and the on-screen displays.

#include "application/application.h"
#include "application/application_globals.h"
#include "application/graphs/grapher.h"
#include "application/performance/performance_hud.h"
#include "application/script/interface/if_utility.h"
#include "application/script/lua_environment.h"
#include "application/script/utility/interned_names.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator_stats.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

#include <cstdlib>
#include <cstring>

namespace kelvaron::if_utility_internal::profiler {

namespace if_profiler_internal {

// Scope names stay referenced by the profiler until its data has gone out,
// after the Lua string may have been collected: each name is copied once and
// kept for the rest of the run, as many as a game names its scopes by, so
// that names made up on the fly ("frame " .. n) cannot grow it without end.
constexpr unsigned MAX_SCOPE_NAMES = 2048;
constexpr size_t MAX_SCOPE_NAME_BYTES = 64 * 1024;

const char* scope_name(lua_State* L, const char* name, size_t n)
{
	static InternedNames* names = nullptr;
	ArenaAllocator& arena = memory_globals::application_static_allocator();
	if (!names)
		names = arena.make_new<InternedNames>(arena, MAX_SCOPE_NAMES, MAX_SCOPE_NAME_BYTES);
	const char* kept = names->intern(name, n);
	if (!kept)
		luaL_error(L, "Profiler.start: no room for another scope name (at most %d names of %d bytes in all)",
		           int(MAX_SCOPE_NAMES), int(MAX_SCOPE_NAME_BYTES));
	return kept;
}

ThreadProfiler& thread_profiler(lua_State* L)
{
	ThreadProfiler* tp = kelvaron::profiler::thread_profiler();
	if (!tp)
		luaL_error(L, "The calling thread has no profiler");
	return *tp;
}

// The scopes the scripts opened and have not closed, innermost last: the
// depth each was opened at and its kept name. The engine's own scopes around
// a script call are not the script's to close.
struct ScriptScope {
	unsigned depth;
	const char* name;
};
constexpr unsigned MAX_SCRIPT_SCOPES = 256;
ScriptScope _script_scopes[MAX_SCRIPT_SCOPES];
unsigned _num_script_scopes = 0;

// Scopes the scripts left open and the engine closed for them since the
// frame's end last said so, and a name among them.
unsigned _closed_for_scripts = 0;
const char* _closed_name = nullptr;

// Drops the records of scopes that are no longer open: the engine closes a
// script's scope when it closes its own scope around it.
void forget_closed_script_scopes(const ThreadProfiler& tp)
{
	while (_num_script_scopes > 0 && _script_scopes[_num_script_scopes - 1].depth >= tp.stack_depth()) {
		--_num_script_scopes;
		++_closed_for_scripts;
		// The outermost of those closed together is named.
		_closed_name = _script_scopes[_num_script_scopes].name;
	}
}

// A missing word counts as empty, as the console sends only the words typed.
const char* word(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : ""; }

Application& application() { return *application_globals::application(); }

}  // namespace if_profiler_internal

using namespace if_profiler_internal;

// The statistics' own copy of a field name, which they keep for the run.
const char* permanent_string(const char* s) { return application().statistics()->intern(s); }

int start(lua_State* L)
{
	LuaStack stack(L);
	const char* name = stack.get_cstring(1);
	ThreadProfiler& tp = thread_profiler(L);
	forget_closed_script_scopes(tp);
	if (_num_script_scopes == MAX_SCRIPT_SCOPES)
		return luaL_error(L, "Profiler.start with %d scopes open", int(MAX_SCRIPT_SCOPES));
	const char* kept = scope_name(L, name, strlen(name));
	_script_scopes[_num_script_scopes++] = ScriptScope{tp.stack_depth(), kept};
	tp.start(kept, thread_platform::current_core());
	return 0;
}

// Closes the innermost scope only when it is the script's own.
int stop(lua_State* L)
{
	ThreadProfiler& tp = thread_profiler(L);
	forget_closed_script_scopes(tp);
	const bool own = _num_script_scopes > 0 && _script_scopes[_num_script_scopes - 1].depth + 1 == tp.stack_depth() &&
	                 _script_scopes[_num_script_scopes - 1].name == tp.top_name();
	if (!own)
		return luaL_error(L, "Profiler.stop without an open Profiler.start");
	--_num_script_scopes;
	tp.stop(thread_platform::current_core());
	return 0;
}

// The statistics keep every field name for the run, in the debug heap: the
// names are bounded, as many as a game records by, so that names a script
// makes up on the fly ("enemy " .. n) cannot fill the heap.
constexpr unsigned MAX_STATISTICS_NAMES = 4096;
constexpr size_t MAX_STATISTICS_NAME_BYTES = 128 * 1024;

// Raises, before any of the `n` names is kept, when those the statistics do
// not keep yet would not all fit.
void admit_statistics_names(lua_State* L, const char* const* names, unsigned n)
{
	Statistics& s = *application().statistics();
	unsigned added = 0;
	size_t bytes = 0;
	for (unsigned i = 0; i < n; ++i) {
		if (s.interned(names[i]))
			continue;
		++added;
		bytes += strlen(names[i]) + 1;
	}
	if (s.num_interned() + added > MAX_STATISTICS_NAMES || s.interned_bytes() + bytes > MAX_STATISTICS_NAME_BYTES)
		luaL_error(L, "Profiler.record_statistics: no room for another statistics name (at most %d names of %d bytes in "
		           "all)",
		           int(MAX_STATISTICS_NAMES), int(MAX_STATISTICS_NAME_BYTES));
}

int record_statistics(lua_State* L)
{
	LuaStack stack(L);
	const char* name = stack.get_cstring(1);
	if (!application().statistics() || !statistics::thread_statistics())
		return 0;
	if (stack.is_number(2)) {
		const float value = stack.get_finite_float(2);
		admit_statistics_names(L, &name, 1);
		kelvaron::record_statistics(permanent_string(name), value);
		return 0;
	}
	if (!stack.to_vector3(2))
		return 0;
	const Vector3* v = &stack.get_finite_vector3(2);
	size_t n = strlen(name);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	char* fields[3];
	for (int axis = 0; axis < 3; ++axis) {
		fields[axis] = static_cast<char*>(ta.allocate(n + 3, 1));
		memcpy(fields[axis], name, n);
		fields[axis][n] = '.';
		fields[axis][n + 1] = "xyz"[axis];
		fields[axis][n + 2] = 0;
	}
	admit_statistics_names(L, fields, 3);
	const float values[] = {v->x, v->y, v->z};
	for (int axis = 0; axis < 3; ++axis)
		kelvaron::record_statistics(permanent_string(fields[axis]), values[axis]);
	return 0;
}

void end_frame()
{
	ThreadProfiler* tp = kelvaron::profiler::thread_profiler();
	if (!tp)
		return;
	// What is still open was opened outside the engine's scopes of the frame.
	if (_num_script_scopes > 0)
		tp->stop_to(_script_scopes[0].depth, thread_platform::current_core());
	forget_closed_script_scopes(*tp);
	if (_closed_for_scripts == 0)
		return;
	logging::warning("Profiler", "Profiler.start(\"%s\") without its Profiler.stop: %u script scope%s closed at the "
	                 "frame's end",
	                 _closed_name, _closed_for_scripts, _closed_for_scripts == 1 ? "" : "s");
	_closed_for_scripts = 0;
	_closed_name = nullptr;
}

int console(lua_State* L)
{
	const char* command = word(L, 1);
	Profiler& p = *application().profiler();
	if (strcmp(command, "start") == 0) {
		p.start();
	} else if (strcmp(command, "stop") == 0) {
		p.stop();
	} else if (strcmp(command, "pause") == 0) {
		p.pause();
	} else if (strcmp(command, "unpause") == 0) {
		p.unpause();
	} else if (strcmp(command, "stall") == 0) {
		const char* seconds = word(L, 2);
		char* end = nullptr;
		const double threshold = seconds[0] ? strtod(seconds, &end) : 0.1;
		if (seconds[0] && (*end != 0 || !(threshold >= 0.0 && threshold <= 3600.0)))
			LuaStack(L).console_command_error("profiler", command);
		else
			p.set_stall_warning_threshold(static_cast<float>(threshold));
	} else {
		LuaStack(L).console_command_error("profiler", command);
	}
	return 0;
}

int loading_profiler_console(lua_State* L)
{
	if (!LoadingProfiler::exists())
		return 0;
	const char* command = word(L, 1);
	if (strcmp(command, "start") == 0)
		LoadingProfiler::get().set_send_data(true);
	else if (strcmp(command, "stop") == 0)
		LoadingProfiler::get().set_send_data(false);
	else
		LuaStack(L).console_command_error("loading_profiler", command);
	return 0;
}

int memory_tree_console(lua_State*)
{
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	StringStream ss(ta);
	allocator_stats::print_stats(ss);
	logging::command_raw(ss.c_str());
	return 0;
}

int statistics_console(lua_State*)
{
	if (Statistics* s = application().statistics())
		s->console_list_fields();
	return 0;
}

int graph_console(lua_State* L)
{
	Grapher* grapher = application().grapher();
	if (grapher && !grapher->command(word(L, 1), word(L, 2), word(L, 3), word(L, 4)))
		LuaStack(L).console_command_error("graph", word(L, 1));
	return 0;
}

int perfhud_console(lua_State* L)
{
	PerformanceHud* hud = application().performance_hud();
	if (hud && !hud->command(word(L, 1), word(L, 2)))
		LuaStack(L).console_command_error("perfhud", word(L, 1));
	return 0;
}

void load(LuaEnvironment& environment)
{
	environment.add_module_function("Profiler", "start", start);
	environment.add_module_function("Profiler", "stop", stop);
	environment.add_module_function("Profiler", "record_statistics", record_statistics);

	environment.add_console_command("profiler", console, "Control the profiler", "start",
	                                "start sending profile data over network", "stop",
	                                "stop sending profile data over network", "pause", "pause the game in the profiler",
	                                "unpause", "unpause the game in the profiler", "stall <SECONDS>",
	                                "sets the stall warning threshold", nullptr);
	environment.add_console_command("loading_profiler", loading_profiler_console, "Control the loading profiler",
	                                "start", "start sending loading profile data over the network", "stop",
	                                "stop sending loading profile data over the netowrk", nullptr);
	environment.add_console_command("memory_tree", memory_tree_console, "Print memory tree usage", nullptr);
	environment.add_console_command("statistics", statistics_console, "Prints statistics information", nullptr);
	environment.add_console_command(
	    "graph", graph_console, "Draw on-screen graphs", "show", "list all available graphs", "show <NAME>",
	    "show the graph with the specified name", "hide", "hides all graphs", "hide <NAME>", "hides the named graph",
	    "layout <MODE>", "specifies layout mode: fill|top|bottom|left|right", "size <SIZE>", "specifies graph size",
	    "make <NAME>", "creates a new graph", "add <GRAPH> <FIELD>", "adds a field to the graph",
	    "add_vector3 <GRAPH> <FIELD>", "adds a vector3 field to the graph", "remove <GRAPH> <FIELD>",
	    "removes a field from the graph", "profile <COUNTER> <ONOFF>", "toggles COUNTER on/off in the profile graph",
	    "range <GRAPH>", "sets range automatically", "range <GRAPH> <MIN> <MAX>", "sets range of graph to MIN--MAX",
	    "history <GRAPH> <ITEMS>", "number of history items to show in graph", "color <FIELD> <COLOR>",
	    "sets the color of the specified field", nullptr);
	environment.add_console_command(
	    "perfhud", perfhud_console, "Draw on-screen performance statistics", "artist", "toggle artist hud", "network",
	    "toggle network hud", "network_messages", "toggle network messages hud", "network_peer <INDEX>",
	    "select peer to visualize [1..num_peers]", "network_peers", "toggle network peers hud",
	    "network_peers <KBPS>", "view network peer graphs in kbit/s", "network_peers <BYTES>",
	    "view network peer graphs in bytes", "network_ping", "toggle network ping per peer hud", "network_qos",
	    "toggle network quality of service hud", "lua", "toggle lua hud", "culling", "toggle render culling hud",
	    "audio", "toggle audio hud", "memory", "toggle memory hud", "rozu", "toggle cane hud", "fps",
	    "toggle fps counter", nullptr);
}

}  // namespace kelvaron::if_utility_internal::profiler
