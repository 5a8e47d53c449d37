// Running code in the Lua environment: strings, script resources, require,
// protected calls, the traceback attached to every error and the print family.

#include "application/script/lua_environment.h"

#include "application/script/lua_stack_dump.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/console_link.h"
#include "foundation/error/log.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace lua_environment_calls_internal {

// Bytecode flag: the chunk holds FFI constants, and loading it loads the FFI.
constexpr unsigned BYTECODE_FFI_FLAG = 0x04;

// Null when the bytes may be handed to LuaJIT, otherwise why not.
const char* refuse_bytecode(const char* bytes, size_t size)
{
	// Input shorter than four bytes, or without the ESC, L, J signature, counts as source text and
	// goes on to the Lua parser.
	if (size < 4 || bytes[0] != '\x1b' || bytes[1] != 'L' || bytes[2] != 'J')
		return nullptr;
	// Flags follow the version byte as an unsigned LEB128 number.
	unsigned flags = 0;
	unsigned shift = 0;
	for (size_t i = 4;; ++i) {
		// Both tests bound the loop: i cannot run past the buffer, and shift may reach 28 but not
		// 35, so a flags number longer than five bytes is refused.
		if (i >= size || shift > 28)
			return "Truncated bytecode header";
		unsigned char b = static_cast<unsigned char>(bytes[i]);
		// Each byte gives seven bits, lowest first, and a set top bit means another follows. 0x84
		// 0x01 gives 4 + (1 << 7) = 132, which contains 0x04 and is refused; a lone 0x02 gives 2
		// and passes.
		flags |= static_cast<unsigned>(b & 0x7f) << shift;
		if (!(b & 0x80))
			break;
		shift += 7;
	}
	if (flags & BYTECODE_FFI_FLAG)
		return "Bytecode that needs the FFI is refused";
	return nullptr;
}

// Pushes why a stored script cannot be run, or nothing. Every header field is
// held against the stored size; a mod's script must be source, since LuaJIT
// runs bytecode without verifying it.
bool push_refusal(lua_State* L, const lua_resource::Stored& script, const char* name)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringStream why(ta);
	// Zeroed so the fields have defined values when the resource is too short for the memcpy
	// below.
	lua_resource::Header h{0, 0};
	if (script.size >= sizeof(h))
		memcpy(&h, script.data, sizeof(h));
	// The guard keeps the unsigned subtraction from wrapping. With a stored size of sizeof(h) +
	// 10, code is 10: a header claiming 10 bytes passes and one claiming 11 is refused.
	unsigned code = script.size >= sizeof(h) ? script.size - static_cast<unsigned>(sizeof(h)) : 0;
	const char* bytes = static_cast<const char*>(script.data) + sizeof(h);
	if (script.size < sizeof(h))
		why.printf("%s.lua: the resource holds %u bytes, too few for its header", name, script.size);
	else if (script.mod_content && (h.format != lua_resource::SOURCE_FORMAT || (code > 0 && bytes[0] == '\x1b')))
		why.printf("%s.lua: Lua bytecode is refused in mod content; mods bring Lua source", name);
	else if (h.size > code)
		why.printf("%s.lua: its header claims %u bytes of code, the resource holds %u", name, h.size, code);
	else
		return false;
	// Lua copies the text here, so it outlives the temporary allocator behind why.
	lua_pushlstring(L, why.c_str(), why.size());
	return true;
}

// The hooks table and both of its functions may be null, so each is tested before use, and
// exists() has to agree before the output is updated.
void flush_console()
{
	const console_link::Hooks* hooks = console_link::hooks();
	if (hooks && hooks->exists && hooks->exists() && hooks->update_output)
		hooks->update_output();
}

