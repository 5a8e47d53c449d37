// Game sessions of several machines in one process over loopback UDP: the host
// and its peer list, joining, leaving and kicking, host migration with object
// migration, remote procedure messages, client-server relaying and the sync
// phase, statistics, and what the session does with messages that contradict it.

#include "application/network/game_session.h"
#include "application/network/message_type.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/profiler/thread_profiler.h"
#include "platform/kernel/kernel.h"
#include "tests/application/network/session_machines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace game_session_test_file {

using SessionEvent = test::Event;
using SessionRpc = test::Rpc;

using test::count;
using test::join_all;
using test::list_of;
using test::Machines;
using test::PA;
using test::PB;
using test::PC;
using test::PD;
using test::session_config;
using test::thing;

// A MIGRATE as a peer would write it: without data, or with the object's one
// 16-bit value.
std::string claim_message(unsigned id, PeerId new_owner, unsigned counter, bool complete, int value = 0)
{
	char buffer[64] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, MIGRATE_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_bits(out, complete ? 1 : 0, 1);
	pack_complete_byte(out);
	pack<unsigned long long>(out, new_owner);
	pack<unsigned short>(out, static_cast<unsigned short>(counter));
	if (complete) {
		pack_bits(out, 0, 2);
		pack_complete_byte(out);
		pack<unsigned>(out, 1);
		pack_bits(out, static_cast<unsigned>(value), 16);
		pack_complete_byte(out);
	}
	return std::string(buffer, size(out));
}

}  // namespace game_session_test_file

using namespace game_session_test_file;

TEST(GameSession, a_host_publishes_its_peer_list_and_reuses_prefixes_last)
{
	Machines m(PEER_TO_PEER, 4, true);
	GameSession& host = m[PA].session();
	EXPECT_FALSE(host.in_session());
	EXPECT_EQ(0u, host.session_id());
	EXPECT_EQ(0u, host.num_peers());
	host.make_game_session_host();
	EXPECT_TRUE(host.in_session());
	EXPECT_GE(host.session_id(), 1u);
	EXPECT_LE(host.session_id(), 65535u);
	EXPECT_EQ(0u, host.game_id_prefix());
	EXPECT_EQ(PA, host.game_session_host());
	host.add_peer(PA);
	EXPECT_EQ(1u, host.num_peers());

	host.add_peer(PB);
	host.add_peer(PC);
	// The list of three: [1][session id, 16 bits][count 3 in 6 bits][pad], then
	// per entry the id (8 bytes) and the prefix in 6 bits, padded.
	const unsigned sid = host.session_id();
	std::string three = std::string{1, static_cast<char>(sid & 0xFF), static_cast<char>(sid >> 8), 3};
	for (PeerId p : {PA, PB, PC})
		three += test::be64(p) + std::string{static_cast<char>(p - PA)};
	ASSERT_EQ(31u, three.size());
	std::vector<std::pair<PeerId, std::string>> peers_messages;
	for (auto& s : m[PA].recorder().sent)
		if (s.second[0] == PEERS_PACKET)
			peers_messages.push_back(s);
	ASSERT_EQ(3u, peers_messages.size());  // [PA, PB] to PB, then [PA, PB, PC] to PB and PC
	EXPECT_EQ(22u, peers_messages[0].second.size());
	EXPECT_EQ(std::make_pair(PB, three), peers_messages[1]);
	EXPECT_EQ(std::make_pair(PC, three), peers_messages[2]);

	host.add_peer(PD);
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PB, PC, PD})
			if (list_of(m[p].session()) != std::vector<PeerId>{PA, PB, PC, PD})
				return false;
		return true;
	}));
	for (PeerId p : {PB, PC, PD}) {
		GameSession& s = m[p].session();
		EXPECT_EQ(PA, s.game_session_host());
		EXPECT_EQ(sid, s.session_id());
		EXPECT_EQ(static_cast<unsigned>(p - PA), s.game_id_prefix());
		EXPECT_TRUE(s.in_session());
	}

	// PC is removed: it hears KICKED_OUT and its session ends; the others forget it.
	host.remove_peer(PC, m[PA].action());
	ASSERT_TRUE(m.run_until([&] {
		return list_of(m[PB].session()) == std::vector<PeerId>{PA, PB, PD} &&
		       list_of(m[PD].session()) == std::vector<PeerId>{PA, PB, PD} && !m[PC].session().in_session();
	}));
	EXPECT_EQ(1u, count(m[PC].events, GAME_SESSION_DISCONNECT));
	// Its prefix 2 went to the back of the pool: the next peer gets 4.
	unsigned pool[64];
	const unsigned free = host.free_prefixes(pool, 64);
	ASSERT_EQ(61u, free);
	EXPECT_EQ(4u, pool[0]);
	EXPECT_EQ(2u, pool[free - 1]);
	m[PC].restart(m.jobs);
	host.add_peer(PC);
	ASSERT_TRUE(m.run_until([&] { return m[PC].session().in_session(); }));
	EXPECT_EQ(4u, m[PC].session().game_id_prefix());
	EXPECT_EQ((std::vector<PeerId>{PA, PB, PD, PC}), list_of(m[PB].session()));

	// LEAVE marks the member on the host; the scripts remove it.
	m[PD].session().leave();
	ASSERT_TRUE(m.run_until([&] {
		PeerId out[4];
		return host.wants_to_leave(out, 4) == 1 && out[0] == PD;
	}));
}

