// The Lua debugger driven through its console messages: breakpoints, halting,
// stepping, call stacks, evaluation, table expansion and bad messages.

#include "application/script/lua_debugger.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/config/sjson.h"
#include "foundation/collection/string_stream.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Declared ahead because TestConsole's send uses it.
std::string compact(const char* json);

// The console as the debugger sees it: each pump dispatches the next queued
// message; a pump with nothing queued while halted counts as the tool leaving,
// so that a test cannot hang in the halt loop.
class TestConsole : public ConsolePort {
public:
	// Null while nothing is hooked; deliver needs it set, and the tests read it to see that the
	// debugger has unhooked itself.
	Receiver receiver = nullptr;
	void* data = nullptr;
	std::string receiver_type;
	std::vector<std::string> sent;
	std::deque<std::string> incoming;
	// Runs at the start of each pump, before a message is taken, so a test can act while the
	// debugger is halted.
	std::function<void()> on_pump;
	bool clients = true;
	unsigned pumps = 0;

	void hook_receiver(const char* type, Receiver f, void* d) override
	{
		receiver = f;
		data = d;
		receiver_type = type;
	}
	void unhook_receiver(const char*) override { receiver = nullptr; }
	void send(const DynamicConfigValue& m) override
	{
		StringStream s(memory_globals::default_allocator());
		// Messages are kept as text without blanks, so a test can compare a whole one with a
		// literal.
		generate_json::generate_json(m, s, generate_json::SINGLE_LINE);
		sent.push_back(compact(s.c_str()));
	}
	void update() override
	{
		++pumps;
		if (on_pump)
			on_pump();
		if (incoming.empty()) {
			// The debugger sees this through has_clients and leaves its halt loop. The flag is
			// never set back, so a test that lets the queue run dry has lost its tool for good.
			clients = false;
			return;
		}
		std::string text = incoming.front();
		// Removed before it is dispatched, so that a pump made during the dispatch would get the
		// next message and not this one again.
		incoming.pop_front();
		deliver(text);
	}
	bool has_clients() override { return clients; }

	// Dispatches at once, on the caller's stack, as if the tool had sent the message; used
	// directly for messages that arrive while no script is halted.
	void deliver(const std::string& json)
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		// The parser returns null on success and the error's text otherwise.
		const char* error = sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), v);
		ASSERT_EQ(nullptr, error) << json;
		ASSERT_NE(nullptr, receiver);
		receiver(data, v);
	}
	// Empties the list, so that each call gives only what was sent since the last one.
	std::vector<std::string> take()
	{
		std::vector<std::string> out;
		out.swap(sent);
		return out;
	}
};

// The writer's one-line JSON without the blanks between tokens, for comparisons.
std::string compact(const char* json)
{
	std::string out;
	bool in_string = false;
	for (const char* p = json; *p; ++p) {
		// Blanks inside a string belong to the value and are kept.
		if (in_string) {
			out += *p;
			// An escaped character is copied together with its backslash, so that an escaped quote
			// does not end the string early. The test of p[1] keeps a final backslash from
			// stepping over the terminator.
			if (*p == '\\' && p[1])
				out += *++p;
			else if (*p == '"')
				in_string = false;
		} else if (*p != ' ') {
			out += *p;
			in_string = *p == '"';
		}
	}
	return out;
}

std::string command(const char* name) { return std::string("{\"type\":\"lua_debugger\",\"command\":\"") + name + "\"}"; }

