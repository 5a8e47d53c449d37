/*
 * Drives a PsnClient for user 1 against a matching server run on loopback inside the test process.
 * The fixture signs the user in and sets the services up, start() brings up server and client, and
 * frame() pumps the network, the services and the client in that order. Requests are answered over
 * later frames, so the tests wait with frames_until() and then compare the client's view, the
 * server's view and the recorded console lines. Rooms can be put into the server before or after
 * start(), and the tests also use it to kick members, destroy rooms and refuse requests.
 */
#include "ps4/ps4_psn/psn/psn_client.h"

#include "foundation/collection/hash_set.h"
#include "foundation/memory/memory_globals.h"
#include "platform/np/np.h"
#include "platform/np_matching2/matching_server.h"
#include "platform/np_matching2/np_matching2.h"
#include "platform/np_matching2/np_matching2_events.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/room_data.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvaron;

namespace {

namespace m2 = platform::np_matching2;

class PsnClientTest : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		platform::pad::virtual_pad::set_initial_user(1);
		platform::pad::virtual_pad::login(1);
		set_up();
		psn::update();
		platform::np::get_np_id(1, &me);
		// The transport records its traffic in the thread's statistics.
		statistics::make_thread_statistics(memory_globals::default_allocator(), _statistics);
	}
	void TearDown() override
	{
		// The client goes first, while the server, the thread's statistics and the services it was
		// made with still exist. It is null when start() was not called or when the test destroyed
		// it and cleared the pointer.
		if (client)
			destroy_psn_client(memory_globals::default_allocator(), client);
		server.stop();
		statistics::delete_thread_statistics(memory_globals::default_allocator());
		test::OnlineServices::TearDown();
	}

	void start(unsigned worlds = 3)
	{
		m2::MatchingServer::Config config;
		config.num_worlds = worlds;
		// The server has to be listening before its port can be read, and the address has to be
		// set before the client is made.
		ASSERT_TRUE(server.start(config)) << server.error();
		m2::set_server_address(INADDR_LOOPBACK, server.port());
		client = static_cast<PsnClient*>(make_psn_client(memory_globals::default_allocator(), 1));
	}

	void frame()
	{
		// Waits for server traffic first, so that what arrived can be handled by the two updates
		// of the same frame.
		m2::wait_for_server(5);
		psn::update();
		client->update(1.0f / 60);
	}

	// Frames until cond holds, for at most five seconds.
	bool frames_until(const std::function<bool()>& cond)
	{
		// The condition is tested before the clock and before a frame: one that already holds runs
		// no frame, and one that comes true in the last frame still counts. A steady clock keeps
		// the limit independent of changes to the system time.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (!cond()) {
			if (std::chrono::steady_clock::now() > end)
				return false;
			frame();
		}
		return true;
	}

	bool ready() { return frames_until([&] { return client->ready(); }); }

	// Looks at room 0 only. Tests that go through several rooms therefore leave the current one
	// before they make or join the next, which then takes index 0 again.
	bool in_state(IPsnClient::RoomState state)
	{
		return frames_until([&] { return client->room_state(0) == state; });
	}

	unsigned slots() { return client->psn_transport()->num_slots(); }

	// Compares the whole recorded line, level|system|message, so a changed word or number in a
	// message fails the test that expects it.
	bool logged(const std::string& line)
	{
		for (const std::string& m : test::ConsoleRecorder::messages)
			if (m == line)
				return true;
		return false;
	}

	test::ScopedConsole console;
	// Members are built in this order and destroyed in reverse: the profiler needs the thread
	// manager of the base fixture, and the statistics need the profiler.
	Profiler _profiler{memory_globals::debug_allocator(), *_threads.manager};
	Statistics _statistics{memory_globals::default_allocator(), _profiler};
	m2::MatchingServer server;
	// Made by start() and destroyed by TearDown. A test that destroys it earlier must set it to
	// null or assign a new client, or it would be destroyed twice.
	PsnClient* client = nullptr;
	platform::np::NpId me{};
};