// Joins the arguments' tostring texts with tabs.
void print_arguments(lua_State* L, StringStream& ss)
{
	// Counted before tostring is pushed, so the loop covers just the caller's arguments. For
	// print("a", 2), n is 2, tostring sits at index 3 and the text becomes a, a tab, 2.
	int n = lua_gettop(L);
	// Looked up at each print, so a script's own global tostring takes effect; the raw read
	// bypasses a metatable on the globals table.
	lua_pushstring(L, "tostring");
	lua_rawget(L, LUA_GLOBALSINDEX);
	int tostring = lua_gettop(L);
	for (int i = 1; i <= n; ++i) {
		lua_pushvalue(L, tostring);
		lua_pushvalue(L, i);
		lua_call(L, 1, 1);
		size_t length = 0;
		// The text belongs to the string on the stack, so it is copied into ss before the pop lets
		// the collector free it.
		const char* s = lua_tolstring(L, -1, &length);
		if (!s)
			luaL_error(L, "'tostring' must return a string to 'print'");
		if (i > 1)
			ss << '\t';
		ss.push(s, static_cast<unsigned>(length));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
}

// Stored as upvalue 1 of the print closures, which lets one C function serve several Lua names.
// COLORED has meaning in lua_print_category alone.
enum PrintLevel { INFO = 0, COMMAND = 1, ERROR = 2, WARNING = 3, COLORED = 4 };

int lua_print(lua_State* L)
{
	int level = static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	StringStream ss(ta);
	print_arguments(L, ss);
	// Lua strings may hold zero bytes: the whole text is logged.
	const char* text = ss.c_str();
	switch (level) {
	case COMMAND: logging::log("command", "", text, ss.size()); break;
	case ERROR: logging::log("error", "Lua", text, ss.size()); break;
	case WARNING: logging::log("warning", "Lua", text, ss.size()); break;
	default: logging::log("info", "Lua", text, ss.size()); break;
	}
	flush_console();
	return 0;
}

int lua_print_category(lua_State* L)
{
	int level = static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
	// The count must match exactly, since the colored variant alone takes a third argument. A
	// wrong count raises a Lua error before anything is logged.
	if (level == COLORED) {
		if (lua_gettop(L) != 3)
			return luaL_error(L, "Expected exactly 3 arguments. System, Message and Color. Type: %d", level);
	} else if (lua_gettop(L) != 2) {
		return luaL_error(L, "Expected exactly 2 arguments. System and Message. Type: %d", level);
	}
	const char* system = luaL_checklstring(L, 1, nullptr);
	size_t length = 0;
	const char* message = luaL_checklstring(L, 2, &length);
	const unsigned n = static_cast<unsigned>(length);
	switch (level) {
	case ERROR: logging::log("error", system, message, n); break;
	case WARNING: logging::log("warning", system, message, n); break;
	// The third argument goes where the other cases pass a fixed level name, so the script picks
	// that string itself. A value that is not a string or number raises an error before the log
	// call.
	case COLORED: logging::log(luaL_checklstring(L, 3, nullptr), system, message, n); break;
	default: logging::log("info", system, message, n); break;
	}
	flush_console();
	return 0;
}

int lua_print_category_logfile(lua_State* L)
{
	const char* system = luaL_checklstring(L, 1, nullptr);
	const char* message = luaL_checklstring(L, 2, nullptr);
	logging::file_raw(system, message);
	flush_console();
	return 0;
}

// The Lua-side require and dofile run on the calling state, which may be a coroutine.
int lua_require(lua_State* L)
{
	const char* name = luaL_checklstring(L, 1, nullptr);
	LuaEnvironment* env = static_cast<LuaEnvironment*>(lua_touserdata(L, lua_upvalueindex(1)));
	LuaStack result;
	{
		// The environment works on its current state, so that state must be the calling one:
		// otherwise a require inside a coroutine would leave its results on another stack. The
		// block ends before lua_error, which does not return, so the saved state is back by then.
		SetLuaEnvironmentStateScope scope(*env, L);
		// IGNORE_ERROR keeps the callback quiet here: the error is raised again below in the
		// calling script, where a pcall may catch it or the outer engine call may report it.
		result = env->require(name, IGNORE_ERROR);
	}
	if (result.error())
		return lua_error(L);
	return result.size();
}

int lua_dofile(lua_State* L)
{
	const char* name = luaL_checklstring(L, 1, nullptr);
	LuaEnvironment* env = static_cast<LuaEnvironment*>(lua_touserdata(L, lua_upvalueindex(1)));
	LuaStack result;
	{
		SetLuaEnvironmentStateScope scope(*env, L);
		result = env->do_file(name, IGNORE_ERROR);
	}
	if (result.error())
		return lua_error(L);
	// All values the script returned are passed on. Unlike require, nothing is looked up or
	// recorded under package.loaded, so each call runs the script again.
	return result.size();
}

// The level becomes upvalue 1, which both lua_print and lua_print_category read back as an
// integer.
void set_closure(lua_State* L, const char* name, lua_CFunction fn, int level)
{
	lua_pushinteger(L, level);
	lua_pushcclosure(L, fn, 1);
	lua_setglobal(L, name);
}

}  // namespace lua_environment_calls_internal

using namespace lua_environment_calls_internal;