// The expression goes into the JSON as it stands, so it must contain no double quotes or
// backslashes; the tests quote Lua strings with single quotes.
std::string evaluate_message(const char* expression)
{
	return std::string("{\"type\":\"lua_debugger\",\"command\":\"evaluate\",\"string\":\"") + expression + "\"}";
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Breakpoints and expected positions below refer to these line numbers, so a line added here
// shifts the ones after it in the tests.
const char* const MAIN =
    "local M = {}\n"              // 1
    "local shared = 'up'\n"       // 2
    "function M.inner(a)\n"       // 3
    "  local b = a * 2\n"         // 4
    "  return b + 1\n"            // 5
    "end\n"                       // 6
    "function M.outer()\n"        // 7
    "  local x = 1\n"             // 8
    "  local y = M.inner(x)\n"    // 9
    "  local z = y + x\n"         // 10
    "  return z\n"                // 11
    "end\n"                       // 12
    "function M.two(p, q)\n"      // 13
    "  local s = shared\n"        // 14
    "  return p, q, s\n"          // 15
    "end\n"                       // 16
    "function M.tables()\n"       // 17
    "  local t = { k = { 10 }, f = M.inner }\n"  // 18
    "  return t\n"                // 19
    "end\n"                       // 20
    "return M\n";                 // 21

// Runs the script above under a debugger joined to the test console. A test queues the tool's
// messages, calls a function of the script and then looks at what was sent; the queue has to be
// filled first, because the call does not return while the debugger is halted.
class LuaDebuggerTest : public testing::Test {
protected:
	void SetUp() override
	{
		lua.store.add("scripts/main", MAIN);
		debugger = memory_globals::default_allocator().make_new<LuaDebugger>(*lua.env, console);
		ASSERT_FALSE(lua.env->require("scripts/main", HANDLE_ERROR).error());
		// Takes the module's table off the stack and keeps it as the global main, through which
		// call reaches its functions.
		lua_setglobal(lua.L, "main");
		lua_settop(lua.L, 0);
	}
	// The debugger was given references to the environment and the console, so it is deleted
	// before those members are destroyed.
	void TearDown() override { memory_globals::default_allocator().make_delete(debugger); }

	std::string call(const char* function) { return lua.eval((std::string("main.") + function + "()").c_str()); }

	test::ScopedConsole log;
	test::LuaTestEnvironment lua;
	TestConsole console;
	LuaDebugger* debugger = nullptr;
};

TEST_F(LuaDebuggerTest, RegistersItselfAndItsReceiver)
{
	EXPECT_EQ("lua_debugger", console.receiver_type);
	EXPECT_EQ(debugger, LuaDebugger::debugger(lua.L));
	EXPECT_EQ(0, lua_gettop(lua.L));
	memory_globals::default_allocator().make_delete(debugger);
	// Cleared at once, so that the pointer does not dangle should a later check end the test.
	debugger = nullptr;
	EXPECT_EQ(nullptr, LuaDebugger::debugger(lua.L));
	EXPECT_EQ(nullptr, console.receiver);
	// Made again so that TearDown has a debugger to delete.
	debugger = memory_globals::default_allocator().make_new<LuaDebugger>(*lua.env, console);
}

TEST_F(LuaDebuggerTest, TheHookIsInstalledExactlyWhileBreakpointsOrStepsAreWanted)
{
	EXPECT_EQ(0, debugger->hook_mask());
	console.deliver(R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"scripts/main.lua":[10]}})");
	EXPECT_EQ(LUA_MASKLINE, debugger->hook_mask());
	// An empty set removes the breakpoints and the hook with them, so scripts run without the cost
	// of a call on every line.
	console.deliver(R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{}})");
	EXPECT_EQ(0, debugger->hook_mask());
	// A step needs the line hook too, even with no breakpoint set.
	debugger->step_into();
	EXPECT_EQ(LUA_MASKLINE, debugger->hook_mask());
	debugger->do_continue();
	EXPECT_EQ(0, debugger->hook_mask());
}