TEST_F(PsnClientTest, becomes_ready_with_the_world_that_holds_fewest_rooms)
{
	// World 1 gets five rooms, worlds 2 and 3 get two each. The tie goes to the earlier world, and
	// the index counts from 0, so world 2 is expected as index 1.
	for (int i = 0; i < 5; ++i)
		server.add_room(1, 4, 1, "a", nullptr, 0, nullptr, 0);
	for (int i = 0; i < 2; ++i) {
		server.add_room(2, 4, 1, "b", nullptr, 0, nullptr, 0);
		server.add_room(3, 4, 1, "c", nullptr, 0, nullptr, 0);
	}
	start();
	// No frame has run yet, so the client is still in its first state and start() alone does not
	// make it ready.
	EXPECT_EQ(PsnClient::State::START, client->state());
	EXPECT_FALSE(client->ready());
	ASSERT_TRUE(ready());
	EXPECT_EQ(1u, client->current_world_idx());
	EXPECT_EQ(IPsnClient::NO_PEER_ID, client->peer_id());
	EXPECT_FALSE(client->lost_context());
}

TEST_F(PsnClientTest, a_room_made_before_ready_goes_out_with_what_was_set_meanwhile)
{
	start();
	const IPsnClient::RoomId room = client->create_room(IPsnClient::PUBLIC, "arena", 4, false);
	EXPECT_EQ(0, room);
	EXPECT_TRUE(client->room_set_data(room, "a", "1"));
	EXPECT_TRUE(client->room_set_data(room, "b", "2"));
	// The second write of a replaces its value and puts the entry behind b, so the block holds b
	// with 2 and then a with 3. This is the order of the bytes compared below.
	EXPECT_TRUE(client->room_set_data(room, "a", "3"));
	client->room_set_int_data(room, 0, 7);
	EXPECT_EQ(IPsnClient::WAITING_TO_CREATE, client->room_state(room));
	// A host set before the room is joined is not even kept.
	client->room_set_game_session_host(room, 1234);
	EXPECT_EQ(IPsnClient::NO_PEER_ID, client->room_game_session_host(room));

	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	const m2::RoomId id = client->room_id(room);
	ASSERT_NE(0u, id);
	// The creator is member 1 of its room, and the peer id is computed from the room id and that
	// member number.
	EXPECT_EQ(psn_transport::make_peer_id(id, 1), client->peer_id());
	// The data block went out as attribute 0x56: its 12 used bytes.
	const unsigned char golden[12] = {0x62, 0, 0, 0, '2', 0, 0x61, 0, 0, 0, '3', 0};
	// Each of the two entries takes six bytes: the key letter, three zeros, the digit and a
	// closing zero, which gives the 12 bytes expected. The buffer is larger, so a block sent at
	// full size would show in the returned length.
	unsigned char sent[256] = {};
	ASSERT_EQ(12u, server.attribute(id, 0x56, sent, sizeof(sent)));
	EXPECT_EQ(0, memcmp(golden, sent, sizeof(golden)));
	char name[16] = {};
	// Six bytes are the five letters of arena and the terminator.
	EXPECT_EQ(6u, server.attribute(id, 0x55, name, sizeof(name)));
	EXPECT_STREQ("arena", name);
	EXPECT_EQ(client->peer_id(), client->room_owner(room));
	ASSERT_EQ(1u, client->room_num_members(room));
	EXPECT_STREQ(me.handle.data, client->room_member(room, 0).np_id.handle.data);
	EXPECT_EQ(1u, slots());

	// The browser finds it by its integer, with its name and the 12 bytes of
	// its data block.
	client->browser_add_filter(0, 7, m2::OPERATOR_EQ);
	// The filter asks for integer 0 equal to 7, the value set on the room before it was created.
	client->browser_refresh();
	EXPECT_TRUE(client->browser_is_refreshing());
	ASSERT_TRUE(frames_until([&] { return !client->browser_is_refreshing(); }));
	ASSERT_EQ(1, client->browser_num_rooms());
	const IPsnClient::Room found = client->browser_room(0);
	EXPECT_EQ(id, found.id);
	EXPECT_STREQ("arena", found.name);
	EXPECT_EQ(1, found.players);
	EXPECT_EQ(7u, client->browser_room_int_data(0, 0));
	EXPECT_EQ(0, memcmp(golden, found.data, sizeof(golden)));
	// The byte after the 12 used ones must read as zero, so the end of the entries can be found.
	EXPECT_EQ(0, found.data[12]);
	EXPECT_STREQ("3", client->browser_room_data(0, "a"));
	EXPECT_EQ(nullptr, client->browser_room_data(0, "never"));
	// One line is logged for each of the three worlds, counted from 0. With no rooms anywhere the
	// worlds tied, so the new room went into the first.
	EXPECT_TRUE(logged("info|PsnRoomBrowser|Found 1 matching rooms in world 0"));
	EXPECT_TRUE(logged("info|PsnRoomBrowser|Found 0 matching rooms in world 1"));
	EXPECT_TRUE(logged("info|PsnRoomBrowser|Found 0 matching rooms in world 2"));
	EXPECT_EQ(0, client->browser_get_last_error());
}

