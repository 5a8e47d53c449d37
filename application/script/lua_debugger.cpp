#include "application/script/lua_debugger.h"

#include "application/application.h"
#include "application/script/lua_environment.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/quit_requests.h"

#include <string.h>

namespace kelvaron {

namespace lua_debugger_internal {

const char debugger_key = 0;
const char* const SYSTEM = "LuaDebugger";
const char* const MESSAGE_TYPE = "lua_debugger";

// Builds the evaluation environment: names read from evaluated code are the
// halted frame's locals first, then globals; assignments go to a local of
// that name when there is one. The metamethods' own parameters have names no
// script uses, so that they cannot hide the halted frame's locals.
const char* const EVAL_ENVIRONMENT_CHUNK =
    "local getlocal, setlocal = ...\n"
    "local __kv_env = {}\n"
    "setmetatable(__kv_env, {\n"
    "  __index = function(__kv_t, __kv_k)\n"
    "    local __kv_v = getlocal(__kv_k)\n"
    "    if __kv_v ~= nil and __kv_v ~= false then return __kv_v end\n"
    "    return _G[__kv_k]\n"
    "  end,\n"
    "  __newindex = function(__kv_t, __kv_k, __kv_v)\n"
    "    if not setlocal(__kv_k, __kv_v) then rawset(_G, __kv_k, __kv_v) end\n"
    "  end,\n"
    "})\n"
    "return __kv_env\n";

int depth(lua_State* L)
{
	lua_Debug ar;
	int level = 0;
	while (lua_getstack(L, level, &ar))
		++level;
	return level;
}

int lua_get_local(lua_State* L)
{
	const char* wanted = luaL_checkstring(L, 1);
	lua_Debug ar;
	for (int level = 0; lua_getstack(L, level, &ar); ++level) {
		for (int i = 1;; ++i) {
			const char* name = lua_getlocal(L, &ar, i);
			if (!name)
				break;
			if (strcmp(name, wanted) == 0)
				return 1;
			lua_pop(L, 1);
		}
	}
	lua_pushnil(L);
	return 1;
}

int lua_set_local(lua_State* L)
{
	const char* wanted = luaL_checkstring(L, 1);
	lua_settop(L, 2);
	lua_Debug ar;
	for (int level = 0; lua_getstack(L, level, &ar); ++level) {
		for (int i = 1;; ++i) {
			const char* name = lua_getlocal(L, &ar, i);
			if (!name)
				break;
			lua_pop(L, 1);
			if (strcmp(name, wanted) == 0) {
				lua_pushvalue(L, 2);
				lua_setlocal(L, &ar, i);
				lua_pushboolean(L, 1);
				return 1;
			}
		}
	}
	lua_pushnil(L);
	return 1;
}

// Pushes the global conversion function named first, else the second, else
// nothing; true when one was pushed.
bool push_converter(lua_State* L, const char* first, const char* second)
{
	lua_getfield(L, LUA_GLOBALSINDEX, first);
	if (lua_isfunction(L, -1))
		return true;
	lua_pop(L, 1);
	lua_getfield(L, LUA_GLOBALSINDEX, second);
	if (lua_isfunction(L, -1))
		return true;
	lua_pop(L, 1);
	return false;
}

// Replaces the value on top of L by its converted text (as a Lua value); a
// failing converter leaves the value itself.
void convert_top(lua_State* L, const char* first, const char* second)
{
	int value = lua_gettop(L);
	if (!push_converter(L, first, second))
		return;
	lua_pushvalue(L, value);
	if (lua_pcall(L, 1, 1, 0) != 0) {
		lua_pop(L, 1);
		return;
	}
	lua_replace(L, value);
}

// The text of the value on top of L after conversion; pops it.
void pop_value_text(lua_State* L, const char* first, const char* second, DynamicString& out)
{
	convert_top(L, first, second);
	if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
		size_t n = 0;
		lua_pushvalue(L, -1);
		const char* s = lua_tolstring(L, -1, &n);
		out = DynamicString(out.allocator(), s, static_cast<unsigned>(n));
		lua_pop(L, 1);
	} else {
		out = "{...}";
	}
	lua_pop(L, 1);
}

void set_value_text(lua_State* L, DynamicConfigValue& field)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString text(ta);
	pop_value_text(L, "to_console_line", "tostring", text);
	field.set_string(text.c_str());
}

void add_variable(lua_State* L, DynamicConfigValue& entry, const char* name, const char* scope)
{
	entry.set_empty_object();
	entry["var_name"] = name;
	entry["type"] = lua_typename(L, lua_type(L, -1));
	entry["var_scope"] = scope;
	set_value_text(L, entry["value"]);
}

