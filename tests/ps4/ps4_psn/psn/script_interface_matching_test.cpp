// The matching functions of the online services' Lua module, over a started
// application whose network service takes the matching client as its backend
// and a loopback matching server in the same process.

#include "platform/np_matching2/matching_server.h"
#include "platform/np_matching2/np_matching2.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "ps4/ps4_psn/psn/room_data.h"
#include "ps4/ps4_psn/psn/script_functions.h"
#include "tests/application/script/interface/lua_network_fixture.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace kelvaron;

namespace {

namespace m2 = platform::np_matching2;

// Drives the bindings end to end: Lua calls go to the matching client, which talks over loopback
// to the server member. The Lua globals client, room and browser outlive the chunk that sets them,
// so a later run or eval in the same test picks them up.
class MatchingLua : public test::LuaNetworkFixture {
protected:
	void SetUp() override
	{
		test::LuaNetworkFixture::SetUp();
		ASSERT_NE(nullptr, app);
		test::reset_online_stand_ins();
		platform::pad::virtual_pad::set_initial_user(1);
		platform::pad::virtual_pad::login(1);
		test::Settings settings("ps4 = {}\n");
		ConstConfigItem root = settings.root();
		psn::setup(*app->thread_manager(), root, *app);
		// One frame after the login and the setup, so that the services have seen user 1 before a
		// test asks for a client.
		psn::update();
		m2::MatchingServer::Config config;
		config.num_worlds = 2;
		ASSERT_TRUE(server.start(config)) << server.error();
		// The port is known once the server has started, and the address has to be in place before
		// a test makes its client.
		m2::set_server_address(INADDR_LOOPBACK, server.port());
		script_interface_psn::load(*test::LuaModulesGame::current->lua->env, *app);
	}
	void TearDown() override
	{
		// The client goes first, while the services and the server it uses are still up. The guard
		// covers tests that never got a client or set the global back to nil.
		run("if client then Network.shutdown_psn_client(client) client = nil end");
		psn::shutdown();
		server.stop();
		test::reset_online_stand_ins();
		test::LuaNetworkFixture::TearDown();
	}

	// Frames of the online services and the network service until the Lua
	// condition holds, for at most five seconds.
	bool frames_until(const std::string& condition)
	{
		// The deadline uses the steady clock, so a change of the system time neither cuts the wait
		// short nor stretches it.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		// The condition is compared as text, so it must evaluate to the boolean true; a number or
		// nil keeps the loop going. It is read before the first frame, so a condition that already
		// holds costs none.
		while (eval(condition) != "true") {
			if (std::chrono::steady_clock::now() > end)
				return false;
			m2::wait_for_server(5);
			psn::update();
			// A failing update is recorded but does not end the loop; the condition or the
			// deadline does.
			EXPECT_EQ("", run("Network.update(0.01, cb)"));
		}
		return true;
	}

	// Leaves a client in the Lua global that can make and join rooms. A failed ASSERT in here
	// returns from this helper alone, and the calling test goes on.
	void ready_client()
	{
		ASSERT_EQ("", run("client = Network.init_psn_client('net/test')"));
		ASSERT_TRUE(frames_until("PsnClient.ready(client)"));
	}

	// Gives the error text of a chunk, empty when it ran through, so a call that wrongly succeeds
	// fails the substring check.
	std::string error_of(const std::string& source)
	{
		const std::string e = run(source);
		return e;
	}