TEST_F(PsnClientTest, members_come_and_go_with_their_transport_slots)
{
	start();
	ASSERT_TRUE(ready());
	const IPsnClient::RoomId room = client->create_room(IPsnClient::PUBLIC, "arena", 8, false);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	const m2::RoomId id = client->room_id(room);
	platform::np::NpId bob{}, carol{};
	strcpy(bob.handle.data, "bob");
	strcpy(carol.handle.data, "carol");
	// Member numbers go up from the creator's 1, so bob is 2 and carol is 3. The numbers are part
	// of the peer ids checked below.
	ASSERT_EQ(2, server.add_member(id, bob, 0x7F000003));
	ASSERT_EQ(3, server.add_member(id, carol, 0x7F000004));
	ASSERT_TRUE(frames_until([&] { return client->room_num_members(room) == 3; }));
	// The user's own member has a slot too: three members, three slots.
	EXPECT_EQ(3u, slots());
	EXPECT_TRUE(logged("info|PsnClient|Signaling established " + [&] {
		char t[17];
		// Sixteen hexadecimal digits with leading zeros, plus the terminator, fill the 17
		// characters.
		snprintf(t, sizeof(t), "%016llx", static_cast<unsigned long long>(psn_transport::make_peer_id(id, 2)));
		return std::string(t);
	}()));

	HashSet<PeerId> used(memory_globals::default_allocator());
	// The client adds the peer ids it still uses to the set, and carol's must be among them while
	// she is in the room.
	client->endpoint_garbage_collect(used);
	EXPECT_TRUE(used.has(psn_transport::make_peer_id(id, 3)));

	// Bob goes: carol moves down to index 1.
	ASSERT_TRUE(server.kick(id, 2));
	ASSERT_TRUE(frames_until([&] { return client->room_num_members(room) == 2; }));
	// Only the index changes. Carol keeps member number 3, and with it her peer id, so an index
	// must not be kept across frames as the name of a member.
	EXPECT_EQ(psn_transport::make_peer_id(id, 3), client->room_member(room, 1).peer_id);
	EXPECT_STREQ("carol", client->room_member(room, 1).np_id.handle.data);
	EXPECT_EQ(2u, slots());

	client->leave_room(room);
	// Slots and peer id are cleared within leave_room(), with no frame in between. The server
	// learns of it later, hence the wait for its count to fall to 1, which is carol.
	EXPECT_EQ(0u, slots());
	EXPECT_EQ(IPsnClient::NO_PEER_ID, client->peer_id());
	EXPECT_TRUE(frames_until([&] { return server.num_members(id) == 1; }));
}

TEST_F(PsnClientTest, joining_a_room_still_held_leaves_it_and_joins_again_once)
{
	start();
	ASSERT_TRUE(ready());
	// This user is still in the room, from an earlier run.
	const m2::RoomId id = server.add_room(1, 4, 1, "old", nullptr, 0, nullptr, 0);
	// The room starts with one member of the server's making, and the user is added as the second.
	// The join is refused, the client leaves and joins again, and the count is 2 once more, with
	// member 1 still the owner.
	server.add_member(id, me, 0);
	const IPsnClient::RoomId room = client->join_room(id);
	EXPECT_EQ(IPsnClient::JOINING, client->room_state(room));
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	EXPECT_TRUE(logged("warning|PsnRoom|Already in room?! Rejoining..."));
	EXPECT_EQ(2u, client->room_num_members(room));
	EXPECT_EQ(psn_transport::make_peer_id(id, 1), client->room_owner(room));
	client->leave_room(room);

	// Held twice: the second refusal fails the room.
	const m2::RoomId twice = server.add_room(1, 4, 1, "twice", nullptr, 0, nullptr, 0);
	// Two entries for the same user: the leave after the first refusal takes away one, so the
	// second join is refused as well and the client gives up.
	server.add_member(twice, me, 0);
	server.add_member(twice, me, 0);
	// The first half logged the same rejoin warning, so the record is emptied to make the check
	// below speak for this room alone.
	test::ConsoleRecorder::messages.clear();
	const IPsnClient::RoomId again = client->join_room(twice);
	ASSERT_TRUE(in_state(IPsnClient::FAILED));
	EXPECT_EQ(IPsnClient::ALREADY_IN_ROOM, client->room_fail_cause(again));
	EXPECT_TRUE(logged("warning|PsnRoom|Already in room?! Rejoining..."));
	EXPECT_TRUE(logged("error|PsnRoom|Join room failed " + std::to_string(m2::ERROR_ALREADY_JOINED)));
}

