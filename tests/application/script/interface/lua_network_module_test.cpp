// The Lua "Network" table: its constants, what it says without a backend,
// the configuration as tables, explicit connections, the console command
// "network", the errors scripts meet (none of which changes the service or
// sends anything), and the bytes of a message sent without a session.

#include "tests/application/script/interface/lua_network_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvaron {
namespace lua_network_module_test {

using test::LuaNetworkFixture;
using test::LuaNetworkPeers;

// The fixture starts with no client here, so these calls meet the module before any backend
// exists. Reads that have a sensible answer give one, "OFFLINE" and false, while calls that need a
// backend or a configuration raise a Lua error.
TEST_F(LuaNetworkFixture, constants_and_the_answers_without_a_backend)
{
	// Scripts see the field types as plain numbers, and the tables checked in the next test report
	// their type with the same numbers: 1 there is Network.INT and 8 is Network.ARRAY.
	EXPECT_EQ("0 1 2 3 4 5 6 7 8", eval("Network.BOOL .. ' ' .. Network.INT .. ' ' .. Network.FLOAT .. ' ' .. "
	                                    "Network.VECTOR3 .. ' ' .. Network.QUATERNION .. ' ' .. Network.STRING .. ' ' .. "
	                                    "Network.RESOURCE_ID .. ' ' .. Network.UINT64 .. ' ' .. Network.ARRAY"));
	EXPECT_EQ("0 1 2 3", eval("Network.SILENT .. ' ' .. Network.WARNINGS .. ' ' .. Network.MESSAGES .. ' ' .. Network.SPEW"));
	EXPECT_EQ("0 1 2 3", eval("LanLobby.CREATING .. ' ' .. LanLobby.JOINING .. ' ' .. LanLobby.JOINED .. ' ' .. LanLobby.FAILED"));
	EXPECT_EQ("OFFLINE", eval("Network.peer_id()"));
	EXPECT_EQ("false", eval("Network.fatal_error()"));

	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
	    {"Network.create_game_session()", "Network backend has not been set"},
	    {"Network.game_session()", "Network backend has not been set"},
	    {"Network.shutdown_game_session()", "Network backend has not been set"},
	    {"Network.ping('b2')", "Network must be initialized"},
	    {"Network.packet_loss('b2')", "Network must be initialized"},
	    {"Network.set_resend_time(1)", "Network must be initialized"},
	    {"Network.connections()", "Network must be initialized"},
	    {"Network.type_info('small')", "Network config not loaded"},
	    {"Network.message_info('plain')", "Network config not loaded"},
	    {"Network.object_info('crate')", "Network config not loaded"},
	    {"local f = RPC.plain", "Network not initialized before RPC call plain"},
	    {"Network.create_connection('b2')", "create_connection() can only be called when explicit connections are used."},
	    {"Network.log(4)", "Invalid log level 4."},
	    {"Network.log(-1)", "Invalid log level -1."},
	    {"Network.init_lan_client('net/missing')", "Network config net/missing is not loaded"},
	    {"Network.create_lan_lobby(0, 4)", "Network must be initialized"},
	    {"Network.join_lan_lobby('127.0.0.1:1')", "Network must be initialized"},
	    {"Network.shutdown_replay_session()", "No game session is running"},
	};
	// run() returns the error text, or an empty string when the chunk succeeds. The check looks
	// for a substring, so anything Lua puts in front of the message does not matter.
	for (const Case& c : cases) {
		const std::string error = run(c.code);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
	}
	// The failed calls changed nothing: still offline, the level unchanged.
	EXPECT_EQ("OFFLINE", eval("Network.peer_id()"));
	// Network.log(4) and Network.log(-1) sit just outside the valid 0 to 3. Both were refused
	// above, so the global level must still equal the fixture's saved one.
	EXPECT_EQ(saved_level, _network_log_level);
	ASSERT_EQ("", run("Network.log(Network.SILENT)"));
	EXPECT_EQ(0, _network_log_level);
	// A frame without a backend runs the lobbies only.
	EXPECT_EQ("", run("Network.update(0.01, cb) Network.update_transmit()"));
	// The table cb was handed to Network.update, and an empty seen_text() shows that no callback
	// recorded anything.
	EXPECT_EQ("", eval("seen_text()"));
}