TEST_F(LuaDebuggerTest, HaltsOnABreakpointAndReportsTheFullSourceNameAndStack)
{
	console.deliver(R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"scripts/main.lua":[4]}})");
	// A second set replaces the first.
	console.deliver(
	    R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"scripts/main.lua":[10, 20]}})");
	EXPECT_EQ(2u, debugger->breakpoints().size());
	// Queued before the call, because the halt loop inside it is what takes the message.
	console.incoming.push_back(command("continue"));
	// With x = 1, inner returns 1 * 2 + 1 = 3, and adding x gives 4; halting did not alter the
	// result.
	EXPECT_EQ("4", call("outer"));
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(3u, sent.size());
	// The breakpoint was set without the leading @, while the report carries the chunk's name with
	// it.
	EXPECT_EQ(R"({"line":10,"message":"halted","source":"@scripts/main.lua","type":"lua_debugger"})", sent[0]);
	EXPECT_TRUE(has(sent[1], R"("message":"callstack")")) << sent[1];
	EXPECT_TRUE(has(sent[1], R"({"function":"outer","function_start_line":7,"line":10,"local":[null,)")) << sent[1];
	EXPECT_TRUE(has(sent[1], R"({"type":"number","value":"3","var_name":"y","var_scope":"local"})")) << sent[1];
	EXPECT_EQ(R"({"message":"running","type":"lua_debugger"})", sent[2]);
	EXPECT_FALSE(debugger->halted());
}

TEST_F(LuaDebuggerTest, LocalsThenUpvaluesLaidOutBySlot)
{
	debugger->set_breakpoint("scripts/main.lua", 15);
	console.incoming.push_back(command("continue"));
	lua.eval("main.two(1, 2)");
	std::vector<std::string> sent = console.take();
	ASSERT_GE(sent.size(), 2u);
	DynamicConfigValue v(memory_globals::default_allocator());
	ASSERT_EQ(nullptr, sjson::parse(Buffer(sent[1].data(), static_cast<unsigned>(sent[1].size())), v));
	// Entry 0 of the stack is the function that halted.
	const DynamicConfigValue& locals = v["stack"][0]["local"];
	// null, the locals p, q and s (and the frame's unnamed temporaries), null,
	// then the one upvalue, shared.
	ASSERT_GE(locals.size(), 6u);
	// The number of temporaries is not fixed, so the upvalue part is found by counting back from
	// the end. With the minimum of six entries, the second null is at 4 and shared at 5.
	unsigned n = locals.size();
	EXPECT_TRUE(locals[0].is_nil());
	EXPECT_STREQ("p", locals[1]["var_name"].to_string_unsafe());
	EXPECT_STREQ("q", locals[2]["var_name"].to_string_unsafe());
	EXPECT_STREQ("s", locals[3]["var_name"].to_string_unsafe());
	EXPECT_STREQ("up", locals[3]["value"].to_string_unsafe());
	for (unsigned i = 4; i < n - 2; ++i)
		EXPECT_STREQ("local", locals[i]["var_scope"].to_string_unsafe());
	EXPECT_TRUE(locals[n - 2].is_nil());
	EXPECT_STREQ("shared", locals[n - 1]["var_name"].to_string_unsafe());
	EXPECT_STREQ("upvalue", locals[n - 1]["var_scope"].to_string_unsafe());
	EXPECT_STREQ("string", locals[n - 1]["type"].to_string_unsafe());
}

TEST_F(LuaDebuggerTest, StepOverStaysAtTheDepthStepOutLeavesStepIntoEnters)
{
	struct Case {
		const char* step;
		int expected_line;
	};
	const Case cases[] = {{"step_over", 10}, {"step_into", 4}};
	for (const Case& c : cases) {
		// The previous round ended by removing the breakpoints by message; this makes each round
		// start from the same state regardless.
		debugger->clear_breakpoints();
		debugger->set_breakpoint("scripts/main.lua", 9);
		// The step ends the first halt, so the two messages after it are handled during the
		// second.
		console.incoming = {command(c.step), R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{}})",
		                    command("continue")};
		EXPECT_EQ("4", call("outer"));
		std::vector<std::string> sent = console.take();
		// Each halt sends three messages, halted, callstack and running, so the second halt is
		// reported at index 3.
		ASSERT_EQ(6u, sent.size()) << c.step;
		EXPECT_TRUE(has(sent[3], std::string("\"line\":") + std::to_string(c.expected_line))) << c.step << sent[3];
		EXPECT_TRUE(has(sent[3], "\"halted\"")) << sent[3];
	}

	debugger->set_breakpoint("scripts/main.lua", 4);
	// The breakpoint is removed during the first halt, so the second can only come from the step.
	console.incoming = {R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{}})", command("step_out"),
	                    command("continue")};
	EXPECT_EQ("4", call("outer"));
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(6u, sent.size());
	EXPECT_TRUE(has(sent[0], "\"line\":4"));
	// Back in outer, on the first line that starts there after the call.
	EXPECT_TRUE(has(sent[3], "\"line\":10")) << sent[3];
}

