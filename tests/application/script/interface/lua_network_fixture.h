#pragma once
// A started application whose Lua drives the network modules over a
// local-network configuration ("net/test"), and a second peer written in C++
// in the same process that talks to it over loopback: it records the bytes of
// every remote procedure message it receives and its game-object events.

#include "application/network/field_codec.h"
#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lan/lan_lobby.h"
#include "application/network/network.h"
#include "application/network/network_log.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/network/socket.h"
#include "platform/net/net.h"
#include "tests/application/network/game_session_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/frozen_settings.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_unit_fixture.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron::test {

// Parameters, in order: 0 small INT [-8..7] in 4 bits, 1 unit FLOAT [0, 1] in
// 8 bits, 2 text STRING, 3 big UINT64, 4 flag BOOL, 5 flags ARRAY of 3 flags,
// 6 byte INT [0..255], 7 wide INT [-64..63], 8 full 32-bit INT, 9 spot VECTOR3
// [-100, 100] in 16 bits, 10 turn QUATERNION in 32 bits, 11 name RESOURCE_ID,
// 12 sid 32-bit INT, 13 pos VECTOR3, 14 rot QUATERNION, 15 blob ARRAY of 62
// bytes.
//
// Messages: "golden" (session bound) and "plain" carry small, unit, text, big
// and flags; "rate" a unit, "chat" a text, "pulse" (unreliable, priority 2) a
// flag, "scoped" (session bound) a unit, "odd" a name, "tally" a blob.
//
// Objects: "crate" (count byte, flag, spot, flags), "body" (the unit
// synchronizer's position, rotation, unit_name, synchronizer_id), "slab" (252
// bytes) and "block" (256 bytes).
inline datagen::NetworkConfigRecord lua_network_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 0;
	datagen::NetParameterRecord small{"small", datagen::NET_INT, 4};
	small.data0 = static_cast<uint32_t>(-8);
	datagen::NetParameterRecord wide{"wide", datagen::NET_INT, 7};
	wide.data0 = static_cast<uint32_t>(-64);
	datagen::NetParameterRecord full{"full", datagen::NET_INT, 32};
	full.data0 = 0x80000000u;
	datagen::NetParameterRecord spot = datagen::net_float("spot", -100.0f, 100.0f, 16);
	spot.type = datagen::NET_VECTOR3;
	spot.tolerance = 0.25f;
	datagen::NetParameterRecord pos = datagen::net_float("pos", -1e7f, 1e7f, 32);
	pos.type = datagen::NET_VECTOR3;
	c.parameters = {small,
	                datagen::net_float("unit", 0.0f, 1.0f, 8),
	                {"text", datagen::NET_STRING, 0},
	                {"big", datagen::NET_UINT64, 64},
	                {"flag", datagen::NET_BOOL, 1},
	                datagen::net_array("flags", 4, 3),
	                {"byte", datagen::NET_INT, 8},
	                wide,
	                full,
	                spot,
	                {"turn", datagen::NET_QUATERNION, 32},
	                {"name", datagen::NET_RESOURCE_ID, 64},
	                {"sid", datagen::NET_INT, 32},
	                pos,
	                {"rot", datagen::NET_QUATERNION, 98},
	                datagen::net_array("blob", 6, 62)};
	datagen::NetObjectRecord crate;
	crate.name = "crate";
	crate.priority = 2.0f;
	crate.update_rate = 10.0f;
	crate.fields = {{"count", 6}, {"flag", 4}, {"spot", 9}, {"flags", 5}};
	datagen::NetObjectRecord body;
	body.name = "body";
	body.fields = {{"position", 13}, {"rotation", 14}, {"unit_name", 11}, {"synchronizer_id", 12}};
	datagen::NetObjectRecord slab;
	slab.name = "slab";
	slab.fields = {{"bytes", 15}};
	datagen::NetObjectRecord block;
	block.name = "block";
	block.fields = {{"bytes", 15}, {"more", 6}};
	c.objects = {crate, body, slab, block};
	c.messages = {{"golden", true, true, 1.0f, {0, 1, 2, 3, 5}},
	              {"plain", true, false, 1.0f, {0, 1, 2, 3, 5}},
	              {"rate", true, false, 1.0f, {1}},
	              {"chat", true, false, 1.0f, {2}},
	              {"pulse", false, false, 2.0f, {4}},
	              {"scoped", true, true, 1.0f, {1}},
	              {"odd", true, false, 1.0f, {11}},
	              {"tally", true, false, 1.0f, {15}}};
	return c;
}

