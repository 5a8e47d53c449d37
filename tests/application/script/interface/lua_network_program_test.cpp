// The whole network from Lua in the built program: two processes on
// 127.0.0.1, each running a boot script. The host records its dump, hosts the
// lobby and the session and makes two objects; the joiner finds the lobby with
// the browser, joins, sees the changes replicated and answers with an RPC;
// the host migrates one object to it, says goodbye and exits; the joiner takes
// over as host and keeps that object. A third run replays the host's dump with
// Network.create_replay_session and prints the same log the host printed.

#include "tests/application/running_program.h"
#include "tests/application/script/interface/lua_network_fixture.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace lua_network_program_test {

namespace lua_network_program_test_internal {

// What every role prints: its RPCs and its game-object events.
const char* const COMMON = R"(
elapsed = 0
cb = {
  chat = function(self, from, text) print('rpc ' .. from .. ' chat ' .. text) got_chat = true end,
  rate = function(self, from, v) print('rpc ' .. from .. ' rate ' .. v) got_bye = true end,
  game_object_created = function(self, id, peer) print('event ' .. id .. ' created ' .. peer) end,
  game_object_destroyed = function(self, id, peer) print('event ' .. id .. ' destroyed ' .. peer) end,
  game_object_migrated_to_me = function(self, id, peer) print('event ' .. id .. ' migrated_to_me ' .. peer) end,
  game_object_migrated_away = function(self, id, peer) print('event ' .. id .. ' migrated_away ' .. peer) end,
  game_object_sync_done = function(self, peer) end,
  game_session_disconnect = function(self, peer) end,
}
function render() end
function shutdown() end
function finish(text) print(text) if client then Network.shutdown_lan_client(client) client = nil end Application.quit() end
function frame(dt)
  elapsed = elapsed + dt
  Network.update(dt, cb)
  if elapsed > 40 then finish('fail ' .. step) return false end
  return true
end
)";

// The host walks through its steps one frame at a time: member, sync, change, chat, migrated, bye,
// leave. It prints its own two creations by hand, in the format COMMON's game_object_created uses,
// because the replay's event lines must equal the host's. The waits of 0.1 and 0.3 seconds let
// frames pass, so that what was just done can go out before the next change, the goodbye or the
// shutdown.
const char* const HOST = R"(
function init()
  client = Network.init_lan_client('net/test', 0, 161)
  lobby = Network.create_lan_lobby(PORT, 4)
  session = Network.create_game_session()
  GameSession.make_game_session_host(session)
  LanLobby.set_game_session_host(lobby, Network.peer_id())
  step = 'member'
end
function update(dt)
  if not frame(dt) then return end
  if step == 'member' then
    if #LanLobby.members(lobby) == 2 then GameSession.add_peer(session, 'b2') step = 'sync' end
  elseif step == 'sync' then
    if #GameSession.synchronized_peers(session) == 1 then
      kept = GameSession.create_game_object(session, 'crate', {count = 1})
      print('event ' .. kept .. ' created a1')
      given = GameSession.create_game_object(session, 'crate', {count = 2})
      print('event ' .. given .. ' created a1')
      step = 'change' wait = elapsed + 0.1
    end
  elseif step == 'change' and elapsed > wait then
    GameSession.set_game_object_field(session, kept, 'count', 77)
    GameSession.set_game_object_field(session, given, 'count', 42)
    step = 'chat'
  elseif step == 'chat' and got_chat then
    GameSession.migrate_game_object(session, given, 'b2', cb)
    step = 'migrated'
  elseif step == 'migrated' and GameSession.game_object_owner(session, given) == 'b2' then
    step = 'bye' wait = elapsed + 0.3
  elseif step == 'bye' and elapsed > wait then
    RPC.rate('b2', 1)
    step = 'leave' wait = elapsed + 0.3
  elseif step == 'leave' and elapsed > wait then
    print('value ' .. kept .. ' ' .. GameSession.game_object_field(session, kept, 'count'))
    Network.shutdown_game_session()
    finish('done')
  end
end
)";