TEST(GameSessionDeathTest, sixty_three_peers_fit_and_the_sixty_fourth_is_an_assertion)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	test::NetworkJobs jobs{0};
	test::ConfigPtr config = test::load_network_config(session_config(PEER_TO_PEER));
	test::Node host(jobs, *config, PA);
	host.session().make_game_session_host();
	{
		// Quiet only while adding: with its log hooks in place an assertion
		// waits two seconds for the log to drain.
		test::LogLines quiet(NETWORK_LOG_SILENT);
		// The members' addresses are never sent to: the test runs no transmit.
		for (PeerId p = 100; p < 162; ++p) {
			host.knows(p, host.address());
			host.session().add_peer(p);
		}
	}
	EXPECT_EQ(63u, host.session().num_peers());
	EXPECT_EXIT(host.session().add_peer(500), testing::ExitedWithCode(1), "Assertion failed: _peers.size\\(\\) < MAX_PEERS");
}

TEST(GameSessionDeathTest, the_1025th_object_of_a_peer_is_an_assertion)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	test::NetworkJobs jobs{0};
	test::ConfigPtr config = test::load_network_config(session_config(PEER_TO_PEER));
	test::Node host(jobs, *config, PA);
	host.session().make_game_session_host();
	const int value = 0;
	for (int i = 0; i < 1024; ++i)
		host.session().create_game_object(thing(*config), reinterpret_cast<const char*>(&value));
	EXPECT_EQ(0u, host.session().free_postfixes());
	EXPECT_EXIT(host.session().create_game_object(thing(*config), reinterpret_cast<const char*>(&value)),
	            testing::ExitedWithCode(1),
	            "Assertion failed: _num_server_objects < MAX_GAME_OBJECTS_PER_PEER\n\nReached maximum amount of game "
	            "objects per peer: 1024");
}

TEST(GameSession, postfixes_come_back_last_and_one_a_received_object_carries_is_taken_out)
{
	Machines m(PEER_TO_PEER, 2);
	join_all(m, {PB});
	GameSession& b = m[PB].session();
	ASSERT_EQ(1u, b.game_id_prefix());
	const unsigned first = m.create(PB, 0);
	EXPECT_EQ(1024u, first);
	b.destroy_game_object(first);
	// The freed postfix 0 is at the back of the pool, behind the other 1023.
	EXPECT_EQ(1025u, m.create(PB, 0));
	EXPECT_EQ(1023u, b.free_postfixes());

	// Object 1029 (prefix 1, postfix 5) was made by an earlier holder of B's
	// prefix and has lived on with A.
	const unsigned t = thing(*m.config);
	std::string create = std::string{5, static_cast<char>(t | (5 << 2)), 16, 0} + test::be64(PA) + std::string{1, 0};
	b.receive_callback(PA, 1, create.data(), static_cast<unsigned>(create.size()), 0.0f);
	ASSERT_TRUE(b.has_game_object(1029));
	EXPECT_EQ(1022u, b.free_postfixes());
	std::vector<unsigned> ids;
	for (int i = 0; i < 4; ++i)
		ids.push_back(m.create(PB, i));
	EXPECT_EQ((std::vector<unsigned>{1026, 1027, 1028, 1030}), ids);
	// Destroyed, its postfix goes back to the pool.
	std::string destroy{6, 5, 4, 0, 0};
	b.receive_callback(PA, 2, destroy.data(), static_cast<unsigned>(destroy.size()), 0.0f);
	EXPECT_FALSE(b.has_game_object(1029));
	EXPECT_EQ(1024u - 5u, b.free_postfixes());
}

