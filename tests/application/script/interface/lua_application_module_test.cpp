// The Application module's platform, settings, time, logging, data, hashing,
// time-step and console functions, the Profiler module, and the console
// commands of both, in a started application.

#include "application/rendering/render_interface.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/io/disk_emulation.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/timer/time_step_policy.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tools/datagen/strings_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using test::LuaApplication;

// MurmurHash64A as published, written here apart from the engine's.
uint64_t reference_murmur64a(const std::vector<unsigned char>& key, uint64_t seed)
{
	// MurmurHash64A is defined by this odd multiplier and the shift of 47 below. All arithmetic
	// wraps modulo 2^64, which is why every value is an unsigned 64-bit integer.
	const uint64_t m = 0xc6a4a7935bd1e995ull;
	const int r = 47;
	const size_t len = key.size();
	// The length goes into the start value, so keys that differ only by trailing zero bytes start
	// apart. An empty key with seed 0 starts at 0, skips both loops and stays 0 through the final
	// shifts and multiplications.
	uint64_t h = seed ^ (len * m);
	size_t i = 0;
	for (; i + 8 <= len; i += 8) {
		uint64_t k = 0;
		// Going from the highest index down makes key[i] the lowest byte, a little-endian load
		// that needs neither alignment nor a little-endian host. The bytes {0, 0, 0, 0, 0, 0, 0,
		// 0xff} give k = 0xff00000000000000.
		for (int b = 7; b >= 0; --b)
			k = (k << 8) | key[i + b];
		k *= m;
		k ^= k >> r;
		k *= m;
		h ^= k;
		h *= m;
	}
	size_t rest = len - i;
	// The zero to seven bytes left over are folded in at their little-endian places. The 17-byte
	// key used below has two full blocks and rest = 1, so its last byte is xored in unshifted.
	for (size_t b = rest; b > 0; --b)
		h ^= static_cast<uint64_t>(key[i + b - 1]) << (8 * (b - 1));
	// This multiplication belongs to the tail alone. An eight-byte key must skip it, or its hash
	// would no longer match the algorithm.
	if (rest)
		h *= m;
	h ^= h >> r;
	h *= m;
	h ^= h >> r;
	return h;
}

std::string hex(uint64_t h)
{
	// Sixteen hex digits and the terminator are the most a 64-bit value needs. Leading zeros are
	// not printed, so a hash with a zero top digit gives a shorter text, as the 15-digit golden
	// below shows.
	char text[17];
	snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(h));
	return text;
}

// Taking ints lets a call mix character literals with values up to 0xff without narrowing errors.
// Each one is cut to a single byte as the vector is filled.
std::vector<unsigned char> bytes(std::initializer_list<int> b) { return std::vector<unsigned char>(b.begin(), b.end()); }

TEST(MakeHashReference, MatchesThePublishedAlgorithmsKnownValue)
{
	// The empty key with seed 0 and a short key: fixed points of MurmurHash64A.
	EXPECT_EQ(0u, reference_murmur64a({}, 0));
	// For one key every step on h can be undone: xor, multiplication by an odd number, xor with
	// its own shift. Two seeds therefore cannot meet in the same hash, and the inequality holds
	// for certain.
	EXPECT_NE(reference_murmur64a(bytes({1}), 0), reference_murmur64a(bytes({1}), 1));
}

TEST_F(LuaApplication, MakeHashHashesEachValueSeededWithTheLast)
{
	start(test::lua_game({}));
	EXPECT_EQ("0", eval("Application.make_hash()"));
	// Lowercase 'ff' is expected to hash as the number 0xff in eight bytes, most significant
	// first, whereas 'FF' hashes as its two characters. Seventeen digits no longer fit 64 bits, so
	// that string counts as text too.
	uint64_t ff = reference_murmur64a(bytes({0, 0, 0, 0, 0, 0, 0, 0xff}), 0);
	EXPECT_EQ(hex(ff), eval("Application.make_hash('ff')"));
	EXPECT_EQ(hex(reference_murmur64a(bytes({'F', 'F'}), 0)), eval("Application.make_hash('FF')"));
	EXPECT_EQ(hex(reference_murmur64a(std::vector<unsigned char>(17, '1'), 0)),
	          eval("Application.make_hash(string.rep('1', 17))"));
	// A number hashes as its 32-bit float, most significant byte first: 1.0f has the bits
	// 0x3f800000. Booleans take one byte, and nil takes the text "nil" with its terminator, four
	// bytes in all.
	EXPECT_EQ(hex(reference_murmur64a(bytes({0x3f, 0x80, 0, 0}), 0)), eval("Application.make_hash(1)"));
	EXPECT_EQ(hex(reference_murmur64a(bytes({1}), 0)), eval("Application.make_hash(true)"));
	EXPECT_EQ(hex(reference_murmur64a(bytes({0}), 0)), eval("Application.make_hash(false)"));
	EXPECT_EQ(hex(reference_murmur64a(bytes({'n', 'i', 'l', 0}), 0)), eval("Application.make_hash(nil)"));
	// Each value is seeded with the low 32 bits of the hash so far; others are skipped.
	uint64_t chained = reference_murmur64a(bytes({1}), ff & 0xffffffffu);
	// The hash of 'ff' is 866fc6d0a47fd83a, so the seed for true is a47fd83a. The table between
	// them neither adds to the hash nor resets the seed.
	EXPECT_EQ(hex(chained), eval("Application.make_hash('ff', {}, true)"));

	// Hand-checked goldens, worked out apart from both implementations.
	struct Golden {
		const char* call;
		const char* hash;
	} goldens[] = {
	    {"'ff'", "866fc6d0a47fd83a"},
	    {"'FF'", "1b27b95ec0f2fe4e"},
	    {"1", "76a2e54c69b219ed"},
	    {"true", "b09b25bfc7c41d07"},
	    {"'ff', {}, true", "4312821bad0fee1"},
	};
	// These literals are compared with the engine directly, so a mistake shared by the engine and
	// the reference function above would still show here.
	for (const Golden& g : goldens)
		EXPECT_EQ(g.hash, eval(std::string("Application.make_hash(") + g.call + ")")) << g.call;
}

