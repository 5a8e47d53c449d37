#pragma once
// LuaDebugger: the Lua source debugger a developer tool drives through console
// messages of type "lua_debugger": breakpoints, halting, stepping, call stacks
// with locals and upvalues, table expansion and evaluation in the halted frame.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/set.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/console_port.h"

#include <lua.hpp>

namespace kelvaron {

class Application;
class DynamicConfigValue;
class LuaEnvironment;

class LuaDebugger {
public:
	struct Breakpoint {
		Breakpoint() : file(), line(0) {}
		Breakpoint(IdString32 f, int l) : file(f), line(l) {}
		IdString32 file;
		int line;
	};

	enum RunMode { CONTINUE = 0, BREAK = 1, STEP_INTO = 2, STEP_OVER = 3, STEP_OUT = 4 };

	// Over the process's developer console server.
	LuaDebugger(LuaEnvironment& env, Application& app);
	LuaDebugger(LuaEnvironment& env, ConsolePort& console);
	~LuaDebugger();

	static void set_debugger(lua_State* L, LuaDebugger* debugger);
	static LuaDebugger* debugger(lua_State* L);

	void do_break();
	void do_continue();
	void step_into();
	void step_over();
	void step_out();

	void set_breakpoint(const char* file, int line);
	void clear_breakpoint(const char* file, int line);
	void clear_breakpoints();
	void save_breakpoints(Set<Breakpoint>& out) const;
	void restore_breakpoints(const Set<Breakpoint>& in);

	void update_hook();
	void report_status();
	void console(DynamicConfigValue& message);
	void evaluate(lua_State* L, const char* expression, DynamicString& result);
	void expand_table(lua_State* L, const DynamicConfigValue& message);

	// Whether a tool speaks to the debugger: one sent a debugger message and
	// the console has had a client ever since. A break is for such a tool to
	// end; without one nothing would.
	bool attached();

	RunMode run_mode() const { return _run_mode; }
	int hook_mask() const { return _hook_mask; }
	bool halted() const { return _breaking_L != nullptr; }
	const Set<Breakpoint>& breakpoints() const { return _breakpoints; }

	LuaDebugger(const LuaDebugger&) = delete;
	LuaDebugger& operator=(const LuaDebugger&) = delete;

private:
	void init();
	static void lua_debugger_cb(void* debugger, DynamicConfigValue& message);
	static void hookf(lua_State* L, lua_Debug* ar);
	void hook(lua_State* L, lua_Debug* ar);
	void breaking(lua_State* L, lua_Debug* ar);
	void set_run_mode(RunMode mode);
	void send(const DynamicConfigValue& message);
	bool set_breakpoints(const DynamicConfigValue& message);
	// A quit asked for, by a script or from outside: a halt then ends, for
	// the frame to end and the program with it.
	bool quit_wanted();

	LuaEnvironment& _script;
	lua_State* _root_L;
	lua_State* _breaking_L;
	TraceAllocator _allocator;
	Set<Breakpoint> _breakpoints;
	int _hook_mask;
	int _last_break_depth;
	DynamicString _last_break_source;
	int _last_break_line;
	RunMode _run_mode;
	bool _send_break_info;
	int _eval_environment;
	ConsolePort& _console;
	Application* _application;
	bool _attached;
};

inline bool operator<(const LuaDebugger::Breakpoint& a, const LuaDebugger::Breakpoint& b)
{
	return a.file.id() < b.file.id() || (a.file.id() == b.file.id() && a.line < b.line);
}

}  // namespace kelvaron