TEST(GameSession, the_host_migrates_an_object_then_leaves_and_a_member_takes_over)
{
	Machines m;
	join_all(m, {PB, PC, PD});
	const unsigned first = m.create(PA, 1);
	const unsigned moved = m.create(PA, 2);
	const unsigned last = m.create(PA, 3);
	EXPECT_EQ((std::vector<unsigned>{0, 1, 2}), (std::vector<unsigned>{first, moved, last}));
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PB, PC, PD})
			if (count(m[p].events, GAME_OBJECT_CREATED) != 3)
				return false;
		return true;
	}));
	std::vector<SessionEvent> created;
	for (const SessionEvent& e : m[PC].events)
		if (e.event == GAME_OBJECT_CREATED)
			created.push_back(e);
	EXPECT_EQ((std::vector<SessionEvent>{{first, GAME_OBJECT_CREATED, PA}, {moved, GAME_OBJECT_CREATED, PA},
	                                     {last, GAME_OBJECT_CREATED, PA}}),
	          created);
	for (PeerId p : {PB, PC, PD})
		m[p].events.clear();
	unsigned type = 0;
	int value = 0;
	memcpy(&value, m[PC].session().game_object(moved, type), 4);
	EXPECT_EQ(2, value);

	// PA gives one of its objects to PB.
	m[PA].events.clear();
	m[PA].session().migrate_game_object(moved, PB, m[PA].action());
	EXPECT_EQ((std::vector<SessionEvent>{{moved, GAME_OBJECT_MIGRATED_AWAY, PB}}), m[PA].events);
	EXPECT_EQ(PB, m[PA].session().owner(moved));
	ASSERT_TRUE(m.run_until([&] {
		return m[PC].session().owner(moved) == PB && m[PD].session().owner(moved) == PB &&
		       count(m[PB].events, GAME_OBJECT_MIGRATED_TO_ME) == 1;
	}));
	EXPECT_EQ((SessionEvent{moved, GAME_OBJECT_MIGRATED_TO_ME, PA}), m[PB].events.back());
	EXPECT_TRUE(m[PB].session().owns(moved));
	EXPECT_EQ(1u, m[PB].session().num_server_objects());
	EXPECT_EQ(2u, m[PA].session().num_server_objects());
	// The others heard no event: only the owner changed.
	EXPECT_TRUE(m[PC].events.empty());
	EXPECT_TRUE(m[PD].events.empty());

	// PA's connection breaks; B takes the host role and removes A.
	m[PA].stop();
	for (PeerId p : {PB, PC, PD})
		m[p].connection().set_broken(PA);
	EXPECT_TRUE(m[PB].session().host_error());
	m[PB].session().migrate_game_session_host();
	for (PeerId p : {PB, PC, PD})
		m[p].events.clear();
	m[PB].session().remove_peer(PA, m[PB].action());
	EXPECT_EQ((std::vector<PeerId>{PB, PC, PD}), list_of(m[PB].session()));
	ASSERT_TRUE(m.run_until([&] {
		return list_of(m[PC].session()) == std::vector<PeerId>{PB, PC, PD} &&
		       list_of(m[PD].session()) == std::vector<PeerId>{PB, PC, PD};
	}));
	// A's remaining objects go newest first; the migrated one lives on, owned by PB.
	const std::vector<SessionEvent> destroyed{{last, GAME_OBJECT_DESTROYED, PA}, {first, GAME_OBJECT_DESTROYED, PA}};
	for (PeerId p : {PB, PC, PD}) {
		SCOPED_TRACE(p);
		EXPECT_EQ(destroyed, m[p].events);
		EXPECT_EQ(PB, m[p].session().game_session_host());
		EXPECT_TRUE(m[p].session().has_game_object(moved));
		EXPECT_FALSE(m[p].session().has_game_object(first));
		EXPECT_EQ(PB, m[p].session().owner(moved));
	}
	// PB's pool holds the 60 prefixes nobody uses.
	unsigned pool[64];
	EXPECT_EQ(61u, m[PB].session().free_prefixes(pool, 64));
	EXPECT_EQ(4u, pool[0]);
}

// A member that names itself the owner of an object, the host's or another
// member's, takes nothing: every peer drops its MIGRATE with a warning that
// names it. A move the host decides reaches every peer from the host.
TEST(GameSession, ownership_moves_only_where_the_host_or_the_owner_sends_it)
{
	Machines m;
	join_all(m, {PB, PC, PD});
	const unsigned hosts = m.create(PA, 1);
	const unsigned bs = m.create(PB, 2);
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PA, PB, PC, PD})
			if (!m[p].session().has_game_object(hosts) || !m[p].session().has_game_object(bs))
				return false;
		return true;
	}));
	test::LogLines log(NETWORK_LOG_WARNINGS);
	for (PeerId p : {PA, PB, PD}) {
		for (const std::string& claim : {claim_message(hosts, PC, 1, false), claim_message(hosts, PC, 5, true, 66),
		                                  claim_message(bs, PC, 1, false), claim_message(bs, PC, 9, true, 77)})
			m[PC].connection().send_reliable(p, claim.data(), static_cast<unsigned>(claim.size()));
	}
	m.run_for(15);
	for (PeerId p : {PA, PB, PD}) {
		SCOPED_TRACE(p);
		EXPECT_EQ(PA, m[p].session().owner(hosts));
		EXPECT_EQ(PB, m[p].session().owner(bs));
		EXPECT_EQ(0u, count(m[p].events, GAME_OBJECT_MIGRATED_TO_ME) + count(m[p].events, GAME_OBJECT_MIGRATED_AWAY));
	}
	EXPECT_TRUE(log.has("Peer c may not migrate game object " + std::to_string(hosts) + " to c"));
	EXPECT_EQ(1u, m[PB].session().num_server_objects());

	// The host gives B's object to C: every peer hears it from the host.
	for (PeerId p : {PA, PB, PC, PD})
		m[p].events.clear();
	m[PA].session().migrate_game_object(bs, PC, m[PA].action());
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PA, PB, PC, PD})
			if (m[p].session().owner(bs) != PC)
				return false;
		return true;
	}));
	ASSERT_TRUE(m.run_until([&] { return count(m[PB].events, GAME_OBJECT_MIGRATED_AWAY) == 1; }));
	EXPECT_EQ((std::vector<SessionEvent>{{bs, GAME_OBJECT_MIGRATED_TO_ME, PB}}), m[PC].events);
	EXPECT_EQ((std::vector<SessionEvent>{{bs, GAME_OBJECT_MIGRATED_AWAY, PC}}), m[PB].events);
	EXPECT_EQ(0u, m[PB].session().num_server_objects());
	// The new owner's changes reach everyone.
	const std::vector<unsigned char> v = m.value(41);
	m[PC].session().set_game_object_field(bs, 0, reinterpret_cast<const char*>(v.data()));
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PA, PB, PD}) {
			unsigned type = 0;
			int got = 0;
			memcpy(&got, m[p].session().game_object(bs, type), 4);
			if (got != 41)
				return false;
		}
		return true;
	}));
	// The owner may give its own object on.
	const std::string given = claim_message(bs, PD, 2, false);
	m[PC].connection().send_reliable(PA, given.data(), static_cast<unsigned>(given.size()));
	ASSERT_TRUE(m.run_until([&] { return m[PA].session().owner(bs) == PD; }));
}