	m2::MatchingServer server;
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(MatchingLua, a_user_not_signed_in_gets_no_client)
{
	// SetUp signed user 1 in; this takes it back, and the update carries it to the services before
	// Lua asks for a client.
	platform::pad::virtual_pad::logout(1);
	psn::update();
	EXPECT_TRUE(has(error_of("client = Network.init_psn_client('net/test')"), "User is not sined in to PSN"));
	EXPECT_EQ("nil", eval("tostring(client)"));
	EXPECT_EQ(nullptr, script_interface_psn::psn_client());
}

TEST_F(MatchingLua, a_room_made_from_lua_is_found_by_its_browser)
{
	ready_client();
	ASSERT_NE(nullptr, script_interface_psn::psn_client());
	// The data is set in the same chunk that makes the room, before it is joined, and must still
	// reach the server: the browser reads both values back further down.
	ASSERT_EQ("", run("room = Network.create_psn_room(Network.PSN_ROOM_PUBLIC, 'arena', 4, false) "
	                  "PsnRoom.set_data(room, 'a', '1') PsnRoom.set_int_data(room, 1, 7)"));
	// The Lua value for a room is a small handle, here 0, and not the server's room id, which
	// PsnRoom.room_id gives as text.
	EXPECT_EQ("0", eval("room"));
	ASSERT_TRUE(frames_until("PsnRoom.state(room) == PsnRoom.JOINED"));
	const std::string id = eval("PsnRoom.room_id(room)");
	char expected[20];
	// Room ids reach Lua as lower-case hex without leading zeros. A 64-bit id takes at most 16
	// digits and the terminator, which fits in 20.
	snprintf(expected, sizeof(expected), "%llx", static_cast<unsigned long long>(script_interface_psn::psn_client()->room_id(0)));
	EXPECT_EQ(expected, id);
	EXPECT_EQ("1", eval("PsnRoom.num_members(room)"));
	EXPECT_EQ(eval("PsnRoom.owner(room)"), eval("PsnRoom.member(room, 0).peer_id"));
	EXPECT_EQ(eval("PS4.online_id()"), eval("PsnRoom.member(room, 0).handle"));
	EXPECT_EQ("36", eval("#PsnRoom.member(room, 0).np_id"));
	// With one member, 0 is the one valid index; 1 and -1 are its neighbours on both sides.
	EXPECT_TRUE(has(error_of("PsnRoom.member(room, 1)"), "Member index out of range"));
	EXPECT_TRUE(has(error_of("PsnRoom.member(room, -1)"), "Member index out of range"));

	// The game-session host: none, set, cleared by nil or by the no-peer id.
	EXPECT_EQ("0", eval("select('#', PsnRoom.game_session_host(room))"));
	// select('#', ...) counts returned values, so the 0 around these calls means that nothing is
	// returned, which a plain nil would not show.
	ASSERT_EQ("", run("PsnRoom.set_game_session_host(room, 'abc')"));
	EXPECT_EQ("abc", eval("PsnRoom.game_session_host(room)"));
	ASSERT_EQ("", run("PsnRoom.set_game_session_host(room, nil)"));
	EXPECT_EQ("0", eval("select('#', PsnRoom.game_session_host(room))"));
	ASSERT_EQ("", run("PsnRoom.set_game_session_host(room, '10000')"));
	EXPECT_EQ("0", eval("select('#', PsnRoom.game_session_host(room))"));

	// Integer keys run from 1 to 8; the deprecated readers warn at each call.
	test::NetworkLogLines log;
	// 9 and 0 lie just outside the range at each end. The value 7 under key 1 is still there
	// afterwards.
	EXPECT_TRUE(has(error_of("PsnRoom.set_int_data(room, 9, 1)"), "Key out of range for integer data"));
	EXPECT_TRUE(has(error_of("PsnRoom.set_int_data(room, 0, 1)"), "Key out of range for integer data"));
	EXPECT_EQ("7", eval("PsnRoom.int_data(room, 1)"));
	EXPECT_TRUE(log.has("warning|Lua|PsnRoom.int_data() has been deprecated since the information is not mirrored"));
	EXPECT_EQ("1", eval("PsnRoom.data(room, 'a')"));
	EXPECT_EQ("nil", eval("tostring(PsnRoom.data(room, 'never'))"));
	EXPECT_EQ("arena", eval("PsnRoom.name(room)"));
	EXPECT_EQ("arena", eval("PsnRoom.name(room)"));
	// Two calls give two warnings: the message is not held back after the first.
	EXPECT_EQ(2u, log.count("warning|Lua|PsnRoom.name() has been deprecated"));

	// A key whose hash would end the block on every console is refused.
	std::string bad;
	// Tries aaa, aab and so on up to zzz, 17576 keys at most. The loops share the test on bad, so
	// the first refused key ends all three.
	for (char c = 'a'; bad.empty() && c <= 'z'; ++c)
		for (char d = 'a'; bad.empty() && d <= 'z'; ++d)
			for (char e = 'a'; bad.empty() && e <= 'z'; ++e) {
				const char key[4] = {c, d, e, 0};
				if (!room_data::storable_key(key))
					bad = key;
			}
	ASSERT_FALSE(bad.empty());
	EXPECT_TRUE(has(error_of("PsnRoom.set_data(room, '" + bad + "', 'x')"), "cannot be stored"));
	// Each refusal carries the check the room makes: an entry longer than the
	// block, one longer than the room left in it.
	EXPECT_TRUE(has(error_of("PsnRoom.set_data(room, 'long', string.rep('x', 251))"), "len < 256: "));
	// 200 bytes fit, and 100 more would make 300 in a block of 256. The entry of 251 above was
	// refused too, although 251 is below 256, because an entry is longer than its value.
	ASSERT_EQ("", run("PsnRoom.set_data(room, 'big', string.rep('x', 200))"));
	EXPECT_TRUE(has(error_of("PsnRoom.set_data(room, 'more', string.rep('y', 100))"), "len < free: "));
	// A refused write leaves nothing of the key behind.
	EXPECT_EQ("nil", eval("tostring(PsnRoom.data(room, 'more'))"));
	EXPECT_TRUE(has(error_of("PsnRoom.set_name(room, string.rep('n', 256))"), "len < 256: "));
	EXPECT_TRUE(has(error_of("Network.create_psn_room(Network.PSN_ROOM_PUBLIC, 'second', 4, false)"), "!_room: "));

	// The owner may.
	ASSERT_EQ("", run("PsnRoom.set_room_mode(room, Network.PSN_ROOM_PUBLIC) PsnRoom.set_session_id(room, 's1')"));
	EXPECT_EQ("s1", eval("PsnRoom.session_id(room)"));

	ASSERT_EQ("", run("browser = PsnClient.room_browser()"));
	// NaN equals nothing, not even itself, so it is refused before it becomes a filter value.
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.add_filter(browser, 1, 7, 0/0)"), "finite number expected, got nan"));
	// The filter asks for key 1 equal to 7, the integer stored when the room was made.
	ASSERT_EQ("", run("PsnRoomBrowser.add_filter(browser, 1, 7, PsnRoomBrowser.EQUAL) PsnRoomBrowser.refresh(browser)"));
	// No frame has run since the refresh began, so its answer cannot have been taken in yet.
	EXPECT_EQ("true", eval("PsnRoomBrowser.is_refreshing(browser)"));
	ASSERT_TRUE(frames_until("not PsnRoomBrowser.is_refreshing(browser)"));
	ASSERT_EQ("1", eval("PsnRoomBrowser.num_rooms(browser)"));
	EXPECT_EQ("arena", eval("PsnRoomBrowser.room(browser, 0).name"));
	EXPECT_EQ(id, eval("PsnRoomBrowser.room(browser, 0).id"));
	EXPECT_EQ("1", eval("PsnRoomBrowser.room(browser, 0).players"));
	EXPECT_EQ("1", eval("PsnRoomBrowser.data(browser, 0, 'a')"));
	EXPECT_EQ("7", eval("PsnRoomBrowser.int_data(browser, 0, 1)"));
	// Key 8 is in range but was never set, and reads as 0; key 9 below is an error instead.
	EXPECT_EQ("0", eval("PsnRoomBrowser.int_data(browser, 0, 8)"));
	EXPECT_EQ("0", eval("PsnRoomBrowser.get_last_error(browser)"));
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.int_data(browser, 0, 9)"), "Key out of range for integer data"));
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.room(browser, 1)"), "Room index out of range"));

	// Sixteen filters at most; a player filter excludes them.
	EXPECT_TRUE(has(error_of("for i = 1, 16 do PsnRoomBrowser.add_filter(browser, 2, i, PsnRoomBrowser.GREATER) end"),
	                "Exceeded maximum of 16 filters"));
	// The filter on key 1 is still set, so the loop's sixteen would have made seventeen. Those
	// taken before the error stay and bar a player filter.
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.set_np_id_filter(browser, 'member1')"),
	                "Can't assign NpId filter if search filters has been set"));
	ASSERT_EQ("", run("PsnRoomBrowser.clear_filters(browser)"));
	// Success returns no value. A malformed id, as on the next line, returns a negative code
	// instead of raising an error, so scripts have to look at the result.
	EXPECT_EQ("0", eval("select('#', PsnRoomBrowser.set_np_id_filter(browser, 'member1'))"));
	EXPECT_EQ("true", eval("PsnRoomBrowser.set_np_id_filter(browser, 'not a player!') < 0"));
	// The refused id has not lifted the exclusion: the player filter set before it still holds.
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.add_filter(browser, 1, 7, PsnRoomBrowser.EQUAL)"),
	                "Can't assign search filters if NpId filter has been set"));

	ASSERT_EQ("", run("Network.leave_psn_room(room)"));
	// The handle is dead at once, with no frame in between.
	EXPECT_TRUE(has(error_of("PsnRoom.state(room)"), "_room && _room->id() == id: accessing deleted room 0"));
}

