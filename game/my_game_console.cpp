// The game's developer-console surface: console Lua evaluation, byte payloads
// as Lua strings, console command messages turned into Lua calls, and the
// "game", "lua", "help" and "refresh" console commands.

#include "game/my_game.h"

#include "application/application.h"
#include "foundation/error/console_link.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_port.h"
#include "foundation/os/quit_requests.h"

#include <string.h>

namespace kelvaron {

namespace my_game_internal {
extern MyGame* _game_console_interface;
}

namespace my_game_console_internal {

using my_game_internal::_game_console_interface;

const char* const HELP_LIST =
    "local keys = {} local len = 0 for k,v in pairs(ConsoleHelp) do      if string.sub(k,1,1) ~= '_' then          "
    "keys[#keys+1] = k          if string.len(k) > len then len = string.len(k) end      end end table.sort(keys) "
    "for _,k in ipairs(keys) do     local f = string.format('%%-%is   %%s', len)     local s = "
    "string.format(f,k,ConsoleHelp[k].desc)     print_command(s) end ";

const char* const HELP_COMMAND =
    "local help = ConsoleHelp[cmd] if not help then return end local len = 0 for k,v in pairs(help.sub) do     if "
    "string.len(k) > len then len = string.len(k) end end for _,k in ipairs(help.subindex) do     local v = "
    "help.sub[k]     local f = string.format('%%-%is   %%s', len)     local s = string.format(f,k,v)     "
    "print_command(s)end";

const char* first_argument(lua_State* L) { return lua_gettop(L) >= 1 && lua_isstring(L, 1) ? lua_tostring(L, 1) : ""; }

int game_console(lua_State* L)
{
	const char* argument = first_argument(L);
	MyGame* game = _game_console_interface;
	if (!game)
		return 0;
	if (strcmp(argument, "pause") == 0) {
		game->set_paused(true);
	} else if (strcmp(argument, "unpause") == 0) {
		game->lua_debugger()->do_continue();
		game->set_paused(false);
	} else {
		LuaStack(L).console_command_error("game", argument);
	}
	return 0;
}

int lua_console(lua_State* L)
{
	LuaStack(L).console_command_error("lua", first_argument(L));
	return 0;
}

int help_console(lua_State* L)
{
	const char* argument = first_argument(L);
	MyGame* game = _game_console_interface;
	if (!game)
		return 0;
	if (argument[0] == 0) {
		game->script_evaluate(HELP_LIST);
		logging::command("%s", "");
		logging::command("help <CMD> - more information about CMD");
	} else if (!strstr(argument, "]]")) {
		// A name holding "]]" would end the bracket early; no command has one.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		DynamicString text(ta, "local cmd = [[");
		append(text, argument);
		append(text, "]] ");
		append(text, HELP_COMMAND);
		game->script_evaluate(text.c_str());
	}
	return 0;
}

void script_cb(void* game, DynamicConfigValue& message)
{
	const DynamicConfigValue& script = message["script"];
	if (!script.is_nil() && !script.is_string()) {
		logging::error("Console", "\"script\" message: \"script\" is not a string");
		return;
	}
	static_cast<MyGame*>(game)->script_evaluate(script || "");
}

void script_binary_cb(void* game, DynamicConfigValue& message)
{
	const DynamicConfigValue& data = message["binary-data"];
	const DynamicConfigValue& name = message["variable-name"];
	if (!name.is_nil() && !name.is_string()) {
		logging::error("Console", "\"script-binary\" message: \"variable-name\" is not a string");
		return;
	}
	Buffer bytes;
	if (data.is_data())
		bytes = Buffer(data.to_data_unsafe().begin(), data.to_data_unsafe().size());
	static_cast<MyGame*>(game)->script_assign_global_binary(name || "binary_data", bytes);
}

int refresh_console(lua_State* L)
{
	lua_newtable(L);
	int result = lua_gettop(L);
	MyGame* game = _game_console_interface;
	if (!game)
		return 1;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringList changed = game->refresh(ta);
	for (unsigned i = 0; i < changed.size; ++i) {
		const char* file = changed.strings[i];
		lua_newtable(L);
		DynamicString type = path::extension(file, ta);
		for (unsigned c = 0; c < type.size(); ++c)
			if (type[c] >= 'A' && type[c] <= 'Z')
				type[c] = static_cast<char>(type[c] - 'A' + 'a');
		lua_pushstring(L, type.c_str());
		lua_setfield(L, -2, "type");
		const char* dot = strchr(file, '.');
		lua_pushlstring(L, file, dot ? static_cast<size_t>(dot - file) : strlen(file));
		lua_setfield(L, -2, "name");
		lua_rawseti(L, result, static_cast<int>(i + 1));
	}
	return 1;
}

}  // namespace my_game_console_internal

using namespace my_game_console_internal;

void MyGame::register_console()
{
	_script.add_console_command("game", &game_console, "Controls the game", "pause",
	                            "Pause the game in the game interface", "unpause",
	                            "Unpauses the game in the game interface", nullptr);
	_script.add_console_command("lua", &lua_console, "Controls lua", "trace",
	                            "Trace lua memory allocations for the next frame", nullptr);
	_script.add_console_command("help", &help_console, "Print this help text", "", "Print list of commands", "<CMD>",
	                            "Detailed help about a console command", nullptr);
	_script.add_console_command("refresh", &refresh_console,
	                            "Reloads all resources that have changed since the last refresh", nullptr);
}

void MyGame::hook_receivers()
{
	ConsolePort& console = console_port::server();
	console.hook_receiver("script", &script_cb, this);
	console.hook_receiver("script-binary", &script_binary_cb, this);
	_receivers_hooked = true;
}

void MyGame::unhook_receivers()
{
	if (!_receivers_hooked)
		return;
	ConsolePort& console = console_port::server();
	console.unhook_receiver("script");
	console.unhook_receiver("script-binary");
	_receivers_hooked = false;
}

void MyGame::pause_loop()
{
	ConsolePort& console = console_port::server();
	// Without a console server nothing could ever end the pause. A quit, asked
	// by a script the console runs or from outside, ends it as well: the frame
	// then ends and the application with it.
	while (_paused && console_link::console_server_exists()) {
		if (quit_requests::pending())
			_application.quit();
		if (_application.quitting())
			return;
		console.update();
		thread_platform::sleep_microseconds(1000);
	}
}

void MyGame::script_evaluate(const char* text)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString with_return(ta, "return ");
	append(with_return, text);
	lua_State* L = _script.state();
	int top = lua_gettop(L);
	LuaStack result = _script.can_compile_string(with_return.c_str()) ? _script.do_string(with_return.c_str(), IGNORE_ERROR)
	                                                                  : _script.do_string(text, IGNORE_ERROR);
	if (result.error()) {
		if (lua_type(L, -1) == LUA_TSTRING)
			logging::error("Lua", "%s", lua_tostring(L, -1));
		else
			logging::error("Lua", "Unknown error");
		lua_settop(L, top);
		return;
	}
	const char* converter = _script.has_global("to_console_string") ? "to_console_string"
	                        : _script.has_global("tostring")          ? "tostring"
	                                                                  : nullptr;
	int first = top + 1;
	int last = lua_gettop(L);
	for (int i = first; i <= last; ++i) {
		int before = lua_gettop(L);
		lua_pushvalue(L, i);
		if (converter) {
			LuaStack converted = _script.call_global_no_clear(converter, IGNORE_ERROR, LuaStack(L, 1));
			(void)converted;
		}
		const char* line = LuaStack(L, 1).to_cstring(-1);
		logging::command_raw(line ? line : "");
		lua_settop(L, before);
	}
	lua_settop(L, top);
}