TEST(GameSession, remote_procedure_messages_reliable_unreliable_and_before_the_session)
{
	Machines m;
	join_all(m, {PB});
	GameSession& a = m[PA].session();
	const NetworkConfig& nc = *m.config;
	const unsigned sid = a.session_id();

	// 21 unreliable messages of equal priority before one transmit: the 20 newest go.
	for (int i = 0; i <= 20; ++i) {
		const std::string body = test::rpc_body(nc, "say", "m" + std::to_string(i), sid);
		EXPECT_EQ(nullptr, a.send_message(PB, body.data(), static_cast<unsigned>(body.size()), false, 1.0f));
	}
	// 300 bytes never fit the 256-byte queue.
	const std::string big = test::rpc_body(nc, "say", std::string(296, 'x'), sid);
	ASSERT_EQ(299u, big.size());
	a.send_message(PB, big.data(), static_cast<unsigned>(big.size()), false, 5.0f);
	ASSERT_TRUE(m.run_until([&] { return m[PB].rpcs.size() >= 20; }));
	m.run_for(10);
	ASSERT_EQ(20u, m[PB].rpcs.size());
	// Equal priorities leave in the queue's order; which ones is what counts.
	std::vector<std::string> texts;
	for (const SessionRpc& r : m[PB].rpcs) {
		EXPECT_EQ(PA, r.from);
		texts.push_back(r.text);
	}
	std::sort(texts.begin(), texts.end());
	std::vector<std::string> newest;
	for (int i = 1; i <= 20; ++i)
		newest.push_back("m" + std::to_string(i));
	std::sort(newest.begin(), newest.end());
	EXPECT_EQ(newest, texts);

	// Bodies the channel cannot carry whole are refused at send.
	const std::string huge(1142, 'x');
	EXPECT_STREQ("A reliable message body holds at most 1141 bytes.", a.send_message(PB, huge.data(), 1142, true, 1.0f));
	EXPECT_STREQ("An unreliable message body holds at most 1199 bytes.",
	             a.send_message(PB, huge.data(), 1200, false, 1.0f));

	// C, not yet in the session, talks to B first: its session-bound message is
	// kept and handed over once B's list names PC; its plain one is delivered at once.
	m[PB].rpcs.clear();
	const std::string early = test::rpc_body(nc, "bound", "early", sid);
	const std::string plain = test::rpc_body(nc, "say", "plain", sid);
	m[PC].session().send_message(PB, early.data(), static_cast<unsigned>(early.size()), true, 1.0f);
	m[PC].session().send_message(PB, plain.data(), static_cast<unsigned>(plain.size()), true, 1.0f);
	// PD does the same but is never added in time.
	const std::string lost = test::rpc_body(nc, "bound", "lost", sid);
	m[PD].session().send_message(PB, lost.data(), static_cast<unsigned>(lost.size()), true, 1.0f);
	ASSERT_TRUE(m.run_until([&] { return m[PB].rpcs.size() == 1; }));
	EXPECT_EQ((SessionRpc{PC, "say", "plain"}), m[PB].rpcs[0]);
	m.run_for(5);
	a.add_peer(PC);
	ASSERT_TRUE(m.run_until([&] { return m[PB].rpcs.size() == 2; }));
	EXPECT_EQ((SessionRpc{PC, "bound", "early"}), m[PB].rpcs[1]);

	// Thirty seconds later PD's kept message is gone: adding D replays nothing.
	test::LogLines log(NETWORK_LOG_WARNINGS);
	test::run_for(m.clock, m.all(), 40, 1.0f);
	EXPECT_TRUE(log.has("Dropping pre-session data of d"));
	a.add_peer(PD);
	ASSERT_TRUE(m.run_until([&] { return m[PD].session().in_session() && m[PB].session().num_peers() == 4; }));
	m.run_for(10);
	EXPECT_EQ(2u, m[PB].rpcs.size());

	// KICKED_OUT from a peer that is not the host changes nothing.
	const char kicked = KICKED_OUT_PACKET;
	m[PC].connection().send_reliable(PB, &kicked, 1);
	m.run_for(20);
	EXPECT_TRUE(m[PB].session().in_session());
	EXPECT_EQ(0u, count(m[PB].events, GAME_SESSION_DISCONNECT));
}

// A peer list that a stranger sends before any list names it is read past
// and not kept with the rest of its section: read once the host names the
// sender, it would describe the session as it stood before the sender was
// in it, and taking it over a host that went away would drop the peers
// added since.
TEST(GameSession, a_peer_list_sent_before_its_sender_is_named_is_not_read_again)
{
	Machines m;
	join_all(m, {PB});
	const unsigned sid = m[PA].session().session_id();
	test::LogLines log(NETWORK_LOG_WARNINGS);
	const std::string list = test::peers_message(sid, {PC, PB});
	m[PC].connection().send_reliable(PB, list.data(), static_cast<unsigned>(list.size()));
	ASSERT_TRUE(m.run_until([&] { return log.has("Ignoring peer list from c, which is not in the session"); }));
	m[PA].session().add_peer(PC);
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().num_peers() == 3; }));
	m.run_for(5);
	EXPECT_FALSE(log.has("Peer list from c makes it the host"));
	EXPECT_EQ((std::vector<PeerId>{PA, PB, PC}), list_of(m[PB].session()));
	EXPECT_EQ(PA, m[PB].session().game_session_host());
}

