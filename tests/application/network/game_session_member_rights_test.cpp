// What one member of a game session can do to the others, sent as a hostile
// member would write it: it ends no other member's session and takes none
// over while the host is there, it makes objects only with ids of its own
// prefix (so at most as many as a prefix has ids), and it takes no ids the
// host or another member hands out. A session that cannot make an object says
// so apart from every id.

#include "application/network/endpoint.h"
#include "application/network/game_session.h"
#include "application/network/message_type.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/network/session_machines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace game_session_member_rights_test_file {

using test::count;
using test::join_all;
using test::list_of;
using test::Machines;
using test::PA;
using test::PB;
using test::PC;
using test::PD;
using test::thing;

// A CREATE of a "thing" as its owner writes it, 14 bytes.
std::string create_message(const NetworkConfig& nc, unsigned id, PeerId owner)
{
	const int value = 0;
	return test::create_object_message(nc, thing(nc), id, owner, reinterpret_cast<const char*>(&value));
}

// Sends the CREATEs of ids [first, end) from `from` to `to`, as many to a
// reliable message as it holds and as many messages as the channel takes,
// frame by frame until all are acknowledged.
bool send_creates(Machines& m, PeerId from, PeerId to, unsigned first, unsigned end, PeerId owner)
{
	const unsigned per_message = Endpoint::MAX_RELIABLE_MESSAGE_SIZE / 14;
	unsigned next = first;
	IConnection& c = m[from].connection();
	return m.run_until([&] {
		while (next < end && c.reliable_send_buffer_left(to) > 2 * Endpoint::MAX_RELIABLE_MESSAGE_SIZE) {
			std::string batch;
			for (unsigned k = 0; k < per_message && next < end; ++k)
				batch += create_message(*m.config, next++, owner);
			c.send_reliable(to, batch.data(), static_cast<unsigned>(batch.size()));
		}
		return next == end && c.reliable_send_buffer_ratio(to) == 0.0f;
	});
}

unsigned owned_by(GameSession& s, PeerId owner)
{
	Vector<unsigned> ids(memory_globals::default_allocator());
	s.objects_owned_by(owner, ids);
	return ids.size();
}

}  // namespace game_session_member_rights_test_file

using namespace game_session_member_rights_test_file;

// A member sends another member what only the host may send: a peer list
// that makes the member the host, followed by a kick; an empty list; a kick,
// a shutdown, a leave. The other member stays in the host's session, and the
// rest of each section is still read.
TEST(GameSessionMemberRights, a_member_ends_no_other_members_session_and_takes_none_over)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB, PC});
	const unsigned sid = m[PA].session().session_id();
	const std::string say = std::string{0} + test::rpc_body(*m.config, "say", "after", sid);
	const struct Case {
		const char* what;
		std::string bytes;
		const char* line;
	} cases[] = {
	    {"a list that makes the sender the host, then a kick",
	     test::peers_message(sid, {PC, PA, PB}) + std::string{KICKED_OUT_PACKET},
	     "Peer list from c makes it the host while host a is connected; it waits until the connection to a breaks"},
	    {"an empty list", test::peers_message(sid, {}), "Ignoring empty peer list from c"},
	    {"a kick", std::string{KICKED_OUT_PACKET}, ""},
	    {"a shutdown", std::string{SHUTDOWN_GAME_SESSION_PACKET}, ""},
	    {"a leave", std::string{LEAVE_PACKET}, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		test::LogLines log(NETWORK_LOG_WARNINGS);
		m[PB].rpcs.clear();
		const std::string bytes = c.bytes + say;
		m[PC].connection().send_reliable(PB, bytes.data(), static_cast<unsigned>(bytes.size()));
		ASSERT_TRUE(m.run_until([&] { return !m[PB].rpcs.empty(); }));
		if (*c.line)
			EXPECT_TRUE(log.has(c.line)) << (log.all().empty() ? "" : log.all().back());
		GameSession& b = m[PB].session();
		EXPECT_TRUE(b.in_session());
		EXPECT_EQ(PA, b.game_session_host());
		EXPECT_EQ((std::vector<PeerId>{PA, PB, PC}), list_of(b));
		EXPECT_EQ(0u, count(m[PB].events, GAME_SESSION_DISCONNECT));
	}
	// The host's own word still goes: its kick ends the member's session.
	m[PA].session().remove_peer(PB, m[PA].action());
	ASSERT_TRUE(m.run_until([&] { return !m[PB].session().in_session(); }));
	EXPECT_EQ(1u, count(m[PB].events, GAME_SESSION_DISCONNECT));
}

// The host goes silent; two members notice at once, the third later. The
// one that takes over is followed by the first at once and by the third once
// its own connection to the old host breaks.
TEST(GameSessionMemberRights, a_member_taking_over_a_silent_host_is_followed_as_each_peer_notices)
{
	Machines m;
	join_all(m, {PB, PC, PD});
	m[PA].stop();
	for (PeerId p : {PB, PC})
		m[p].connection().set_broken(PA);
	test::LogLines log(NETWORK_LOG_WARNINGS);
	m[PB].session().migrate_game_session_host();
	m[PB].session().remove_peer(PA, m[PB].action());
	ASSERT_TRUE(m.run_until([&] { return list_of(m[PC].session()) == std::vector<PeerId>{PB, PC, PD}; }));
	m.run_for(10);
	EXPECT_EQ((std::vector<PeerId>{PA, PB, PC, PD}), list_of(m[PD].session()));
	EXPECT_EQ(PA, m[PD].session().game_session_host());
	EXPECT_TRUE(log.has("Peer list from b makes it the host while host a is connected"));
	m[PD].connection().set_broken(PA);
	ASSERT_TRUE(m.run_until([&] { return list_of(m[PD].session()) == std::vector<PeerId>{PB, PC, PD}; }));
	EXPECT_EQ(PB, m[PD].session().game_session_host());
	EXPECT_TRUE(m[PD].session().in_session());
}