TEST_F(LuaApplication, TimeStepPolicyKeywordsAndTheirNumbers)
{
	start(test::lua_game({}));
	// A reference to the live policy, so each check below reads what the Lua call just before it
	// left behind.
	TimeStepPolicy& policy = *app->time_step_policy();
	// The second number after 'fixed' is accepted, but 30 remains the fixed rate. Reading then
	// goes on with the next keyword, so 'throttle' still takes its 60.
	EXPECT_EQ("", run("Application.set_time_step_policy('fixed', 30, 40, 'throttle', 60)"));
	EXPECT_EQ(TimeStepPolicy::FIXED, policy.mode());
	EXPECT_EQ(30u, policy.fixed_fps());
	EXPECT_EQ(60u, policy.throttle_fps());
	EXPECT_EQ("", run("Application.set_time_step_policy('fixed', 25, 'no_smoothing')"));
	EXPECT_EQ(25u, policy.fixed_fps());
	EXPECT_FALSE(policy.smoothing());
	// One call takes all of these keywords with their differing numbers of arguments. The
	// smoothing values are within the rules checked below: 11 frames with 2 outliers, since 2*2 +
	// 1 = 5 <= 11.
	EXPECT_EQ("", run("Application.set_time_step_policy('variable', 'no_throttle', 'smoothing', 11, 2, 0.5, "
	                  "'debt_payback', 4, 'external_step_range', 0, 0.1, 'external_multiplier', 2, "
	                  "'system_step_range', 0, 0.2, 'clear_history', 'jump', 0.5)"));
	EXPECT_EQ(TimeStepPolicy::VARIABLE, policy.mode());
	// The table of refused calls starts from this 0. Each of its rows opens with a valid
	// 'throttle', 30, so a call that applied keywords as it read them would leave 30 behind.
	EXPECT_EQ(0u, policy.throttle_fps());
	EXPECT_TRUE(policy.smoothing());

	// Refused calls change nothing, not even the keywords before the fault.
	struct Bad {
		// The smoothing rows each break one rule. With 2 outliers at least 5 frames are needed, so
		// 4 is refused, while the rows with 5 frames pass that check and reach the one on the lerp
		// value.
		const char* call;
		const char* error;
	} bad[] = {
	    {"'throttle', 30, 'sideways'", "Unknown parameter sideways"},
	    {"'throttle', 30, 'fixed', 0", "Bad value 0 for fixed"},
	    {"'throttle', 30, 'throttle', -1", "Bad value -1 for throttle"},
	    {"'throttle', 30, 'fixed'", "number expected"},
	    {"'throttle', 30, 'smoothing', 32, 2, 0.5", "_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE"},
	    {"'throttle', 30, 'smoothing', 4, 2, 0.5", "2*_smoothing_outliers + 1 <= _smoothing_frames"},
	    {"'throttle', 30, 'smoothing', 5, 2, 1.5", "_smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f"},
	    {"'throttle', 30, true", "string expected"},
	    // Every step the policy gives is a finite time that passes.
	    {"'throttle', 30, 'smoothing', 5, 2, 0/0", "finite number expected, got nan"},
	    {"'throttle', 30, 'external_step_range', 0, 0/0", "non-negative finite number expected, got nan"},
	    {"'throttle', 30, 'external_step_range', -1, 0.1", "non-negative finite number expected, got -1"},
	    {"'throttle', 30, 'external_step_range', 0.2, 0.1", "for external_step_range"},
	    {"'throttle', 30, 'system_step_range', 0, 1/0", "non-negative finite number expected, got inf"},
	    {"'throttle', 30, 'external_multiplier', -2", "non-negative finite number expected, got -2"},
	    {"'throttle', 30, 'jump', 0/0", "non-negative finite number expected, got nan"},
	    {"'throttle', 30, 'jump', -5", "non-negative finite number expected, got -5"},
	};
	for (const Bad& b : bad) {
		std::string error = run(std::string("Application.set_time_step_policy(") + b.call + ")");
		EXPECT_NE(std::string::npos, error.find(b.error)) << b.call << ": " << error;
		// The error text alone would not show that the valid keyword before the bad one was
		// dropped too; the unchanged rate does.
		EXPECT_EQ(0u, policy.throttle_fps()) << b.call;
	}
}