// A receive update shows in the profiler as its steps, in their order: a
// member's checks its connections, and a section from the statistics peer
// is counted in a scope of its own.
TEST(GameSession, a_receive_update_opens_a_profiler_scope_for_each_of_its_steps)
{
	Machines m;
	join_all(m, {PB});
	m.create(PA, 5);
	m.clock.advance(0.1);
	m[PA].frame();
	Profiler& profiler = m.jobs.profiler;
	profiler.set_stall_warnings_enabled(false);
	profiler.clear_events();
	ASSERT_FALSE(profiler::has_thread_profiler());
	profiler::make_thread_profiler(memory_globals::debug_allocator(), profiler);
	// A microsecond a reading: no scope is short enough to vanish.
	platform::kernel::set_manual_tsc_step(1000);
	m[PB].receive();
	platform::kernel::set_manual_tsc_step(0);
	profiler::delete_thread_profiler(memory_globals::debug_allocator());

	std::vector<std::string> steps, all;
	{
		CriticalSectionHolder hold(profiler.events_cs());
		int depth = 0;
		bool in_update = false;
		for (const ProfilerEvent& e : profiler.events()) {
			// The client's update comes first.
			in_update = in_update || strcmp(e.name, "GameSession::update_receive") == 0;
			if (!in_update)
				continue;
			if (e.type != ProfilerEvent::START) {
				--depth;
				continue;
			}
			all.push_back(e.name);
			if (depth == 1)
				steps.push_back(e.name);
			++depth;
		}
	}
	ASSERT_FALSE(all.empty());
	EXPECT_EQ("GameSession::update_receive", all[0]);
	EXPECT_EQ((std::vector<std::string>{"update_server_go", "connection.tick", "connection.receive", "interpolations",
	                                    "sync_phase", "check_connections", "drop_pre_session_data",
	                                    "GameSession::update_statistics"}),
	          steps);
	EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "receive.stats"));
}

TEST(GameSession, clients_objects_are_relayed_by_the_host_and_the_sync_phase_ends_once_creates_are_sent)
{
	Machines m(CLIENT_SERVER, 3);
	m[PA].session().make_game_session_host();
	const unsigned hosts = m.create(PA, 7);
	m[PA].session().add_peer(PB);
	// The create to B is in flight (not acknowledged) when the phase ends.
	m[PA].frame();
	ASSERT_EQ(GameSession::CreateStatus::CREATING, m[PA].session().object_copy(PB, hosts)->create_status);
	EXPECT_EQ((SessionEvent{0, GAME_OBJECT_SYNC_DONE, PB}), m[PA].events.back());
	EXPECT_FALSE(m[PA].session().in_sync_phase(PB));
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().in_session() && m[PB].session().has_game_object(hosts); }));
	// B talks only to the host; its objects go there and on to everybody else.
	const unsigned clients = m.create(PB, 9);
	EXPECT_EQ(1024u, clients);
	m[PA].session().add_peer(PC);
	ASSERT_TRUE(m.run_until([&] {
		return m[PC].session().has_game_object(clients) && m[PC].session().has_game_object(hosts) &&
		       count(m[PA].events, GAME_OBJECT_SYNC_DONE) == 2 && count(m[PB].events, GAME_OBJECT_SYNC_DONE) == 1;
	}));
	EXPECT_EQ(PB, m[PC].session().owner(clients));
	EXPECT_EQ((SessionEvent{clients, GAME_OBJECT_CREATED, PB}), m[PC].events.back());
	EXPECT_EQ(2u, m[PA].session().num_server_objects());
	EXPECT_EQ((SessionEvent{0, GAME_OBJECT_SYNC_DONE, PA}), m[PB].events.back());
	// The client's destroy reaches PC through the host.
	m[PB].session().destroy_game_object(clients);
	ASSERT_TRUE(m.run_until([&] { return !m[PC].session().has_game_object(clients); }));
	EXPECT_EQ((SessionEvent{clients, GAME_OBJECT_DESTROYED, PB}), m[PC].events.back());
	EXPECT_EQ(1u, m[PA].session().num_server_objects());
}