// A member announces every id there is. The host keeps the 1024 of the
// member's own prefix, its own ids stay free, and the next object of another
// member still appears; the member's objects hold the host's memory within
// what 1024 objects take.
TEST(GameSessionMemberRights, a_members_creates_take_only_ids_of_its_own_prefix)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB, PC});
	GameSession& a = m[PA].session();
	ASSERT_EQ(2u, m[PC].session().game_id_prefix());
	const size_t before = a.bytes_in_use();
	test::LogLines log(NETWORK_LOG_WARNINGS);
	ASSERT_TRUE(send_creates(m, PC, PA, 0, 65536, PC));
	m.run_for(5);
	const size_t grown = a.bytes_in_use() - before;
	printf("[          ] the host holds %zu bytes more for the 65536 creates of one member\n", grown);
	EXPECT_EQ(1024u, owned_by(a, PC));
	for (unsigned id : {2048u, 3071u})
		EXPECT_EQ(PC, a.owner(id));
	EXPECT_FALSE(a.has_game_object(0));
	EXPECT_FALSE(a.has_game_object(1024));
	EXPECT_LT(grown, 1024u * 512u);
	EXPECT_EQ(1u, log.count("Peer c sent create game object 0 outside its id prefix 2"));
	EXPECT_EQ(1u, log.count("outside its id prefix"));
	// The host's ids are its own, and B's next object reaches the host.
	EXPECT_EQ(1024u, a.free_postfixes());
	EXPECT_EQ(0u, m.create(PA, 1));
	const unsigned bs = m.create(PB, 2);
	EXPECT_EQ(1024u, bs);
	ASSERT_TRUE(m.run_until([&] { return a.has_game_object(bs); }));
	EXPECT_EQ(PB, a.owner(bs));

	// A member takes none of another member's ids either.
	ASSERT_TRUE(send_creates(m, PC, PB, 0, 2048, PC));
	m.run_for(5);
	EXPECT_EQ(1023u, m[PB].session().free_postfixes());
	EXPECT_EQ(0u, owned_by(m[PB].session(), PC));
}

// The host hands the prefixes out and moves objects between owners: a member
// that joins later hears from the host of an object that moved to another
// member, whose id that member may not announce itself, and follows it.
TEST(GameSessionMemberRights, a_member_that_joins_later_hears_of_a_moved_object_from_the_host)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB});
	const unsigned moved = m.create(PA, 5);
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(moved); }));
	m[PA].session().migrate_game_object(moved, PB, m[PA].action());
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().owns(moved); }));
	m[PA].session().add_peer(PC);
	GameSession& c = m[PC].session();
	ASSERT_TRUE(m.run_until([&] { return c.in_session() && c.has_game_object(moved); }));
	EXPECT_EQ(PB, c.owner(moved));
	const std::vector<unsigned char> v = m.value(77);
	m[PB].session().set_game_object_field(moved, 0, reinterpret_cast<const char*>(v.data()));
	ASSERT_TRUE(m.run_until([&] {
		unsigned type = 0;
		int got = 0;
		memcpy(&got, c.game_object(moved, type), 4);
		return got == 77;
	}));
	m.run_for(10);
	std::vector<test::Event> created;
	for (const test::Event& e : m[PC].events)
		if (e.event == GAME_OBJECT_CREATED)
			created.push_back(e);
	EXPECT_EQ((std::vector<test::Event>{{moved, GAME_OBJECT_CREATED, PB}}), created);
}

// An object the session cannot make is told apart from every id: the host
// took all of a member's ids (the host may announce any), or, client-server,
// the clients' objects the host relays fill its table.
TEST(GameSessionMemberRights, a_session_that_makes_no_object_answers_no_id)
{
	{
		Machines m(PEER_TO_PEER, 2);
		join_all(m, {PB});
		ASSERT_TRUE(send_creates(m, PA, PB, 1024, 2048, PA));
		m.run_for(5);
		GameSession& b = m[PB].session();
		ASSERT_EQ(0u, b.free_postfixes());
		test::LogLines log(NETWORK_LOG_WARNINGS);
		EXPECT_EQ(IGameSession::NO_GAME_OBJECT, m.create(PB, 1));
		EXPECT_TRUE(log.has("No game object made: every id of prefix 1 is in use"));
		EXPECT_EQ(0u, b.num_server_objects());
	}
	{
		Machines m(CLIENT_SERVER, 2);
		join_all(m, {PB});
		// In batches the reliable channel holds.
		for (int i = 0; i < 1024; ++i) {
			m.create(PB, i);
			if (i % 128 == 127)
				ASSERT_TRUE(m.run_until([&] { return m[PA].session().num_server_objects() == static_cast<unsigned>(i) + 1; }));
		}
		test::LogLines log(NETWORK_LOG_WARNINGS);
		EXPECT_EQ(IGameSession::NO_GAME_OBJECT, m.create(PA, 1));
		EXPECT_TRUE(log.has("No game object made: this peer sends on 1024 objects already"));
	}
}

}  // namespace kelvaron
