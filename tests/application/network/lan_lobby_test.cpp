// LAN lobbies and the lobby browser over loopback: real lobbies, and peers
// written in the test where the bytes on the wire are the point.

#include "application/network/connection.h"
#include "application/network/lan/key_value_data.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lan/lan_lobby.h"
#include "application/network/lan/lan_lobby_protocol.h"
#include "application/network/lan/lan_lobby_browser.h"
#include "application/network/network.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_stream.h"
#include "platform/net/net.h"
#include "tests/application/network/network_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron {

namespace lan_lobby_test_file {

// Broadcasts reach 127.255.255.255 while it exists.
struct LoopbackBroadcast {
	LoopbackBroadcast() { platform::net::set_broadcast_redirect(0x7FFFFFFFu); }
	~LoopbackBroadcast() { platform::net::set_broadcast_redirect(0); }
};

// One machine: a network service with a LAN client; endpoints live only
// while a lobby claims them.
struct Machine {
	Machine(PeerId id, test::NetworkJobs& jobs, const NetworkConfig& config, const char* settings_text = "")
	    : settings(settings_text), network(settings.root()), client(0, id, network.lan_bind_address())
	{
		network.create(&client, jobs.jobs, config, settings.root(), false);
	}
	~Machine() { network.shutdown(); }
	void update(float dt) { network.update(dt, none, none); }
	LanLobby* host(unsigned slots, bool loopback = false)
	{
		lobby = network.allocator().make_new<LanLobby>(network, *network.connection(), client.lan_transport(),
		                                               client.peer_id(), 0, slots, loopback);
		network.add_lobby(lobby);
		return lobby;
	}
	LanLobby* join(const SocketAddress& at)
	{
		lobby = network.allocator().make_new<LanLobby>(network, *network.connection(), client.lan_transport(),
		                                               client.peer_id(), 0, at);
		network.add_lobby(lobby);
		return lobby;
	}
	void leave()
	{
		network.remove_lobby(lobby);
		network.allocator().make_delete(lobby);
		lobby = nullptr;
	}
	std::vector<PeerId> members() const
	{
		std::vector<PeerId> m;
		for (unsigned i = 0; lobby && i < lobby->num_members(); ++i)
			m.push_back(lobby->member(i));
		return m;
	}

	test::Settings settings;
	Network network;
	LanClient client;
	LanLobby* lobby = nullptr;
	Callback32 none;
};

// Updates every machine until the condition holds, at most `frames` times.
bool run_until(std::vector<Machine*> machines, const std::function<bool()>& done, int frames = 400, float dt = 0.05f)
{
	for (int i = 0; i < frames; ++i) {
		if (done())
			return true;
		for (Machine* m : machines)
			m->update(dt);
	}
	return done();
}

SocketAddress local(const SocketAddress& a) { return SocketAddress(IPAddress::loopback(), a.port()); }


std::string data_of(const LanLobbyBrowser& b, unsigned i, const char* key)
{
	const char* v = b.lobby_get_data(i, key);
	return v ? v : "<none>";
}

// What arrived at a browser written in the test: search replies and data chunks.
struct Answers {
	unsigned replies = 0;
	unsigned chunks = 0;
	unsigned datagrams = 0;
};

Answers answers_to(test::RawPeer& browser)
{
	Answers a;
	for (const std::string& d : browser.drain()) {
		a.replies += d == std::string{6};
		a.chunks += !d.empty() && d[0] == 9;
		++a.datagrams;
	}
	return a;
}

std::string join_request(PeerId id, unsigned short game_port)
{
	return std::string{0} + test::be64(id) + test::be16(game_port);
}

// A host of three places, a member and a member written in the test (id 9,
// at `raw`) that joined last and fills the lobby.
struct FullLobby {
	test::NetworkJobs jobs{0};
	test::TestNetworkConfig config;
	Machine host{1, jobs, config.config};
	Machine member{2, jobs, config.config};
	LanLobby& lobby;
	test::RawPeer raw;
	bool ready = false;

	FullLobby() : lobby(*host.host(3, true))
	{
		member.join(local(lobby.address()));
		if (!run_until({&host, &member}, [&] { return member.members() == std::vector<PeerId>{1, 2}; }))
			return;
		raw.target = local(lobby.address());
		raw.send(join_request(9, 7000));
		host.update(0.05f);
		ready = host.members() == std::vector<PeerId>{1, 2, 9} && lobby.full();
	}
	// Half-second frames of both machines; the raw member sends `each_second`
	// (when there is one) every other frame.
	void run(int updates, const std::string& each_second = std::string())
	{
		for (int i = 0; i < updates; ++i) {
			if (!each_second.empty() && i % 2 == 0)
				raw.send(each_second);
			host.update(0.5f);
			member.update(0.5f);
		}
	}
};

}  // namespace lan_lobby_test_file