TEST(GameSession, a_peer_whose_table_is_full_keeps_relayed_and_migrated_in_objects_to_itself)
{
	// Client-server: the host's table is full of its own objects when a client makes one.
	{
		Machines m(CLIENT_SERVER, 2);
		GameSession& a = m[PA].session();
		a.make_game_session_host();
		for (int i = 0; i < 1024; ++i)
			m.create(PA, i);
		EXPECT_EQ(1024u, a.num_server_objects());
		a.add_peer(PB);
		ASSERT_TRUE(m.run_until([&] { return m[PB].session().in_session(); }));
		test::LogLines log(NETWORK_LOG_WARNINGS);
		const unsigned clients = m.create(PB, 5);
		ASSERT_TRUE(m.run_until([&] { return a.has_game_object(clients); }));
		EXPECT_TRUE(log.has("No room to send game object 1024 on, it stays on this peer only"));
		EXPECT_EQ(1024u, a.num_server_objects());
		EXPECT_EQ(PB, a.owner(clients));
		EXPECT_EQ((SessionEvent{clients, GAME_OBJECT_CREATED, PB}), m[PA].events.back());
	}
	// Peer to peer: B's table is full of its own objects when A gives it one.
	{
		Machines m(PEER_TO_PEER, 2);
		join_all(m, {PB});
		const unsigned given = m.create(PA, 1);
		ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(given); }));
		// In batches the reliable channel holds.
		for (int i = 0; i < 1024; ++i) {
			m.create(PB, i);
			if (i % 128 == 127)
				ASSERT_TRUE(m.run_until([&] {
					IGameSession::Stats stats;
					m[PA].session().stats(stats);
					return stats.total_game_objects == static_cast<unsigned>(i) + 2;
				}));
		}
		GameSession& b = m[PB].session();
		EXPECT_EQ(1024u, b.num_server_objects());
		test::LogLines log(NETWORK_LOG_WARNINGS);
		m[PA].session().migrate_game_object(given, PB, m[PA].action());
		ASSERT_TRUE(m.run_until([&] { return b.owns(given); }));
		EXPECT_TRUE(log.has("No room to send game object 0 on, it stays on this peer only"));
		EXPECT_EQ(1024u, b.num_server_objects());
		EXPECT_EQ((SessionEvent{given, GAME_OBJECT_MIGRATED_TO_ME, PA}), m[PB].events.back());
		// Its fields still change here; they go nowhere.
		const int v = 9;
		b.set_game_object_field(given, 0, reinterpret_cast<const char*>(&v));
		unsigned type = 0;
		EXPECT_EQ(9, *reinterpret_cast<const int*>(b.game_object(given, type)));
	}
}

TEST(GameSession, statistics_count_bytes_by_kind_type_and_message)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB, PC});
	for (auto* n : m.all())
		n->session().set_stats_update_interval(1000.0f);
	GameSession& a = m[PA].session();
	// A frame long enough to publish the averages, so that the next starts afresh.
	m.clock.advance(0.25);
	m[PA].frame();
	const std::string body = test::rpc_body(*m.config, "say", "hello", a.session_id());
	a.send_message(PB, body.data(), static_cast<unsigned>(body.size()), true, 1.0f);
	m.create(PA, 5);
	const float rpc = static_cast<float>(body.size() + 1);
	// [5][id, 16 bits; no type bits... two: 3 types][pad][owner][value, 16 bits] = 13 bytes, to PB and PC.
	const float create = 14.0f;
	m.clock.advance(0.25);
	m[PA].frame();
	Statistics& st = m.jobs.statistics;
	auto value = [&](const char* name) {
		submit_statistics();
		Statistics::Key k = st.find(name);
		return k.exists() ? st.data(k).value : -1.0f;
	};
	EXPECT_FLOAT_EQ(rpc, value("network.game.rpc_bytes"));
	EXPECT_FLOAT_EQ(2 * create, value("network.game.gameobject_bytes"));
	EXPECT_NEAR(rpc * 8 * 0.001f / 0.25f, value("network.game.rpc_kbps"), 1e-4f);
	EXPECT_NEAR(2 * create * 8 * 0.001f / 0.25f, value("network.game.gameobject_kbps"), 1e-4f);
	IGameSession::Stats s;
	a.stats(s);
	EXPECT_EQ(3u, s.num_peers);
	EXPECT_EQ(1u, s.owned_game_objects);
	EXPECT_EQ(28u, s.game_object_bytes);

	EXPECT_EQ(rpc, a.upload_rpc_stats()->running_total("say"));
	EXPECT_EQ(rpc, a.upload_message_type_stats()->running_total("rpc"));
	EXPECT_EQ(2 * create, a.upload_message_type_stats()->running_total("gameobject"));
	EXPECT_EQ(2 * create, a.upload_object_type_stats()->running_total("create game object"));
	EXPECT_EQ(2 * create, a.upload_object_stats()->running_total("thing"));
	// Peer lists: [PA, PB] (22 bytes) to PB, then [PA, PB, PC] (31) to PB and PC.
	EXPECT_EQ(22u + 62u, a.upload_message_type_stats()->running_total("other"));

	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(0) && !m[PB].rpcs.empty(); }));
	GameSession& b = m[PB].session();
	EXPECT_EQ(rpc, b.download_rpc_stats()->running_total("say"));
	EXPECT_EQ(rpc, b.download_message_type_stats()->running_total("rpc"));
	EXPECT_EQ(create, b.download_object_type_stats()->running_total("create game object"));
	EXPECT_EQ(create, b.download_object_stats()->running_total("thing"));
	EXPECT_EQ(create, b.download_message_type_stats()->running_total("gameobject"));

	// Counting one peer only leaves the others' traffic out.
	a.set_stats_peer(PC);
	a.send_message(PB, body.data(), static_cast<unsigned>(body.size()), true, 1.0f);
	EXPECT_EQ(rpc, a.upload_rpc_stats()->running_total("say"));
	EXPECT_EQ(1000.0f, a.stats_update_interval());
}

