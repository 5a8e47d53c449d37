// What a game leaves of the network when it ends (its LAN client, its game or
// replay session) is ended for it with a warning line, the client's last
// reliable data sent first; and a replay of a file that is no dump is refused
// with a Lua error.

#include "application/script/interface/if_network.h"
#include "tests/application/script/interface/lua_network_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kelvaron {
namespace lua_network_left_open_test {

using test::LuaNetworkFixture;
using test::LuaNetworkPeers;

TEST_F(LuaNetworkPeers, a_client_left_running_at_the_games_end_sends_its_last_reliable_data_and_is_released)
{
	join();
	// The peers talk, as a running game's do; the last message is queued, not
	// yet transmitted by any update.
	ASSERT_EQ("", run("RPC.chat('b2', 'hello')"));
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }));
	remote->rpcs.clear();
	remote->senders.clear();
	ASSERT_EQ("", run("RPC.chat('b2', 'last words')"));
	test::NetworkLogLines lines;
	script_interface_lan::unload(*lua->env);
	EXPECT_EQ(1u, lines.count("The game ended with its LAN client running; it is shut down")) << lines.all();
	EXPECT_EQ(nullptr, app->network()->backend());
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }, "")) << lines.all();
	EXPECT_EQ(0xA1u, remote->senders[0]);
	EXPECT_NE(std::string::npos, remote->rpcs[0].find("last words"));
	for (const char* use : {"LanClient.lobby_browser(client)", "LanLobby.state(lobby)"})
		EXPECT_NE(std::string::npos, run(use).find("has been released")) << use;
	// Nothing is left for a second end.
	script_interface_lan::unload(*lua->env);
	EXPECT_EQ(1u, lines.count("The game ended with its LAN client running")) << lines.all();
	ASSERT_EQ("", run("client = nil"));
}

TEST_F(LuaNetworkFixture, a_replay_is_refused_for_a_missing_file_or_one_that_is_no_dump_and_closed_when_left_open)
{
	const std::string missing = dir / "missing.dump";
	EXPECT_NE(std::string::npos,
	          run("Network.create_replay_session('" + missing + "')").find("Failed to open dump file \"" + missing + "\""));
	const std::string text = dir / "text.dump";
	std::ofstream(text) << "not a network dump at all, only some words";
	EXPECT_NE(std::string::npos, run("Network.create_replay_session('" + text + "')")
	                                 .find("Network replay can only use network dumps as input."));
	EXPECT_EQ(nullptr, app->network()->game_session());

	// A dump of a peer that only made its connection, as the service writes it.
	const std::string dump = dir / "peer.dump";
	{
		test::Settings settings(("network = { log = \"" + dump + "\" }").c_str());
		Network recorder(settings.root());
		LanClient client(0, 0xA1, recorder.lan_bind_address());
		recorder.create(&client, *app->job_manager(), *config, settings.root(), false);
		recorder.shutdown();
	}
	ASSERT_EQ("", run("session = Network.create_replay_session('" + dump + "')"));
	ASSERT_NE(nullptr, app->network()->game_session());
	test::NetworkLogLines lines;
	script_interface_lan::unload(*lua->env);
	EXPECT_EQ(1u, lines.count("The game ended with its replay session open; it is closed")) << lines.all();
	EXPECT_EQ(nullptr, app->network()->game_session());
	EXPECT_NE(std::string::npos, run("GameSession.in_session(session)").find("has been released"));
}

}  // namespace lua_network_left_open_test
}  // namespace kelvaron
