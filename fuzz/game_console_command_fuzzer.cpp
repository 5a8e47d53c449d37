// Console command messages from a tool turned into Lua calls by the game: a
// game booted once over a small data set, its console server handed each
// message as if a tool had sent it. The input is the message's JSON text or,
// when it starts with 'M', a command message made from the fuzzer's choices
// (the engine's and the game's command names, words they take, texts that
// end or hold a long bracket, numbers), so that the commands' own branches
// are reached. "script-binary" messages set Lua globals from their bytes.
//
// Left out, as their job is to stop or stall the program: the "crash"
// command, "reboot", and disk emulation's seek time. Plain "script" messages
// run any code by design and are the Lua fuzzers' matter.

#include "application/application.h"
#include "application/application_options.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "fuzz/fuzz_support.h"
#include "game/my_game.h"
#include "tools/datagen/game_data.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kelvaron;

namespace {

const char* const SETTINGS = "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n";

// The game's own commands next to the engine's, one taking its arguments apart.
const char* const SCRIPT = R"(
function init()
	Console.echo = function(a, b, ...) local t = { a, b, ... } print('echo ' .. tostring(a) .. ' ' .. #t) end
	Console.count = function(n) local k = tonumber(n) or 0 if k > 100 then k = 100 end for i = 1, k do end end
	Console._hidden = function() end
end
function update(dt) end
function render() end
function shutdown() end
)";

const char* const COMMANDS[] = {
    "help", "game", "lua", "refresh", "profiler", "loading_profiler", "memory_tree", "statistics", "memory_resources",
    "renderer", "pump", "echo", "count", "_hidden", "no_such_command", "Console", "", "echo.x", "help]]", "a b",
};
const char* const WORDS[] = {
    "", "pause", "unpause", "trace", "start", "stop", "all", "settings", "caps", "set", "help", "refresh",
    "fxaa_enabled", "true", "1e999", "nan", "-1", "]]", "]====]", "a]====", "]====", "[====[", "\n", "\xff\xfe",
};

Application* app = nullptr;
Vector<DynamicString>* args = nullptr;
ApplicationOptions* options = nullptr;

// The game stays up across inputs and shuts down at exit, as the program
// does, before the leak check runs.
void shut_down()
{
	Allocator& a = memory_globals::default_allocator();
	a.make_delete(app);
	a.make_delete(options);
	a.make_delete(args);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
}

void boot()
{
	fuzz::init_once();
	const std::string dir = fuzz::scratch_directory("game_console_command");
	std::string error;
	if (!datagen::build_game_data(
	        {
	            {"settings.ini", SETTINGS},
	            {"boot.package", "lua boot\nphysics_properties global\n"},
	            {"default.package", "render_config default\n"},
	            {"default.render_config", "ps4_caps = {}\n"},
	            {"global.physics_properties", ""},
	            {"boot.lua", SCRIPT},
	        },
	        dir + "/loose", "", error)) {
		fprintf(stderr, "game data: %s\n", error.c_str());
		abort();
	}
	// The program's main thread has its error-context stack before the game starts.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	Allocator& a = memory_globals::default_allocator();
	args = a.make_new<Vector<DynamicString>>(a);
	const std::string loose = dir + "/loose";
	for (const char* s : {"program", "-data-dir", loose.c_str(), "-bundle-dir", "", "-port", "0"})
		args->push_back(DynamicString(a, s));
	options = a.make_new<ApplicationOptions>(*args);
	app = a.make_new<Application>(*options, &make_game);
	app->init();
	atexit(&shut_down);
	// A report has no tool to wait for.
	error_internal::set_console_wait_time(0.0f);
}

void made_from(fuzz::ByteChoices& in, DynamicConfigValue& m)
{
	m.set_empty_object();
	if (in.next(8) == 0) {
		m["type"] = "script-binary";
		if (in.next(2))
			m["variable-name"] = WORDS[in.next(sizeof(WORDS) / sizeof(WORDS[0]))];
		std::string bytes;
		for (uint32_t i = 0, n = in.next(16); i < n; ++i)
			bytes += static_cast<char>(in.next(256));
		m["binary-data"].set_data(bytes.data(), static_cast<unsigned>(bytes.size()));
		return;
	}
	m["type"] = "command";
	m["command"] = COMMANDS[in.next(sizeof(COMMANDS) / sizeof(COMMANDS[0]))];
	if (in.next(6) == 0)
		return;
	DynamicConfigValue& arg = m["arg"];
	arg.set_empty_array();
	for (uint32_t i = 0, n = in.next(5); i < n; ++i) {
		switch (in.next(4)) {
		case 0: arg.push() = static_cast<float>(static_cast<int32_t>(in.next())) / static_cast<float>(1 + in.next(100)); break;
		case 1: {
			std::string text;
			for (uint32_t k = 0, len = in.next(12); k < len; ++k)
				text += static_cast<char>(1 + in.next(255));
			arg.push() = text.c_str();
			break;
		}
		default: arg.push() = WORDS[in.next(sizeof(WORDS) / sizeof(WORDS[0]))]; break;
		}
	}
}

bool left_out(const DynamicConfigValue& m)
{
	if (!m.is_object() || !m["type"].is_string())
		return false;
	if (!m["type"].equals_string("command"))
		return !m["type"].equals_string("script-binary");
	const DynamicConfigValue& name = m["command"];
	return name.equals_string("crash") || name.equals_string("reboot") || name.equals_string("file_system");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (!app)
		boot();
	Allocator& a = memory_globals::default_allocator();
	DynamicConfigValue m(a);
	if (size > 0 && data[0] == 'M') {
		fuzz::ByteChoices in(data + 1, size - 1);
		made_from(in, m);
	} else if (sjson::parse(Buffer(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)), m)) {
		return 0;
	}
	if (left_out(m))
		return 0;
	console_server::get()->inject(m);
	return 0;
}