TEST(GameSession, messages_that_contradict_the_session_are_logged_and_read_past)
{
	// PD stays out of the session.
	Machines m(PEER_TO_PEER, 4);
	join_all(m, {PB, PC});
	const unsigned a_object = m.create(PA, 1);
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(a_object) && m[PC].session().has_game_object(a_object); }));
	const NetworkConfig& nc = *m.config;
	const unsigned sid = m[PA].session().session_id();
	const std::string say = std::string{0} + test::rpc_body(nc, "say", "after", sid);
	const unsigned t = thing(nc);
	struct Case {
		const char* what;
		PeerId from;
		std::string bytes;
		const char* line;
		// Whether the "say" appended after it is still delivered.
		bool read_on;
	};
	const Case cases[] = {
	    {"a peer list naming B twice", PA,
	     std::string{1, static_cast<char>(sid), static_cast<char>(sid >> 8), 2} + test::be64(PB) + std::string{1} +
	         test::be64(PB) + std::string{1},
	     "Ignoring peer list from a that names b twice", true},
	    {"a peer list its sender does not head", PC,
	     std::string{1, static_cast<char>(sid), static_cast<char>(sid >> 8), 1} + test::be64(PA) + std::string{0},
	     "Ignoring peer list from c headed by a", true},
	    {"an RPC index beyond the messages", PC, std::string{0, 9}, "Unknown message index 9 from c", false},
	    {"a create for an object that exists", PC,
	     std::string{5, static_cast<char>(t | (a_object << 2)), static_cast<char>(a_object >> 6),
	                     static_cast<char>(a_object >> 14)} +
	         test::be64(PC) + std::string{1, 0},
	     "Received create for existing object 0 from c", true},
	    {"a destroy from a peer that does not own the object", PC, std::string{6, 0, 0, 0, 0},
	     "Peer c sent destroy game object 0 but is not owner a", true},
	    {"a create of type 3 of three", PC, std::string{5, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC, 0, 0},
	     "Received create of unknown type 3 from c", false},
	    {"a migrate nobody may send", PC, std::string{8, 0, 0, 0} + test::be64(PD) + std::string{0, 1},
	     "Peer c may not migrate game object 0 to d", true},
	    {"a destroy of an object that does not exist", PA, std::string{6, 9, 0, 0, 0}, "Missing game object 9", true},
	    {"a migrate of an object that does not exist", PA, std::string{8, 10, 0, 0} + test::be64(PB) + std::string{0, 1},
	     "Missing game object 10", true},
	    {"a stranger's peer list", PD,
	     std::string{1, static_cast<char>(sid), static_cast<char>(sid >> 8), 2} + test::be64(PD) + std::string{0} +
	         test::be64(PB) + std::string{1},
	     "Ignoring peer list from d, which is not in the session", true},
	    // Object 2049 carries C's prefix, but A is named as its owner.
	    {"a create naming another owner", PC,
	     std::string{5, static_cast<char>(t | (2049 << 2)), static_cast<char>(2049 >> 6), 0} + test::be64(PA) +
	         std::string{1, 0},
	     "Peer c sent create game object 2049 owned by a", true},
	    // The same fault again: it is dropped as before, and the log has it already.
	    {"a create naming this peer as owner", PC,
	     std::string{5, static_cast<char>(t | (2049 << 2)), static_cast<char>(2049 >> 6), 0} + test::be64(PB) +
	         std::string{1, 0},
	     "", true},
	    {"an update of type 3 of three", PA, std::string{7, 0, 0, 3}, "failed to skip message because type is unknown",
	     false},
	    // A's stream error is in the log already, from the update before.
	    {"a migrate with the data of type 3 of three", PA,
	     std::string{8, 0, 0, 1} + test::be64(PB) + std::string{0, 1, 3, 0, 0, 0, 1}, "", false},
	    {"type 100", PC, std::string{100}, "-> unknown_packet(100)", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		test::LogLines log(NETWORK_LOG_WARNINGS);
		m[PB].rpcs.clear();
		const std::string bytes = c.bytes + say;
		m[c.from].connection().send_reliable(PB, bytes.data(), static_cast<unsigned>(bytes.size()));
		m.run_for(15);
		if (*c.line)
			EXPECT_TRUE(log.has(c.line)) << (log.all().empty() ? "" : log.all().back());
		else
			EXPECT_FALSE(log.has("Peer c sent create game object") || log.has("Error in packet stream")) << log.all().size();
		EXPECT_EQ(c.read_on ? 1u : 0u, m[PB].rpcs.size());
		EXPECT_EQ((std::vector<PeerId>{PA, PB, PC}), list_of(m[PB].session()));
		EXPECT_TRUE(m[PB].session().has_game_object(a_object));
		EXPECT_EQ(PA, m[PB].session().owner(a_object));
		IGameSession::Stats stats;
		m[PB].session().stats(stats);
		EXPECT_EQ(1u, stats.total_game_objects);
		EXPECT_EQ(PA, m[PB].session().game_session_host());
	}
}