using namespace lan_lobby_test_file;

TEST(LanLobby, members_join_share_their_data_are_kicked_and_the_host_role_moves_on)
{
	LoopbackBroadcast broadcast;
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	// The host listens on every interface, as play over the local network
	// asks, so that it hears the broadcast.
	Machine host(1, jobs, config.config, "network = { lan_bind_address = \"0.0.0.0\" }");
	Machine two(2, jobs, config.config);
	Machine three(3, jobs, config.config);
	Machine four(4, jobs, config.config);
	std::vector<Machine*> all{&host, &two, &three, &four};

	LanLobby& lobby = *host.host(8);
	ASSERT_EQ(LanLobby::JOINED, lobby.state());
	EXPECT_EQ(IPAddress::any(), lobby.address().address());
	EXPECT_TRUE(lobby.is_lobby_host());
	EXPECT_EQ(1u, lobby.lobby_host());
	const std::string big(2496, 'v');
	lobby.set_data("ab", big.c_str());
	lobby.set_data("mode", "ctf");

	// A browser finds it and collects its data.
	LanLobbyBrowser& browser = two.client.lobby_browser();
	browser.refresh(lobby.address().port());
	EXPECT_TRUE(browser.is_refreshing());
	ASSERT_TRUE(run_until(all, [&] { return browser.num_lobbies() == 1 && data_of(browser, 0, "mode") == "ctf"; }));
	EXPECT_EQ(local(lobby.address()), browser.lobby_address(0));
	EXPECT_EQ(big, data_of(browser, 0, "ab"));
	EXPECT_STREQ("ab", browser.lobby_next(0, nullptr));
	EXPECT_STREQ("mode", browser.lobby_next(0, browser.lobby_next(0, nullptr)));
	EXPECT_EQ(nullptr, browser.lobby_next(0, browser.lobby_next(0, browser.lobby_next(0, nullptr))));
	EXPECT_EQ(0, browser.get_last_error());
	// The search ends after 3 s.
	for (int i = 0; i < 70; ++i)
		two.update(0.05f);
	EXPECT_FALSE(browser.is_refreshing());
	EXPECT_EQ(1u, browser.num_lobbies());

	// Members join; each learns the list, the lobby data and everyone's member data.
	const SocketAddress at = local(lobby.address());
	for (Machine* m : {&two, &three, &four}) {
		LanLobby& l = *m->join(at);
		EXPECT_EQ(LanLobby::JOINING, l.state());
		l.set_member_data("name", std::to_string(m->client.peer_id()).c_str());
	}
	lobby.set_member_data("name", "1");
	lobby.set_game_session_host(1);
	const std::vector<PeerId> everyone{1, 2, 3, 4};
	ASSERT_TRUE(run_until(all, [&] {
		for (Machine* m : all) {
			if (m->members() != everyone || m->lobby->state() != LanLobby::JOINED)
				return false;
			for (PeerId p : everyone)
				if (std::string(m->lobby->member_data(p, "name") ? m->lobby->member_data(p, "name") : "") !=
				    std::to_string(p))
					return false;
		}
		return true;
	}));
	for (Machine* m : {&two, &three, &four}) {
		EXPECT_FALSE(m->lobby->is_lobby_host());
		EXPECT_EQ(1u, m->lobby->lobby_host());
		EXPECT_EQ(1u, m->lobby->game_session_host());
		ASSERT_NE(nullptr, m->lobby->data("ab"));
		EXPECT_EQ(big, m->lobby->data("ab"));
		EXPECT_STREQ("", m->lobby->member_data(99, "name"));
		// The game transport can reach every other member.
		for (PeerId p : everyone)
			EXPECT_TRUE(m->client.lan_transport().can_talk_to(p)) << p;
	}
	EXPECT_TRUE(lobby.full() == false);

	// Endpoints of members stay while the lobby claims them.
	for (PeerId p : {2, 3, 4})
		host.network.connection()->ensure_endpoint(p);
	run_until(all, [] { return false; }, 10);
	for (PeerId p : {2, 3, 4})
		EXPECT_TRUE(host.network.connection()->has_endpoint(p)) << p;

	// A kicked member leaves; the others learn the shorter list and its
	// endpoint goes with the claim.
	lobby.kick(4);
	const std::vector<PeerId> three_left{1, 2, 3};
	ASSERT_TRUE(run_until(all, [&] {
		return four.lobby->state() == LanLobby::FAILED && two.members() == three_left && three.members() == three_left;
	}));
	EXPECT_EQ(three_left, host.members());
	EXPECT_FALSE(host.network.connection()->has_endpoint(4));
	EXPECT_TRUE(host.network.connection()->has_endpoint(2));

	// The host leaves: member 1 becomes host and the rest accept its list.
	host.leave();
	const std::vector<PeerId> after{2, 3};
	ASSERT_TRUE(run_until({&two, &three}, [&] { return two.members() == after && three.members() == after; }));
	EXPECT_TRUE(two.lobby->is_lobby_host());
	EXPECT_EQ(2u, three.lobby->lobby_host());
	EXPECT_EQ(LanLobby::JOINED, three.lobby->state());
	// The new host's data changes reach the member.
	two.lobby->set_data("mode", "dm");
	ASSERT_TRUE(run_until({&two, &three}, [&] { return three.lobby->data("mode") && std::string(three.lobby->data("mode")) == "dm"; }));
}