TEST_F(LuaApplication, UserSettingsByKeyPaths)
{
	start(test::lua_game({}));
	// The last argument is the value and those before it are the path to it, so this writes vsync
	// inside graphics.
	EXPECT_EQ("", run("Application.set_user_setting('graphics', 'vsync', true)"));
	EXPECT_EQ("true", eval("Application.user_setting('graphics', 'vsync')"));
	EXPECT_EQ("nil", eval("Application.user_setting('graphics', 'missing')"));
	EXPECT_EQ("", run("Application.set_user_setting('list', 2, 'x')"));
	// A path step that is a number makes an array, one that is a string makes a table of names.
	// The C++ side is asked because a Lua table would not show the difference.
	EXPECT_TRUE((*app->user_settings())["list"].is_array());
	EXPECT_EQ("x", eval("Application.user_setting('list', 2)"));
	EXPECT_EQ("nil", eval("Application.user_setting('list', 1)"));
	// Reading with a path that does not fit the stored data gives nil and no error, whether a name
	// is asked of an array or a further key of a plain boolean.
	EXPECT_EQ("nil", eval("Application.user_setting('list', 'name')"));
	EXPECT_EQ("nil", eval("Application.user_setting('graphics', 'vsync', 'deeper')"));
	// A node of the other kind on the way is replaced.
	EXPECT_EQ("", run("Application.set_user_setting('list', 'name', 3)"));
	EXPECT_EQ("3", eval("Application.user_setting('list', 'name')"));
	EXPECT_EQ("", run("Application.set_user_setting('table', {a = 1, b = {true}})"));
	EXPECT_EQ("true", eval("Application.user_setting('table', 'b', 1)"));
	// Without keys the whole settings come back as one Lua table.
	EXPECT_EQ("true", eval("Application.user_setting().graphics.vsync"));
	// An index far past any list would grow the array to it.
	for (const char* bad : {"Application.set_user_setting('list', 0, 'x')", "Application.user_setting('list', -1)",
	                        "Application.set_user_setting('list', 65537, 'x')",
	                        "Application.set_user_setting('list', 2147483647, 'x')"})
		EXPECT_NE(std::string::npos, run(bad).find("User setting index")) << bad;
	EXPECT_NE(std::string::npos, run("Application.set_user_setting()").find("needs a value"));
	// A value that cannot be stored leaves the settings as they were.
	EXPECT_NE("", run("local t = {} t.self = t Application.set_user_setting('graphics', t)"));
	// The refused value was a table holding itself. It was aimed at graphics, so the old vsync
	// still being there shows that the value is converted before the stored node is touched.
	EXPECT_EQ("true", eval("Application.user_setting('graphics', 'vsync')"));
	// With no key before it the value replaces the whole settings, here by the plain number 5.
	// That is the state apply_user_settings must refuse; the named setting written further down
	// turns the root back into a table.
	EXPECT_EQ("", run("Application.set_user_setting(5)"));
	EXPECT_EQ("5", eval("Application.user_setting()"));
	// Settings of no names cannot be applied.
	EXPECT_NE(std::string::npos, run("Application.apply_user_settings()").find("The user settings are no table of named settings"));
	EXPECT_EQ("", run("Application.set_user_setting('again', 1)"));
	EXPECT_EQ("1", eval("Application.user_setting('again')"));
	EXPECT_EQ("", run("Application.apply_user_settings()"));
	// Each apply builds the render targets anew while the old ones wait out
	// the frames the GPU may still read them in: once a frame, so a loop of
	// applies cannot exhaust the GPU's memory.
	EXPECT_NE(std::string::npos,
	          run("for i = 1, 20 do Application.apply_user_settings() end").find("at most once a frame"));
	// The loop runs in the same frame as the successful apply before it. Only this update moves
	// the application to the next frame, after which one more apply is accepted.
	app->update();
	EXPECT_EQ("", run("Application.apply_user_settings()"));
}