TEST_F(LuaDebuggerTest, StepIntoDoesNotHaltAgainOnTheSameLine)
{
	debugger->set_breakpoint("scripts/main.lua", 8);
	console.incoming = {R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{}})", command("step_into"),
	                    command("continue")};
	call("outer");
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(6u, sent.size());
	EXPECT_TRUE(has(sent[3], "\"line\":9")) << sent[3];
}

TEST_F(LuaDebuggerTest, ReportStatusWhileRunningBreakingAndHalted)
{
	console.deliver(command("report_status"));
	EXPECT_EQ(std::vector<std::string>{R"({"message":"running","type":"lua_debugger"})"}, console.take());
	// Nothing is running yet, so the break is only pending and takes effect at the first line of
	// the call below. Until then a status request gets no answer.
	console.deliver(command("break"));
	console.deliver(command("report_status"));
	EXPECT_TRUE(console.take().empty());
	// While halted, a status request repeats the halted and callstack messages. With the first
	// pair and the final running, that makes five.
	console.incoming = {command("report_status"), command("continue")};
	call("outer");
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(5u, sent.size());
	EXPECT_TRUE(has(sent[0], "\"halted\""));
	EXPECT_TRUE(has(sent[1], "\"callstack\""));
	EXPECT_TRUE(has(sent[2], "\"halted\""));
	EXPECT_TRUE(has(sent[3], "\"callstack\""));
	EXPECT_TRUE(has(sent[4], "\"running\""));
}