// Peers take data blocks of at most 64 KiB: a block of that size arrives
// whole, and a value that would take the block past it is refused by the
// setter, which changes nothing, since it would be sent every second and never
// arrive.
TEST(LanLobby, data_up_to_what_peers_take_arrives_and_more_is_refused)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(1, jobs, config.config);
	Machine two(2, jobs, config.config);
	LanLobby& lobby = *host.host(4, true);
	LanLobby& member = *two.join(local(lobby.address()));
	ASSERT_TRUE(run_until({&host, &two}, [&] { return member.num_members() == 2; }));

	// "k", its value and a zero byte each fill the block exactly.
	const std::string most(lan_lobby_protocol::MAX_DATA_SIZE - 3, 'v');
	EXPECT_TRUE(lobby.set_data("k", most.c_str()));
	EXPECT_TRUE(member.set_member_data("k", most.c_str()));
	auto text = [](const char* t) { return std::string(t ? t : "<none>"); };
	ASSERT_TRUE(run_until({&host, &two}, [&] { return text(member.data("k")) == most && text(lobby.member_data(2, "k")) == most; }));

	EXPECT_FALSE(lobby.set_data("k", (most + "v").c_str()));
	EXPECT_FALSE(lobby.set_data("other", ""));
	EXPECT_FALSE(member.set_member_data("k", (most + "v").c_str()));
	EXPECT_TRUE(text(lobby.data("k")) == most);
	EXPECT_TRUE(text(member.member_data("k")) == most);
	EXPECT_EQ(nullptr, lobby.data("other"));
	// A smaller value in its place is taken.
	EXPECT_TRUE(lobby.set_data("k", "small"));
	ASSERT_TRUE(run_until({&host, &two}, [&] { return text(member.data("k")) == "small"; }));
}

TEST(LanLobby, the_bytes_of_joining_of_the_member_list_and_of_data_chunks)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(0x0102030405060708ull, jobs, config.config);
	LanLobby& lobby = *host.host(100, true);
	EXPECT_EQ(IPAddress::loopback(), lobby.address().address());

	// A joiner's request: code, peer id, game port: 11 bytes.
	test::RawPeer fake_lobby;
	Machine joiner(0x1122334455667788ull, jobs, config.config);
	joiner.join(fake_lobby.address());
	const std::vector<std::string> join = fake_lobby.drain();
	ASSERT_EQ(1u, join.size());
	EXPECT_EQ(std::string{0} + test::be64(0x1122334455667788ull) + test::be16(joiner.client.lan_transport().address().port()), join[0]);
	// A reply from anyone else is not taken.
	test::RawPeer stranger;
	stranger.target = joiner.lobby->address();
	stranger.send(std::string{1, 1});
	joiner.update(0.05f);
	EXPECT_EQ(LanLobby::JOINING, joiner.lobby->state());
	fake_lobby.target = joiner.lobby->address();
	fake_lobby.send(std::string{1, 0});
	joiner.update(0.05f);
	EXPECT_EQ(LanLobby::FAILED, joiner.lobby->state());

	// 73 peers written in the test join: the list of 74 fills 3 + 16 * 74 + 8 bytes.
	std::vector<std::unique_ptr<test::RawPeer>> raw;
	for (unsigned i = 0; i < 73; ++i) {
		raw.push_back(std::make_unique<test::RawPeer>());
		raw.back()->target = local(lobby.address());
		raw.back()->send(std::string{0} + test::be64(100 + i) + test::be16(7000 + i));
		host.update(0.05f);
	}
	ASSERT_EQ(74u, lobby.num_members());
	host.update(0.05f);
	std::vector<std::string> got = raw[0]->drain();
	std::string list;
	for (const std::string& d : got)
		if (!d.empty() && d[0] == 7)
			list = d;
	ASSERT_EQ(1195u, list.size());
	EXPECT_EQ(std::string{7} + test::be16(74) + test::be64(0x0102030405060708ull) + test::be32(0x7F000001) +
	              test::be16(lobby.address().port()) + test::be16(host.client.lan_transport().address().port()),
	          list.substr(0, 3 + 16));
	EXPECT_EQ(test::be64(100) + test::be32(0x7F000001) + test::be16(raw[0]->address().port()) + test::be16(7000), list.substr(19, 16));
	EXPECT_EQ(test::be64(0), list.substr(1187));

	// Lobby data of 2500 bytes travels as chunks of 1024, 1024 and 452 bytes.
	const std::string value(2496, 'd');
	lobby.set_data("ab", value.c_str());
	host.update(0.05f);
	got = raw[1]->drain();
	std::vector<std::string> chunks;
	for (const std::string& d : got)
		if (!d.empty() && d[0] == 9)
			chunks.push_back(d);
	ASSERT_EQ(3u, chunks.size());
	const std::string block = std::string("ab\0", 3) + value + std::string(1, '\0');
	for (unsigned i = 0; i < 3; ++i) {
		const unsigned length = i < 2 ? 1024 : 452;
		EXPECT_EQ(std::string{9} + test::be32(2500) + test::be16(i) + block.substr(i * 1024, length), chunks[i]) << i;
	}
}

