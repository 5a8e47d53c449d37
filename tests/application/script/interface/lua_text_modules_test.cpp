// The Lua modules that need no application: Utf8 with its case tables,
// RefTracker, CommandWindow and ConsoleConnection (against a real console
// server on loopback).

#include "application/script/interface/if_utility.h"
#include "application/script/interface/utf8_case_tables.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/network/console_server.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

using namespace if_utility_internal;

// The module tests load one Lua module into a fresh LuaTestEnvironment and drive it with Lua
// source, checking what an expression yields or the error text a run returns, where an empty
// string means the run succeeded. The Utf8 rows below feed one parameterized test, while the case
// tables are read directly from C++. Tests of console output hold a ScopedConsole so that
// ConsoleRecorder can be inspected afterwards. The connection tests put their servers and
// environment in an inner block, so these are destroyed before network_init::shutdown runs.
struct Case {
	// Lua source for one or more values. The doubled backslashes leave the decimal escapes for Lua
	// to decode.
	const char* expression;
	// The results after tostring, joined by single spaces, so a return of 2 and 4 reads "2 4". The
	// bytes are written as C++ hex escapes, and a literal is split where the next letter is itself
	// a hex digit and would be taken into the escape.
	const char* expected;
};

class Utf8Module : public testing::TestWithParam<Case> {};

// "a" then the two-byte "é" (c3 a9): three bytes, two characters.
const Case UTF8_CASES[] = {
    {"Utf8.location('a\\195\\169', 3)", "2 4"},
    {"Utf8.location('a\\195\\169', 2)", "2 4"},
    {"Utf8.location('a\\195\\169', 1)", "1 2"},
    {"pcall(Utf8.location, 'a\\195\\169', 0)", "false Index 0 out of string a\xc3\xa9"},
    {"pcall(Utf8.location, 'a\\195\\169', 4)", "false Index 4 out of string a\xc3\xa9"},
    {"Utf8.byte_location('a\\195\\169', 2)", "2"},
    {"Utf8.byte_location('a\\195\\169', 3)", "3"},
    {"Utf8.byte_location('a\\195\\169', 1)", "1"},
    {"pcall(Utf8.byte_location, 'a\\195\\169', 4)", "false Index 4 out of string a\xc3\xa9"},
    {"pcall(Utf8.byte_location, '', 1)", "false Index 1 out of string "},
    {"Utf8.find('a\\195\\169', '\\195\\169')", "2"},
    {"Utf8.find('a\\195\\169', '\\169')", "nil"},
    {"Utf8.find('a\\195\\169', 'a')", "1"},
    {"Utf8.find('abc', '')", "1"},
    {"Utf8.find('', '')", "nil"},
    {"Utf8.valid('a\\195\\169')", "true"},
    {"Utf8.valid('a\\195')", "false"},
    {"Utf8.valid('\\169')", "false"},
    // Sharp s has no one-to-one capital; the letters around it are raised.
    {"Utf8.upper('stra\\195\\159e')", "STRA\xc3\x9f" "E"},
    {"Utf8.upper('\\195\\169t\\195\\169')", "\xc3\x89T\xc3\x89"},
    // Capital sigma lowers to the plain small sigma, never the final form.
    {"Utf8.lower('\\206\\163\\206\\163')", "\xcf\x83\xcf\x83"},
    {"Utf8.lower('ABC\\240\\144\\144\\128')", "abc\xf0\x90\x90\xa8"},
    {"Utf8.upper('\\240\\144\\145\\143')", "\xf0\x90\x90\xa7"},
    // Characters assigned after Unicode 6.1 keep their case.
    {"Utf8.upper('\\225\\131\\144')", "\xe1\x83\x90"},
    // Text read as far as its first zero byte.
    {"Utf8.upper('ab\\0cd')", "AB"},
    {"pcall(Utf8.location, 'ab\\0cd', 4)", "false Index 4 out of string ab"},
    // Broken text comes back as it was.
    {"Utf8.upper('ab\\195')", "ab\xc3"},
    {"Utf8.upper('ab\\169c')", "ab\xa9" "c"},
    {"Utf8.upper('a\\247\\191\\191\\191')", "a\xf7\xbf\xbf\xbf"},
    // The functions that step through the text refuse broken text, naming the
    // argument, instead of reading a character's length from a byte inside one.
    {"pcall(Utf8.find, '\\255\\254', 'a')",
     "false bad argument #1 to '?' (UTF-8 text expected, got a broken sequence at byte 1)"},
    {"pcall(Utf8.find, 'ab\\169c', 'c')",
     "false bad argument #1 to '?' (UTF-8 text expected, got a broken sequence at byte 3)"},
    {"pcall(Utf8.location, '\\255\\254abc', 2)",
     "false bad argument #1 to '?' (UTF-8 text expected, got a broken sequence at byte 1)"},
    {"pcall(Utf8.byte_location, '\\255ab', 2)",
     "false bad argument #1 to '?' (UTF-8 text expected, got a broken sequence at byte 1)"},
    {"pcall(Utf8.byte_location, 'ab\\195', 3)",
     "false bad argument #1 to '?' (UTF-8 text expected, got a broken sequence at byte 3)"},
    // A pattern is only compared: broken bytes in it are no error.
    {"Utf8.find('a\\195\\169', '\\255')", "nil"},
};