// The joiner is peer 178, which is 0xb2. It refreshes the browser again whenever a search ends
// empty, so the host may start later than it does. Objects are found by owner and count, because
// the script is not told their ids. Its chat RPC lets the host go on, and the host's rate RPC sets
// got_bye. The host role is then taken over before a1 is removed.
const char* const JOINER = R"(
function init()
  client = Network.init_lan_client('net/test', 0, 178)
  session = Network.create_game_session()
  browser = LanClient.lobby_browser(client)
  LanLobbyBrowser.refresh(browser, PORT)
  step = 'find'
end
local function count_of(peer, n)
  for _, id in ipairs(GameSession.objects_owned_by(session, peer)) do
    if GameSession.game_object_field(session, id, 'count') == n then return id end
  end
end
function update(dt)
  if not frame(dt) then return end
  if step == 'find' then
    if LanLobbyBrowser.num_lobbies(browser) > 0 then
      lobby = Network.join_lan_lobby(LanLobbyBrowser.lobby(browser, 0).address)
      step = 'join'
    elseif not LanLobbyBrowser.is_refreshing(browser) then
      LanLobbyBrowser.refresh(browser, PORT)
    end
  elseif step == 'join' then
    if GameSession.in_session(session) and GameSession.game_session_host(session) == 'a1' then step = 'values' end
  elseif step == 'values' then
    if count_of('a1', 77) and count_of('a1', 42) then
      print('replicated')
      RPC.chat('a1', 'values 77 42')
      step = 'bye'
    end
  elseif step == 'bye' and got_bye then
    GameSession.migrate_game_session_host(session)
    GameSession.remove_peer(session, 'a1', cb)
    step = 'after' wait = elapsed + 0.1
  elseif step == 'after' and elapsed > wait then
    print('host ' .. GameSession.game_session_host(session))
    for _, id in ipairs(GameSession.objects_owned_by(session, 'b2')) do
      print('owns ' .. id .. ' ' .. GameSession.game_object_field(session, id, 'count'))
    end
    Network.shutdown_game_session()
    finish('done')
  end
end
)";

// Plays everything within one update: 3000 steps of 0.02 seconds make 60 seconds, beyond the 40 at
// which frame() stops either recorded role. It calls Network.update itself and not frame(), so
// that limit does not apply here. There is no client, which finish() allows for by testing it
// first. The values are printed before the session is shut down, while its objects can still be
// read.
const char* const REPLAY = R"(
function init()
  session = Network.create_replay_session(DUMP)
  step = 'replay'
end
function update(dt)
  -- A minute of the replay's clock, longer than the run it recorded.
  for i = 1, 3000 do Network.update(0.02, cb) end
  do
    for _, peer in ipairs({'a1', 'b2'}) do
      for _, id in ipairs(GameSession.objects_owned_by(session, peer)) do
        print('value ' .. id .. ' ' .. GameSession.game_object_field(session, id, 'count'))
      end
    end
    Network.shutdown_replay_session()
    finish('done')
  end
end
)";

using test::replace_all;

// The data of one role: its boot script and its settings.
std::string build(const io_test::TempDirectory& dir, const std::string& name, const std::string& script,
                  const std::string& network_settings)
{
	// Both scripts become one boot script, so they share their globals: frame() in the common part
	// reads the role's step for its failure line, and the role uses cb, elapsed and finish().
	return test::build_network_game(dir, name, std::string(COMMON) + script,
	                                "network = { " + network_settings + " }\n");
}

// The lines the script printed, without the log's own.
std::vector<std::string> printed(const std::string& log, const std::vector<std::string>& starts)
{
	// Lines are kept in the order they were printed. The comparison of the host's log with the
	// replay's relies on that.
	std::vector<std::string> out;
	std::istringstream in(log);
	std::string line;
	while (std::getline(in, line)) {
		// rfind with position 0 can match only at the very start of the line, which makes it a
		// prefix test without a scan of the rest.
		if (line.rfind("[Lua] ", 0) != 0)
			continue;
		// Six is the length of "[Lua] ", so "[Lua] rpc b2 chat values 77 42" becomes "rpc b2 chat
		// values 77 42".
		line = line.substr(6);
		for (const std::string& s : starts)
			if (line.rfind(s, 0) == 0) {
				out.push_back(line);
				// One match is enough. Going on could add the line again if two of the given
				// starts fitted it.
				break;
			}
	}
	return out;
}

