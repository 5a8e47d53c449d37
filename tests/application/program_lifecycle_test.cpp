// The built program with a user signed in from the first frame, the way a
// console starts a game: its Lua drives the online services that need a user
// (the game's RSA strings, score records and a ranking read, a save, a
// matching room on a loopback matching server), with and without Vulkan,
// while every engine thread's use of the global new is reported. And games
// that end with things left open: a LAN client with its game session, a save
// job never freed, a replay session; each is ended with a warning line and
// the program exits 0.

#include "platform/np_matching2/matching_server.h"
#include "tests/application/running_program.h"
#include "tests/application/script/interface/lua_network_fixture.h"
#include "tests/support/rsa_test_key.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kelvaron {
namespace program_lifecycle_test {

namespace program_lifecycle_test_internal {

const char* const SIGNED_IN_PAD = "initial_user 1\n0 login 1\n";

// Prints "step <what>" as it goes; quits when done or after 30 seconds.
const char* const ONLINE = R"(
cb = {}
local user = 1
local elapsed, frames = 0, 0
step = 'sign in'
function say(text) print('step ' .. text) end
function init() end
function render() end
function shutdown() end
function update(dt)
  frames = frames + 1
  elapsed = elapsed + dt
  if client then Network.update(dt, cb) end
  if elapsed > 30 then say('timed out in ' .. step) Application.quit() return end
  if step == 'sign in' then
    if PS4.signed_in(user) then
      say('signed in')
      local key = Crypt.rsa_init_default_key()
      local salted = Crypt.rsa_encrypt_string(key, 'the quick brown fox', true)
      local plain = Crypt.rsa_encrypt_string(key, 'the quick brown fox')
      say('crypt ' .. #salted .. ' ' .. #plain .. ' ' .. tostring(Crypt.rsa_decrypt_string(key, salted, true)) ..
          ' / ' .. tostring(Crypt.rsa_decrypt_string(key, plain)))
      records = {Score.record(user, 7, 100), Score.record(user, 7, 300)}
      saved = SaveSystem.save({name = 'slot', files = {{path = 'progress', data = {level = 3}}}})
      step = 'records'
    end
  elseif step == 'records' then
    if Score.status(records[1]) ~= Score.STARTED and Score.status(records[2]) ~= Score.STARTED then
      say('records ' .. Score.status(records[1]) .. ' ' .. Score.status(records[2]))
      Score.free(records[1])
      Score.free(records[2])
      ranking = Score.get_ranking_by_range(user, 7, 1, 10)
      step = 'ranking'
    end
  elseif step == 'ranking' then
    if Score.status(ranking) ~= Score.STARTED then
      local r = Score.ranking_result(ranking)
      local scores = {}
      for i, item in ipairs(r.items) do scores[i] = item.score end
      say('ranking ' .. r.total_count .. ' ' .. table.concat(scores, ','))
      Score.free(ranking)
      step = 'save'
    end
  elseif step == 'save' then
    if SaveSystem.status(saved) ~= SaveSystem.STARTED then
      say('saved ' .. SaveSystem.status(saved))
      SaveSystem.free(saved)
      client = Network.init_psn_client('net/test')
      step = 'client'
    end
  elseif step == 'client' then
    if PsnClient.ready(client) then room = Network.join_psn_room(ROOM) step = 'room' end
  elseif step == 'room' then
    if PsnRoom.state(room) == PsnRoom.JOINED then
      say('joined with ' .. PsnRoom.num_members(room) .. ' members')
      Network.leave_psn_room(room)
      Network.shutdown_psn_client(client)
      client = nil
      say('done after ' .. frames .. ' frames')
      Application.quit()
    end
  end
end
)";

// Runs first_frame() on its first frame, then quits.
const char* const FIRST_FRAME_THEN_QUIT = R"(
function init() end
function render() end
function shutdown() end
frames = 0
function update(dt)
  frames = frames + 1
  if frames == 1 then first_frame() Application.quit() end
end
)";

// Starts everything and quits without ending any of it.
const char* const LEFT_RUNNING = R"(
function first_frame()
  client = Network.init_lan_client('net/test', 0, 161)
  lobby = Network.create_lan_lobby(PORT, 4)
  session = Network.create_game_session()
  job = SaveSystem.save({name = 'left', files = {{path = 'f', data = 'x'}}})
  print('left running')
end
)";

const char* const REPLAY_LEFT_OPEN = R"(
function first_frame()
  local ok, err = pcall(Network.create_replay_session, MISSING)
  print('missing ' .. tostring(ok) .. ': ' .. tostring(err))
  session = Network.create_replay_session(DUMP)
  Network.update(0.01, {})
  print('replaying')
end
)";

using test::build_network_game;
using test::replace_all;

std::string write_file(const io_test::TempDirectory& dir, const std::string& name, const std::string& text)
{
	std::ofstream(dir / name) << text;
	return dir / name;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// What no run here may show: a report, a sanitizer's finding, a leak at shutdown.
void expect_clean(const std::string& log)
{
	EXPECT_FALSE(has(log, "[Crash]")) << log;
	EXPECT_FALSE(has(log, "Don't use new!")) << log;
	EXPECT_FALSE(has(log, "not empty on shutdown")) << log;
	EXPECT_FALSE(has(log, "runtime error")) << log;
}

}  // namespace program_lifecycle_test_internal

using namespace program_lifecycle_test_internal;

class SignedInProgram : public testing::TestWithParam<bool> {};