TEST_P(Utf8Module, Cases)
{
	test::LuaTestEnvironment t;
	utf8::load(*t.env);
	// select('#', ...) counts nil results too, which the length operator would not do reliably: a
	// find that misses gives n = 1 and the text "nil". Every result goes through tostring first
	// because table.concat accepts only strings and numbers.
	std::string code = std::string("local function pack(...) return {n = select('#', ...), ...} end local r = pack(") +
	                   GetParam().expression + ") for i = 1, r.n do r[i] = tostring(r[i]) end return table.concat(r, ' ', 1, r.n)";
	// The escape \0 in a row is still a backslash and a digit here, so c_str() hands over the
	// whole source.
	LuaStack r = t.env->do_string(code.c_str(), IGNORE_ERROR);
	// A null result is replaced by "<error>", since a std::string cannot be built from a null
	// pointer.
	EXPECT_EQ(GetParam().expected, std::string(r.to_cstring(1) ? r.to_cstring(1) : "<error>"))
	    << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8Module, testing::ValuesIn(UTF8_CASES));

TEST(Utf8CaseTables, HoldTheSimpleMappingsOfUnicode61Sorted)
{
	// The sizes are asserted before anything else because the checks below index by them. The two
	// directions differ in length as they are not inverses: both small sigmas, for example, raise
	// to the one capital.
	ASSERT_EQ(1051u, utf8::num_to_upper);
	ASSERT_EQ(1043u, utf8::num_to_lower);
	EXPECT_EQ(0x61u, utf8::from_lower[0]);
	EXPECT_EQ(0x1044Fu, utf8::from_lower[utf8::num_to_upper - 1]);
	EXPECT_EQ(0x41u, utf8::from_upper[0]);
	EXPECT_EQ(0x10427u, utf8::from_upper[utf8::num_to_lower - 1]);
	// Strictly rising keys also rule out duplicates. The loop starts at 1 because each entry is
	// compared with the one before it.
	for (unsigned i = 1; i < utf8::num_to_upper; ++i)
		ASSERT_LT(utf8::from_lower[i - 1], utf8::from_lower[i]);
	for (unsigned i = 1; i < utf8::num_to_lower; ++i)
		ASSERT_LT(utf8::from_upper[i - 1], utf8::from_upper[i]);
}

TEST(RefTrackerModule, LogsCreationAndCollectionWithTheLiveCount)
{
	test::ScopedConsole console;
	test::LuaTestEnvironment t;
	ref_tracker::load(*t.env);
	// Counts are checked relative to this baseline, so trackers alive before the test do not
	// matter.
	unsigned before = ref_tracker::instances();
	// The third tracker is stored nowhere, so it is the only one of the three that a collection
	// may take. The name of 100 characters is kept as its first 63.
	EXPECT_EQ("", t.run("kept = RefTracker() named = RefTracker(string.rep('x', 100)) "
	                    "long_name = RefTracker.name(named) RefTracker('dropped')"));
	EXPECT_EQ(std::string(63, 'x'), t.eval("long_name"));
	EXPECT_EQ("", t.eval("RefTracker.name(kept)"));
	EXPECT_EQ(before + 3, ref_tracker::instances());
	t.env->garbage_collector().collect_full();
	EXPECT_EQ(before + 2, ref_tracker::instances());
	// The totals include the instance just created and exclude the one just destroyed, hence +1,
	// +2, +3 and back to +2.
	std::vector<std::string> expected = {
	    "info|RefTracker|Created instance \"\". Total: " + std::to_string(before + 1) + ".",
	    "info|RefTracker|Created instance \"" + std::string(63, 'x') + "\". Total: " + std::to_string(before + 2) + ".",
	    "info|RefTracker|Created instance \"dropped\". Total: " + std::to_string(before + 3) + ".",
	    "info|RefTracker|Destroyed instance \"dropped\". Total: " + std::to_string(before + 2) + ".",
	};
	EXPECT_EQ(expected, test::ConsoleRecorder::messages);
	EXPECT_NE(std::string::npos, t.run("RefTracker.name({})").find("bad argument #1"));
	// A script's own call of __gc counts the tracker out once, whoever calls it next.
	EXPECT_EQ("", t.run("RefTracker.__gc(kept) RefTracker.__gc(kept)"));
	// Two calls on the same tracker lower the count by one, from before + 2 to before + 1.
	EXPECT_EQ(before + 1, ref_tracker::instances());
	EXPECT_NE(std::string::npos, t.run("RefTracker.__gc({})").find("bad argument #1"));
	EXPECT_EQ("", t.run("kept = nil named = nil"));
	t.env->garbage_collector().collect_full();
	// Only "named" is counted out by this collection; "kept" already was, so the count ends at the
	// baseline and not one below it.
	EXPECT_EQ(before, ref_tracker::instances());
}