// The log lines while it lives, as "level|system|message".
class NetworkLogLines {
public:
	bool has(const std::string& text) const { return count(text) > 0; }
	unsigned count(const std::string& text) const
	{
		unsigned n = 0;
		for (const std::string& l : ConsoleRecorder::messages)
			n += l.find(text) != std::string::npos ? 1 : 0;
		return n;
	}
	std::string all() const
	{
		std::string out;
		for (const std::string& l : ConsoleRecorder::messages)
			out += l + "\n";
		return out;
	}

private:
	ScopedConsole _console;
};

inline std::string network_bytes_text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

inline std::string hex(const std::string& bytes)
{
	std::string out;
	char t[4];
	for (unsigned char c : bytes) {
		snprintf(t, sizeof(t), "%02x", c);
		out += t;
	}
	return out;
}

// The peer written in C++: a LAN client with its own network service.
struct RemotePeer {
	RemotePeer(Application& app, const NetworkConfig& nc, PeerId id)
	    : config(nc), settings(""), network(settings.root()), client(0, id, network.lan_bind_address())
	{
		network.create(&client, *app.job_manager(), nc, settings.root(), false);
		message = Callback32(&on_message, this);
		action = Callback32(&on_action, this);
	}
	~RemotePeer() { network.shutdown(); }

	static const char* on_message(void* data, PeerId from, const char* p, unsigned left)
	{
		RemotePeer& self = **static_cast<RemotePeer**>(data);
		NetworkBitStream ns(const_cast<char*>(p), left);
		skip_rpc(self.config, ns);
		if (ns.error)
			return nullptr;
		self.rpcs.push_back(std::string(p, static_cast<size_t>(ns.p - p)));
		self.senders.push_back(from);
		return ns.p;
	}
	static void on_action(void* data, unsigned id, int event, PeerId peer)
	{
		RemotePeer& self = **static_cast<RemotePeer**>(data);
		char t[64];
		snprintf(t, sizeof(t), "%d %u %llx", event, id, static_cast<unsigned long long>(peer));
		self.events.push_back(t);
	}
	void update() { network.update(0.01f, message, action); }
	// A message body after its type byte, sent over the bare connection.
	void send_raw(PeerId to, const std::string& block) { network.connection()->send_reliable(to, block.data(), static_cast<unsigned>(block.size())); }

	const NetworkConfig& config;
	Settings settings;
	Network network;
	LanClient client;
	Callback32 message, action;
	std::vector<std::string> rpcs;
	std::vector<PeerId> senders;
	std::vector<std::string> events;
};

// The Lua callback object "cb" notes every call in the array "seen".
constexpr const char* LUA_CALLBACKS = R"(
seen = {}
function note(s) seen[#seen + 1] = s end
function seen_text() return table.concat(seen, '; ') end
local function list(t) local out = {} for i = 1, #t do out[i] = tostring(t[i]) end return '[' .. table.concat(out, ',') .. ']' end
cb = {
  rate = function(self, from, v) note('rate ' .. from .. ' ' .. string.format('%.6f', v)) end,
  chat = function(self, from, s) note('chat ' .. from .. ' ' .. s) end,
  plain = function(self, from, i, f, s, u, a) note(string.format('plain %s %d %.6f %s %s %s', from, i, f, s, u, list(a))) end,
  golden = function(self, from, i, f, s, u, a) note(string.format('golden %s %d %.6f %s %s %s', from, i, f, s, u, list(a))) end,
  scoped = function(self, from, v) note('scoped ' .. from) end,
  pulse = function(self, from, b) note('pulse ' .. tostring(b)) end,
  game_object_created = function(self, id, peer) note('created ' .. id .. ' ' .. peer) end,
  game_object_destroyed = function(self, id, peer) note('destroyed ' .. id .. ' ' .. peer) end,
  game_object_migrated_to_me = function(self, id, peer) note('migrated_to_me ' .. id .. ' ' .. peer) end,
  game_object_migrated_away = function(self, id, peer) note('migrated_away ' .. id .. ' ' .. peer) end,
  game_object_sync_done = function(self, peer, extra) note('sync_done ' .. peer .. ' ' .. tostring(extra)) end,
  game_session_disconnect = function(self, peer, extra) note('disconnect ' .. peer .. ' ' .. tostring(extra)) end,
}
)";