// Message handler for the lua_pcall in LuaEnvironment::call. It runs before the failed frames are
// unwound, which is why the stack and the locals can still be dumped; the string it returns
// replaces the original message as the error value.
int kelvaron_lua_add_traceback(lua_State* L)
{
	const char* message = luaL_checklstring(L, 1, nullptr);
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	StringStream ss(ta);
	ss << message << "\n";
	lua_debugger::stack_dump(L, ss, 1);
	lua_debugger::local_dump(L, ss, 1);
	lua_pop(L, 1);
	lua_pushlstring(L, ss.c_str(), ss.size());
	return 1;
}

int kelvaron_lua_panic(lua_State* L)
{
	// Tests the actual type, so an error value that is a table or a number is logged as unknown.
	if (lua_gettop(L) >= 1 && lua_type(L, -1) == LUA_TSTRING)
		KV_ERROR("%s", lua_tostring(L, -1));
	else
		KV_ERROR("Unknown lua error");
	return lua_gettop(L);
}

// Has the LuaErrorCallback signature but ignores both arguments, so the Lua message itself does
// not appear in this text.
void default_lua_error_callback(LuaStack&, void*)
{
	KV_ERROR(
	    "A Lua error occurred that should be handled by a callback\nat the Game level. Set a callback in the lua "
	    "environment using\nset_error_callback() or use the IGNORE_ERROR enum when\nexecuting scripts and handle "
	    "the error.\n");
}

// lua_setglobal overwrites existing names, so this has to run after the standard libraries are
// opened, or their require, dofile and print would win. The closures keep env as a bare pointer:
// it must stay valid for as long as scripts can call them.
void install_lua_globals(lua_State* L, LuaEnvironment* env)
{
	lua_pushlightuserdata(L, env);
	lua_pushcclosure(L, &lua_require, 1);
	lua_setglobal(L, "require");
	lua_pushlightuserdata(L, env);
	lua_pushcclosure(L, &lua_dofile, 1);
	lua_setglobal(L, "dofile");
	set_closure(L, "print", &lua_print, INFO);
	set_closure(L, "print_command", &lua_print, COMMAND);
	set_closure(L, "print_warning", &lua_print, WARNING);
	set_closure(L, "print_error", &lua_print, ERROR);
	set_closure(L, "print_category", &lua_print_category, INFO);
	set_closure(L, "print_warning_category", &lua_print_category, WARNING);
	set_closure(L, "print_error_category", &lua_print_category, ERROR);
	set_closure(L, "print_colored_category", &lua_print_category, COLORED);
	lua_pushcfunction(L, &lua_print_category_logfile);
	lua_setglobal(L, "print_category_logfile");
}

int LuaEnvironment::load_buffer(const char* bytes, size_t size, const char* chunk_name, const char* mode)
{
	// A chunk takes the global environment of the moment it is loaded.
	restore_globals();
	// Checked whatever the mode. On failure a message is pushed and a nonzero status returned,
	// just as luaL_loadbufferx does, so callers find exactly one new value on the stack either
	// way.
	if (const char* refused = refuse_bytecode(bytes, size)) {
		lua_pushfstring(L, "%s: %s", chunk_name, refused);
		return LUA_ERRSYNTAX;
	}
	return luaL_loadbufferx(L, bytes, size, chunk_name, mode);
}

bool LuaEnvironment::can_compile_string(const char* text)
{
	// Text from tools and the console is source only: bytecode is never taken from it.
	int status = load_buffer(text, strlen(text), text, "t");
	// Drops the compiled function or the error message, whichever was pushed, leaving the stack as
	// it was.
	lua_pop(L, 1);
	return status == 0;
}

LuaStack LuaEnvironment::load_string(const char* text, HandleErrorType handle)
{
	int status = load_buffer(text, strlen(text), text, "t");
	if (status == 0)
		return LuaStack(L, 1);
	LuaStack error(L, 1, true);
	if (handle == HANDLE_ERROR)
		trigger_error_callback(error);
	return error;
}

LuaStack LuaEnvironment::do_string(const char* text, HandleErrorType handle)
{
	// load_string has already reported a compile error if handle asks for it, so the error view is
	// returned without a second callback.
	LuaStack chunk = load_string(text, handle);
	if (chunk.error())
		return chunk;
	return call(L, handle, 0, LUA_MULTRET);
}

bool LuaEnvironment::has_script(const char* name) const
{
	// The path test comes first, so a refused name never reaches the source. True means the
	// resource exists, not that load_file will accept or compile it.
	return !path::refuse_outside_root(name) && _scripts.find && _scripts.find(_scripts.data, IdString64(name)).data;
}