TEST_F(LuaNetworkFixture, the_configuration_reads_back_as_tables)
{
	// The third argument is the peer id as a number and scripts read it back in hex: 161 is 0xa1,
	// hence "a1".
	ASSERT_EQ("", run("client = Network.init_lan_client('net/test', 0, 161)"));
	EXPECT_EQ("a1", eval("Network.peer_id()"));
	// Before and after a client, the resource's hash as 16 hex digits.
	char hash[24];
	// Zero padding to 16 digits matters because the Lua side returns a fixed-width string. Without
	// it, a hash with a leading zero digit would not compare equal. Sixteen digits and the
	// terminator fit the 24 bytes.
	snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(network_hash(*config)));
	EXPECT_EQ(hash, eval("Network.config_hash('net/test')"));

	// An integer's top follows from its bottom and its width: -8 + 2^4 - 1 = 7 for the 4 bits of
	// "small".
	EXPECT_EQ("1 4 -8 7 false", eval("(function(t) return t.type .. ' ' .. t.bits .. ' ' .. t.min .. ' ' .. t.max .. ' ' .. "
	                                "tostring(t.interpolated) end)(Network.type_info('small'))"));
	// The span from -64 to 63 holds 128 values, which is 2^7.
	EXPECT_EQ("-64 63", eval("Network.type_info('wide').min .. ' ' .. Network.type_info('wide').max"));
	// A 32-bit field's top is min + 2^32 - 1, not a wrapped sum.
	EXPECT_EQ("-2147483648 2147483647", eval("string.format('%d %d', Network.type_info('full').min, Network.type_info('full').max)"));
	// Type 2 is Network.FLOAT. A ranged float reports the range it is squeezed into, 0 to 1, along
	// with the 8 bits that carry it.
	EXPECT_EQ("2 0 1 8", eval("(function(t) return t.type .. ' ' .. t.min .. ' ' .. t.max .. ' ' .. t.bits end)(Network.type_info('unit'))"));
	EXPECT_EQ("8 4 3", eval("(function(t) return t.type .. ' ' .. t.element .. ' ' .. t.max_size end)(Network.type_info('flags'))"));
	// Keys that mean nothing for a type are absent, not zero: a string has neither bits nor min,
	// and the quaternion below has bits but no min. tostring() is needed because concatenating nil
	// raises an error in Lua.
	EXPECT_EQ("5 nil nil", eval("(function(t) return t.type .. ' ' .. tostring(t.bits) .. ' ' .. tostring(t.min) end)(Network.type_info('text'))"));
	EXPECT_EQ("4 32 nil", eval("(function(t) return t.type .. ' ' .. t.bits .. ' ' .. tostring(t.min) end)(Network.type_info('turn'))"));

	// "plain" is reliable and has no priority, so that key is nil, while the unreliable "pulse"
	// below reports priority 2. The argument types are the Network constants again: 1 is INT, 2 is
	// FLOAT and 0 is BOOL.
	EXPECT_EQ("true nil 5 1 2", eval("(function(t) return tostring(t.reliable) .. ' ' .. tostring(t.priority) .. ' ' .. "
	                                "#t.arguments .. ' ' .. t.arguments[1].type .. ' ' .. t.arguments[2].type end)(Network.message_info('plain'))"));
	EXPECT_EQ("false 2 0", eval("(function(t) return tostring(t.reliable) .. ' ' .. t.priority .. ' ' .. "
	                           "t.arguments[1].type end)(Network.message_info('pulse'))"));

	// A 32-bit id takes at most 8 hex digits, so 16 bytes are plenty. Unlike the configuration
	// hash it is printed with %x and no padding, which is the form t.fields[3].id must have.
	char id[16];
	snprintf(id, sizeof(id), "%x", IdString32("spot").id());
	EXPECT_EQ(std::string("2 10 4 3 ") + id + " 0.25",
	          eval("(function(t) return t.priority .. ' ' .. t.update_rate .. ' ' .. #t.fields .. ' ' .. t.fields[3].type .. "
	               "' ' .. t.fields[3].id .. ' ' .. t.fields[3].tolerance end)(Network.object_info('crate'))"));

	// Names are matched by exact case, which is why "Plain" is unknown although "plain" exists.
	// The last case asks for a second client while the first one is alive; it is refused because
	// the backend is already set.
	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
	    {"Network.type_info('nope')", "Unknown network type \"nope\""},
	    {"Network.message_info('nope')", "Unknown network message \"nope\""},
	    {"Network.message_info('Plain')", "Unknown network message \"Plain\""},
	    {"Network.object_info('nope')", "Unknown network object \"nope\""},
	    {"Network.config_hash('net/nope')", "Network config net/nope is not loaded"},
	    {"local f = RPC.nope", "Unknown rpc message nope"},
	    {"Network.init_lan_client('net/test')", "Network backend has already been set"},
	};
	for (const Case& c : cases) {
		const std::string error = run(c.code);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
	}
	// Each read of an RPC field makes a new sender.
	EXPECT_EQ("false function", eval("(RPC.plain == RPC.plain) and 'true' or 'false ' .. type(RPC.plain)"));
}

