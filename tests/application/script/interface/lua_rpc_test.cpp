// Remote procedure messages from and to Lua over loopback: every error a
// sender meets leaves nothing sent, a received block is read as outside input
// (a wrong session, a cut message, an unknown index), the callback object's
// faults surface as Lua errors of the network call once the engine's code has
// returned, and each update holds one registry reference for its call only.

#include "tests/application/script/interface/lua_network_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace lua_rpc_test {

using test::LuaNetworkPeers;

class LuaRpc : public LuaNetworkPeers {
protected:
	// A message body after the type byte: index, then what `fill` packs.
	std::string body(const char* name, const std::function<void(NetworkBitStream&)>& fill)
	{
		char buffer[1200];
		NetworkBitStream out(buffer, sizeof(buffer));
		pack<unsigned char>(out, static_cast<unsigned char>(message_index(name)));
		fill(out);
		pack_complete_byte(out);
		return std::string(buffer, size(out));
	}
	std::string rate(float v)
	{
		return body("rate", [&](NetworkBitStream& o) { pack_float(o, v, 0.0f, 1.0f, 8); });
	}
	static std::string block(const std::vector<std::string>& messages)
	{
		std::string b;
		for (const std::string& m : messages)
			b += std::string(1, '\0') + m;
		return b;
	}
	// Frames enough for anything sent to have arrived.
	void settle()
	{
		for (int i = 0; i < 30; ++i) {
			EXPECT_EQ("", run("Network.update(0.01, cb)"));
			remote->update();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
};

TEST_F(LuaRpc, every_refused_send_names_its_reason_and_sends_nothing)
{
	join();
	ASSERT_EQ("", run("big = string.rep('x', 2047) long = string.rep('x', 2048)"));
	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
	    {"RPC.plain(161, 0, 0.5, 'x', '1', {})", "RPC receiver must be a string"},
	    {"RPC.plain('b2', 8, 0.5, 'x', '1', {})", "Failed to pack parameter 1 (8) as integer [-8..7]"},
	    {"RPC.plain('b2', -9, 0.5, 'x', '1', {})", "Failed to pack parameter 1 (-9) as integer [-8..7]"},
	    {"RPC.plain('b2', 1e12, 0.5, 'x', '1', {})", "Failed to pack parameter 1 (1000000000000) as integer [-8..7]"},
	    {"RPC.plain('b2', 0, 1.5, 'x', '1', {})", "Failed to pack parameter 2 (1.500000) as float [0.000000..1.000000]"},
	    {"RPC.plain('b2', 0, 0/0, 'x', '1', {})", "Failed to pack parameter 2 ("},
	    {"RPC.plain('b2', 0/0, 0.5, 'x', '1', {})", "Failed to pack parameter 1 ("},
	    {"RPC.plain('b2', 1/0, 0.5, 'x', '1', {})", "Failed to pack parameter 1 ("},
	    {"RPC.plain('b2', -1e30, 0.5, 'x', '1', {})", "Failed to pack parameter 1 ("},
	    {"RPC.plain('b2', nil, 0.5, 'x', '1', {})", "bad argument"},
	    {"RPC.plain('b2', 0, 1/0, 'x', '1', {})", "Failed to pack parameter 2 ("},
	    {"RPC.plain('b2', 0, -1/0, 'x', '1', {})", "Failed to pack parameter 2 ("},
	    {"RPC.plain('b2', 0, nil, 'x', '1', {})", "bad argument"},
	    {"RPC.plain('b2', 0, 'half', 'x', '1', {})", "bad argument"},
	    {"RPC.plain('b2', 0, 0.5, long, '1', {})",
	     "Failed to pack parameter 3, too many characters in string with max length 2047"},
	    {"RPC.plain('b2', 0, 0.5, 'x', '1', {true, true, true, true})",
	     "Failed to pack parameter 5, too many elements 4 in array with max size 3"},
	    {"RPC.plain('b2', 0, 0.5, 'x', '1', {true, 1})", "bad argument"},
	    {"RPC.plain('b2', true, 0.5, 'x', '1', {})", "bad argument"},
	    {"RPC.rate('b2')", "bad argument"},
	    {"RPC.golden('b2', 0, 0.5, 'x', '1', {})", "Cannot send game session bound RPC without a game session"},
	    {"RPC.odd('b2', 'units/bare')", "Unknown parameter type"},
	    // Legal arguments, but more than one reliable message can carry.
	    {"RPC.plain('b2', 0, 0.5, big, '1', {})", "RPC plain too large"},
	};
	for (const Case& c : cases) {
		const std::string error = run(c.code);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
	}
	settle();
	EXPECT_TRUE(remote->rpcs.empty());
	// The largest string that fits still goes.
	ASSERT_EQ("", run("RPC.chat('b2', string.rep('y', 1138))"));
	EXPECT_NE(std::string::npos, run("RPC.chat('b2', string.rep('y', 1139))").find("RPC chat too large"));
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }));
	EXPECT_EQ(1u + 2 + 1138, remote->rpcs[0].size());
}