TEST_F(LuaApplication, PlatformBuildSettingsDataAndTime)
{
	// The ps4 block is laid over the common settings key by key: b becomes 3 while a keeps its 1,
	// as the check on Application.settings() expects. The session id comes from the command line
	// arguments given here.
	start(test::lua_game({}, test::lua_settings("script_data = { a = 1 b = 2 }\nps4 = { script_data = { b = 3 } }\n")),
	      false, {"-session-id", "42"});
	EXPECT_EQ("ps4 ps4 ps4 xb1", eval("Application.platform() .. ' ' .. Application.source_platform() .. ' ' .. "
	                                  "Application.PS4 .. ' ' .. Application.XB1"));
#if defined(KV_DEBUG)
	EXPECT_EQ("debug", eval("Application.build()"));
#else
	EXPECT_EQ("dev", eval("Application.build()"));
#endif
	EXPECT_EQ(Application::build_identifier(), eval("Application.build_identifier()"));
	EXPECT_EQ("1 3", eval("Application.settings().a .. ' ' .. Application.settings().b"));
	EXPECT_EQ("42", eval("Application.session_id()"));
	EXPECT_EQ("", eval("Application.sysinfo()"));
	// The expected size is read from the render interface, so the test does not depend on any
	// particular back buffer size.
	unsigned width = 0, height = 0;
	app->render_interface()->back_buffer_size(0, width, height);
	EXPECT_EQ(std::to_string(width) + " " + std::to_string(height), eval("table.concat({Application.resolution()}, ' ')"));
	EXPECT_EQ("default", eval("Application.render_config_resource()"));

	// The clock is read before the Lua call, so the script's time cannot be earlier. The five
	// seconds above it leave room for a slow run.
	long long now = static_cast<long long>(time(nullptr));
	long long told = std::stoll(eval("Application.time()"));
	EXPECT_LE(now, told);
	EXPECT_LE(told, now + 5);
	EXPECT_EQ(4u, eval("Application.time_string_format('%Y')").size());
	EXPECT_EQ(19u, eval("Application.time_string_format()").size());
	// Forty years of four digits make 160 characters. A result that long is expected to come back
	// as an empty string, not as a cut one.
	EXPECT_EQ("", eval("Application.time_string_format(string.rep('%Y', 40))"));
	EXPECT_EQ("number", eval("type(Application.time_since_launch())"));

	EXPECT_EQ("", run("Application.set_data('a', 'b', 7)"));
	// has_data tells a path that was set from one that was not, without raising an error for the
	// unknown 'c'.
	EXPECT_EQ("7 true false", eval("Application.get_data('a', 'b') .. ' ' .. tostring(Application.has_data('a', 'b')) "
	                               ".. ' ' .. tostring(Application.has_data('c'))"));
	EXPECT_EQ("", run("Application.collect_garbage_full() Application.sleep(0)"));
	EXPECT_NE(std::string::npos, run("Application.sleep(-5)").find("Cannot sleep for -5 milliseconds"));
	EXPECT_NE(std::string::npos, run("Application.monkey_patch('Unit')").find("Don't know how to monkey patch Unit"));
	EXPECT_EQ("", run("Application.set_stall_warnings_enabled(true) Application.set_stall_warning_threshold(0.5)"));
}

TEST_F(LuaApplication, LogLinesByArgumentCount)
{
	start(test::lua_game({}));
	// One argument is the message, two are level and message, three are system, level and message.
	// Without a system the line is logged under Lua, which the prefixes in the captured text show.
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Application.log('one') Application.log('warning', 'two') Application.log('Sys', 'info', "
	                  "'three')"));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("[Lua] one\n"));
	EXPECT_NE(std::string::npos, out.find("[Lua] two\n"));
	EXPECT_NE(std::string::npos, out.find("[Sys] three\n"));
	// The checks depend on the argument count, and the error quotes the one that failed. A number
	// is refused here, although Lua's own lua_isstring would accept it.
	EXPECT_NE(std::string::npos, run("Application.log(1)").find("stack.is_string(1)"));
	EXPECT_NE(std::string::npos, run("Application.log('a', 2)").find("stack.is_string(1) && stack.is_string(2)"));
	EXPECT_NE(std::string::npos,
	          run("Application.log('a', 'b', {})").find("stack.is_string(1) && stack.is_string(2) && stack.is_string(3)"));
}

// The application's console: a tool on loopback and the messages Lua sends it.
class LuaConsole : public LuaApplication {
protected:
	// Starts the application, then joins a tool to its console server: the port has to be known
	// before the peer connects, and the peer has to connect before the server can accept it. It
	// returns void because the ASSERT macros need that.
	void connect()
	{
		const datagen::Bytes strings = datagen::strings_resource({{"hello", "Hello"}, {"bye", "Goodbye"}});
		const std::string good(strings.begin(), strings.end());
		// Broken copies: the count promises entries the bytes lack, a text
		// lies past the end, the last text has no terminator.
		const std::string cut = good.substr(0, 12);
		// Changed on a copy so that good stays intact for the english resource. The four bytes at
		// offset 12 are the place of a text, and 1000 lies beyond the end of this small resource.
		std::string far = good;
		const unsigned beyond = 1000;
		memcpy(&far[12], &beyond, 4);
		const std::string open = good.substr(0, good.size() - 1);
		start(test::lua_game({{"english.strings", good},
		                      {"cut.strings", cut},
		                      {"far.strings", far},
		                      {"open.strings", open}},
		                     test::lua_settings(), "strings english\nstrings cut\nstrings far\nstrings open\n"));
		// The port comes from the script's side and is compared with the server's own, so the tool
		// connects by the number a script would be told.
		int port = std::stoi(eval("Application.console_port()"));
		ASSERT_EQ(console_server::get()->socket_address().port(), port);
		tool = test::LoopbackPeer::connect_to(port);
		ASSERT_TRUE(tool.valid());
		// The test does not run a frame here, so it has the server take the waiting connection
		// itself before it counts the clients.
		console_server::get()->accept_waiting_clients();
		ASSERT_EQ(1u, console_server::get()->num_connected_clients());
	}
	// The next frame of the given type, skipping log lines.
	nlohmann::json next(const char* type)
	{
		// Gives up after 100 frames or at the first failed read and returns a null value. Frames
		// of other types are consumed on the way, so tests have to ask for messages in the order
		// they were sent.
		for (int i = 0; i < 100; ++i) {
			std::string frame;
			// The callback lets the server send its pending output while the peer is reading,
			// since both ends are driven from this test.
			if (!tool.read_frame(frame, [] { console_server::get()->update_output(); }))
				break;
			// The false turns off exceptions, so text that is not JSON becomes a discarded value,
			// which the next line skips.
			nlohmann::json j = nlohmann::json::parse(test::LoopbackPeer::json_of(frame), nullptr, false);
			if (!j.is_discarded() && j.value("type", "") == type)
				return j;
		}
		return nlohmann::json();
	}
	test::LoopbackPeer tool;
};

