// The Lua debugger's JSON commands from a tool: the input is text, one
// message a line. The lines before the first empty one reach the debugger
// before a script runs (breakpoints, break, steps); the rest arrive while it
// is halted in the script, one each time the halt loop pumps the console,
// and once they run out the tool counts as gone, which lets the script
// finish. Every reply the debugger sends must be JSON that reads back.
//
// Expressions to evaluate are code by design (whoever drives the debugger
// runs code in the program); here they are kept to ones that cannot loop or
// call, so that a run always ends: names, fields, indexing, arithmetic and
// assignments.

#include "application/script/lua_debugger.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_resource.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// Lines 1 to 22 of "fuzz/main.lua": locals, upvalues, nested tables, a
// function value and calls three deep, in loops with fixed bounds only.
const char* const SCRIPT =
    "local M = {}\n"
    "local shared = { name = 'up', list = { 1, 2, { deep = true } } }\n"
    "local function leaf(a, b)\n"
    "  local t = { a, b, k = { 10, { 20 } }, f = leaf, [true] = 'yes' }\n"
    "  local s = tostring(a) .. tostring(b)\n"
    "  return t, s\n"
    "end\n"
    "local function middle(n)\n"
    "  local r, s = leaf(n, shared.name)\n"
    "  shared.list[1] = n\n"
    "  return r\n"
    "end\n"
    "function M.run()\n"
    "  local results = {}\n"
    "  for i = 1, 3 do\n"
    "    results[i] = middle(i)\n"
    "  end\n"
    "  local co = coroutine.wrap(function(x) local y = x + 1 coroutine.yield(y) return y end)\n"
    "  results.co = co(1)\n"
    "  return #results\n"
    "end\n"
    "return M\n";

std::vector<char> stored_script;

lua_resource::Stored find(void*, IdString64 name)
{
	lua_resource::Stored s;
	if (name == IdString64("fuzz/main")) {
		s.data = stored_script.data();
		s.size = static_cast<unsigned>(stored_script.size());
	}
	return s;
}

// Code that ends whatever it is: no calls, no function bodies, no loops.
bool harmless_expression(const char* text)
{
	if (strpbrk(text, "(){}\"':"))
		return false;
	for (const char* word : {"while", "repeat", "for", "goto", "function", "[[", "[=", "..."})
		if (strstr(text, word))
			return false;
	return true;
}

// The console as the debugger sees it: each pump hands over the next message.
class FuzzConsole : public ConsolePort {
public:
	std::deque<DynamicConfigValue*> incoming;
	Receiver receiver = nullptr;
	void* data = nullptr;

	void hook_receiver(const char*, Receiver f, void* d) override
	{
		receiver = f;
		data = d;
	}
	void unhook_receiver(const char*) override { receiver = nullptr; }
	void send(const DynamicConfigValue& m) override
	{
		Allocator& a = memory_globals::default_allocator();
		StringStream s(a);
		generate_json::generate_json(m, s, generate_json::SINGLE_LINE);
		DynamicConfigValue back(a);
		const char* text = s.c_str();
		if (sjson::parse(Buffer(text, static_cast<unsigned>(strlen(text))), back))
			abort();
	}
	void update() override
	{
		if (incoming.empty())
			return;
		DynamicConfigValue* m = incoming.front();
		incoming.pop_front();
		deliver(*m);
		memory_globals::default_allocator().make_delete(m);
	}
	bool has_clients() override { return !incoming.empty(); }
	void deliver(DynamicConfigValue& m)
	{
		if (receiver)
			receiver(data, m);
	}
};