TEST_F(LuaRpc, a_block_is_read_as_outside_input)
{
	join();
	test::NetworkLogLines lines;
	// A session-bound message without a session is dropped with its line; the
	// rest of its block still arrives. 0.7 travels as code 178. A sender that
	// repeats it is written of once: a flood of them fills no log.
	const std::string scoped =
	    body("scoped", [&](NetworkBitStream& o) { pack_bits(o, 7, 16); pack_float(o, 0.5f, 0.0f, 1.0f, 8); });
	remote->send_raw(0xA1, block({scoped, rate(0.5f), scoped, rate(0.7f)}));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 2"));
	remote->send_raw(0xA1, block({scoped}));
	settle();
	EXPECT_EQ("rate b2 0.500000; rate b2 0.700787", eval("seen_text()"));
	EXPECT_EQ(1u, lines.count("Network|Ignoring message scoped from wrong session 7 or from non-session peer b2")) << lines.all();

	// A string longer than its block, an index past the messages, a message
	// cut inside its array: each ends its block, nothing of it is called.
	ASSERT_EQ("", run("seen = {}"));
	std::string cut = body("chat", [&](NetworkBitStream& o) { pack_bits(o, 100, 11); });
	cut += "abc";
	const std::string many = body("plain", [&](NetworkBitStream& o) {
		pack_bits(o, 0, 4);
		pack_bits(o, 0, 8);
		pack_bits(o, 0, 11);
		pack_complete_byte(o);
		pack_bytes(o, "\0\0\0\0\0\0\0\0", 8);
		pack_bits(o, 3, 2);
	});
	// Reliable messages of one datagram share its block: each goes alone.
	remote->send_raw(0xA1, block({cut}) + block({rate(0.25f)}));
	settle();
	remote->send_raw(0xA1, std::string(1, '\0') + std::string(1, static_cast<char>(200)) + block({rate(0.25f)}));
	settle();
	remote->send_raw(0xA1, block({many.substr(0, many.size() - 1)}));
	settle();
	remote->send_raw(0xA1, block({rate(1.0f)}));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 1"));
	EXPECT_EQ("rate b2 1.000000", eval("seen_text()"));
	EXPECT_TRUE(lua->errors.empty());
}

// A parameter of a kind scripts cannot send still arrives from another peer;
// a message whose values no sender writes (an array longer than it may be)
// is dropped with its line, and the messages behind it in its block arrive.
TEST_F(LuaRpc, every_kind_of_parameter_arrives_and_a_malformed_message_is_dropped_alone)
{
	join();
	ASSERT_EQ("", run("cb.odd = function(self, from, name) note('odd ' .. from .. ' ' .. name) end "
	                  "cb.tally = function(self, from, t) note('tally ' .. #t .. ' ' .. t[1] .. ' ' .. t[#t]) end"));
	const std::string odd = body("odd", [&](NetworkBitStream& o) { pack<unsigned long long>(o, 0x0123456789abcdefull); });
	auto tally = [&](unsigned count) {
		return body("tally", [&](NetworkBitStream& o) {
			pack_bits(o, count, 6);
			for (unsigned i = 0; i < count; ++i)
				pack_bits(o, i + 1, 8);
		});
	};
	test::NetworkLogLines lines;
	// Repeated, it is written of once.
	remote->send_raw(0xA1, block({odd, tally(63), tally(62), tally(63), rate(0.5f)}));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 3"));
	EXPECT_EQ("odd b2 0123456789abcdef; tally 62 1 62; rate b2 0.500000", eval("seen_text()"));
	EXPECT_EQ(1u, lines.count("Network|Malformed message tally from b2 dropped")) << lines.all();
	EXPECT_TRUE(lua->errors.empty());
}