class LuaNetworkFixture : public LuaApplication {
protected:
	void SetUp() override
	{
		ensure_half_table();
		start(lua_game({{"net/test.network_config", network_bytes_text(datagen::network_config(lua_network_config()))},
		                {"units/bare.unit", lua_unit_fixture_internal::bare_unit()}},
		               lua_settings("network = { lan_bind_address = \"0.0.0.0\" }\n"),
		               "network_config net/test\nunit units/bare\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(LUA_CALLBACKS));
		config = load_network_config(lua_network_config());
		saved_level = _network_log_level;
	}
	void TearDown() override
	{
		// Lua's client goes before the application: its lobbies hold the service.
		run("if client then Network.shutdown_lan_client(client) client = nil end");
		_network_log_level = saved_level;
		platform::net::set_broadcast_redirect(0);
	}

	// Each chunk raises an error holding its text.
	struct ErrorCase {
		const char* code;
		const char* error;
	};
	void expect_errors(const std::vector<ErrorCase>& cases)
	{
		for (const ErrorCase& c : cases) {
			const std::string error = run(c.code);
			EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
		}
	}

	// One frame on both sides until `done`, for at most five seconds.
	bool pump(RemotePeer* remote, const std::function<bool()>& done, const char* lua_frame = "Network.update(0.01, cb)")
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (!done()) {
			if (std::chrono::steady_clock::now() > until)
				return false;
			EXPECT_EQ("", run(lua_frame));
			if (remote)
				remote->update();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return true;
	}
	bool pump_lua(RemotePeer* remote, const std::string& condition)
	{
		return pump(remote, [&] { return eval(condition) == "true"; });
	}

	unsigned message_index(const char* name) const
	{
		return static_cast<unsigned>(lookup_message(config.get(), IdString32(name)) - config->messages.begin());
	}

	ConfigPtr config;
	int saved_level = 1;
};

}  // namespace kelvaron::test

namespace kelvaron::test {

// Every `what` in `text` replaced by `with`.
inline std::string replace_all(std::string text, const std::string& what, const std::string& with)
{
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, what.size(), with);
	return text;
}

// The loose data, in dir/name, of a program whose boot script runs with the
// network configuration "net/test" loaded; `settings` go after the boot keys.
inline std::string build_network_game(const io_test::TempDirectory& dir, const std::string& name,
                                      const std::string& script, const std::string& settings)
{
	std::string error;
	const bool built = datagen::build_game_data(
	    {{"settings.ini", lua_settings(settings)},
	     {"boot.package", "lua boot\nphysics_properties global\nnetwork_config net/test\n"},
	     {"default.package", "render_config default\n"},
	     {"default.render_config", "ps4_caps = {}\n"},
	     {"global.physics_properties", ""},
	     {"net/test.network_config", network_bytes_text(datagen::network_config(lua_network_config()))},
	     {"boot.lua", script}},
	    dir / name, "", error);
	EXPECT_TRUE(built) << error;
	return dir / name;
}

// A UDP port nobody listens on now.
inline int free_udp_port()
{
	Socket s(Socket::UDP);
	if (!s.attempt_bind(SocketAddress(IPAddress::loopback(), 0)))
		return 0;
	return s.getsockname().port();
}

// Lua's client "client" (peer a1) hosts the lobby "lobby"; the remote peer
// (b2) joins it, so that each side's transport can reach the other.
class LuaNetworkPeers : public LuaNetworkFixture {
protected:
	static constexpr PeerId REMOTE = 0xB2;

	void SetUp() override
	{
		LuaNetworkFixture::SetUp();
		ASSERT_EQ("", run(before_client + " client = Network.init_lan_client('net/test', 0, 161)"));
		port = free_udp_port();
		ASSERT_NE(0, port);
		ASSERT_EQ("", run("lobby = Network.create_lan_lobby(" + std::to_string(port) + ", 4)"));
		remote = std::make_unique<RemotePeer>(*app, *config, REMOTE);
	}
	void TearDown() override
	{
		remote.reset();
		LuaNetworkFixture::TearDown();
	}

	void join()
	{
		remote_lobby = remote->network.allocator().make_new<LanLobby>(
		    remote->network, *remote->network.connection(), remote->client.lan_transport(), REMOTE, 0,
		    SocketAddress(IPAddress::loopback(), port));
		remote->network.add_lobby(remote_lobby);
		ASSERT_TRUE(pump(remote.get(), [&] {
			// Both member lists: each side's transport then knows the other's address.
			return remote_lobby->state() == LanLobby::JOINED && remote_lobby->num_members() == 2 &&
			       eval("#LanLobby.members(lobby)") == "2";
		}));
	}

	std::string before_client;
	int port = 0;
	std::unique_ptr<RemotePeer> remote;
	LanLobby* remote_lobby = nullptr;
};

}  // namespace kelvaron::test