// Every number refused here is negative, NaN or infinite. The refusals come as Lua errors that
// name the argument, and the assertions after them check that the connection kept its settings.
TEST_F(LuaNetworkFixture, quality_of_service_and_the_connection_refuse_what_they_cannot_take)
{
	ASSERT_EQ("", run("client = Network.init_lan_client('net/test', 0, 161)"));
	// Held by value, not by reference, so that it still shows the state before the refused calls
	// when it is compared below.
	const IConnection::ConnectionConfig before = app->network()->connection()->config();
	expect_errors({
	    {"Network.enable_qos_peer('b2')",
	     "Network.enable_qos_peer() needs quality of service: call Network.enable_qos() first"},
	    {"Network.disable_qos_peer('b2')",
	     "Network.disable_qos_peer() needs quality of service: call Network.enable_qos() first"},
	    {"Network.enable_qos(-1, 100, 1000)",
	     "bad argument #1 to 'enable_qos' (non-negative finite number expected, got -1)"},
	    {"Network.enable_qos(10, 0/0, 1000)",
	     "bad argument #2 to 'enable_qos' (non-negative finite number expected, got nan)"},
	    {"Network.set_resend_time(-0.5)",
	     "bad argument #1 to 'set_resend_time' (non-negative finite number expected, got -0.5)"},
	    {"Network.set_pong_timeout(1/0)",
	     "bad argument #1 to 'set_pong_timeout' (non-negative finite number expected, got inf)"},
	    {"Network.update(0/0, cb)", "bad argument #1 to 'update' (non-negative finite number expected, got nan)"},
	    {"Network.update_receive(-1, cb)",
	     "bad argument #1 to 'update_receive' (non-negative finite number expected, got -1)"},
	});
	// Two of the calls above were Network.enable_qos with one bad argument among good ones. The
	// service must stay off, which shows that the arguments are checked before it is switched on.
	EXPECT_FALSE(app->network()->connection()->qos_enabled());
	EXPECT_EQ(before.resend_time, app->network()->connection()->config().resend_time);
	EXPECT_EQ(before.pong_timeout, app->network()->connection()->config().pong_timeout);
	// The same peer calls that failed above succeed once enable_qos has run. Disabling "b2" a
	// second time is no error, so a script need not track whether the peer is still enabled.
	ASSERT_EQ("", run("Network.enable_qos(10, 100, 1000) Network.enable_qos_peer('b2') Network.disable_qos_peer('b2') "
	                  "Network.disable_qos_peer('b2') Network.update(0.01, cb)"));
	EXPECT_TRUE(app->network()->connection()->qos_enabled());
}