// One message from a line, or null when it is none or its evaluation could
// run on without end.
DynamicConfigValue* message(const std::string& line)
{
	Allocator& a = memory_globals::default_allocator();
	DynamicConfigValue* m = a.make_new<DynamicConfigValue>(a);
	if (sjson::parse(Buffer(line.data(), static_cast<unsigned>(line.size())), *m) == nullptr) {
		const DynamicConfigValue& expression = (*m)["string"];
		if (!(*m)["command"].equals_string("evaluate") || !expression.is_string() ||
		    harmless_expression(expression.to_string_unsafe()))
			return m;
	}
	a.make_delete(m);
	return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	const char* const SEEDS[] = {
	    "{\"command\":\"set_breakpoints\",\"breakpoints\":{\"fuzz/main.lua\":[5, 10]}}\n\n"
	    "{\"command\":\"evaluate\",\"string\":\"a + 1\"}\n"
	    "{\"command\":\"expand_table\",\"table_path\":{\"level\":0,\"local\":\"t\",\"path\":[3]},"
	    "\"var_scope\":\"local\",\"node_index\":1,\"local_num\":2}\n"
	    "{\"command\":\"step_over\"}\n{\"command\":\"step_out\"}\n{\"command\":\"continue\"}\n",
	    "{\"command\":\"break\"}\n\n{\"command\":\"step_into\"}\n{\"command\":\"step_into\"}\n"
	    "{\"command\":\"report_status\"}\n{\"command\":\"evaluate\",\"string\":\"shared.list[3].deep\"}\n"
	    "{\"command\":\"expand_table\",\"table_path\":{\"level\":1,\"local\":\"shared\",\"path\":[2]},"
	    "\"var_scope\":\"upvalue\"}\n{\"command\":\"evaluate\",\"string\":\"n = 7\"}\n{\"command\":\"continue\"}\n",
	    "{\"command\":\"set_breakpoints\",\"breakpoints\":{\"fuzz/main.lua\":[19]}}\n\n"
	    "{\"command\":\"evaluate\",\"string\":\"y\"}\n{\"command\":\"step_out\"}\n",
	    "{\"command\":\"evaluate\",\"string\":\"shared\"}\n{\"command\":\"report_status\"}\n"
	    "{\"command\":\"nonsense\"}\n{\"breakpoints\":3}\n",
	};
	std::vector<std::vector<uint8_t>> seeds;
	for (const char* s : SEEDS)
		seeds.emplace_back(s, s + strlen(s));
	fuzz::write_seeds(*argc, *argv, seeds);
	return 0;
}

// A fresh environment and debugger per input: nothing one input changes
// reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	if (stored_script.empty()) {
		lua_resource::Header h{static_cast<unsigned>(strlen(SCRIPT)), lua_resource::SOURCE_FORMAT};
		stored_script.resize(sizeof(h));
		memcpy(stored_script.data(), &h, sizeof(h));
		stored_script.insert(stored_script.end(), SCRIPT, SCRIPT + strlen(SCRIPT));
	}
	Allocator& a = memory_globals::default_allocator();
	FuzzConsole console;
	std::vector<DynamicConfigValue*> before;
	const std::string text(reinterpret_cast<const char*>(data), size);
	bool running = false;
	for (size_t at = 0; at <= text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(at, end - at);
		at = end + 1;
		if (line.empty() && !running) {
			running = true;
			continue;
		}
		if (DynamicConfigValue* m = message(line))
			(running ? console.incoming.push_back(m) : before.push_back(m));
	}

	LuaEnvironment* env = a.make_new<LuaEnvironment>(LuaScriptSource{&find, nullptr});
	LuaDebugger* debugger = a.make_new<LuaDebugger>(*env, console);
	for (DynamicConfigValue* m : before) {
		console.deliver(*m);
		a.make_delete(m);
	}
	lua_State* L = env->state();
	LuaStack module = env->require("fuzz/main", IGNORE_ERROR);
	if (!module.error() && lua_istable(L, -1)) {
		lua_getfield(L, -1, "run");
		env->call(L, IGNORE_ERROR, 0, 0);
	}
	lua_settop(L, 0);
	// What the halts did not take arrives after the script.
	while (!console.incoming.empty())
		console.update();
	a.make_delete(debugger);
	a.make_delete(env);
	return 0;
}