TEST_F(PsnClientTest, rooms_fail_with_the_cause_of_the_service)
{
	start();
	ASSERT_TRUE(ready());
	// One place and one member: full from the start. The other case takes an id 99 above it, which
	// the server has not given out.
	const m2::RoomId full = server.add_room(1, 1, 1, "full", nullptr, 0, nullptr, 0);
	struct Case {
		m2::RoomId room;
		IPsnClient::RoomFailCause cause;
	} cases[] = {{full, IPsnClient::ROOM_FULL}, {full + 99, IPsnClient::NO_SUCH_ROOM}};
	for (const Case& c : cases) {
		const IPsnClient::RoomId room = client->join_room(c.room);
		ASSERT_TRUE(in_state(IPsnClient::FAILED));
		EXPECT_EQ(c.cause, client->room_fail_cause(room));
		// A failed room keeps its index until it is left, so it must be left before the next case
		// looks at room 0.
		client->leave_room(room);
	}

	IPsnClient::RoomId room = client->create_room(IPsnClient::PRIVATE, "mine", 4, true);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	// Member 1 is this client, as it created the room. A kick and a destroyed room both end in
	// FAILED, and only the fail cause tells them apart.
	ASSERT_TRUE(server.kick(client->room_id(room), 1));
	ASSERT_TRUE(in_state(IPsnClient::FAILED));
	EXPECT_EQ(IPsnClient::KICKEDOUT, client->room_fail_cause(room));
	client->leave_room(room);

	room = client->create_room(IPsnClient::PUBLIC, "mine", 4, false);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	ASSERT_TRUE(server.destroy_room(client->room_id(room)));
	ASSERT_TRUE(in_state(IPsnClient::FAILED));
	EXPECT_EQ(IPsnClient::DESTROYED, client->room_fail_cause(room));
	client->leave_room(room);

	// The server answers the next CREATE with this code. It has no cause of its own and is
	// reported as CONNECTION_ERROR. The message prints it as a signed decimal, -2143223517.
	server.fail_next("CREATE", static_cast<int>(0x80410123u));
	room = client->create_room(IPsnClient::PUBLIC, "mine", 4, false);
	ASSERT_TRUE(in_state(IPsnClient::FAILED));
	EXPECT_EQ(IPsnClient::CONNECTION_ERROR, client->room_fail_cause(room));
	EXPECT_TRUE(logged("error|PsnRoom|Create room failed " + std::to_string(static_cast<int>(0x80410123u))));
}

TEST_F(PsnClientTest, the_host_and_session_id_of_other_consoles_are_taken_when_well_formed)
{
	start();
	ASSERT_TRUE(ready());
	const IPsnClient::RoomId room = client->create_room(IPsnClient::PUBLIC, "arena", 4, false);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	const std::string id = std::to_string(client->room_id(room));
	// The cases run in order on one room and build on each other: the host set by the first line
	// has to survive the lines that follow. The host's eight bytes come lowest first, so 08 07 to
	// 01 reads as 0x0102030405060708. In the last case 92 digits give 46 bytes, 45 times f and
	// then 0x61 where the terminator belongs.
	struct Case {
		std::string line;
		PeerId host;
		const char* session;
	} cases[] = {
	    {"EV " + id + " INTERNAL 1 87 0807060504030201", 0x0102030405060708ull, ""},
	    // Sizes no console writes: skipped.
	    {"EV " + id + " INTERNAL 1 87 010203", 0x0102030405060708ull, ""},
	    {"EV " + id + " INTERNAL 1 88 " + std::string(94, 'a'), 0x0102030405060708ull, ""},
	    // A session id without its terminator is cut to 45 characters.
	    {"EV " + id + " INTERNAL 1 88 " + std::string(90, '6') + "61", 0x0102030405060708ull,
	     "fffffffffffffffffffffffffffffffffffffffffffff"},
	};
	for (const Case& c : cases) {
		// The line is handed straight to the event handling, not sent by the server, so its effect
		// can be checked without running a frame.
		ASSERT_TRUE(m2::handle_server_line(c.line.data(), c.line.size())) << c.line;
		EXPECT_EQ(c.host, client->room_game_session_host(room)) << c.line;
		EXPECT_STREQ(c.session, client->room_session_id(room)) << c.line;
	}
	EXPECT_TRUE(logged("error|PsnRoom|Game session host of 3 bytes ignored"));
	EXPECT_TRUE(logged("error|PsnRoom|Session id of 47 bytes ignored"));

	// The owner's own writes.
	client->room_set_game_session_host(room, 42);
	// Once the room is joined, the owner's own write can be read back at once, unlike the one made
	// before joining in an earlier test.
	EXPECT_EQ(42u, client->room_game_session_host(room));
	client->room_set_session_id(room, "session-1");
	EXPECT_STREQ("session-1", client->room_session_id(room));
	client->room_set_mode(room, IPsnClient::PRIVATE);
	EXPECT_EQ(IPsnClient::PRIVATE, client->room_mode(room));
}