TEST_F(LuaRpc, callback_object_faults_are_errors_of_the_update_and_no_reference_is_kept)
{
	join();
	lua_State* L = lua->L;
	lua_pushboolean(L, 1);
	const int probe = luaL_ref(L, LUA_REGISTRYINDEX);
	luaL_unref(L, LUA_REGISTRYINDEX, probe);

	remote->send_raw(0xA1, block({rate(0.5f)}));
	std::string error;
	ASSERT_TRUE(pump(remote.get(), [&] { return (error = eval("(function() local ok, e = pcall(Network.update, 0.01, {}) return e end)()")) != "nil"; }, "local x = 1"));
	EXPECT_NE(std::string::npos, error.find("Missing RPC callback function \"rate\".")) << error;
	remote->send_raw(0xA1, block({rate(0.5f)}));
	error.clear();
	ASSERT_TRUE(pump(remote.get(), [&] { return (error = eval("(function() local ok, e = pcall(Network.update, 0.01, nil) return e end)()")) != "nil"; }, "local x = 1"));
	EXPECT_NE(std::string::npos, error.find("RPC callback object is nil.")) << error;

	// A callback object that raises when it is indexed: raised by the update too.
	remote->send_raw(0xA1, block({rate(0.5f)}));
	error.clear();
	ASSERT_TRUE(pump(remote.get(), [&] {
		return (error = eval("(function() local ok, e = pcall(Network.update, 0.01, "
		                     "setmetatable({}, {__index = function() error('no methods here') end})) return e end)()")) != "nil";
	}, "local x = 1"));
	EXPECT_NE(std::string::npos, error.find("no methods here")) << error;

	// An error inside a method goes to the error handler; the block goes on.
	ASSERT_EQ("", run("seen = {} cb.chat = function(self, from, s) error('chat fails') end"));
	remote->send_raw(0xA1, block({body("chat", [&](NetworkBitStream& o) { pack_string_parameter(o, "x", 1); }), rate(0.5f)}));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 1"));
	EXPECT_EQ("rate b2 0.500000", eval("seen_text()"));
	ASSERT_EQ(1u, lua->errors.size());
	EXPECT_NE(std::string::npos, lua->errors[0].find("chat fails"));

	// Updates from inside a callback are refused before they reach the service.
	ASSERT_EQ("", run("seen = {} cb.chat = function(self, from, s) note(select(2, pcall(Network.update, 0.01, cb))) end"));
	remote->send_raw(0xA1, block({body("chat", [&](NetworkBitStream& o) { pack_string_parameter(o, "x", 1); })}));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 1"));
	EXPECT_NE(std::string::npos, eval("seen[1]").find("Cannot call a network update from a network callback"));

	// Every update gave its reference back.
	lua_pushboolean(L, 1);
	const int after = luaL_ref(L, LUA_REGISTRYINDEX);
	luaL_unref(L, LUA_REGISTRYINDEX, after);
	EXPECT_EQ(probe, after);
}

TEST_F(LuaRpc, at_message_level_every_rpc_is_logged_both_ways)
{
	join();
	test::NetworkLogLines lines;
	ASSERT_EQ("", run("Network.log(Network.MESSAGES)"));
	ASSERT_EQ("", run("RPC.plain('b2', -8, 0.5, 'hi', '0123456789abcdef', {true, false, true})"));
	EXPECT_TRUE(lines.has("Network|plain(-8, 0.5, \"hi\", 0123456789abcdef, [true, false, true]) -> b2")) << lines.all();
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }));
	remote->send_raw(0xA1, std::string(1, '\0') + remote->rpcs[0]);
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 1"));
	EXPECT_TRUE(lines.has("Network|b2 -> plain(-8, 0.5, \"hi\", 0123456789abcdef, [true, false, true])")) << lines.all();
	ASSERT_EQ("", run("Network.log(Network.SILENT)"));
	ASSERT_EQ("", run("RPC.rate('b2', 0.5)"));
	EXPECT_FALSE(lines.has("rate(0.5) -> b2")) << lines.all();
}

}  // namespace lua_rpc_test
}  // namespace kelvaron