TEST_P(SignedInProgram, slow_runs_the_online_services_of_its_user_and_exits_0)
{
	const bool vulkan = GetParam();
	io_test::TempDirectory dir;
	platform::np_matching2::MatchingServer server;
	ASSERT_TRUE(server.start(platform::np_matching2::MatchingServer::Config())) << server.error();
	// A room of one console that is not connected, for the program to join.
	const platform::np_matching2::RoomId room = server.add_room(1, 4, 1, "arena", nullptr, 0, nullptr, 0);
	char room_text[32];
	snprintf(room_text, sizeof(room_text), "'%llx'", static_cast<unsigned long long>(room));
	const test::RsaTestKey& key = test::shared_rsa_test_key();
	const std::string settings =
	    "score_directory = \"" + dir / "score" + "\"\n" + "save_data_directory = \"" + dir / "save" + "\"\n" +
	    "trophy_directory = \"" + dir / "trophies" + "\"\n" + "title_user_storage_directory = \"" + dir / "tus" +
	    "\"\n" + "matching_server = \"127.0.0.1:" + std::to_string(server.port()) + "\"\n" +
	    "crypt = { rsa_default_key_size = " + std::to_string(key.key_size) + " rsa_default_private_key = \"" +
	    test::hex(key.private_blob) + "\" rsa_default_public_key = \"" + test::hex(key.public_blob) + "\" }\n";
	const std::string data = build_network_game(dir, "game", replace_all(ONLINE, "ROOM", room_text), settings);
	const std::string pad = write_file(dir, "pad.txt", SIGNED_IN_PAD);
	std::vector<std::string> args = {"-data-dir", data, "-bundle-dir", "", "-port", "0", "-virtual-pad", pad};
	if (vulkan)
		args.push_back("-vulkan");
	test::RunningProgram program(args, dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(120000)) << program.log();
	const std::string log = program.log();
	EXPECT_EQ(0, program.exit_code()) << log;
	expect_clean(log);
	// Drawn with Vulkan, or said why not.
	if (vulkan) {
		EXPECT_TRUE(has(log, "[Renderer] Drawing with Vulkan on ") || has(log, "-vulkan: ")) << log;
	}
	EXPECT_TRUE(has(log, "step signed in\n")) << log;
	EXPECT_TRUE(has(log, "step crypt " + std::to_string(2 * key.key_size) + " " + std::to_string(key.key_size) +
	                         " the quick brown fox / the quick brown fox\n"))
	    << log;
	EXPECT_TRUE(has(log, "step records 2 2\n")) << log;
	// The board keeps a player's best.
	EXPECT_TRUE(has(log, "step ranking 1 300\n")) << log;
	EXPECT_TRUE(has(log, "step saved 2\n")) << log;
	EXPECT_TRUE(has(log, "step joined with 2 members\n")) << log;
	EXPECT_TRUE(has(log, "step done after")) << log;
	server.stop();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutVulkan, SignedInProgram, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "vulkan" : "null_gpu"; });

TEST(ProgramLeftOpen, slow_a_game_that_quits_with_its_network_save_and_replay_open_ends_them_and_exits_0)
{
	io_test::TempDirectory dir;
	const int port = test::free_udp_port();
	ASSERT_NE(0, port);
	const std::string dump = dir / "left.dump";
	const std::string pad = write_file(dir, "pad.txt", SIGNED_IN_PAD);
	const std::string left = build_network_game(
	    dir, "left", FIRST_FRAME_THEN_QUIT + replace_all(LEFT_RUNNING, "PORT", std::to_string(port)),
	    "save_data_directory = \"" + dir / "save" + "\"\nnetwork = { log = \"" + dump + "\" }\n");
	test::RunningProgram running({"-data-dir", left, "-bundle-dir", "", "-port", "0", "-virtual-pad", pad},
	                             dir / "left.log");
	ASSERT_TRUE(running.started());
	ASSERT_TRUE(running.exited(60000)) << running.log();
	std::string log = running.log();
	EXPECT_EQ(0, running.exit_code()) << log;
	expect_clean(log);
	EXPECT_TRUE(has(log, "[Lua] left running\n")) << log;
	EXPECT_TRUE(has(log, "[Network] The game ended with its game session running; it is shut down\n")) << log;
	EXPECT_TRUE(has(log, "[Network] The game ended with its LAN client running; it is shut down\n")) << log;
	EXPECT_TRUE(has(log, "[SaveSystem] The game ended with save job 1 not freed; it is finished and freed\n")) << log;

	// The dump it left is whole, and replays; the replay is left open too.
	const std::string replay = build_network_game(
	    dir, "replay",
	    FIRST_FRAME_THEN_QUIT +
	        replace_all(replace_all(REPLAY_LEFT_OPEN, "MISSING", "'" + dir / "missing.dump" + "'"), "DUMP", "'" + dump + "'"),
	    "");
	test::RunningProgram replaying({"-data-dir", replay, "-bundle-dir", "", "-port", "0"}, dir / "replay.log");
	ASSERT_TRUE(replaying.started());
	ASSERT_TRUE(replaying.exited(60000)) << replaying.log();
	log = replaying.log();
	EXPECT_EQ(0, replaying.exit_code()) << log;
	expect_clean(log);
	EXPECT_TRUE(has(log, "[Lua] missing false: Failed to open dump file \"" + dir / "missing.dump" + "\"\n")) << log;
	EXPECT_TRUE(has(log, "[Lua] replaying\n")) << log;
	EXPECT_TRUE(has(log, "[Network] The game ended with its replay session open; it is closed\n")) << log;
}

}  // namespace program_lifecycle_test
}  // namespace kelvaron