// A search is answered with a reply of its own size, once for each version of
// the data in a search's time; the data goes to a browser that searched and
// then asks for it, at most once a second, until it holds it all.
TEST(LanLobby, a_search_is_answered_with_its_own_size_and_the_data_goes_only_to_browsers_that_ask)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(1, jobs, config.config);
	LanLobby& lobby = *host.host(4, true);
	lobby.set_data("k", std::string(1500, 'v').c_str());
	auto holding = [](const std::string& value) {
		KeyValueData d(memory_globals::default_allocator());
		set_data(d, "k", value.c_str());
		return murmur_hash_64(d.begin(), static_cast<int>(d.size()), 0);
	};
	auto ask = [](uint64_t held) { return std::string{10} + test::be64(0) + test::be64(held); };
	test::RawPeer browser;
	browser.target = local(lobby.address());
	browser.send(std::string{5});
	host.update(0.05f);
	Answers a = answers_to(browser);
	EXPECT_EQ(1u, a.replies);
	EXPECT_EQ(1u, a.datagrams);
	// Asking again within the search's time brings nothing back.
	for (int i = 0; i < 10; ++i) {
		browser.send(std::string{5});
		host.update(0.2f);
	}
	EXPECT_EQ(0u, answers_to(browser).datagrams);

	// Asked for, the data comes at once; asking again within a second brings
	// nothing, and a second later it comes again while the browser still says
	// it holds none of it.
	lobby.set_data("k", std::string(1500, 'w').c_str());
	browser.send(std::string{5});
	host.update(0.05f);
	EXPECT_EQ(1u, answers_to(browser).replies);
	browser.send(ask(0));
	host.update(0.05f);
	a = answers_to(browser);
	EXPECT_EQ(0u, a.replies);
	EXPECT_EQ(2u, a.chunks);
	for (int i = 0; i < 8; ++i) {
		browser.send(ask(0));
		host.update(0.1f);
	}
	EXPECT_EQ(0u, answers_to(browser).datagrams);
	host.update(0.2f);
	a = answers_to(browser);
	EXPECT_EQ(2u, a.chunks);
	EXPECT_EQ(2u, a.datagrams);
	// Once it holds it all, nothing more.
	browser.send(ask(holding(std::string(1500, 'w'))));
	host.update(0.05f);
	host.update(1.0f);
	EXPECT_TRUE(browser.drain().empty());

	// A browser that did not search is sent nothing for asking.
	test::RawPeer other;
	other.target = local(lobby.address());
	other.send(ask(0));
	host.update(0.05f);
	host.update(1.0f);
	EXPECT_TRUE(other.drain().empty());
	// After a search's time the first browser has to search again.
	host.update(3.0f);
	browser.send(ask(0));
	host.update(0.05f);
	EXPECT_TRUE(browser.drain().empty());
	browser.send(std::string{5});
	host.update(0.05f);
	browser.send(ask(0));
	host.update(0.05f);
	a = answers_to(browser);
	EXPECT_EQ(1u, a.replies);
	EXPECT_EQ(2u, a.chunks);
	// A lobby without data sends none to a browser that asks.
	lobby.set_data("k", "");
	KeyValueData none(memory_globals::default_allocator());
	set_data(none, "k", "");
	browser.send(std::string{5});
	browser.send(ask(murmur_hash_64(none.begin(), static_cast<int>(none.size()), 0)));
	host.update(0.05f);
	host.update(1.0f);
	a = answers_to(browser);
	EXPECT_EQ(1u, a.replies);
	EXPECT_EQ(0u, a.chunks);
}