// " <short_src>:<linedefined>" of the function on top of L, through the
// debug library's getinfo, as the tool shows a function's place.
void append_function_place(lua_State* L, DynamicString& text)
{
	int top = lua_gettop(L);
	lua_getfield(L, LUA_REGISTRYINDEX, LuaEnvironment::debug_library_field);
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "getinfo");
		if (lua_isfunction(L, -1)) {
			lua_pushvalue(L, top);
			if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
				lua_getfield(L, -1, "short_src");
				append(text, " ");
				append(text, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "N/A");
				lua_pop(L, 1);
				lua_getfield(L, -1, "linedefined");
				if (lua_type(L, -1) == LUA_TNUMBER) {
					char buffer[32];
					snprintf(buffer, sizeof(buffer), ":%d", static_cast<int>(lua_tointeger(L, -1)));
					append(text, buffer);
				}
			}
		}
	}
	lua_settop(L, top);
}

bool find_local(lua_State* L, int level, const char* wanted)
{
	lua_Debug ar;
	if (!lua_getstack(L, level, &ar))
		return false;
	for (int i = 1;; ++i) {
		const char* name = lua_getlocal(L, &ar, i);
		if (!name)
			return false;
		if (strcmp(name, wanted) == 0)
			return true;
		lua_pop(L, 1);
	}
}

bool find_upvalue(lua_State* L, int level, const char* wanted)
{
	lua_Debug ar;
	if (!lua_getstack(L, level, &ar))
		return false;
	lua_getinfo(L, "f", &ar);
	int function = lua_gettop(L);
	for (int j = 1;; ++j) {
		const char* name = lua_getupvalue(L, function, j);
		if (!name) {
			lua_pop(L, 1);
			return false;
		}
		if (strcmp(name, wanted) == 0) {
			lua_remove(L, function);
			return true;
		}
		lua_pop(L, 1);
	}
}

// Replaces the table on top of L by its k-th entry's value in traversal order
// (counting from 1); false when there is no such entry.
bool table_step(lua_State* L, int k)
{
	if (!lua_istable(L, -1) || k < 1)
		return false;
	int table = lua_gettop(L);
	int index = 0;
	lua_pushnil(L);
	while (lua_next(L, table)) {
		if (++index == k) {
			lua_replace(L, table);
			lua_settop(L, table);
			return true;
		}
		lua_pop(L, 1);
	}
	return false;
}

// A whole number from a message field; false when the field holds none.
bool read_integer(const DynamicConfigValue& v, int& out)
{
	if (v.is_integer()) {
		out = v.to_integer_unsafe();
		return true;
	}
	if (v.is_float()) {
		out = static_cast<int>(v.to_float_unsafe());
		return true;
	}
	return false;
}

}  // namespace lua_debugger_internal

using namespace lua_debugger_internal;

LuaDebugger::LuaDebugger(LuaEnvironment& env, Application& app) : LuaDebugger(env, console_port::server())
{
	_application = &app;
}

LuaDebugger::LuaDebugger(LuaEnvironment& env, ConsolePort& console)
    : _script(env)
    , _root_L(env.main_state())
    , _breaking_L(nullptr)
    , _allocator("lua_debugger", memory_globals::debug_allocator(), false)
    , _breakpoints(_allocator)
    , _hook_mask(0)
    , _last_break_depth(0)
    , _last_break_source(_allocator)
    , _last_break_line(0)
    , _run_mode(CONTINUE)
    , _send_break_info(false)
    , _eval_environment(LUA_NOREF)
    , _console(console)
    , _application(nullptr)
    , _attached(false)
{
	init();
}