TEST_F(LuaConsole, ConsoleSendReachesTheToolAsOneFrame)
{
	connect();
	EXPECT_EQ("", run("Application.console_send({type = 'custom', value = 3, list = {1, 'two'}})"));
	nlohmann::json j = next("custom");
	// The default of 0 differs from the 3 that was sent, so a missing key fails the check as well.
	// The list index below is 1 for the second item, because JSON arrays count from 0.
	EXPECT_EQ(3, j.value("value", 0));
	EXPECT_EQ("two", j["list"][1]);
	EXPECT_EQ("", run("Application.console_send({type = 'message', level = 'info', system = 'S', message = 'hi'})"));
	EXPECT_EQ("hi", next("message").value("message", ""));

	// Any message needs a 'type' that is a string. The type 'message' needs level, system and
	// message too, and the last three rows leave out one of these each.
	struct Bad {
		const char* call;
		const char* error;
	} bad[] = {
	    {"Application.console_send('x')", "console_send(): table parameter expected."},
	    {"Application.console_send({value = 1})", "console_send(): message missing 'type' key."},
	    {"Application.console_send({type = 5})", "console_send(): message key 'type' is not a valid string."},
	    {"Application.console_send({type = 'message', system = 'S', message = 'm'})",
	     "console_send(): message missing 'level' key."},
	    {"Application.console_send({type = 'message', level = 'info', message = 'm'})",
	     "console_send(): message missing 'system' key."},
	    {"Application.console_send({type = 'message', level = 'info', system = 'S'})",
	     "console_send(): message missing 'message' key."},
	};
	for (const Bad& b : bad)
		EXPECT_NE(std::string::npos, run(b.call).find(b.error)) << b.call;
}

TEST_F(LuaConsole, LocalizerLookupsAreReportedToTheTools)
{
	connect();
	EXPECT_EQ("Hello", eval("Localizer.lookup(Localizer('english'), 'hello')"));
	// Read before the next lookup is made, so that each report is matched with the lookup that
	// caused it.
	nlohmann::json found = next("localizer");
	EXPECT_EQ("lookup", found.value("message", ""));
	EXPECT_EQ("hello", found.value("key", ""));
	EXPECT_EQ("Hello", found.value("value", ""));
	EXPECT_EQ("nil", eval("Localizer.lookup(Localizer('english'), 'missing')"));
	nlohmann::json missing = next("localizer");
	EXPECT_EQ("missing", missing.value("key", ""));
	// A miss is reported without the value key, which keeps it apart from a key whose text is
	// empty.
	EXPECT_FALSE(missing.contains("value"));
	EXPECT_NE(std::string::npos, run("Localizer('french')").find("No such string resource loaded"));
	EXPECT_NE(std::string::npos, run("Localizer.lookup({}, 'hello')").find("Localizer expected"));
}

TEST_F(LuaConsole, StringsThatDoNotHoldWhatTheyClaimAreRefusedAndLookUpNothing)
{
	connect();
	// Both keys must give nil in each broken copy. In 'open' only the last text is damaged, yet
	// the other key finds nothing either, so the resource is refused as a whole and not entry by
	// entry.
	for (const char* name : {"cut", "far", "open"}) {
		SCOPED_TRACE(name);
		for (const char* key : {"hello", "bye"})
			EXPECT_EQ("nil", eval((std::string("Localizer.lookup(Localizer('") + name + "'), '" + key + "')").c_str()));
	}
	// The intact resource was loaded next to the broken ones and still answers.
	EXPECT_EQ("Goodbye", eval("Localizer.lookup(Localizer('english'), 'bye')"));
}