// Searches from 200 ports, three times at a search's interval, against a
// lobby without data and with up to 58 KiB of it: what comes back does not
// grow with the data.
TEST(LanLobby, two_hundred_one_byte_searches_bring_back_no_more_whatever_the_data)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	struct Returned {
		unsigned datagrams = 0;
		unsigned bytes = 0;
	};
	auto searched = [&](unsigned data_size) {
		Machine host(1, jobs, config.config);
		LanLobby& lobby = *host.host(4, true);
		if (data_size)
			EXPECT_TRUE(lobby.set_data("k", std::string(data_size, 'v').c_str()));
		std::vector<std::unique_ptr<test::RawPeer>> searchers;
		for (unsigned i = 0; i < 200; ++i) {
			searchers.push_back(std::make_unique<test::RawPeer>());
			searchers.back()->target = local(lobby.address());
		}
		Returned r;
		for (int round = 0; round < 3; ++round) {
			for (auto& s : searchers)
				s->send(std::string{5});
			for (int i = 0; i < 62; ++i)
				host.update(0.05f);
			for (auto& s : searchers) {
				for (const std::string& d : s->drain()) {
					++r.datagrams;
					r.bytes += static_cast<unsigned>(d.size());
				}
			}
		}
		printf("200 one-byte searches, three times, against %u bytes of lobby data brought back %u datagrams, %u bytes\n",
		       data_size, r.datagrams, r.bytes);
		return r;
	};
	const Returned without = searched(0);
	EXPECT_GT(without.datagrams, 0u);
	EXPECT_LE(without.bytes, 3u * 200u);
	for (unsigned data_size : {3000u, 58u * 1024u}) {
		SCOPED_TRACE(data_size);
		const Returned with = searched(data_size);
		EXPECT_EQ(without.datagrams, with.datagrams);
		EXPECT_EQ(without.bytes, with.bytes);
	}
}

TEST(LanLobby, a_join_naming_the_host_or_a_member_is_refused_and_stray_datagrams_take_no_slot)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(1, jobs, config.config);
	LanLobby& lobby = *host.host(4, true);
	auto join = [](PeerId id, unsigned short port) { return std::string{0} + test::be64(id) + test::be16(port); };
	struct Case {
		const char* what;
		unsigned joiner;
		std::string datagram;
		// The reply, empty for none.
		std::string reply;
		unsigned members;
	};
	const Case cases[] = {
	    {"a first join", 0, join(5, 7000), std::string{1, 1}, 2},
	    {"a member's id from another address", 1, join(5, 7001), std::string{1, 0}, 2},
	    {"the host's id", 2, join(1, 7002), std::string{1, 0}, 2},
	    {"the member asking again", 0, join(5, 7000), std::string{1, 1}, 2},
	    {"no game port", 1, join(6, 0), std::string{1, 0}, 2},
	    {"a lone zero byte", 1, std::string{0}, "", 2},
	    {"a session request", 1, std::string{0, 7}, "", 2},
	    {"a join with a byte too many", 1, join(7, 7003) + "x", "", 2},
	    {"a join a byte short", 1, join(7, 7003).substr(0, 10), "", 2},
	    {"another joiner", 1, join(7, 7003), std::string{1, 1}, 3},
	};
	test::RawPeer raw[3];
	for (test::RawPeer& r : raw)
		r.target = local(lobby.address());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		raw[c.joiner].send(c.datagram);
		host.update(0.05f);
		std::string reply;
		for (const std::string& d : raw[c.joiner].drain())
			if (!d.empty() && d[0] == 1)
				reply = d;
		EXPECT_EQ(c.reply, reply);
		EXPECT_EQ(c.members, lobby.num_members());
	}
	EXPECT_EQ((std::vector<PeerId>{1, 5, 7}), host.members());
}

