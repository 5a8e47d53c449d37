// The program's own cost around the game: one frame of the sample game with a
// trivial Lua update, and the time from an empty process to the first frame.
// Each is set beside the floor a user would otherwise measure: the same Lua
// functions called from a bare LuaJIT state, and a bare state that loads the
// same script and runs its first frame.

#include "application/application.h"
#include "application/application_options.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "game/my_game.h"
#include "tools/datagen/game_data.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace kelvaron;

namespace {

// Both sides of each comparison run this one string: build_data writes it out as boot.lua, and the
// bare states load it directly. update only adds one to a local, so the time measured is almost
// all calling cost.
const char* script = R"(
local frames = 0
function init() end
function update(dt) frames = frames + 1 end
function render() end
function shutdown() end
)";

// Empty until build_data fills it. Program appends "/loose" to it, so the data has to be built
// before a Program is constructed.
std::string data_directory;

void build_data()
{
	// mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
	// a pointer to a literal.
	char pattern[] = "/tmp/kv_application_benchmark_XXXXXX";
	data_directory = mkdtemp(pattern);
	std::string error;
	// The entries refer to each other by name: settings.ini names the boot package, the boot
	// script and the default render config, and boot.package lists the boot script and the global
	// physics properties. Renaming one means changing its references too.
	bool ok = datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package", "lua boot\nphysics_properties global\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", script},
	    },
	    data_directory + "/loose", "", error);
	if (!ok) {
		fprintf(stderr, "%s\n", error.c_str());
		exit(1);
	}
}

struct Program {
	Program() : args(memory_globals::default_allocator())
	{
		std::string dir = data_directory + "/loose";
		for (const char* a : {"program", "-data-dir", dir.c_str(), "-bundle-dir", "", "-port", "0"})
			args.push_back(a);
		// The application is constructed from *options, so the options have to exist first.
		options = memory_globals::default_allocator().make_new<ApplicationOptions>(args);
		app = memory_globals::default_allocator().make_new<Application>(*options, make_game);
	}
	~Program()
	{
		// Reverse order of construction: the application goes before the options it was given.
		// args, being a member, is destroyed after this body and so outlasts both.
		memory_globals::default_allocator().make_delete(app);
		memory_globals::default_allocator().make_delete(options);
	}
	Vector<DynamicString> args;
	ApplicationOptions* options;
	Application* app;
};

void application_empty_frame(benchmark::State& state)
{
	Program p;
	// Boot and init happen before the loop, so only update is timed.
	p.app->init();
	for (auto _ : state)
		p.app->update();
}

void bare_lua_frame(benchmark::State& state)
{
	lua_State* L = luaL_newstate();
	luaL_openlibs(L);
	luaL_dostring(L, script);
	lua_getglobal(L, "init");
	lua_pcall(L, 0, 0, 0);
	for (auto _ : state) {
		// Each lua_pcall pops the function and its arguments and asks for no results, so a
		// successful pass leaves the Lua stack as it found it, however many iterations run.
		lua_getglobal(L, "update");
		lua_pushnumber(L, 1.0 / 60.0);
		lua_pcall(L, 1, 0, 0);
		lua_getglobal(L, "render");
		lua_pcall(L, 0, 0, 0);
	}
	lua_close(L);
}

void application_time_to_first_frame(benchmark::State& state)
{
	for (auto _ : state) {
		// A new Program each pass puts construction, init and the first update inside the timed
		// part.
		Program p;
		p.app->init();
		p.app->update();
		state.PauseTiming();
		p.app->quit();
		state.ResumeTiming();
	}
}

void bare_lua_time_to_first_frame(benchmark::State& state)
{
	for (auto _ : state) {
		// A new state each pass, so opening the libraries and compiling the script count as
		// start-up.
		lua_State* L = luaL_newstate();
		luaL_openlibs(L);
		luaL_dostring(L, script);
		lua_getglobal(L, "init");
		lua_pcall(L, 0, 0, 0);
		lua_getglobal(L, "update");
		lua_pushnumber(L, 1.0 / 60.0);
		lua_pcall(L, 1, 0, 0);
		state.PauseTiming();
		lua_close(L);
		state.ResumeTiming();
	}
}

BENCHMARK(application_empty_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_lua_frame)->Unit(benchmark::kMicrosecond);
// The count is fixed at 20 because each pass is a whole boot; the library would otherwise choose
// its own.
BENCHMARK(application_time_to_first_frame)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(bare_lua_time_to_first_frame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, nullptr);
}