TEST_F(PsnClientTest, a_member_list_beyond_a_room_keeps_the_first_64)
{
	start();
	ASSERT_TRUE(ready());
	// The room has 70 members and this client is the 71st, within the server's limit of 100 but
	// beyond the 64 the client keeps. The transport slots stop at 64 too.
	const m2::RoomId crowded = server.add_room(1, 100, 70, "crowded", nullptr, 0, nullptr, 0);
	const IPsnClient::RoomId room = client->join_room(crowded);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	EXPECT_EQ(64u, client->room_num_members(room));
	EXPECT_EQ(64u, slots());
	EXPECT_TRUE(logged("error|PsnRoom|Member list of 71 members, keeping the first 64"));
	platform::np::NpId late{};
	strcpy(late.handle.data, "late");
	server.add_member(crowded, late, 0x7F000009);
	// The member count stays at 64, so it cannot show that the event has arrived. The message is
	// the only sign to wait for. The number in it is the newcomer's member number, 71 + 1.
	ASSERT_TRUE(frames_until([&] { return logged("error|PsnRoom|Room full, member 72 ignored"); }));
	EXPECT_EQ(64u, client->room_num_members(room));
}

TEST_F(PsnClientTest, searching_by_player_lists_the_rooms_the_player_is_in)
{
	server.add_room(1, 4, 1, "one", nullptr, 0, nullptr, 0);
	// This room starts with no members and no name. The first room's one member, supplied by the
	// server, is called member1, so adding member1 here puts that player in two rooms.
	const m2::RoomId hidden = server.add_room(2, 4, 0, nullptr, nullptr, 0, nullptr, 0);
	start();
	ASSERT_TRUE(ready());
	platform::np::NpId member{};
	strcpy(member.handle.data, "member1");
	server.add_member(hidden, member, 0);
	client->browser_set_np_id_filter(&member);
	client->browser_refresh();
	ASSERT_TRUE(frames_until([&] { return !client->browser_is_refreshing(); }));
	EXPECT_TRUE(logged("info|PsnRoomBrowser|Searching by player member1"));
	EXPECT_TRUE(logged("info|PsnRoomBrowser|Player member1 present in 2 rooms"));
	ASSERT_EQ(2, client->browser_num_rooms());
	EXPECT_STREQ("one", client->browser_room(0).name);
	// No name: the id in hexadecimal.
	char name[17];
	snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(hidden));
	EXPECT_STREQ(name, client->browser_room(1).name);

	// A player in no room: an empty list and no error.
	const m2::RoomId gone = server.add_room(1, 4, 0, "gone", nullptr, 0, nullptr, 0);
	platform::np::NpId lonely{};
	strcpy(lonely.handle.data, "lonely");
	server.add_member(gone, lonely, 0);
	ASSERT_TRUE(server.kick(gone, 1));
	client->browser_clear_filters();
	// The user has joined nothing in this test, so the search by player has no room to return.
	client->browser_set_np_id_filter(&me);
	client->browser_refresh();
	ASSERT_TRUE(frames_until([&] { return !client->browser_is_refreshing(); }));
	EXPECT_EQ(0, client->browser_num_rooms());
	EXPECT_EQ(0, client->browser_get_last_error());

	// A failed search ends the refresh with its error.
	client->browser_clear_filters();
	// With the filters cleared the refresh sends SEARCH, which the server refuses once. The
	// refresh must still end, or the wait below would run out.
	server.fail_next("SEARCH", m2::SERVER_ERROR_BAD_REQUEST);
	client->browser_refresh();
	ASSERT_TRUE(frames_until([&] { return !client->browser_is_refreshing(); }));
	EXPECT_EQ(m2::SERVER_ERROR_BAD_REQUEST, client->browser_get_last_error());
	EXPECT_TRUE(logged("error|PsnRoomBrowser|request_callback got error " + std::to_string(m2::SERVER_ERROR_BAD_REQUEST)));
}