void LuaDebugger::init()
{
	_console.hook_receiver(MESSAGE_TYPE, &lua_debugger_cb, this);
	set_debugger(_root_L, this);

	lua_State* L = _root_L;
	if (luaL_loadbuffer(L, EVAL_ENVIRONMENT_CHUNK, strlen(EVAL_ENVIRONMENT_CHUNK), "=lua_debugger") == 0) {
		lua_pushcfunction(L, &lua_get_local);
		lua_pushcfunction(L, &lua_set_local);
		if (lua_pcall(L, 2, 1, 0) == 0)
			_eval_environment = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	lua_settop(L, 0);
}

LuaDebugger::~LuaDebugger()
{
	_console.unhook_receiver(MESSAGE_TYPE);
	luaL_unref(_root_L, LUA_REGISTRYINDEX, _eval_environment);
	set_debugger(_root_L, nullptr);
}

void LuaDebugger::set_debugger(lua_State* L, LuaDebugger* debugger)
{
	lua_pushlightuserdata(L, const_cast<char*>(&debugger_key));
	lua_pushlightuserdata(L, debugger);
	lua_rawset(L, LUA_REGISTRYINDEX);
}

LuaDebugger* LuaDebugger::debugger(lua_State* L)
{
	lua_pushlightuserdata(L, const_cast<char*>(&debugger_key));
	lua_rawget(L, LUA_REGISTRYINDEX);
	LuaDebugger* d = lua_islightuserdata(L, -1) ? static_cast<LuaDebugger*>(lua_touserdata(L, -1)) : nullptr;
	lua_pop(L, 1);
	return d;
}

void LuaDebugger::set_run_mode(RunMode mode)
{
	_run_mode = mode;
	update_hook();
}

void LuaDebugger::do_break() { set_run_mode(BREAK); }
void LuaDebugger::do_continue() { set_run_mode(CONTINUE); }
void LuaDebugger::step_into() { set_run_mode(STEP_INTO); }
void LuaDebugger::step_over() { set_run_mode(STEP_OVER); }
void LuaDebugger::step_out() { set_run_mode(STEP_OUT); }

void LuaDebugger::set_breakpoint(const char* file, int line)
{
	_breakpoints.insert(Breakpoint(IdString32(file), line));
	update_hook();
}

void LuaDebugger::clear_breakpoint(const char* file, int line)
{
	Breakpoint b(IdString32(file), line);
	if (_breakpoints.has(b))
		_breakpoints.erase(b);
	update_hook();
}

void LuaDebugger::clear_breakpoints()
{
	_breakpoints.clear();
	update_hook();
}

void LuaDebugger::save_breakpoints(Set<Breakpoint>& out) const { out = _breakpoints; }

void LuaDebugger::restore_breakpoints(const Set<Breakpoint>& in)
{
	_breakpoints = in;
	update_hook();
}

void LuaDebugger::update_hook()
{
	int mask = (_run_mode != CONTINUE || !_breakpoints.empty()) ? LUA_MASKLINE : 0;
	if (mask == _hook_mask)
		return;
	lua_sethook(_root_L, &hookf, mask, 0);
	_hook_mask = mask;
}

void LuaDebugger::send(const DynamicConfigValue& message) { _console.send(message); }

bool LuaDebugger::attached()
{
	if (!_console.has_clients())
		_attached = false;
	return _attached;
}

bool LuaDebugger::quit_wanted()
{
	if (quit_requests::pending() && _application && !_application->quitting()) {
		logging::info("Application", "Quit requested from outside; a second request ends the program at once");
		_application->quit();
	}
	return quit_requests::pending() || (_application && _application->quitting());
}

void LuaDebugger::report_status()
{
	if (_run_mode == BREAK) {
		_send_break_info = true;
		return;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue m(ta);
	m.set_empty_object();
	m["type"] = MESSAGE_TYPE;
	m["message"] = "running";
	send(m);
}

void LuaDebugger::lua_debugger_cb(void* debugger, DynamicConfigValue& message)
{
	static_cast<LuaDebugger*>(debugger)->console(message);
}

void LuaDebugger::hookf(lua_State* L, lua_Debug* ar)
{
	if (LuaDebugger* d = debugger(L))
		d->hook(L, ar);
}

void LuaDebugger::hook(lua_State* L, lua_Debug* ar)
{
	lua_getinfo(L, "Snlu", ar);
	bool halt = false;
	if (!_breakpoints.empty() && ar->event == LUA_HOOKLINE) {
		const char* source = ar->source && ar->source[0] ? ar->source + 1 : "";
		halt = _breakpoints.has(Breakpoint(IdString32(source), ar->currentline));
	}
	bool on_last_line = ar->currentline == _last_break_line && _last_break_source == (ar->source ? ar->source : "");
	switch (_run_mode) {
	case CONTINUE:
		break;
	case BREAK:
		halt = true;
		break;
	case STEP_INTO:
		halt = halt || !on_last_line;
		break;
	case STEP_OVER:
		halt = halt || (!on_last_line && depth(L) <= _last_break_depth);
		break;
	case STEP_OUT:
		halt = halt || depth(L) < _last_break_depth;
		break;
	}
	if (halt)
		breaking(L, ar);
}

void LuaDebugger::breaking(lua_State* L, lua_Debug* ar)
{
	const char* source = ar->source ? ar->source : "";
	if (strcmp(source, "=[C]") == 0)
		return;
	// A program asked to quit halts no more: the break would hold the quit.
	if (quit_wanted()) {
		set_run_mode(CONTINUE);
		return;
	}

	_run_mode = BREAK;
	_breaking_L = L;
	_last_break_depth = depth(L);
	_last_break_source = source;
	_last_break_line = ar->currentline;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue halted(ta);
	halted.set_empty_object();
	halted["type"] = MESSAGE_TYPE;
	halted["message"] = "halted";
	halted["source"] = source;
	halted["line"] = ar->currentline;

	DynamicConfigValue callstack(ta);
	callstack.set_empty_object();
	callstack["type"] = MESSAGE_TYPE;
	callstack["message"] = "callstack";
	DynamicConfigValue& stack = callstack["stack"];
	stack.set_empty_array();

	unsigned v3 = 0, q = 0, m = 0;
	_script.temp_count(v3, q, m);

	int top = lua_gettop(L);
	lua_Debug level_ar;
	for (int level = 0; lua_getstack(L, level, &level_ar); ++level) {
		DynamicConfigValue& entry = stack.push();
		entry.set_empty_object();
		DynamicConfigValue& locals = entry["local"];
		locals.set_empty_array();
		locals.push();
		for (int i = 1;; ++i) {
			const char* name = lua_getlocal(L, &level_ar, i);
			if (!name)
				break;
			add_variable(L, locals.push(), name, "local");
		}
		locals.push();
		lua_getinfo(L, "f", &level_ar);
		int function = lua_gettop(L);
		for (int j = 1;; ++j) {
			const char* name = lua_getupvalue(L, function, j);
			if (!name)
				break;
			add_variable(L, locals.push(), name, "upvalue");
		}
		lua_settop(L, top);
		lua_getinfo(L, "Snl", &level_ar);
		entry["source"] = level_ar.source ? level_ar.source : "";
		entry["line"] = level_ar.currentline;
		entry["function_start_line"] = level_ar.linedefined;
		if (level_ar.namewhat && level_ar.namewhat[0])
			entry["function"] = level_ar.name ? level_ar.name : "";
	}
	lua_settop(L, top);

	_send_break_info = true;
	while (_run_mode == BREAK) {
		if (_send_break_info) {
			send(halted);
			send(callstack);
			_send_break_info = false;
		}
		_console.update();
		if (!_console.has_clients()) {
			_run_mode = CONTINUE;
			_attached = false;
			clear_breakpoints();
		} else if (quit_wanted()) {
			_run_mode = CONTINUE;
		}
	}

	DynamicConfigValue running(ta);
	running.set_empty_object();
	running["type"] = MESSAGE_TYPE;
	running["message"] = "running";
	send(running);
	_script.set_temp_count(v3, q, m);
	_breaking_L = nullptr;
}

bool LuaDebugger::set_breakpoints(const DynamicConfigValue& message)
{
	const DynamicConfigValue& files = message["breakpoints"];
	if (!files.is_object()) {
		logging::error(SYSTEM, "set_breakpoints needs an object \"breakpoints\"");
		return false;
	}
	for (auto it = files.begin(); it != files.end(); ++it) {
		const DynamicConfigValue& lines = it.value();
		bool good = lines.is_array();
		for (unsigned i = 0; good && i < lines.size(); ++i)
			good = lines[i].is_number();
		if (!good) {
			logging::error(SYSTEM, "set_breakpoints: the lines of %s are not an array of numbers", it.key());
			return false;
		}
	}
	_breakpoints.clear();
	for (auto it = files.begin(); it != files.end(); ++it) {
		const DynamicConfigValue& lines = it.value();
		for (unsigned i = 0; i < lines.size(); ++i) {
			int line = 0;
			read_integer(lines[i], line);
			_breakpoints.insert(Breakpoint(IdString32(it.key()), line));
		}
	}
	update_hook();
	return true;
}

void LuaDebugger::console(DynamicConfigValue& message)
{
	_attached = true;
	lua_State* L = _breaking_L ? _breaking_L : _root_L;
	const DynamicConfigValue& command_value = message["command"];
	if (!command_value.is_string()) {
		logging::error(SYSTEM, "Debugger message without a \"command\" string");
		return;
	}
	const char* command = command_value.to_string_unsafe();
	if (strcmp(command, "break") == 0) {
		do_break();
	} else if (strcmp(command, "continue") == 0) {
		do_continue();
	} else if (strcmp(command, "step_into") == 0) {
		step_into();
	} else if (strcmp(command, "step_over") == 0) {
		step_over();
	} else if (strcmp(command, "step_out") == 0) {
		step_out();
	} else if (strcmp(command, "report_status") == 0) {
		report_status();
	} else if (strcmp(command, "set_breakpoints") == 0) {
		set_breakpoints(message);
	} else if (strcmp(command, "evaluate") == 0) {
		const DynamicConfigValue& expression = message["string"];
		if (!expression.is_string()) {
			logging::error(SYSTEM, "evaluate needs a \"string\"");
			return;
		}
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		DynamicString result(ta);
		evaluate(L, expression.to_string_unsafe(), result);
		DynamicConfigValue reply(ta);
		reply.set_empty_object();
		reply["type"] = MESSAGE_TYPE;
		reply["message"] = "evaluate";
		reply["string"] = expression.to_string_unsafe();
		reply["result"] = result.c_str();
		send(reply);
	} else if (strcmp(command, "expand_table") == 0) {
		expand_table(L, message);
	} else {
		logging::error(SYSTEM, "Unknown debugger command %s", command);
	}
}

void LuaDebugger::evaluate(lua_State* L, const char* expression, DynamicString& result)
{
	int top = lua_gettop(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString with_return(ta, "return ");
	append(with_return, expression);

	const char* text = with_return.c_str();
	if (luaL_loadbufferx(L, text, strlen(text), text, "t") != 0) {
		lua_settop(L, top);
		text = expression;
		if (luaL_loadbufferx(L, text, strlen(text), text, "t") != 0) {
			result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
			lua_settop(L, top);
			return;
		}
	}
	lua_rawgeti(L, LUA_REGISTRYINDEX, _eval_environment);
	lua_setfenv(L, -2);
	if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
		result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
		lua_settop(L, top);
		return;
	}
	if (lua_gettop(L) == top)
		lua_pushnil(L);
	lua_settop(L, top + 1);
	pop_value_text(L, "to_console_string", "tostring", result);
	lua_settop(L, top);
}

void LuaDebugger::expand_table(lua_State* L, const DynamicConfigValue& message)
{
	SetLuaEnvironmentStateScope scope(_script, L);
	int top = lua_gettop(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());

	const DynamicConfigValue& scope_value = message["var_scope"];
	bool upvalue = scope_value.is_string() && !scope_value.equals_string("local");
	const char* scope_text = upvalue ? "upvalue" : "local";

	const DynamicConfigValue& path = message["table_path"];
	int level = 0;
	bool found = path.is_object() && read_integer(path["level"], level) && path["local"].is_string();
	if (found) {
		const char* name = path["local"].to_string_unsafe();
		found = upvalue ? find_upvalue(L, level, name) : find_local(L, level, name);
	}
	if (found) {
		const DynamicConfigValue& steps = path["path"];
		for (unsigned i = 0; found && i < steps.size(); ++i) {
			int k = 0;
			found = read_integer(steps[i], k) && table_step(L, k);
		}
		found = found && lua_istable(L, -1);
	}

	DynamicConfigValue reply(ta);
	reply.set_empty_object();
	reply["type"] = MESSAGE_TYPE;
	reply["message"] = "expand_table";
	DynamicConfigValue& entries = reply["table"];
	if (found) {
		entries.set_empty_array();
		int table = lua_gettop(L);
		lua_pushnil(L);
		while (lua_next(L, table)) {
			DynamicConfigValue& entry = entries.push();
			entry.set_empty_object();
			entry["var_scope"] = scope_text;
			entry["type"] = lua_typename(L, lua_type(L, -1));
			DynamicString text(ta);
			bool function = lua_isfunction(L, -1);
			if (function)
				lua_pushvalue(L, -1);
			pop_value_text(L, "to_console_line", "tostring", text);
			if (function) {
				append_function_place(L, text);
				lua_pop(L, 1);
			}
			entry["value"] = text.c_str();
			entry["key_type"] = lua_typename(L, lua_type(L, -1));
			lua_pushvalue(L, -1);
			DynamicString key(ta);
			pop_value_text(L, "to_console_line", "tostring", key);
			entry["key"] = key.c_str();
		}
	}
	reply["table_path"] = path;
	int node_index = 0, local_num = 0;
	read_integer(message["node_index"], node_index);
	read_integer(message["local_num"], local_num);
	reply["node_index"] = node_index;
	reply["local_num"] = local_num;
	if (scope_value.is_string())
		reply["var_scope"] = scope_value.to_string_unsafe();
	lua_settop(L, top);
	send(reply);
}

}  // namespace kelvaron