LuaStack LuaEnvironment::load_file(const char* name, HandleErrorType handle)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringStream chunk_name(ta);
	// The leading @ is Lua's mark for a chunk that comes from a file: messages then read
	// name.lua:12: instead of quoting the source.
	chunk_name << "@" << name << ".lua";

	// Script names are resource names, which never leave the data's root.
	const char* refused = path::refuse_outside_root(name);
	lua_resource::Stored script;
	if (!refused && _scripts.find)
		script = _scripts.find(_scripts.data, IdString64(name));
	// Also taken for a refused name or a source without a find function, since script then keeps
	// its default value.
	if (!script.data) {
		if (refused)
			lua_pushfstring(L, "Refused script name %s: %s", name, refused);
		else
			lua_pushfstring(L, "Resource not found: %s.lua", name);
		LuaStack error(L, 1, true);
		if (handle == HANDLE_ERROR)
			trigger_error_callback(error);
		return error;
	}
	// Has to precede the header read below: it establishes that the header is complete and that
	// h.size fits in the stored bytes.
	if (push_refusal(L, script, name))
		return LuaStack(L, 1, true);
	lua_resource::Header h;
	memcpy(&h, script.data, sizeof(h));
	KV_ASSERT_TEXT(h.format == lua_resource::LUAJIT2_FORMAT || h.format == lua_resource::SOURCE_FORMAT,
	               "h.format == lua_resource::LUAJIT2_FORMAT || h.format == lua_resource::SOURCE_FORMAT",
	               "Unsupported compile format %u of %s.lua", h.format, name);
	const char* bytes = static_cast<const char*>(script.data) + sizeof(lua_resource::Header);
	// Mod scripts load in text mode, a second barrier to bytecode after push_refusal. The length
	// comes from the header, so stored bytes beyond h.size are ignored.
	if (load_buffer(bytes, h.size, chunk_name.c_str(), script.mod_content ? "t" : "bt") != 0)
		return LuaStack(L, 1, true);
	return LuaStack(L, 1);
}

LuaStack LuaEnvironment::do_file(const char* name, HandleErrorType handle)
{
	LuaStack chunk = load_file(name, handle);
	if (chunk.error())
		return chunk;
	return call(L, handle, 0, LUA_MULTRET);
}

LuaStack LuaEnvironment::require(const char* name, HandleErrorType handle)
{
	restore_globals();
	lua_pushstring(L, "package");
	lua_rawget(L, LUA_GLOBALSINDEX);
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, "package");
	}
	// Absolute indices for package and loaded, because the pushes that follow would shift relative
	// ones.
	int package = lua_gettop(L);
	lua_getfield(L, package, "loaded");
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setfield(L, package, "loaded");
	}
	int loaded = lua_gettop(L);

	// Any value other than nil ends the call here without running the script, including the true
	// set below while a script is still loading.
	lua_getfield(L, loaded, name);
	if (!lua_isnil(L, -1))
		return LuaStack(L, 1);
	lua_pop(L, 1);

	// A circular require sees true instead of loading again.
	lua_pushboolean(L, 1);
	lua_setfield(L, loaded, name);

	// Run with IGNORE_ERROR so the callback fires below, once, after the loading mark is gone.
	LuaStack result = do_file(name, IGNORE_ERROR);
	if (result.error()) {
		// Clearing the mark lets a later require try again instead of getting true for a script
		// that failed.
		lua_pushnil(L);
		lua_setfield(L, loaded, name);
		if (handle == HANDLE_ERROR)
			trigger_error_callback(result);
		return result;
	}

	// 0 is no valid stack index, so it stands for a script that returned nothing.
	int first = result.size() >= 1 ? result.index(1) : 0;
	// A script returning a table has that table stored for later requires. One returning nothing,
	// nil or false leaves the true mark in place, so later requires get true.
	if (first && lua_toboolean(L, first)) {
		lua_pushvalue(L, first);
		lua_setfield(L, loaded, name);
	}
	// A name is added once its script has finished, so dependencies come first: if main requires
	// util, the list is util, main. reload runs the scripts in this order.
	lua_getfield(L, package, "load_order");
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setfield(L, package, "load_order");
	}
	lua_pushstring(L, name);
	// With the name on top, -2 is the list. Two names already there give a length of 2, so the new
	// one goes to slot 3.
	lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
	lua_pop(L, 1);

	if (first)
		lua_pushvalue(L, first);
	else
		lua_pushnil(L);
	return LuaStack(L, 1);
}