TEST_F(LuaDebuggerTest, EvaluatesInTheHaltedFrame)
{
	debugger->set_breakpoint("scripts/main.lua", 10);
	// The answers come in the order of the requests, after halted and callstack: six of them, at 2
	// to 7, with running last at 8.
	console.incoming = {evaluate_message("1+1"), evaluate_message("y * 10"), evaluate_message("y = 100"),
	                    evaluate_message("y +"), evaluate_message("error('boom')"), evaluate_message("string.upper('a')"),
	                    command("continue")};
	// y was changed to 100 in the frame, so z = 100 + 1.
	EXPECT_EQ("101", call("outer"));
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(9u, sent.size());
	EXPECT_EQ(R"({"message":"evaluate","result":"2","string":"1+1","type":"lua_debugger"})", sent[2]);
	EXPECT_EQ(R"({"message":"evaluate","result":"30","string":"y * 10","type":"lua_debugger"})", sent[3]);
	// An assignment has no value, so the answer is nil although it took effect.
	EXPECT_EQ(R"({"message":"evaluate","result":"nil","string":"y = 100","type":"lua_debugger"})", sent[4]);
	// This is the complaint about "y +" read as a statement, not as an expression.
	EXPECT_TRUE(has(sent[5], R"('=' expected near '+'")")) << sent[5];
	EXPECT_TRUE(has(sent[6], "boom")) << sent[6];
	// Globals such as the string library can be reached from the halted function as well as its
	// locals.
	EXPECT_TRUE(has(sent[7], R"("result":"A")")) << sent[7];
	// The assignment went to the local y; no global of that name was made.
	EXPECT_EQ("nil", lua.eval("y"));
}

TEST_F(LuaDebuggerTest, EvaluatingWhileRunningAssignsGlobals)
{
	// No function is halted, so there are no locals to find and the name becomes a global, which
	// the next message and a plain script both see.
	console.deliver(evaluate_message("answer = 6 * 7"));
	console.deliver(evaluate_message("answer"));
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(2u, sent.size());
	EXPECT_TRUE(has(sent[1], R"("result":"42")")) << sent[1];
	EXPECT_EQ("42", lua.eval("answer"));
	// Evaluating must leave the stack as it was, since the running script knows nothing of it.
	EXPECT_EQ(0, lua_gettop(lua.L));
}

TEST_F(LuaDebuggerTest, ExpandsTablesAlongAPath)
{
	debugger->set_breakpoint("scripts/main.lua", 19);
	console.incoming = {
	    R"({"type":"lua_debugger","command":"expand_table","table_path":{"level":0,"local":"t","path":[]},"node_index":3,"local_num":1})",
	    R"({"type":"lua_debugger","command":"expand_table","table_path":{"level":0,"local":"missing","path":[]},"node_index":4,"local_num":2,"var_scope":"local"})",
	    R"({"type":"lua_debugger","command":"expand_table","table_path":{"level":0,"local":"t","path":[99]},"node_index":1,"local_num":1})",
	    R"({"type":"lua_debugger","command":"expand_table","table_path":{"level":0,"local":"M","path":[]},"node_index":1,"local_num":1,"var_scope":"upvalue"})",
	    command("continue")};
	call("tables");
	std::vector<std::string> sent = console.take();
	// Halted and callstack come first, then the four answers, then running.
	ASSERT_EQ(7u, sent.size());
	DynamicConfigValue v(memory_globals::default_allocator());
	ASSERT_EQ(nullptr, sjson::parse(Buffer(sent[2].data(), static_cast<unsigned>(sent[2].size())), v));
	ASSERT_EQ(2u, v["table"].size());
	// The numbers and the path come back as they were sent, so the tool can match an answer to its
	// request. A scope that was not sent is not added either.
	EXPECT_EQ(3, v["node_index"].to_integer_unsafe());
	EXPECT_EQ(1, v["local_num"].to_integer_unsafe());
	EXPECT_FALSE(v.has("var_scope"));
	EXPECT_STREQ("t", v["table_path"]["local"].to_string_unsafe());
	// The order in which Lua walks a table is not fixed, so f may be either entry; k is then the
	// other one, at 1 minus this index.
	int index_of_f = v["table"][0]["key"].equals_string("f") ? 0 : 1;
	const DynamicConfigValue& f = v["table"][index_of_f];
	EXPECT_STREQ("function", f["type"].to_string_unsafe());
	EXPECT_STREQ("string", f["key_type"].to_string_unsafe());
	// The entries do carry a scope, local, even though the request named none.
	EXPECT_STREQ("local", f["var_scope"].to_string_unsafe());
	EXPECT_TRUE(has(f["value"].to_string_unsafe(), " scripts/main.lua:3")) << f["value"].to_string_unsafe();
	const DynamicConfigValue& k = v["table"][1 - index_of_f];
	EXPECT_STREQ("table", k["type"].to_string_unsafe());

	EXPECT_EQ(
	    R"({"local_num":2,"message":"expand_table","node_index":4,"table":null,"table_path":{"level":0,"local":"missing","path":[]},"type":"lua_debugger","var_scope":"local"})",
	    sent[3]);
	// A path that leads nowhere is answered with null rather than left without an answer.
	EXPECT_TRUE(has(sent[4], R"("table":null)")) << sent[4];
	EXPECT_TRUE(has(sent[5], R"("var_scope":"upvalue")")) << sent[5];
	EXPECT_TRUE(has(sent[5], R"("key":"outer")")) << sent[5];
}

TEST_F(LuaDebuggerTest, MalformedMessagesAreErrorLinesAndChangeNothing)
{
	// Set beforehand so that a change would show: a bad message must neither drop this breakpoint
	// nor add one of its own.
	debugger->set_breakpoint("scripts/main.lua", 10);
	// The list holding 1 and "x" starts with a usable line, so it must be refused as a whole and
	// not applied up to the bad entry.
	const char* bad[] = {
	    R"({"type":"lua_debugger"})",
	    R"({"type":"lua_debugger","command":5})",
	    R"({"type":"lua_debugger","command":"set_breakpoints"})",
	    R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":[1,2]})",
	    R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"a.lua":[1,"x"]}})",
	    R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"a.lua":7}})",
	    R"({"type":"lua_debugger","command":"evaluate"})",
	    R"({"type":"lua_debugger","command":"evaluate","string":[]})",
	    R"({"type":"lua_debugger","command":"fly"})",
	};
	for (const char* m : bad) {
		test::ConsoleRecorder::messages.clear();
		console.deliver(m);
		// One error line for each message, no more, even where the message is wrong inside a list.
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size()) << m;
		EXPECT_EQ(0u, test::ConsoleRecorder::messages[0].rfind("error|LuaDebugger|", 0)) << m;
		EXPECT_EQ(1u, debugger->breakpoints().size()) << m;
		EXPECT_EQ(LuaDebugger::CONTINUE, debugger->run_mode()) << m;
	}
	// What is recorded here is left from the last message in the list.
	EXPECT_EQ("error|LuaDebugger|Unknown debugger command fly", test::ConsoleRecorder::messages[0]);
	// A table request without its path is answered with no table.
	console.deliver(R"({"type":"lua_debugger","command":"expand_table"})");
	std::vector<std::string> sent = console.take();
	ASSERT_EQ(1u, sent.size());
	EXPECT_TRUE(has(sent[0], R"("table":null)")) << sent[0];
}