TEST_F(MatchingLua, a_room_id_with_leading_zeros_names_the_same_room)
{
	// The room is put straight into the server, which SetUp has already started, so it exists with
	// a member of its own before this client joins.
	const m2::RoomId id = server.add_room(1, 4, 1, "old", nullptr, 0, nullptr, 0);
	ready_client();
	char text[40];
	snprintf(text, sizeof(text), "000%llx", static_cast<unsigned long long>(id));
	ASSERT_EQ("", run(std::string("room = Network.join_psn_room('") + text + "')"));
	ASSERT_TRUE(frames_until("PsnRoom.state(room) == PsnRoom.JOINED"));
	// The text is parsed to a number and printed anew: text + 3 skips the three zeros put in
	// front.
	EXPECT_EQ(text + 3, eval("PsnRoom.room_id(room)"));
	EXPECT_EQ("2", eval("PsnRoom.num_members(room)"));
	// The member who was there first keeps index 0, so this player is not the owner and the calls
	// below are refused.
	EXPECT_EQ("member1", eval("PsnRoom.member(room, 0).handle"));
	EXPECT_TRUE(has(error_of("Network.join_psn_room('1')"), "!_room: already in a room"));
	// What only the owner may change.
	EXPECT_TRUE(has(error_of("PsnRoom.set_room_mode(room, Network.PSN_ROOM_PRIVATE)"),
	                "_owner_member_id == _my_member_id: only the owner of the room may change its mode"));
	EXPECT_TRUE(has(error_of("PsnRoom.set_session_id(room, 'mine')"), "_owner_member_id == _my_member_id: only the owner of the room may change its session id"));
	EXPECT_EQ("0", eval("PsnRoom.room_mode(room)"));
}