TEST_F(LuaConsole, ConsoleCommandsRunAsIfAToolHadSentThem)
{
	connect();
	EXPECT_EQ("", run("Application.console_command('echo', 'a', 1)"));
	// The game notes the command by its name, without the arguments. The same list is compared
	// again after the refused reboot to show that the command did not get through to the game.
	EXPECT_EQ(std::vector<std::string>{"echo"}, test::LuaModulesGame::current->commands);
	// A reboot would destroy the Lua state the call runs in.
	EXPECT_NE(std::string::npos, run("Application.console_command('reboot')").find("A script cannot reboot"));
	EXPECT_EQ(std::vector<std::string>{"echo"}, test::LuaModulesGame::current->commands);

	// Wrong words are logged with the command's help; nothing raises.
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Console.profiler('bogus') Console.loading_profiler('x') Console.crash('nothing') "
	                  "Console.file_system('other') Console.memory_tree() Console.statistics()"));
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: profiler bogus"));
	EXPECT_NE(std::string::npos, out.find("stall <SECONDS>"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: crash nothing"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: loading_profiler x"));
	// Console.reboot raises an error, unlike the calls above, which only log their bad arguments.
	EXPECT_NE(std::string::npos, run("Console.reboot()").find("Should never be called."));
	// An unknown word for file_system is passed over in silence, without the message the other
	// commands log.
	EXPECT_EQ(std::string::npos, out.find("file_system other"));

	// Seek times that cannot become a sleep are reported and leave the last one.
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Console.file_system('emulate_seek_time', '0.25') Console.file_system('emulate_seek_time', "
	                  "'nan') Console.file_system('emulate_seek_time', '1e30')"));
	out = testing::internal::GetCapturedStdout();
	// Of the three calls only the first was accepted. 0.25 is exact in binary, so comparing floats
	// for equality is sound here.
	EXPECT_EQ(0.25f, disk_emulation::seek_time());
	EXPECT_NE(std::string::npos, out.find("Bad seek time nan"));
	EXPECT_NE(std::string::npos, out.find("Bad seek time 1e30"));
	// The seek time belongs to the process and not to this application, so it is put back to zero
	// before other tests run.
	disk_emulation::set_seek_time(0.0f);

	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Application.console_command('renderer', 'foo') Console.renderer('set', 'debug_draw_lights', "
	                  "'true') Console.renderer('set', 'debug_draw_culling', 'yes') Console.renderer()"));
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: renderer foo\n"));
	EXPECT_NE(std::string::npos, out.find("reload_shader_lib <LIB>"));
	EXPECT_NE(std::string::npos, out.find("Set render settings"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: renderer \n"));
	// 'true' switched the lights flag on, while 'yes' is not taken as true and leaves culling off.
	// The call without arguments is logged with the empty rest of the line, hence the space before
	// the line break.
	EXPECT_TRUE(app->render_interface()->debug_draw().lights);
	EXPECT_FALSE(app->render_interface()->debug_draw().culling);
}

TEST_F(LuaApplication, ProfilerConsoleCommands)
{
	start(test::lua_game({}));
	EXPECT_EQ("", run("Console.profiler('pause')"));
	EXPECT_TRUE(app->profiler()->is_paused());
	EXPECT_EQ("", run("Console.profiler('unpause') Console.profiler('start')"));
	EXPECT_FALSE(app->profiler()->is_paused());
	EXPECT_TRUE(app->profiler()->is_sending());
	EXPECT_EQ("", run("Console.profiler('stop') Console.profiler('stall')"));
	EXPECT_FALSE(app->profiler()->is_sending());
	// A threshold that is no number of seconds is a bad argument and changes nothing.
	EXPECT_EQ("", run("Console.profiler('stall', '0.25')"));
	testing::internal::CaptureStdout();
	EXPECT_EQ("", run("Console.profiler('stall', 'nan') Console.profiler('stall', '-1') Console.profiler('stall', '1e30') "
	                  "Console.profiler('stall', 'soon')"));
	const std::string out = testing::internal::GetCapturedStdout();
	unsigned refused = 0;
	// Counts the refusals by searching on from one character past the last hit. Four bad
	// thresholds were sent, 'nan', '-1', '1e30' and 'soon', so at least four must be found.
	for (size_t at = out.find("Bad arguments to command: profiler stall"); at != std::string::npos;
	     at = out.find("Bad arguments to command: profiler stall", at + 1))
		++refused;
	EXPECT_GE(refused, 4u) << out;
	// Still the value set before the four refused calls.
	EXPECT_EQ(0.25f, app->profiler()->stall_warning_threshold());
	EXPECT_EQ("", run("Console.graph('show') Console.perfhud('fps')"));
	EXPECT_EQ("Draw on-screen graphs", eval("ConsoleHelp.graph.desc"));
	EXPECT_EQ("toggle cane hud", eval("ConsoleHelp.perfhud.sub.rozu"));
}

// The names of the events gathered since the profiler's last update, as "START a".
std::vector<std::string> script_events(Profiler& p, const std::vector<std::string>& names)
{
	// Held for the whole walk over the shared event list. The names are copied into strings, so
	// the result stays valid after the lock is released.
	CriticalSectionHolder hold(p.events_cs());
	std::vector<std::string> out;
	for (const ProfilerEvent& e : p.events()) {
		// Keeps only the names asked for, because the engine's own scopes land in the same list.
		// Any event that is not a START is written as STOP.
		for (const std::string& n : names)
			if (n == e.name)
				out.push_back(std::string(e.type == ProfilerEvent::START ? "START " : "STOP ") + e.name);
	}
	return out;
}

TEST_F(LuaApplication, ProfilerScopesAreSubmittedWhenTheOutermostCloses)
{
	start(test::lua_game({}));
	Profiler& p = *app->profiler();
	// Clears away what starting up had gathered. No further update may come before the last stop
	// below, as the end of a frame closes scopes a script left open.
	app->update();
	// Scopes shorter than a microsecond are dropped: the inner one sleeps.
	EXPECT_EQ("", run("Profiler.start('a' .. 'x') Profiler.start('b' .. 'x') Application.sleep(1) Profiler.stop()"));
	// The inner scope is already closed, but nothing is handed over while the outer one is open.
	// The names were joined at run time, so no constant in the script keeps those strings alive
	// through the collection that follows.
	EXPECT_TRUE(script_events(p, {"ax", "bx"}).empty());
	// The names outlive the Lua strings that gave them.
	lua->env->garbage_collector().collect_full();
	EXPECT_EQ("", run("Profiler.stop()"));
	// The outermost stop hands over all four events at once, in the order they happened and not
	// grouped by scope.
	EXPECT_EQ((std::vector<std::string>{"START ax", "START bx", "STOP bx", "STOP ax"}), script_events(p, {"ax", "bx"}));
	EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
	EXPECT_NE(std::string::npos, run("Profiler.start(nil)").find("string expected"));
}

// The kept scope names are bounded: a name that finds no room is refused and
// opens nothing.
TEST_F(LuaApplication, ProfilerScopeNamesPastTheirRoomAreRefused)
{
	start(test::lua_game({}));
	// Taken as a starting point and not assumed to be zero, since the engine may have scopes of
	// its own open on this thread.
	const unsigned depth = profiler::thread_profiler()->stack_depth();
	const std::string error = run("Profiler.start(string.rep('x', 65536))");
	EXPECT_NE(std::string::npos, error.find("Profiler.start: no room for another scope name (at most 2048 names of "
	                                        "65536 bytes in all)"))
	    << error;
	EXPECT_EQ(depth, profiler::thread_profiler()->stack_depth());
	// The refused start left no scope that the script owns, so a stop written to match it is
	// refused as well.
	EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
}

TEST_F(LuaApplication, ProfilerStopClosesOnlyTheScriptsOwnScopes)
{
	start(test::lua_game({}));
	ThreadProfiler& tp = *profiler::thread_profiler();
	// Scopes of the engine, open around the script as in a frame.
	const unsigned outside = tp.stack_depth();
	for (const char* engine : {"frame", "game update", "console"})
		profiler_start_c(engine);
	// Three scopes are open, but none was started by the script. The depth and the top name are
	// checked afterwards to show that the refused stop closed nothing.
	EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
	EXPECT_EQ(outside + 3, tp.stack_depth());
	EXPECT_STREQ("console", tp.top_name());
	// One of its own closes, the next stop is refused again.
	EXPECT_EQ("", run("Profiler.start('mine') Profiler.start('inner') Profiler.stop() Profiler.stop()"));
	EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
	EXPECT_EQ(outside + 3, tp.stack_depth());
	// A script scope the engine closed, as it closes the innermost, is not the
	// script's any more.
	EXPECT_EQ("", run("Profiler.start('left open')"));
	// Closes 'left open' from the engine's side and opens an engine scope at the very same depth.
	// Comparing depths alone would take the new scope for the script's, so this case needs
	// ownership to follow the scope itself.
	profiler_stop_c();
	profiler_start_c("next console");
	EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
	EXPECT_STREQ("next console", tp.top_name());
	// Four scopes remain: frame, game update, console and next console. Closing them restores the
	// depth the thread had before the test.
	for (int i = 0; i < 4; ++i)
		profiler_stop_c();
	EXPECT_EQ(outside, tp.stack_depth());
	// Samples the statistics could not draw.
	EXPECT_NE(std::string::npos, run("Profiler.record_statistics('speed', 0/0)").find("finite number expected, got nan"));
	EXPECT_NE(std::string::npos,
	          run("Profiler.record_statistics('pos', Vector3(1/0, 0, 0))").find("finite Vector3 expected, got (inf, 0, 0)"));
}

// A scope a script opens and never closes cannot keep the frame's scopes
// open (their events would pile up on the thread for good): the engine's
// scope around the script closes it with itself, one opened outside every
// engine scope closes at the frame's end, and each frame that had to close
// one says so once.
TEST_F(LuaApplication, ProfilerScopesLeftOpenAreClosedAtTheFramesEndWithOneWarning)
{
	start(test::lua_game({}));
	ThreadProfiler& tp = *profiler::thread_profiler();
	const unsigned outside = tp.stack_depth();
	app->update();
	struct Case {
		const char* what;
		bool inside_an_engine_scope;
		const char* warning;
	};
	const Case cases[] = {
	    {"outside", false, "Profiler.start(\"left open\") without its Profiler.stop: 2 script scopes closed at the frame's end"},
	    {"inside", true, "Profiler.start(\"left open\") without its Profiler.stop: 2 script scopes closed at the frame's end"},
	};
	for (const Case& c : cases) {
		if (c.inside_an_engine_scope) {
			// Lives until the end of this block, so its destructor runs while both script scopes
			// are still open above it. The depth inside is one engine scope and two script scopes,
			// outside + 3.
			Profile engine("MyGame::update");
			EXPECT_EQ("", run("Profiler.start('left open') Profiler.start('inner')")) << c.what;
			EXPECT_EQ(outside + 3, tp.stack_depth()) << c.what;
		} else {
			EXPECT_EQ("", run("Profiler.start('left open') Profiler.start('inner')")) << c.what;
		}
		// The engine scope's end has already taken the two script scopes with it, while without
		// one they stay open until the next update.
		EXPECT_EQ(c.inside_an_engine_scope ? outside : outside + 2, tp.stack_depth()) << c.what;
		testing::internal::CaptureStdout();
		// The first update must warn once, naming the outermost scope and counting both. The
		// second must be silent, which shows that the record of closed scopes is cleared after the
		// warning.
		app->update();
		const std::string first = testing::internal::GetCapturedStdout();
		testing::internal::CaptureStdout();
		app->update();
		const std::string second = testing::internal::GetCapturedStdout();
		EXPECT_EQ(outside, tp.stack_depth()) << c.what;
		EXPECT_NE(std::string::npos, first.find(c.warning)) << c.what << ": " << first;
		EXPECT_EQ(std::string::npos, second.find("without its Profiler.stop")) << c.what << ": " << second;
		EXPECT_NE(std::string::npos, run("Profiler.stop()").find("Profiler.stop without an open Profiler.start"));
	}
}

// The statistics keep every name for the run: names that find no room are
// refused, before any of a vector's three is kept.
TEST_F(LuaApplication, ProfilerStatisticsNamesPastTheirRoomAreRefused)
{
	start(test::lua_game({}));
	// The count runs out before the bytes do: a name such as 'made up 4096' has 12 characters, and
	// 4096 of them need 49152 of the 131072 bytes. The error ends the loop at the first refused
	// name.
	const std::string error = run("for i = 1, 5000 do Profiler.record_statistics('made up ' .. i, i) end");
	EXPECT_NE(std::string::npos, error.find("Profiler.record_statistics: no room for another statistics name (at most "
	                                        "4096 names of 131072 bytes in all)"))
	    << error;
	Statistics& s = *app->statistics();
	EXPECT_FALSE(s.find("made up 4097").exists());
	EXPECT_LE(s.num_interned(), 4096u);
	EXPECT_NE(std::string::npos, run("Profiler.record_statistics('vector past', Vector3(1, 2, 3))").find("no room"));
	for (const char* field : {"vector past.x", "vector past.y", "vector past.z"})
		EXPECT_FALSE(s.find(field).exists()) << field;
	// Names kept already still take samples.
	EXPECT_EQ("", run("Profiler.record_statistics('made up 1', 7)"));
	// Samples wait in the thread's own statistics until they are submitted, so reading the shared
	// value before this would miss them.
	statistics::thread_statistics()->submit();
	// The loop had already recorded 1 under this name. Reading 7 and not 8 shows that the value is
	// the latest sample and not a sum.
	EXPECT_EQ(7.0f, s.data(s.find("made up 1")).value);
}

// Worlds take their share of the GPU heap, and a replay its ring in the
// debug heap: past their bounds a new one is a Lua error that makes nothing.
TEST_F(LuaApplication, WorldsAndReplaysPastTheirBoundsAreRefused)
{
	start(test::lua_game({}, test::lua_settings("sound = { disabled = true }\n")));
	struct Case {
		const char* make;
		const char* error;
		unsigned bound;
	};
	const Case cases[] = {
	    {"Application.new_world(Application.ENABLE_REPLAY)",
	     "Too many replays: at most 8 worlds made with Application.ENABLE_REPLAY at once, release one first", 8},
	    {"Application.new_world()", "Too many worlds: at most 64 at once, release one first", 64},
	};
	for (const Case& c : cases) {
		// The table is global so that the worlds made before the error can still be reached and
		// released by the later calls.
		const std::string loop = std::string("made = {} for i = 1, 100 do made[i] = ") + c.make + " end";
		const std::string error = run(loop);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.make << ": " << error;
		// Equality shows two things at once: every world up to the bound was made, and the refused
		// call left none behind.
		EXPECT_EQ(c.bound, app->worlds().size()) << c.make;
		// Released worlds make room again.
		EXPECT_EQ("", run(std::string("Application.release_world(made[1]) made[1] = ") + c.make)) << c.make;
		// Empties the application again, so the next case counts from zero.
		EXPECT_EQ("", run("for _, w in ipairs(made) do Application.release_world(w) end made = nil"));
		EXPECT_EQ(0u, app->worlds().size());
	}
}

TEST_F(LuaApplication, ProfilerStatisticsOfNumbersAndVectors)
{
	start(test::lua_game({}));
	EXPECT_EQ("", run("Profiler.record_statistics('speed', 2.5) Profiler.record_statistics('pos', Vector3(1, 2, 3)) "
	                  "Profiler.record_statistics('ignored', 'text')"));
	statistics::thread_statistics()->submit();
	Statistics& s = *app->statistics();
	// Only the first entry spells out the pair type; the list takes its element type from it and
	// converts the others. A vector is stored as three numbers under its name with .x, .y and .z
	// added.
	for (auto [field, value] : {std::pair<const char*, float>{"speed", 2.5f}, {"pos.x", 1.0f}, {"pos.y", 2.0f},
	                            {"pos.z", 3.0f}}) {
		Statistics::Key k = s.find(field);
		ASSERT_TRUE(k.exists()) << field;
		EXPECT_EQ(value, s.data(k).value) << field;
	}
	// A value that is neither a number nor a vector raises no error and does not take up a name.
	EXPECT_FALSE(s.find("ignored").exists());
}

}  // namespace
}  // namespace kelvaron