TEST_F(LuaDebuggerTest, LosingTheToolWhileHaltedResumesAndDropsBreakpoints)
{
	debugger->set_breakpoint("scripts/main.lua", 10);
	debugger->set_breakpoint("scripts/main.lua", 11);
	// With nothing queued, the first pump inside the halt marks the tool as gone.
	console.incoming.clear();
	EXPECT_EQ("4", call("outer"));
	EXPECT_TRUE(debugger->breakpoints().empty());
	EXPECT_EQ(0, debugger->hook_mask());
	std::vector<std::string> sent = console.take();
	// One halt only: halted, callstack and running.
	ASSERT_EQ(3u, sent.size());
	EXPECT_TRUE(has(sent[2], "\"running\""));
}

TEST_F(LuaDebuggerTest, BreakpointsSurviveASaveAndRestore)
{
	debugger->set_breakpoint("scripts/main.lua", 10);
	debugger->set_breakpoint("other.lua", 3);
	debugger->clear_breakpoint("other.lua", 3);
	// Clearing a breakpoint that was never set has no effect on the others.
	debugger->clear_breakpoint("never.lua", 1);
	Set<LuaDebugger::Breakpoint> saved(memory_globals::default_allocator());
	debugger->save_breakpoints(saved);
	// Emptied in between, so that what is found afterwards can only come from the saved set.
	debugger->clear_breakpoints();
	EXPECT_EQ(0, debugger->hook_mask());
	debugger->restore_breakpoints(saved);
	EXPECT_EQ(1u, debugger->breakpoints().size());
	// Breakpoints are kept by the hash of the script's name and the line, not by the name's text.
	EXPECT_TRUE(debugger->breakpoints().has(LuaDebugger::Breakpoint(IdString32("scripts/main.lua"), 10)));
	// Restoring has to bring back the hook too; the breakpoints alone would never be looked at.
	EXPECT_EQ(LUA_MASKLINE, debugger->hook_mask());
}

TEST_F(LuaDebuggerTest, TemporariesMadeWhileHaltedAreReleased)
{
	unsigned v3 = 0, q = 0, m = 0;
	lua.env->temp_count(v3, q, m);
	debugger->set_breakpoint("scripts/main.lua", 10);
	// Makes a temporary vector on each pump, as something running during a halt might. A long halt
	// would pile these up if they were kept, so the count after the call must equal the one before
	// it.
	console.on_pump = [&] { lua.env->temp_vector3(Vector3{1, 2, 3}); };
	console.incoming = {command("continue")};
	call("outer");
	unsigned after_v3 = 0;
	lua.env->temp_count(after_v3, q, m);
	EXPECT_EQ(v3, after_v3);
}

}  // namespace
}  // namespace kelvaron