// Compares whole lines, unlike the prefix test in printed(): "owns 1 42" is not satisfied by "owns
// 1 421".
bool has(const std::vector<std::string>& lines, const std::string& line)
{
	for (const std::string& l : lines)
		if (l == line)
			return true;
	return false;
}

}  // namespace lua_network_program_test_internal

using namespace lua_network_program_test_internal;

TEST(LuaNetworkProgram, slow_two_programs_play_a_session_from_lua_and_the_hosts_dump_replays_to_its_log)
{
	io_test::TempDirectory dir;
	// Both scripts get this one port, the host to open its lobby on and the joiner to search. A
	// result of 0 stops the test before anything is built around it.
	const int port = test::free_udp_port();
	ASSERT_NE(0, port);
	// Written by the host through its log setting and read by the replay, so it lies in the
	// directory that outlives all three runs.
	const std::string dump = dir / "host.dump";
	// The host's lobby listens on every interface: the browser's broadcast
	// goes to 127.255.255.255 here.
	const std::string host_data = build(dir, "host", replace_all(HOST, "PORT", std::to_string(port)),
	                                    "lan_bind_address = \"0.0.0.0\" log = \"" + dump + "\"");
	const std::string joiner_data = build(dir, "joiner", replace_all(JOINER, "PORT", std::to_string(port)), "");
	// The quotes are added here because DUMP stands bare in the script and has to become a Lua
	// string; PORT becomes a plain number.
	const std::string replay_data = build(dir, "replay", replace_all(REPLAY, "DUMP", "'" + dump + "'"), "");

	test::RunningProgram host({"-data-dir", host_data, "-bundle-dir", "", "-port", "0"}, dir / "host.log");
	test::RunningProgram joiner({"-data-dir", joiner_data, "-bundle-dir", "", "-port", "0"}, dir / "joiner.log");
	ASSERT_TRUE(host.started() && joiner.started());
	// A role that gets stuck gives up after 40 seconds on its own clock and prints "fail" with the
	// step it was in. The logs streamed here then tell where the session stopped.
	ASSERT_TRUE(joiner.exited(60000)) << joiner.log() << host.log();
	ASSERT_TRUE(host.exited(60000)) << host.log();
	const std::vector<std::string> starts = {"event", "rpc", "value", "replicated", "host", "owns", "done", "fail"};
	const std::vector<std::string> h = printed(host.log(), starts), j = printed(joiner.log(), starts);
	EXPECT_TRUE(has(h, "done")) << host.log();
	EXPECT_TRUE(has(j, "done")) << joiner.log();
	EXPECT_TRUE(has(j, "replicated"));
	EXPECT_TRUE(has(h, "rpc b2 chat values 77 42"));
	EXPECT_TRUE(has(j, "rpc a1 rate 1"));
	// Ids count up from 0 in the order of creation, so the object the host kept is 0 and the one
	// it gave away is 1. Each side reports the move with the other peer's id.
	EXPECT_TRUE(has(j, "event 1 migrated_to_me a1")) << joiner.log();
	EXPECT_TRUE(has(h, "event 1 migrated_away b2")) << host.log();
	// Object 0 still belonged to a1 and goes when the joiner removes that peer. Object 1 had
	// changed owner before, so it stays with its count of 42.
	EXPECT_TRUE(has(j, "event 0 destroyed a1"));
	EXPECT_TRUE(has(j, "host b2"));
	EXPECT_TRUE(has(j, "owns 1 42"));

	// Started only after the host has exited, when nothing is writing to the dump any more.
	test::RunningProgram replay({"-data-dir", replay_data, "-bundle-dir", "", "-port", "0"}, dir / "replay.log");
	ASSERT_TRUE(replay.started());
	ASSERT_TRUE(replay.exited(60000)) << replay.log();
	const std::vector<std::string> r = printed(replay.log(), starts);
	EXPECT_TRUE(has(r, "done")) << replay.log();
	// Just the events and RPCs are compared, in order and in number. The value lines are left out
	// because the host prints one for the object it kept, while the replay prints one for each
	// object owned by either peer.
	EXPECT_EQ(printed(host.log(), {"event", "rpc"}), printed(replay.log(), {"event", "rpc"})) << replay.log();
	EXPECT_TRUE(has(r, "value 0 77")) << replay.log();
}

}  // namespace lua_network_program_test
}  // namespace kelvaron