// Runs the peers fixture with explicit connections, where a script makes and destroys the
// connections itself.
class LuaNetworkExplicit : public LuaNetworkPeers {
protected:
	void SetUp() override
	{
		// Must be set before the base SetUp() runs. The test below shows that
		// Network.set_explicit_connections() is refused once the network is initialized, so the
		// call has to come ahead of the client.
		before_client = "Network.set_explicit_connections()";
		LuaNetworkPeers::SetUp();
	}
};

TEST_F(LuaNetworkExplicit, connections_are_made_and_destroyed_only_when_asked_for)
{
	join();
	EXPECT_NE(std::string::npos, run("Network.set_explicit_connections()").find("before the network is initialized"));
	// With no connection the queries still answer: ping 0, packet loss -1, no send buffer, neither
	// used nor broken. The extra parentheses around has_connection cut its result to exactly one
	// value, so tostring() gets nil even if the function returned nothing, which would otherwise
	// be an error.
	EXPECT_EQ("nil 0 -1 0 false false", eval("tostring((Network.has_connection('b2'))) .. ' ' .. Network.ping('b2') .. ' ' .. "
	                                         "Network.packet_loss('b2') .. ' ' .. Network.reliable_send_buffer_left('b2') .. ' ' .. "
	                                         "tostring(Network.is_used('b2')) .. ' ' .. tostring(Network.is_broken('b2'))"));
	ASSERT_EQ("", run("made = Network.create_connection('b2')"));
	EXPECT_EQ("number", eval("type(made)"));
	// has_connection answers with the connection's own number instead of true, so it can be
	// compared with what create_connection returned.
	EXPECT_EQ("true", eval("Network.has_connection('b2') == made"));
	EXPECT_NE(std::string::npos, run("Network.create_connection('b2')").find("Cannot create connection to peer when one already exists."));
	EXPECT_EQ("1 b2", eval("#Network.connections() .. ' ' .. Network.connections()[1]"));
	EXPECT_EQ("true", eval("Network.reliable_send_buffer_left('b2') > 0"));
	// Both times lie in the range the quality of service test accepts, finite and not negative,
	// and they must reach the connection's configuration as given.
	ASSERT_EQ("", run("Network.set_timeout_enabled('b2', false) Network.set_resend_time(0.5) Network.set_pong_timeout(5)"));
	EXPECT_FLOAT_EQ(0.5f, app->network()->connection()->config().resend_time);
	EXPECT_FLOAT_EQ(5.0f, app->network()->connection()->config().pong_timeout);
	// The lobby uses the member's endpoint: it cannot be destroyed then.
	ASSERT_EQ("", run("for i = 1, 3 do Network.update(0.01, cb) end"));
	// Still one connection after three updates: the lobby took over the one made by hand instead
	// of opening a second.
	EXPECT_EQ("true 1", eval("tostring(Network.is_used('b2')) .. ' ' .. #Network.connections()"));
	EXPECT_NE(std::string::npos, run("Network.destroy_connection('b2')").find("Cannot destroy a used connection."));
	// Leaving the lobby ends the use of the endpoint but not the endpoint itself. The count stays
	// 1 until destroy_connection is called, which now succeeds because nothing uses it.
	ASSERT_EQ("", run("Network.leave_lan_lobby(lobby) for i = 1, 3 do Network.update(0.01, cb) end"));
	EXPECT_EQ("false 1", eval("tostring(Network.is_used('b2')) .. ' ' .. #Network.connections()"));
	ASSERT_EQ("", run("Network.destroy_connection('b2')"));
	EXPECT_EQ("0", eval("#Network.connections()"));
	EXPECT_NE(std::string::npos, run("Network.destroy_connection('b2')").find("Trying to destroy an endpoint that doesn't exist."));
	// The Lua global still holds the lobby after leave_lan_lobby, and using it raises an error.
	EXPECT_NE(std::string::npos, run("LanLobby.state(lobby)").find("LanLobby has been released"));
}