TEST(LanLobby, members_that_go_silent_are_removed_and_members_that_answer_stay)
{
	// A joiner that never answers fills the lobby.
	FullLobby f;
	ASSERT_TRUE(f.ready);
	Machine& host = f.host;
	Machine& member = f.member;
	test::RawPeer& silent = f.raw;
	// Neither has a connection endpoint. The member answers the list it is
	// sent again; the silent one is gone after 10 s, and its slot with it.
	auto run = [&](int updates) { f.run(updates); };
	run(18);
	EXPECT_EQ((std::vector<PeerId>{1, 2, 9}), host.members());
	run(4);
	EXPECT_EQ((std::vector<PeerId>{1, 2}), host.members());
	EXPECT_FALSE(host.client.lan_transport().can_talk_to(9));
	ASSERT_TRUE(run_until({&host, &member}, [&] { return member.members() == std::vector<PeerId>{1, 2}; }));
	// A quiet lobby keeps its member however long it stays quiet.
	run(60);
	EXPECT_EQ((std::vector<PeerId>{1, 2}), host.members());
	EXPECT_EQ(LanLobby::JOINED, member.lobby->state());
	// The freed slot takes a new joiner.
	silent.drain();
	silent.send(std::string{0} + test::be64(10) + test::be16(7001));
	host.update(0.05f);
	EXPECT_EQ((std::vector<PeerId>{1, 2, 10}), host.members());
}

// A member that sends the host's lobby socket nothing of the lobby's own (an
// acknowledgement, its member data) is removed after 10 s, whatever else it
// sends and though the connection has an endpoint for it; the member that
// answers stays, and the freed place takes an honest join.
TEST(LanLobby, a_member_that_sends_only_junk_is_removed_after_ten_seconds)
{
	struct Case {
		const char* what;
		std::string datagram;
	};
	const Case cases[] = {
	    {"one byte", std::string{99}},
	    {"its own join again", join_request(9, 7000)},
	    {"an acknowledgement cut short", std::string{8} + test::be64(9)},
	    {"another member's acknowledgement", std::string{8} + test::be64(2) + test::be64(1)},
	    {"a member list", std::string{7} + test::be16(0) + test::be64(0)},
	    {"a search", std::string{5}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		FullLobby f;
		ASSERT_TRUE(f.ready);
		for (PeerId p : {2, 9})
			f.host.network.connection()->ensure_endpoint(p);
		f.member.network.connection()->ensure_endpoint(1);
		// The junk member sends once a second for 9 s (its own join would
		// take a place again once it is free).
		f.run(18, c.datagram);
		EXPECT_EQ((std::vector<PeerId>{1, 2, 9}), f.host.members());
		EXPECT_TRUE(f.host.network.connection()->has_endpoint(9));
		f.run(4);
		EXPECT_EQ((std::vector<PeerId>{1, 2}), f.host.members());
		EXPECT_FALSE(f.host.client.lan_transport().can_talk_to(9));
		f.run(40);
		EXPECT_EQ((std::vector<PeerId>{1, 2}), f.host.members());
		EXPECT_EQ(LanLobby::JOINED, f.member.lobby->state());
		test::RawPeer honest;
		honest.target = local(f.lobby.address());
		honest.send(join_request(10, 7001));
		f.host.update(0.05f);
		EXPECT_EQ((std::vector<PeerId>{1, 2, 10}), f.host.members());
	}
}

TEST(LanLobbyBrowser, lists_a_lobby_once_however_often_it_answers_and_a_bounded_number_of_lobbies)
{
	LanLobbyBrowser browser;
	browser.refresh(1);
	test::RawPeer lobbies[3];
	for (test::RawPeer& l : lobbies) {
		l.target = browser.address();
		l.send(std::string{6});
		l.send(std::string{6});
	}
	browser.update(0.05f);
	EXPECT_EQ(3u, browser.num_lobbies());
	lobbies[1].send(std::string{6});
	browser.update(0.05f);
	EXPECT_EQ(3u, browser.num_lobbies());
	std::vector<std::unique_ptr<test::RawPeer>> many;
	for (unsigned i = 0; i < 300; ++i) {
		many.push_back(std::make_unique<test::RawPeer>());
		many.back()->target = browser.address();
		many.back()->send(std::string{6});
		if (i % 50 == 49)
			browser.update(0.01f);
	}
	browser.update(0.01f);
	EXPECT_EQ(256u, browser.num_lobbies());
}

TEST(LanLobby, messages_from_addresses_the_lobby_does_not_know_and_broken_chunks_change_nothing)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(1, jobs, config.config);
	Machine member(2, jobs, config.config);
	LanLobby& lobby = *host.host(4, true);
	lobby.set_data("k", "v");
	member.join(local(lobby.address()));
	ASSERT_TRUE(run_until({&host, &member}, [&] {
		return member.members() == std::vector<PeerId>{1, 2} && member.lobby->data("k") != nullptr;
	}));
	test::RawPeer stranger;
	stranger.target = local(member.lobby->address());
	const std::string attacks[] = {
	    std::string{4},                                                             // kick
	    std::string{3},                                                             // migrate
	    std::string{7} + test::be16(1) + test::be64(66) + test::be32(0x7F000001) + test::be16(1) + test::be16(1) + test::be64(0),  // member list
	    std::string{9} + test::be32(2) + test::be16(0) + std::string("x\0", 2),                   // lobby data
	    std::string{11} + test::be32(2) + test::be16(0) + std::string("x\0", 2),                  // member data
	};
	for (const std::string& a : attacks) {
		stranger.send(a);
		member.update(0.05f);
	}
	EXPECT_EQ(LanLobby::JOINED, member.lobby->state());
	EXPECT_EQ((std::vector<PeerId>{1, 2}), member.members());
	EXPECT_STREQ("v", member.lobby->data("k"));

	EXPECT_TRUE(member.lobby->member_data(1, "k") == nullptr);
}