// Under its own id a peer hears only its own messages to itself: a section
// of any other kind is another's, dropped with the rest of its packet and one
// warning, however much authority the receiver's own id would give it
// (heading the peer list, moving the peer's own objects, the host's moving
// any, leaving at the host).
TEST(GameSession, only_messages_are_read_under_the_receivers_own_id)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB, PC});
	const unsigned bs = m.create(PB, 2);
	ASSERT_TRUE(m.run_until([&] { return m[PA].session().has_game_object(bs) && m[PC].session().has_game_object(bs); }));
	const NetworkConfig& nc = *m.config;
	const unsigned sid = m[PA].session().session_id();
	const std::string say = std::string{0} + test::rpc_body(nc, "say", "mine", sid);
	const std::string b_heads =
	    std::string{1, static_cast<char>(sid), static_cast<char>(sid >> 8), 3} + test::be64(PB) + std::string{1} +
	    test::be64(PA) + std::string{0} + test::be64(PC) + std::string{2};
	test::LogLines log(NETWORK_LOG_WARNINGS);
	const struct {
		PeerId at;
		std::string bytes;
	} cases[] = {
	    {PB, b_heads + say},
	    {PB, claim_message(bs, PC, 1, false) + say},
	    {PA, claim_message(bs, PA, 1, false) + say},
	    {PA, std::string{4} + say},
	};
	// As a LAN lobby makes it: each knows its own address.
	for (PeerId p : {PA, PB})
		m[p].knows(m[p]);
	for (const auto& c : cases)
		m[c.at].connection().send_reliable(c.at, c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
	m.run_for(15);
	for (PeerId p : {PA, PB, PC}) {
		SCOPED_TRACE(p);
		EXPECT_EQ((std::vector<PeerId>{PA, PB, PC}), list_of(m[p].session()));
		EXPECT_EQ(PA, m[p].session().game_session_host());
		EXPECT_EQ(PB, m[p].session().owner(bs));
		EXPECT_TRUE(m[p].rpcs.empty());
	}
	EXPECT_EQ(1u, log.count("Dropping PEERS from b, this peer's own id, and the rest of its packet"));
	EXPECT_EQ(1u, log.count("Dropping MIGRATE_GAME_OBJECT from a, this peer's own id"));
	EXPECT_EQ(2u, log.count("Dropping "));

	// A message a peer sends itself is read as any other.
	m[PB].connection().send_reliable(PB, say.data(), static_cast<unsigned>(say.size()));
	ASSERT_TRUE(m.run_until([&] { return !m[PB].rpcs.empty(); }));
	EXPECT_EQ((std::vector<SessionRpc>{{PB, "say", "mine"}}), m[PB].rpcs);
}

// The data of a MIGRATE goes into an object that exists only once all of it
// was read: a message that ends inside it leaves the object, its owner and its
// value as they were.
TEST(GameSession, a_migrate_whose_data_cannot_be_read_changes_nothing)
{
	Machines m(PEER_TO_PEER, 3);
	join_all(m, {PB, PC});
	const unsigned id = m.create(PA, 1234);
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(id); }));
	unsigned type = 0;
	const std::string before(m[PB].session().game_object(id, type), 4);
	// To B, counter 1, complete, type and version, then the message ends.
	const std::string bytes = std::string{8, static_cast<char>(id), static_cast<char>(id >> 8), 1} + test::be64(PB) +
	                          std::string{0, 1, static_cast<char>(thing(*m.config)), 0, 0, 0, 5};
	test::LogLines log(NETWORK_LOG_WARNINGS);
	m[PB].events.clear();
	m[PA].connection().send_reliable(PB, bytes.data(), static_cast<unsigned>(bytes.size()));
	m.run_for(15);
	EXPECT_TRUE(log.has("Error in packet stream receiving from a"));
	EXPECT_EQ(PA, m[PB].session().owner(id));
	EXPECT_EQ(before, std::string(m[PB].session().game_object(id, type), 4));
	EXPECT_TRUE(m[PB].events.empty());
}

// Only a replay goes back in time: a live session says so and keeps its objects.
TEST(GameSession, a_live_session_does_not_rewind)
{
	Machines m(PEER_TO_PEER, 2);
	join_all(m, {PB});
	const unsigned id = m.create(PA, 3);
	test::LogLines log(NETWORK_LOG_WARNINGS);
	m[PA].events.clear();
	m[PA].session().rewind(m[PA].action());
	EXPECT_TRUE(log.has("No rewind in standard GameSession."));
	EXPECT_TRUE(m[PA].session().has_game_object(id));
	EXPECT_TRUE(m[PA].events.empty());
}

TEST(GameSession, the_network_service_runs_one_session_over_its_connection)
{
	test::ManualClock clock;
	test::NetworkJobs jobs{0};
	test::ConfigPtr config = test::load_network_config(session_config(PEER_TO_PEER));
	test::Settings settings;
	Network network(settings.root());
	LanClient client(0, PA);
	network.create(&client, jobs.jobs, *config, settings.root(), false);
	IGameSession* s = network.create_game_session();
	ASSERT_NE(nullptr, s);
	EXPECT_EQ(s, network.game_session());
	EXPECT_EQ(PA, s->me());
	EXPECT_EQ(config.get(), s->config());
	s->make_game_session_host();
	Callback32 none;
	network.update(0.0f, none, none);
	clock.advance(0.05);
	network.update(7.0f, none, none);
	// The session's clock is its own wall-clock step, not the frame time given.
	EXPECT_NEAR(0.05f, static_cast<GameSession*>(s)->time(), 1e-4f);
	network.shutdown_game_session();
	EXPECT_EQ(nullptr, network.game_session());
	network.shutdown();
}

}  // namespace kelvaron