// Each browser call refuses with its own message, in the order the browser
// checks: the filters' exclusion first, then the key; a text that is no
// player id is answered with its code before any exclusion.
TEST_F(MatchingLua, browser_filters_refuse_in_their_own_order_and_words)
{
	// Nothing waits for the client to be ready: the checks in this test are answered without the
	// server.
	ASSERT_EQ("", run("client = Network.init_psn_client('net/test') browser = PsnClient.room_browser() "
	                  "room = Network.create_psn_room(Network.PSN_ROOM_PUBLIC, 'r', 4, false)"));
	struct Case {
		const char* call;
		const char* error;
	};
	// 0 and 9 border the valid keys 1 to 8. -2147483648 is the lowest 32-bit integer, where key -
	// 1 would overflow, so the range has to be checked before an index is computed.
	const Case refused[] = {
	    {"PsnRoomBrowser.add_filter(browser, 0, 1, PsnRoomBrowser.EQUAL)", "Key is out of range"},
	    {"PsnRoomBrowser.add_filter(browser, 9, 1, PsnRoomBrowser.EQUAL)", "Key is out of range"},
	    {"PsnRoomBrowser.add_filter(browser, -2147483648, 1, PsnRoomBrowser.EQUAL)", "Key is out of range"},
	    {"PsnRoom.set_int_data(room, -2147483648, 1)", "Key out of range for integer data"},
	};
	// The call in the failure message runs a second time, and just when the check has failed.
	for (const Case& c : refused)
		EXPECT_TRUE(has(error_of(c.call), c.error)) << c.call << ": " << error_of(c.call);

	// The highest valid key is taken, and this one filter is enough for the exclusion.
	ASSERT_EQ("", run("PsnRoomBrowser.add_filter(browser, 8, 1, PsnRoomBrowser.EQUAL)"));
	EXPECT_EQ("true", eval("PsnRoomBrowser.set_np_id_filter(browser, 'not a player!') < 0"));
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.set_np_id_filter(browser, 'member1')"),
	                "Can't assign NpId filter if search filters has been set"));

	ASSERT_EQ("", run("PsnRoomBrowser.clear_filters(browser) PsnRoomBrowser.set_np_id_filter(browser, 'member1')"));
	// With a player filter set, a bad key meets the exclusion first.
	EXPECT_TRUE(has(error_of("PsnRoomBrowser.add_filter(browser, 9, 1, PsnRoomBrowser.EQUAL)"),
	                "Can't assign search filters if NpId filter has been set"));
}

TEST_F(MatchingLua, room_functions_want_the_matching_client_as_the_backend)
{
	// The same call with the same handle fails twice in this test for different reasons: here for
	// want of a client, later because the client has no room.
	EXPECT_TRUE(has(error_of("PsnRoom.state(0)"), "The network backend is not a PSN client"));
	EXPECT_TRUE(has(error_of("PsnClient.room_browser()"), "The network backend is not a PSN client"));
	ready_client();
	EXPECT_TRUE(has(error_of("PsnRoom.state(0)"), "_room && _room->id() == id: accessing deleted room 0"));
	ASSERT_EQ("", run("Network.shutdown_psn_client(client)"));
	// The Lua value outlives the client it names, and using it afterwards raises an error.
	EXPECT_TRUE(has(error_of("PsnClient.ready(client)"), "released"));
	// A released client is still a true value in Lua, so without this TearDown would shut it down
	// a second time.
	ASSERT_EQ("", run("client = nil"));
	EXPECT_EQ(nullptr, script_interface_psn::psn_client());
}

}  // namespace