TEST(CommandWindowModule, WritesTabSeparatedLinesOutsideTheLog)
{
	test::ScopedConsole console;
	test::LuaTestEnvironment t;
	script_interface_cmd_window::load(*t.env);
	testing::internal::CaptureStdout();
	EXPECT_EQ("", t.run("CommandWindow.print('a', 1, 'b') CommandWindow.print() CommandWindow.print(2.5, {}, true)"));
	// The table and the boolean leave empty fields but keep their tabs, so 2.5, {}, true becomes
	// "2.5" and two tabs. A call without arguments writes just the newline.
	EXPECT_EQ("a\t1\tb\n\n2.5\t\t\n", testing::internal::GetCapturedStdout());
	EXPECT_TRUE(test::ConsoleRecorder::messages.empty());
}

// Receives a console message; seen is the vector given to hook_receiver, which has to outlive any
// update that may deliver one. A message without a script is recorded as an empty string.
void take_script(void* seen, DynamicConfigValue& m)
{
	static_cast<std::vector<std::string>*>(seen)->push_back(m["script"] || "");
}

TEST(ConsoleConnectionModule, SendsScriptsToAnotherEnginesConsole)
{
	network_init::init();
	{
		// Port 0 leaves the choice of a free port to the system; the number actually bound is read
		// back below.
		ConsoleServer other(0);
		std::vector<std::string> scripts;
		other.hook_receiver("script", &take_script, &scripts);
		test::LuaTestEnvironment t;
		console_connection::load(*t.env);
		std::string port = std::to_string(other.socket_address().port());
		EXPECT_EQ("", t.run(("c = ConsoleConnection('127.0.0.1', " + port + ") "
		                     "ConsoleConnection.send_script(c, 'print(1)')")
		                        .c_str()));
		// Both ends are updated in turn on this thread, because connecting, sending and receiving
		// may take several rounds.
		EXPECT_TRUE(test::eventually([&] {
			t.run("ConsoleConnection.update(c)");
			other.update();
			return !scripts.empty();
		}));
		EXPECT_EQ(std::vector<std::string>{"print(1)"}, scripts);

		// Collected: the connection goes, and a released one is refused.
		EXPECT_EQ("", t.run("ConsoleConnection.__gc(c)"));
		// The global c still refers to the released object, so the call reaches the module and
		// gets its error text.
		EXPECT_NE(std::string::npos, t.run("ConsoleConnection.update(c)").find("ConsoleConnection has been released"));
		EXPECT_EQ("", t.run("c = nil"));
		// With c cleared, the collection also covers an object whose __gc has already been called
		// by hand.
		t.env->garbage_collector().collect_full();
	}
	network_init::shutdown();
}

TEST(ConsoleConnectionModule, APeerThatIsNotThereNeitherBlocksNorFails)
{
	network_init::init();
	{
		// A port that was free a moment ago and has no listener now.
		int free_port = 0;
		{
			// The probe closes at the end of this block, and its port number outlives it.
			ConsoleServer probe(0);
			free_port = probe.socket_address().port();
		}
		test::LuaTestEnvironment t;
		console_connection::load(*t.env);
		std::string port = std::to_string(free_port);
		EXPECT_EQ("", t.run(("c = ConsoleConnection('127.0.0.1', " + port + ")").c_str()));
		EXPECT_EQ("", t.run("ConsoleConnection.send_script(c, 'x = 1') ConsoleConnection.update(c)"));
		// A host name, text after the address, and ports outside 1 to 65535 must each raise some
		// error; the wording is checked only for the three-part address below.
		for (const char* bad : {"ConsoleConnection('localhost', 14030)", "ConsoleConnection('127.0.0.1; rm', 14030)",
		                        "ConsoleConnection('127.0.0.1', 0)", "ConsoleConnection('127.0.0.1', 70000)"})
			EXPECT_NE("", t.run(bad)) << bad;
		EXPECT_NE(std::string::npos, t.run("ConsoleConnection('1.2.3', 1)").find("is not a dotted IPv4 address"));
	}
	network_init::shutdown();
}

}  // namespace
}  // namespace kelvaron