TEST_F(LuaNetworkFixture, the_console_command_sets_the_log_level_and_reports_bad_arguments)
{
	ASSERT_EQ("", run("client = Network.init_lan_client('net/test', 0, 161)"));
	// Declared before the commands so that it is there to collect what they log.
	test::NetworkLogLines lines;
	ASSERT_EQ("", run("Console.network('log', 'spew')"));
	EXPECT_EQ(NETWORK_LOG_SPEW, _network_log_level);
	ASSERT_EQ("", run("Console.network('log', 'silent')"));
	EXPECT_EQ(NETWORK_LOG_SILENT, _network_log_level);
	// Anything else is reported with the help, never raised.
	ASSERT_EQ("", run("Console.network('bogus', 1)"));
	// The level is silent since the command above, yet the reports of both bad calls must still
	// show up in the collected lines.
	ASSERT_EQ("", run("Console.network()"));
	EXPECT_TRUE(lines.has("Bad arguments to command: network bogus")) << lines.all();
	EXPECT_TRUE(lines.has("Bad arguments to command: network "));
	// Numbers the simulator cannot take are bad arguments too.
	for (const char* words : {"'latency', 'nan'", "'latency', '#1a', '0.1', '1e30'", "'packet_loss', '2'",
	                          "'limit', '-1', '1'", "'qos', 'inf'"}) {
		// The words arrive as strings, so 'nan', 'inf' and '1e30' reach the command's own parsing
		// as text. run() has to come back empty because a bad word is logged and not raised.
		ASSERT_EQ("", run(std::string("Console.network(") + words + ")")) << words;
	}
	EXPECT_TRUE(lines.has("Bad arguments to command: network latency"));
	EXPECT_TRUE(lines.has("Bad arguments to command: network packet_loss"));
	EXPECT_TRUE(lines.has("Bad arguments to command: network limit"));
	EXPECT_TRUE(lines.has("Bad arguments to command: network qos"));
	EXPECT_EQ("true", eval("ConsoleHelp ~= nil and ConsoleHelp.network ~= nil"));
}

// Checks the wire format in both directions: the bytes a script's RPC puts out, and the callback
// that the same bytes trigger when the remote sends them back.
TEST_F(LuaNetworkPeers, a_message_without_a_session_goes_behind_a_zero_byte_with_its_hand_checked_bits)
{
	join();
	ASSERT_EQ("", run("RPC.plain('b2', -8, 0.5, 'hi', '0123456789abcdef', {true, false, true})"));
	// Delivery takes some rounds of the network, so the test pumps until the remote has a message.
	// rpcs[0] is read only after this succeeded.
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }));
	// small -8 is field 0 in 4 bits, 0.5 is code 127 in 8 (bits 4-11: f0 07),
	// "hi" has its 11-bit length 2 at bit 12 (27 00), then the bytes; the
	// UINT64 most significant byte first; the array's count 3 in 2 bits, then
	// 1, 0, 1 (17).
	char index[4];
	snprintf(index, sizeof(index), "%02x", message_index("plain"));
	// The length's first bit, bit 12, is bit 4 of the second byte. A value of 2 sets bit 13, which
	// is 0x20, and with the 07 already there gives 27. The length ends at bit 22, so "hi" starts
	// at the next whole byte, bit 24. In the last byte the count 3 fills bits 0 and 1, and the
	// trues set bits 2 and 4: 3 + 4 + 16 = 23, or 0x17.
	EXPECT_EQ(std::string(index) + "f02700686901234567" "89abcdef17", test::hex(remote->rpcs[0]));
	EXPECT_EQ(0xA1u, remote->senders[0]);

	// Back the other way, the same values reach the method of that name.
	const std::string body = remote->rpcs[0];
	// The zero byte has to be put back in front, since the body recorded by the remote begins at
	// the message index.
	remote->send_raw(0xA1, std::string(1, '\0') + body);
	ASSERT_TRUE(pump_lua(remote.get(), "#seen > 0"));
	// The UINT64 comes back as hex without its leading zero, so 0123456789abcdef reads
	// 123456789abcdef. Code 127 decodes to 0.500000, not to 127/255, which would be about 0.498.
	EXPECT_EQ("plain b2 -8 0.500000 hi 123456789abcdef [true,false,true]", eval("seen_text()"));
}

}  // namespace lua_network_module_test
}  // namespace kelvaron