TEST_F(PsnClientTest, a_full_room_is_not_listed)
{
	// Two of two places are taken here and two of three in the next room. Both are in world 1, the
	// only world started, so just the free place decides which is listed.
	server.add_room(1, 2, 2, "full", nullptr, 0, nullptr, 0);
	server.add_room(1, 3, 2, "open", nullptr, 0, nullptr, 0);
	start(1);
	ASSERT_TRUE(ready());
	client->browser_refresh();
	ASSERT_TRUE(frames_until([&] { return !client->browser_is_refreshing(); }));
	ASSERT_EQ(1, client->browser_num_rooms());
	EXPECT_STREQ("open", client->browser_room(0).name);
}

TEST_F(PsnClientTest, a_service_without_worlds_never_makes_the_client_ready)
{
	start(0);
	ASSERT_TRUE(frames_until([&] { return logged("error|PsnClient|The matching server reports no worlds"); }));
	// A few more frames after the error show that the client stays in the state that asks for
	// worlds and does not become ready later.
	for (int i = 0; i < 3; ++i)
		frame();
	EXPECT_FALSE(client->ready());
	EXPECT_EQ(PsnClient::State::GET_WORLD_INFO_LIST, client->state());
}

TEST_F(PsnClientTest, the_client_destroyed_in_a_room_leaves_it)
{
	start();
	ASSERT_TRUE(ready());
	platform::np::NpId bob{};
	strcpy(bob.handle.data, "bob");
	client->create_room(IPsnClient::PUBLIC, "arena", 4, false);
	ASSERT_TRUE(in_state(IPsnClient::JOINED));
	const m2::RoomId id = client->room_id(0);
	// Bob keeps the room alive after the client leaves, so its member count can still be read.
	server.add_member(id, bob, 0x7F000003);
	destroy_psn_client(memory_globals::default_allocator(), client);
	client = nullptr;
	// The leave went out before the connection closed; bob stays alone.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	// frames_until() cannot be used here because its frames update the client, which is gone. The
	// loop waits for both the leave and the closed connection, and the checks after it tell which
	// one is missing if time runs out.
	while ((server.num_members(id) != 1 || server.num_clients() != 0) && std::chrono::steady_clock::now() < end)
		m2::wait_for_server(5);
	EXPECT_EQ(1u, server.num_members(id));
	EXPECT_EQ(0u, server.num_clients());
}

TEST_F(PsnClientTest, a_server_gone_is_a_lost_context)
{
	start();
	ASSERT_TRUE(ready());
	// TearDown stops the server again, so stopping it twice must do no harm.
	server.stop();
	ASSERT_TRUE(frames_until([&] { return client->lost_context(); }));
	EXPECT_TRUE(logged("warning|PSN|Lost context"));
}

TEST_F(PsnClientTest, set_up_failures_are_logged_and_leave_the_client_unavailable)
{
	m2::MatchingServer::Config config;
	ASSERT_TRUE(server.start(config));
	m2::set_server_address(INADDR_LOOPBACK, server.port());
	// The context is created while the client is made, so the failure has to be set before that
	// call. It applies to one call, which lets the second client below succeed.
	m2::inject_failure("create_context", m2::ERROR_CONTEXT_MAX);
	client = static_cast<PsnClient*>(make_psn_client(memory_globals::default_allocator(), 1));
	EXPECT_EQ(PsnClient::State::UNAVAILABLE, client->state());
	// An unavailable client has no transport, and its update must cope with that.
	EXPECT_EQ(nullptr, client->transport());
	client->update(0.016f);
	EXPECT_FALSE(client->ready());
	EXPECT_TRUE(logged("error|SCE_CHECK_ERROR|Error calling sceNpMatching2CreateContext(): 80550c04 MATCHING2_ERROR_CONTEXT_MAX"));
	destroy_psn_client(memory_globals::default_allocator(), client);
	// Undone as far as it went: a new client starts cleanly.
	client = static_cast<PsnClient*>(make_psn_client(memory_globals::default_allocator(), 1));
	EXPECT_TRUE(ready());
}

}  // namespace