void LuaEnvironment::reload()
{
	restore_globals();
	int top = lua_gettop(L);
	lua_pushstring(L, "package");
	lua_rawget(L, LUA_GLOBALSINDEX);
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "load_order");
		if (lua_istable(L, -1)) {
			int order = lua_gettop(L);
			for (int i = 1;; ++i) {
				// The list is read afresh each round, so names appended by a script during the
				// reload are reached too. The first nil ends the loop, and the final lua_settop
				// removes it.
				lua_rawgeti(L, order, i);
				if (lua_isnil(L, -1))
					break;
				// Copied: the name must outlive the script run, which may change the table.
				TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
				StringStream name(ta);
				size_t length = 0;
				const char* s = lua_tolstring(L, -1, &length);
				if (s)
					name.push(s, static_cast<unsigned>(length));
				int before = lua_gettop(L);
				// A script changed so that it no longer runs leaves what it defined
				// before; the one who changed it hears why.
				LuaStack result = do_file(name.c_str(), IGNORE_ERROR);
				if (result.error()) {
					const char* why = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "unknown error";
					logging::error("Lua", "Cannot run %s again: %s", name.c_str(), why);
				}
				// before counts the name itself, so before - 1 drops the name along with the
				// results or error message above it.
				lua_settop(L, before - 1);
			}
		}
	}
	lua_settop(L, top);
}

// Expects the function and then its arguments on top of state, and replaces them with the results
// or a single error value. It works on state rather than L, so it can run on a coroutine.
LuaStack LuaEnvironment::call(lua_State* state, HandleErrorType handle, int arguments, int results)
{
	// Taken before the stack is touched: the error for nesting too deeply is raised with the
	// caller's values still in place.
	NativeCallScope depth(state);
	int top = lua_gettop(state);
	lua_rawgeti(state, LUA_REGISTRYINDEX, _kelvaron_lua_add_traceback_ref);
	// The handler goes below the function. With top 3 and 2 arguments, the function moves from
	// slot 1 to 2 and the handler takes slot 1; base is 0, and the handler index -(2 + 2) = -4
	// counts back from slot 4 to slot 1.
	lua_insert(state, top - arguments);
	int base = top - arguments - 1;
	int status = lua_pcall(state, arguments, results, -(arguments + 2));
	lua_remove(state, base + 1);
	// Counted from the stack because LUA_MULTRET leaves the number of results open until the call
	// is over.
	LuaStack view(state, lua_gettop(state) - base);
	if (status != 0) {
		view.set_error();
		if (handle == HANDLE_ERROR)
			trigger_error_callback(view);
	}
	return view;
}

// Expires the temporary math values handed out so far before the call; call_global_no_clear is for
// calls during which they must stay valid.
LuaStack LuaEnvironment::call_global(const char* name, HandleErrorType handle, LuaStack arguments)
{
	make_temporaries_stale();
	return call_global_no_clear(name, handle, arguments);
}

LuaStack LuaEnvironment::call_global_no_clear(const char* name, HandleErrorType handle, LuaStack arguments)
{
	// The default argument has no state, so it becomes an empty view on the current one. Arguments
	// given by the caller must be on top of L, since the call runs there.
	if (!arguments.state())
		arguments = stack();
	restore_globals();
	// A missing global pushes nil, and calling it fails inside the protected call, so it comes
	// back as an ordinary error view.
	lua_pushstring(L, name);
	lua_rawget(L, LUA_GLOBALSINDEX);
	// The function was pushed last but must lie below its arguments: a, b, f becomes f, a, b.
	arguments.prepend();
	return call(L, handle, arguments.size(), LUA_MULTRET);
}

// Leaves one value on the stack, nil when the global is missing, and the caller has to remove it.
LuaStack LuaEnvironment::get_global(const char* name)
{
	restore_globals();
	lua_pushstring(L, name);
	lua_rawget(L, LUA_GLOBALSINDEX);
	return LuaStack(L, 1);
}

// A null callback turns reporting off. data is handed back untouched, so it must stay valid while
// the callback is set.
void LuaEnvironment::set_error_callback(LuaErrorCallback callback, void* data)
{
	_error_callback = callback;
	_error_callback_data = data;
}

// The view goes by reference, so changes the callback makes to it are seen by the caller that
// returns it.
void LuaEnvironment::trigger_error_callback(LuaStack& stack)
{
	if (_error_callback)
		_error_callback(stack, _error_callback_data);
}

}  // namespace kelvaron