// A member takes member lists, lobby data, kicks and migrations from the
// host alone: another member that sends them is refused, with one warning
// naming it for each message, and the host's own handover still moves the
// role on.
TEST(LanLobby, control_messages_from_a_member_that_is_not_the_host_are_refused)
{
	test::LogLines log;
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine host(1, jobs, config.config);
	Machine member(2, jobs, config.config);
	LanLobby& lobby = *host.host(4, true);
	lobby.set_data("k", "v");
	member.join(local(lobby.address()));
	// A member written in the test, id 9, that sends what only a host may.
	test::RawPeer rogue;
	rogue.target = local(lobby.address());
	rogue.send(std::string{0} + test::be64(9) + test::be16(7000));
	ASSERT_TRUE(run_until({&host, &member}, [&] {
		return member.members() == std::vector<PeerId>{1, 2, 9} && member.lobby->data("k") != nullptr;
	}));
	rogue.drain();
	rogue.target = local(member.lobby->address());
	const unsigned rogue_port = rogue.address().port();
	const unsigned member_port = member.lobby->address().port();
	const std::string entry_rogue = test::be64(9) + test::be32(0x7F000001) + test::be16(rogue_port) + test::be16(7000);
	const std::string entry_member = test::be64(2) + test::be32(0x7F000001) + test::be16(member_port) +
	                                 test::be16(member.client.lan_transport().address().port());
	struct Case {
		const char* what;
		std::string datagram;
		const char* name;
	};
	const Case cases[] = {
	    {"a migration to the member", std::string{3}, "LOBBY_MIGRATE"},
	    {"a kick", std::string{4}, "LOBBY_KICK"},
	    {"a member list headed by the sender", std::string{7} + test::be16(2) + entry_rogue + entry_member + test::be64(9),
	     "LOBBY_MEMBERS"},
	    {"lobby data", std::string{9} + test::be32(4) + test::be16(0) + std::string("k\0w\0", 4), "LOBBY_DATA"},
	};
	const std::string from = "Lobby member 9 (127.0.0.1:" + std::to_string(rogue_port) + ") sent ";
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		for (int twice = 0; twice < 2; ++twice) {
			rogue.send(c.datagram);
			member.update(0.05f);
		}
		EXPECT_EQ(LanLobby::JOINED, member.lobby->state());
		EXPECT_EQ((std::vector<PeerId>{1, 2, 9}), member.members());
		EXPECT_EQ(1u, member.lobby->lobby_host());
		EXPECT_EQ(0u, member.lobby->game_session_host());
		EXPECT_STREQ("v", member.lobby->data("k"));
		EXPECT_EQ(1u, log.count(from + c.name + ", which only the lobby host 1 sends: dropped"));
		for (const std::string& d : rogue.drain())
			EXPECT_TRUE(d.empty() || (d[0] != 8 && d[0] != 10)) << "no acknowledgement goes to the sender";
	}

	// The host leaves: the member it hands the role to takes it, and the other
	// member hears from the old host the list the new one holds.
	host.leave();
	ASSERT_TRUE(run_until({&member}, [&] { return member.lobby->is_lobby_host(); }));
	EXPECT_EQ((std::vector<PeerId>{2, 9}), member.members());
	std::vector<std::string> lists;
	for (const std::string& d : rogue.drain())
		if (!d.empty() && d[0] == 7)
			lists.push_back(d);
	ASSERT_FALSE(lists.empty());
	// From the old host: the new host first, at the address the old host knew it by.
	EXPECT_EQ(std::string{7} + test::be16(2) + entry_member + entry_rogue + test::be64(0), lists[0]);
}