void MyGame::script_assign_global_binary(const char* name, Buffer data)
{
	lua_State* L = _script.state();
	lua_pushlstring(L, data.p ? data.p : "", data.p ? data.len : 0);
	lua_setglobal(L, name);
}

void MyGame::command(const DynamicConfigValue& message)
{
	const DynamicConfigValue& name = message["command"];
	if (!name.is_string() || name.to_string_unsafe()[0] == 0) {
		logging::error("Console", "Console command message without a \"command\" string");
		return;
	}
	const DynamicConfigValue& args = message["arg"];
	if (!args.is_nil() && !args.is_array()) {
		logging::error("Console", "Console command %s: \"arg\" is not an array", name.to_string_unsafe());
		return;
	}
	for (unsigned i = 0; i < args.size(); ++i) {
		if (!args[i].is_string() && !args[i].is_number()) {
			logging::error("Console", "Console command %s: argument %u is not a string", name.to_string_unsafe(), i + 1);
			return;
		}
	}
	// The command name becomes Lua code, so it must be a plain name: anything
	// else could run arbitrary code in place of the command.
	for (const char* c = name.to_string_unsafe(); *c; ++c) {
		bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_';
		if (!ok) {
			logging::error("Console", "Bad console command name %s", name.to_string_unsafe());
			return;
		}
	}

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString text(ta, "Console.");
	append(text, name.to_string_unsafe());
	append(text, "(");
	for (unsigned i = 0; i < args.size(); ++i) {
		if (i > 0)
			append(text, ", ");
		char number[32];
		const char* arg = args[i].is_string() ? args[i].to_string_unsafe() : number;
		if (!args[i].is_string())
			snprintf(number, sizeof(number), "%g", static_cast<double>(args[i] || 0.0f));
		// An argument that would close the long bracket early is refused: one
		// that holds the closing text, or ends in all of it but the last
		// bracket, which the closing text itself completes.
		if (strstr(arg, "]====]")) {
			logging::error("Console", "Console command %s: argument %u holds \"]====]\"", name.to_string_unsafe(),
			               i + 1);
			return;
		}
		const size_t length = strlen(arg);
		if (length >= 5 && strcmp(arg + length - 5, "]====") == 0) {
			logging::error("Console", "Console command %s: argument %u ends in \"]====\"", name.to_string_unsafe(),
			               i + 1);
			return;
		}
		append(text, "[====[");
		append(text, arg);
		append(text, "]====]");
	}
	append(text, ")");
	script_evaluate(text.c_str());
}

}  // namespace kelvaron