TEST(LanLobby, chunks_that_break_the_rules_are_not_stored_even_from_the_host)
{
	test::NetworkJobs jobs(0);
	test::TestNetworkConfig config;
	Machine member(2, jobs, config.config);
	// The host is written in the test.
	test::RawPeer host;
	LanLobby& lobby = *member.join(host.address());
	host.target = local(lobby.address());
	host.drain();
	host.send(std::string{1, 1});
	member.update(0.05f);
	ASSERT_EQ(LanLobby::JOINED, lobby.state());
	const std::string list = std::string{7} + test::be16(2) + test::be64(9) + test::be32(0) + test::be16(0) + test::be16(5000) + test::be64(2) +
	                         test::be32(0x7F000001) + test::be16(lobby.address().port()) + test::be16(5001) + test::be64(0);
	host.send(list);
	member.update(0.05f);
	ASSERT_EQ(2u, lobby.num_members());
	EXPECT_EQ(9u, lobby.lobby_host());
	std::vector<std::string> replies = host.drain();
	ASSERT_FALSE(replies.empty());
	EXPECT_EQ(std::string{8} + test::be64(2) + test::be64(murmur_hash_64(list.data(), static_cast<int>(list.size()), 0)),
	          replies.back());
	// The host's game transport is the sender's address with the listed port.
	EXPECT_TRUE(member.client.lan_transport().can_talk_to(9));

	// A total beyond 64 KiB (up to 4 GiB), an index past the last chunk, a
	// datagram shorter than its chunk, an empty total, a header cut short.
	const std::string broken[] = {
	    std::string{9} + test::be32(0xFFFFFFFFu) + test::be16(0) + "a",
	    std::string{9} + test::be32(64 * 1024 + 1) + test::be16(0) + std::string(1024, 'a'),
	    std::string{9} + test::be32(2) + test::be16(1) + std::string("x\0", 2),
	    std::string{9} + test::be32(1500) + test::be16(0) + std::string(100, 'a'),
	    std::string{9} + test::be32(1500) + test::be16(1) + std::string(100, 'a'),
	    std::string{9} + test::be32(0) + test::be16(0),
	    std::string{9} + test::be16(1),
	};
	for (const std::string& b : broken) {
		host.send(b);
		member.update(0.05f);
		EXPECT_TRUE(host.drain().empty());
		EXPECT_EQ(nullptr, lobby.data("x"));
	}
	// A list that claims more members than its datagram holds is not applied.
	host.send(std::string{7} + test::be16(75) + test::be64(9) + test::be32(0) + test::be16(0) + test::be16(5000));
	member.update(0.05f);
	EXPECT_EQ(2u, lobby.num_members());
	EXPECT_TRUE(host.drain().empty());
	// A sound chunk is stored and acknowledged with the hash of the block.
	host.send(std::string{9} + test::be32(4) + test::be16(0) + std::string("x\0y\0", 4));
	member.update(0.05f);
	EXPECT_STREQ("y", lobby.data("x"));
	replies = host.drain();
	ASSERT_EQ(1u, replies.size());
	EXPECT_EQ(std::string{10} + test::be64(2) + test::be64(murmur_hash_64("x\0y\0", 4, 0)), replies[0]);
	// A kick from the host ends the membership.
	host.send(std::string{4});
	member.update(0.05f);
	EXPECT_EQ(LanLobby::FAILED, lobby.state());
}

TEST(KeyValueData, walks_stay_inside_the_block)
{
	KeyValueData d(memory_globals::default_allocator());
	EXPECT_EQ(nullptr, next_key(d, nullptr));
	set_data(d, "a", "1");
	set_data(d, "b", "2");
	set_data(d, "a", "3");
	EXPECT_EQ(std::string("b\0002\0a\0003\0", 8), std::string(d.begin(), d.size()));
	EXPECT_STREQ("3", get_data(d, "a"));
	EXPECT_EQ(nullptr, get_data(d, "c"));
	clear_data(d, "b");
	EXPECT_EQ(std::string("a\0003\0", 4), std::string(d.begin(), d.size()));
	// A block cut inside a pair, or without terminators, yields nothing of it.
	const char cut[] = {'k', 0, 'v', 0, 'x', 'y', 0, 'z'};
	KeyValueData peer(memory_globals::default_allocator());
	peer.resize(sizeof(cut));
	memcpy(peer.begin(), cut, sizeof(cut));
	EXPECT_STREQ("v", get_data(peer, "k"));
	EXPECT_EQ(nullptr, get_data(peer, "xy"));
	EXPECT_EQ(nullptr, next_key(peer, peer.begin()));
	EXPECT_EQ(nullptr, next_key(peer, "outside"));
	KeyValueData unterminated(memory_globals::default_allocator());
	unterminated.resize(3);
	memcpy(unterminated.begin(), "abc", 3);
	EXPECT_EQ(nullptr, get_data(unterminated, "abc"));
	EXPECT_EQ(nullptr, next_key(unterminated, nullptr));
}

}  // namespace kelvaron
