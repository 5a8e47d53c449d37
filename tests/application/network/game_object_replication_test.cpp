// Game objects kept up to date on every peer over loopback UDP: remote fields
// that blend towards and snap to the owner's values, UPDATEs that carry only
// what changed, convergence under loss, the per-copy trackers and the order
// of received UPDATEs, and the limits a configuration must keep.

#include "application/network/game_session.h"
#include "application/network/message_type.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "tests/application/network/acking_connection.h"
#include "tests/application/network/session_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {

namespace game_object_replication_test_file {

constexpr PeerId PA = 0xA, PB = 0xB, PC = 0xC;

// "mover": x, a float of [-100, 100] in 12 bits that interpolates and jumps
// beyond 10, and n, a 16-bit int; "still": one int, of update rate 0.
datagen::NetworkConfigRecord replication_config(uint32_t network_type, unsigned send_buffer = 16384)
{
	datagen::NetworkConfigRecord c;
	c.network_type = network_type;
	c.reliable_send_buffer_size = send_buffer;
	c.reliable_receive_buffer_size = 4096;
	datagen::NetParameterRecord x = datagen::net_float("x", -100.0f, 100.0f, 12);
	x.interpolated = 1;
	x.interpolation_threshold = 10.0f;
	c.parameters = {x, {"n", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"x", 0}, {"n", 1}};
	datagen::NetObjectRecord still;
	still.name = "still";
	still.update_rate = 0.0f;
	still.fields = {{"n", 1}};
	c.objects = {mover, still};
	c.messages = {{"say", true, false, 1.0f, {2}}};
	return c;
}

// One code of x.
constexpr float X_STEP = 200.0f / 4094.0f;

struct MoverData {
	float x;
	int n;
};

struct Machines {
	explicit Machines(uint32_t network_type = PEER_TO_PEER, unsigned send_buffer = 16384, unsigned workers = 0)
	    : jobs(workers), config(test::load_network_config(replication_config(network_type, send_buffer)))
	{
		for (PeerId id : {PA, PB, PC})
			nodes.push_back(std::make_unique<test::Node>(jobs, *config, id));
		for (auto& x : nodes)
			for (auto& y : nodes)
				if (x != y)
					x->knows(*y);
	}
	test::Node& operator[](PeerId id) { return *nodes[id - PA]; }
	std::vector<test::Node*> all()
	{
		std::vector<test::Node*> v;
		for (auto& n : nodes)
			v.push_back(n.get());
		return v;
	}
	bool run_until(std::function<bool()> done) { return test::run_until(clock, all(), done); }
	void run_for(unsigned frames) { test::run_for(clock, all(), frames); }
	void join()
	{
		GameSession& host = (*this)[PA].session();
		host.make_game_session_host();
		host.add_peer(PB);
		host.add_peer(PC);
		ASSERT_TRUE(run_until([&] { return (*this)[PB].session().num_peers() == 3 && (*this)[PC].session().num_peers() == 3; }));
	}
	unsigned type(const char* name) { return lookup_game_object(config.get(), IdString32(name)) - &config->objects[0]; }
	unsigned create(PeerId on, MoverData m)
	{
		return (*this)[on].session().create_game_object(type("mover"), reinterpret_cast<const char*>(&m));
	}
	MoverData value(PeerId on, unsigned id)
	{
		unsigned t = 0;
		const char* d = (*this)[on].session().game_object(id, t);
		MoverData m{};
		if (d)
			memcpy(&m, d, sizeof(m));
		return m;
	}
	void set_x(PeerId on, unsigned id, float x) { (*this)[on].session().set_game_object_field(id, 0, reinterpret_cast<const char*>(&x)); }
	void set_n(PeerId on, unsigned id, int n) { (*this)[on].session().set_game_object_field(id, 1, reinterpret_cast<const char*>(&n)); }

	test::ManualClock clock;
	test::NetworkJobs jobs;
	test::ConfigPtr config;
	std::vector<std::unique_ptr<test::Node>> nodes;
};

// What reads back of x: its nearest code.
float quantised(float x) { return std::floor((x + 100.0f) / 200.0f * 4094.0f + 0.5f) / 4094.0f * 200.0f - 100.0f; }

// The tests stand in this namespace too: the test files of the folder are
// compiled together, and its names must not meet theirs.

TEST(GameObjectReplication, remote_fields_blend_by_their_target_time_and_snap_beyond_the_threshold)
{
	Machines m;
	m.join();
	const unsigned id = m.create(PA, MoverData{0.0f, 1});
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(id) && m[PC].session().has_game_object(id); }));
	// Samples are shown 0.1 s after they arrive: five frames of blending.
	m[PB].session().set_interpolation_lag_compensation(0.1f);

	m.set_x(PA, id, 5.0f);
	std::vector<float> shown;
	ASSERT_TRUE(m.run_until([&] {
		const float x = m.value(PB, id).x;
		if (x != 0.0f || !shown.empty())
			shown.push_back(x);
		return std::fabs(x - 5.0f) <= X_STEP && std::fabs(m.value(PC, id).x - 5.0f) <= X_STEP;
	}));
	// A step, not a jump: values between, rising, and the target by its time,
	// 0.1 s or six frames of 20 ms after the sample arrived.
	ASSERT_GE(shown.size(), 2u);
	EXPECT_GT(shown.front(), 0.0f);
	EXPECT_LT(shown.front(), 4.0f);
	for (unsigned i = 1; i < shown.size(); ++i)
		EXPECT_LE(shown[i - 1], shown[i]);
	EXPECT_LE(shown.size(), 7u);
	m.run_for(3);
	EXPECT_FLOAT_EQ(quantised(5.0f), m.value(PB, id).x);

	// 75 beyond the threshold of 10: the first value shown is the target.
	m.set_x(PA, id, 80.0f);
	ASSERT_TRUE(m.run_until([&] { return m.value(PB, id).x != quantised(5.0f); }));
	EXPECT_EQ(quantised(80.0f), m.value(PB, id).x);
	// n does not interpolate: it is written as it arrives.
	m.set_n(PA, id, 700);
	ASSERT_TRUE(m.run_until([&] { return m.value(PB, id).n == 700 && m.value(PC, id).n == 700; }));
}

TEST(GameObjectReplication, an_update_carries_only_the_fields_changed_since_the_last_acknowledged_one)
{
	Machines m;
	m.join();
	GameSession& b = m[PB].session();
	b.set_stats_update_interval(1000.0f);
	const unsigned id = m.create(PA, MoverData{1.0f, 1});
	ASSERT_TRUE(m.run_until([&] { return b.has_game_object(id); }));
	// Never changed: nothing to send once it exists.
	m.run_for(10);
	auto updates = [&] { return b.download_object_type_stats()->running_total("update game object"); };
	EXPECT_EQ(0u, updates());

	// The first UPDATE after the create is acknowledged carries every field,
	// as the copy acknowledged no version yet: [7][id, 16 bits][type, 1 bit]
	// [mask, 2 bits][x, 12 bits][n, 16 bits][pad] = 7 bytes.
	m.set_n(PA, id, 2);
	ASSERT_TRUE(m.run_until([&] { return m.value(PB, id).n == 2; }));
	m.run_for(10);
	EXPECT_EQ(7u, updates());
	// From then on only what changed: n alone is 6 bytes, x alone 5.
	m.set_n(PA, id, 3);
	ASSERT_TRUE(m.run_until([&] { return m.value(PB, id).n == 3; }));
	m.run_for(10);
	EXPECT_EQ(7u + 6u, updates());
	m.set_x(PA, id, -40.0f);
	ASSERT_TRUE(m.run_until([&] { return m.value(PB, id).x == quantised(-40.0f); }));
	m.run_for(10);
	EXPECT_EQ(7u + 6u + 5u, updates());
	EXPECT_EQ(3, m.value(PB, id).n);
	const GameSession::GameObjectCopy* copy = m[PA].session().object_copy(PB, id);
	ASSERT_NE(nullptr, copy);
	EXPECT_EQ(3u, copy->acked_version);
}

TEST(GameObjectReplication, an_object_changed_before_its_create_arrived_is_sent_whole_once)
{
	Machines m;
	m.join();
	GameSession& b = m[PB].session();
	b.set_stats_update_interval(1000.0f);
	const unsigned id = m.create(PA, MoverData{1.0f, 1});
	// Changed before the create could arrive: the create carried n = 1, and
	// once it is acknowledged one UPDATE of both fields follows.
	m.set_n(PA, id, 9);
	ASSERT_TRUE(m.run_until([&] { return b.has_game_object(id); }));
	m.run_for(15);
	EXPECT_EQ(9, m.value(PB, id).n);
	EXPECT_EQ(7u, b.download_object_type_stats()->running_total("update game object"));
}

TEST(GameObjectReplication, under_loss_every_peer_ends_with_the_owners_values)
{
	Machines m;
	m.join();
	const unsigned a = m.create(PA, MoverData{0.0f, 0});
	const unsigned b = m.create(PB, MoverData{0.0f, 0});
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : {PA, PB, PC})
			if (!m[p].session().has_game_object(a) || !m[p].session().has_game_object(b))
				return false;
		return true;
	}));
	for (PeerId p : {PA, PB, PC})
		m[p].simulator().write_settings(BadTransportSimulator::DEFAULT_PEER).packet_loss = 0.2f;
	unsigned s = 7;
	auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
	for (int frame = 0; frame < 60; ++frame) {
		m.set_x(PA, a, static_cast<float>(next() % 19000) * 0.01f - 95.0f);
		if (frame % 3 == 0)
			m.set_n(PA, a, static_cast<int>(next() % 30000));
		m.set_x(PB, b, static_cast<float>(next() % 19000) * 0.01f - 95.0f);
		m.set_n(PB, b, frame);
		m.run_for(1);
	}
	auto agree = [&](unsigned id, PeerId owner) {
		const MoverData want = m.value(owner, id);
		for (PeerId p : {PA, PB, PC}) {
			const MoverData got = m.value(p, id);
			if (std::fabs(got.x - want.x) > X_STEP || got.n != want.n)
				return false;
		}
		return true;
	};
	EXPECT_TRUE(m.run_until([&] { return agree(a, PA) && agree(b, PB); }));
}

// The copies of each peer advance in their own task, and the connection
// fills each peer's datagrams on another worker.
TEST(GameObjectReplicationThreaded, every_copy_advances_on_the_pool_workers)
{
	Machines m(PEER_TO_PEER, 16384, 2);
	m.join();
	std::vector<std::pair<unsigned, PeerId>> objects;
	for (int i = 0; i < 10; ++i)
		for (PeerId owner : {PA, PB})
			objects.push_back({m.create(owner, MoverData{0.0f, i}), owner});
	for (int frame = 0; frame < 20; ++frame) {
		for (auto& o : objects) {
			m.set_x(o.second, o.first, static_cast<float>(frame) - 10.0f);
			m.set_n(o.second, o.first, frame * 10 + static_cast<int>(o.first % 10));
		}
		m.run_for(1);
	}
	EXPECT_TRUE(m.run_until([&] {
		for (auto& o : objects) {
			const MoverData want = m.value(o.second, o.first);
			for (PeerId p : {PA, PB, PC})
				if (!m[p].session().has_game_object(o.first) || std::fabs(m.value(p, o.first).x - want.x) > X_STEP ||
				    m.value(p, o.first).n != want.n)
					return false;
		}
		return true;
	}));
}

TEST(GameObjectReplication, priorities_grow_with_time_and_a_rate_of_zero_stays_last)
{
	Machines m;
	m.join();
	GameSession& a = m[PA].session();
	const unsigned first = m.create(PA, MoverData{0.0f, 0});
	const unsigned second = m.create(PA, MoverData{0.0f, 0});
	const int zero = 0;
	const unsigned still = a.create_game_object(m.type("still"), reinterpret_cast<const char*>(&zero));
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(still); }));
	m.run_for(5);
	// The session's clock moves in its receive update; nothing is sent here.
	m.set_n(PA, first, 1);
	m.clock.advance(0.5);
	m[PA].receive();
	m.set_n(PA, second, 1);
	const int one = 1;
	a.set_game_object_field(still, 0, reinterpret_cast<const char*>(&one));
	m.clock.advance(0.5);
	m[PA].receive();
	a.set_game_object_priority(second, PB, 4.0f);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	auto* list = static_cast<Array<GameSession::PriorityServerObject>*>(a.detect_changes(ta, PB));
	ASSERT_EQ(3u, list->size());
	// second waited 0.5 s at scale 4, first 1 s (rate 1, priority 1); still has rate 0.
	const unsigned index[] = {1, 0, 2};
	const float priority[] = {2.0f, 1.0f, 0.0f};
	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_EQ(index[i], (*list)[i].go_index) << i;
		EXPECT_NEAR(priority[i], (*list)[i].priority, 0.05f) << i;
	}
	EXPECT_TRUE(a.wants_to_send(list, PB));
	EXPECT_FALSE(a.wants_to_send(list, 0x99));
	EXPECT_EQ(0u, a.fill_unreliable(0x99, list, 1, nullptr, 100));
}

// Reliable messages are acknowledged only once a test says so; the ids of
// the creates are kept in the order they were sent.
class HeldConnection : public test::AckingConnection {
public:
	MessageId send_reliable(PeerId peer, const void* data, unsigned size) override
	{
		const MessageId m = AckingConnection::send_reliable(peer, data, size);
		if (size > 0 && static_cast<const unsigned char*>(data)[0] == CREATE_GAME_OBJECT_PACKET)
			creates.push_back(m);
		return m;
	}
	PacketStatus reliable_status(PeerId, MessageId m) override
	{
		for (MessageId a : acked)
			if (a == m)
				return PACKET_STATUS_ACKED;
		return PACKET_STATUS_SENT;
	}

	std::vector<MessageId> creates;
	std::vector<MessageId> acked;
};

// An object destroyed before the others' creates are acknowledged moves the
// copies after it down: each keeps waiting for its own create message.
TEST(GameObjectReplication, copies_moved_by_a_destroy_wait_for_their_own_create)
{
	test::ensure_half_table();
	test::NetworkJobs jobs(0);
	test::ConfigPtr config = test::load_network_config(replication_config(CLIENT_SERVER));
	HeldConnection connection;
	GameSession session(connection, jobs.jobs, config.get(), PA);
	session.make_game_session_host();
	session.add_peer(PB);
	const unsigned type = static_cast<unsigned>(lookup_game_object(config.get(), IdString32("mover")) - &config->objects[0]);
	const MoverData m{1.0f, 1};
	std::vector<unsigned> ids;
	for (unsigned i = 0; i < 4; ++i)
		ids.push_back(session.create_game_object(type, reinterpret_cast<const char*>(&m)));
	Callback32 none;
	session.update_receive(0.02f, none, none);
	ASSERT_EQ(4u, connection.creates.size());
	for (unsigned id : ids) {
		ASSERT_NE(nullptr, session.object_copy(PB, id));
		ASSERT_EQ(GameSession::CreateStatus::CREATING, session.object_copy(PB, id)->create_status);
	}
	// The first object goes, and only the third one's create arrives.
	session.destroy_game_object(ids[0]);
	connection.acked.push_back(connection.creates[2]);
	session.update_receive(0.02f, none, none);
	EXPECT_EQ(GameSession::CreateStatus::CREATING, session.object_copy(PB, ids[1])->create_status);
	EXPECT_EQ(GameSession::CreateStatus::CREATED, session.object_copy(PB, ids[2])->create_status);
	EXPECT_EQ(GameSession::CreateStatus::CREATING, session.object_copy(PB, ids[3])->create_status);
	connection.acked.push_back(connection.creates[1]);
	connection.acked.push_back(connection.creates[3]);
	session.update_receive(0.02f, none, none);
	EXPECT_EQ(GameSession::CreateStatus::CREATED, session.object_copy(PB, ids[1])->create_status);
	EXPECT_EQ(GameSession::CreateStatus::CREATED, session.object_copy(PB, ids[3])->create_status);
}

TEST(GameObjectReplication, a_tracker_keeps_eight_updates_and_forgets_the_older_ones_an_ack_covers)
{
	using Tracker = GameSession::UpdateTracker;
	GameSession::GameObjectCopy copy;
	GameSession::UpdateTrackerSlots slots;
	Tracker t(copy, slots);
	EXPECT_EQ(Tracker::NO_VERSION, t.latest_version());
	EXPECT_EQ(0u, t.find_empty());
	for (unsigned v = 1; v <= 8; ++v)
		t.add(100 + v, v);
	EXPECT_EQ(8u, t.latest_version());
	// A ninth overwrites slot 0.
	t.add(200, 9);
	unsigned i = 0;
	PacketId p = 0;
	uint32_t v = 0;
	ASSERT_TRUE(t.iterate(i, p, v));
	EXPECT_EQ(200u, p);
	EXPECT_EQ(9u, v);
	EXPECT_EQ(1u, i);
	t.remove_older_than(7);
	std::vector<uint32_t> left;
	for (i = 0; t.iterate(i, p, v);)
		left.push_back(v);
	EXPECT_EQ((std::vector<uint32_t>{9, 7, 8}), left);
	EXPECT_EQ(1u, t.find_empty());
	t.remove(0);
	EXPECT_EQ(8u, t.latest_version());
}

TEST(GameObjectReplicationDeathTest, removing_a_slot_past_the_tracker_is_an_assertion)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	GameSession::GameObjectCopy copy;
	GameSession::UpdateTrackerSlots slots;
	GameSession::UpdateTracker t(copy, slots);
	EXPECT_DEATH(t.remove(8), "Removing index out of range");
}

// UPDATEs written by hand into a datagram's unreliable section: the packet id
// orders them, also across the wrap, and one for an object nobody knows ends
// the section without an assertion.
TEST(GameObjectReplication, an_update_older_than_the_last_one_applied_is_read_and_dropped)
{
	Machines m;
	m.join();
	const unsigned id = m.create(PA, MoverData{0.0f, 0});
	ASSERT_TRUE(m.run_until([&] { return m[PB].session().has_game_object(id); }));
	GameSession& b = m[PB].session();
	auto update_n = [&](int n) {
		char buffer[16] = {};
		NetworkBitStream out(buffer, sizeof(buffer));
		pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
		pack_bits(out, id, 16);
		pack_bits(out, m.type("mover"), 1);
		pack_bits(out, 2, 2);
		pack_bits(out, static_cast<unsigned>(n), 16);
		pack_complete_byte(out);
		return std::string(buffer, size(out));
	};
	struct Case {
		PacketId packet;
		int n;
		int shown;
	};
	const Case cases[] = {{11, 11, 11}, {10, 10, 11}, {12, 12, 12}, {0xFFFFFFFEu, 1, 12}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.packet);
		std::string bytes = update_n(c.n);
		b.receive_callback(PA, c.packet, bytes.data(), static_cast<unsigned>(bytes.size()), 0.0f);
		EXPECT_EQ(c.shown, m.value(PB, id).n);
	}
	// Past the wrap: 2 is newer than 0xFFFFFFFE.
	GameSession& c = m[PC].session();
	for (const Case& w : {Case{0xFFFFFFFEu, 5, 5}, Case{2, 6, 6}, Case{0xFFFFFFFFu, 7, 6}}) {
		std::string bytes = update_n(w.n);
		c.receive_callback(PA, w.packet, bytes.data(), static_cast<unsigned>(bytes.size()), 0.0f);
		EXPECT_EQ(w.shown, m.value(PC, id).n);
	}
	// From a peer that does not own it: read past, and so is the next one.
	test::LogLines log(NETWORK_LOG_WARNINGS);
	std::string two = update_n(40) + update_n(41);
	b.receive_callback(PC, 50, two.data(), static_cast<unsigned>(two.size()), 0.0f);
	EXPECT_TRUE(log.has("update_game_object arrived after migration"));
	EXPECT_FALSE(log.has("Error in packet stream"));
	EXPECT_EQ(12, m.value(PB, id).n);
}

TEST(GameObjectReplication, a_client_server_update_of_an_object_that_never_existed_ends_the_section)
{
	Machines m(CLIENT_SERVER);
	m.join();
	GameSession& b = m[PB].session();
	char buffer[16] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
	pack_bits(out, 777, 16);
	pack_bits(out, 5, 16);
	pack_complete_byte(out);
	test::LogLines log(NETWORK_LOG_WARNINGS);
	b.receive_callback(PA, 3, buffer, size(out), 0.0f);
	EXPECT_TRUE(log.has("An update for game object 777 was received from a but no such object has ever existed."));
	EXPECT_FALSE(b.has_game_object(777));
}

// An array of 62 ints is 252 bytes in memory, twice what an UPDATE reads into
// the stack: the host reads it all the same, and its last element arrives.
TEST(GameObjectReplication, an_update_of_a_field_longer_than_the_stack_buffer_arrives_whole)
{
	datagen::NetworkConfigRecord r;
	r.network_type = PEER_TO_PEER;
	r.reliable_send_buffer_size = 16384;
	r.reliable_receive_buffer_size = 16384;
	r.parameters = {{"value", datagen::NET_INT, 16}, datagen::net_array("values", 0, 62)};
	datagen::NetObjectRecord track;
	track.name = "track";
	track.fields = {{"values", 1}};
	r.objects = {track};
	test::ConfigPtr config = test::load_network_config(r);
	ASSERT_EQ(252u, config->objects[0].data_size);
	test::ManualClock clock;
	test::NetworkJobs jobs(0);
	test::Node host(jobs, *config, PA), peer(jobs, *config, PB);
	host.knows(peer);
	peer.knows(host);
	host.session().make_game_session_host();
	host.session().add_peer(PB);
	ASSERT_TRUE(test::run_until(clock, {&host, &peer}, [&] { return peer.session().num_peers() == 2; }));

	struct Values {
		uint32_t count;
		int32_t v[62];
	} values{};
	values.count = 62;
	for (unsigned i = 0; i < 62; ++i)
		values.v[i] = static_cast<int32_t>(i);
	const unsigned id = peer.session().create_game_object(0, reinterpret_cast<const char*>(&values));
	ASSERT_TRUE(test::run_until(clock, {&host, &peer}, [&] { return host.session().has_game_object(id); }));
	for (unsigned i = 0; i < 62; ++i)
		values.v[i] = static_cast<int32_t>(1000 + i);
	peer.session().set_game_object_field(id, 0, reinterpret_cast<const char*>(&values));
	auto shown = [&] {
		unsigned type = 0;
		Values got{};
		memcpy(&got, host.session().game_object(id, type), sizeof(got));
		return got;
	};
	ASSERT_TRUE(test::run_until(clock, {&host, &peer}, [&] { return shown().v[61] == 1061; }));
	EXPECT_EQ(62u, shown().count);
	EXPECT_EQ(1000, shown().v[0]);
	// The host runs on.
	test::run_for(clock, {&host, &peer}, 3);
	EXPECT_TRUE(host.session().has_game_object(id));
}

// A peer that stops answering while the host sends more reliable messages
// than the channel keeps the fate of can no longer be told whether it has the
// host's objects: its connection is reported broken, once, the host runs on,
// and the peers that answer go on as before; the script's remedy, removing
// the peer, leaves the session whole.
TEST(GameObjectReplication, a_create_older_than_the_status_history_breaks_the_silent_peer_and_the_host_runs_on)
{
	test::LogLines log(NETWORK_LOG_WARNINGS);
	Machines m(PEER_TO_PEER, 1 << 20);
	m.join();
	m[PB].stop();
	const unsigned id = m.create(PA, MoverData{0.0f, 0});
	m.run_for(2);
	const std::string body = test::rpc_body(*m.config, "say", "", 0);
	for (unsigned i = 0; i < 4100; ++i)
		m[PA].session().send_message(PB, body.data(), static_cast<unsigned>(body.size()), true, 1.0f);
	m.run_for(5);
	EXPECT_EQ(1u, log.count("Could not determine status of game object create message to "));
	GameSession& host = m[PA].session();
	PeerId broken[4] = {};
	ASSERT_EQ(1u, host.broken_connections(broken, 4));
	EXPECT_EQ(PB, broken[0]);
	EXPECT_TRUE(m[PC].session().has_game_object(id));
	m.set_x(PA, id, 12.0f);
	EXPECT_TRUE(m.run_until([&] { return m.value(PC, id).x == quantised(12.0f); }));

	host.remove_peer(PB, m[PA].action());
	m.run_for(3);
	EXPECT_EQ(2u, host.num_peers());
	EXPECT_EQ(2u, m[PC].session().num_peers());
	EXPECT_EQ(0u, host.broken_connections(broken, 4));
	m.set_x(PA, id, -30.0f);
	EXPECT_TRUE(m.run_until([&] { return m.value(PC, id).x == quantised(-30.0f); }));
	EXPECT_EQ(1u, log.count("Could not determine status of game object"));
}

// One transmit pass of a peer's endpoint in datagrams of 64 bytes: the UPDATE
// bytes it sent, how many datagrams took them, and the datagrams.
struct Pass {
	unsigned bytes = 0;
	unsigned datagrams = 0;
	std::string data;
};

Pass transmit_pass(GameSession& session, PeerId peer, PacketId& packet)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	UnreliableSource& source = session;
	UnreliableSource::Change change = source.detect_changes(ta, peer);
	Pass pass;
	char datagram[64];
	while (source.wants_to_send(change, peer)) {
		const unsigned n = source.fill_unreliable(peer, change, ++packet, datagram, sizeof(datagram));
		if (n == 0)
			break;
		pass.bytes += n;
		++pass.datagrams;
		pass.data.append(datagram, n);
	}
	return pass;
}

TEST(GameObjectReplication, the_statistics_peer_counts_every_update_byte_by_type_across_datagrams)
{
	test::ensure_half_table();
	test::NetworkJobs jobs(0);
	test::ConfigPtr config = test::load_network_config(replication_config(CLIENT_SERVER));
	test::AckingConnection connection;
	GameSession session(connection, jobs.jobs, config.get(), PA);
	session.make_game_session_host();
	session.add_peer(PB);
	session.add_peer(PC);
	session.set_stats_peer(PB);
	session.set_stats_update_interval(1000.0f);
	auto type = [&](const char* name) {
		return static_cast<unsigned>(lookup_game_object(config.get(), IdString32(name)) - &config->objects[0]);
	};
	std::vector<unsigned> movers, stills;
	for (int i = 0; i < 40; ++i) {
		const MoverData m{1.0f, i};
		movers.push_back(session.create_game_object(type("mover"), reinterpret_cast<const char*>(&m)));
		stills.push_back(session.create_game_object(type("still"), reinterpret_cast<const char*>(&i)));
	}
	Callback32 none;
	session.update_receive(0.0f, none, none);
	session.update_receive(0.0f, none, none);
	const MessageStats& objects = *session.upload_object_stats();
	PacketId packet = 0;
	// n is the movers' second field and the stills' only one.
	auto set_n = [&](int n, bool stills_too) {
		for (unsigned k = 0; k < movers.size(); ++k) {
			session.set_game_object_field(movers[k], 1, reinterpret_cast<const char*>(&n));
			if (stills_too)
				session.set_game_object_field(stills[k], 0, reinterpret_cast<const char*>(&n));
		}
	};
	// Every field goes once and is acknowledged: from then on an UPDATE
	// carries n alone, the same bytes each time.
	set_n(50, true);
	session.update_receive(0.0f, none, none);
	transmit_pass(session, PB, packet);
	transmit_pass(session, PC, packet);
	set_n(100, false);
	session.update_receive(0.0f, none, none);
	unsigned mover_bytes = objects.running_total("mover"), still_bytes = objects.running_total("still");
	const Pass movers_only = transmit_pass(session, PB, packet);
	EXPECT_GT(movers_only.datagrams, 2u);
	EXPECT_EQ(mover_bytes + movers_only.bytes, objects.running_total("mover"));
	EXPECT_EQ(still_bytes, objects.running_total("still"));
	EXPECT_EQ(movers_only.bytes, transmit_pass(session, PC, packet).bytes);
	EXPECT_EQ(mover_bytes + movers_only.bytes, objects.running_total("mover"));
	session.update_receive(0.0f, none, none);
	IGameSession::Stats stats;
	session.stats(stats);
	EXPECT_EQ(movers_only.bytes, stats.game_object_bytes);

	set_n(200, true);
	session.update_receive(0.0f, none, none);
	mover_bytes = objects.running_total("mover");
	still_bytes = objects.running_total("still");
	const Pass both = transmit_pass(session, PB, packet);
	EXPECT_GT(both.datagrams, movers_only.datagrams);
	EXPECT_EQ(mover_bytes + movers_only.bytes, objects.running_total("mover"));
	EXPECT_EQ(still_bytes + both.bytes - movers_only.bytes, objects.running_total("still"));
	EXPECT_GT(both.bytes, movers_only.bytes);
	session.update_receive(0.0f, none, none);
	session.stats(stats);
	EXPECT_EQ(both.bytes, stats.game_object_bytes);
}

// Unreliable datagrams to the peers named are lost, the others arrive.
class LosingConnection : public test::AckingConnection {
public:
	PacketStatus unreliable_status(PeerId peer, PacketId) override
	{
		return std::find(lose.begin(), lose.end(), peer) != lose.end() ? PACKET_STATUS_LOST : PACKET_STATUS_ACKED;
	}
	std::vector<PeerId> lose;
};

// Peers whose copies acknowledged different versions need different fields
// of one object in one round: B has all but x's last change, C misses n's
// too, D never had an UPDATE arrive. Whichever transmit writes the bytes
// another copies, each peer gets the same datagrams as in any other order.
TEST(GameObjectReplication, updates_copied_between_peers_carry_each_peers_own_fields)
{
	test::ensure_half_table();
	constexpr PeerId PD = 0xD;
	test::NetworkJobs jobs(0);
	test::ConfigPtr config = test::load_network_config(replication_config(CLIENT_SERVER));
	const unsigned type = static_cast<unsigned>(lookup_game_object(config.get(), IdString32("mover")) - &config->objects[0]);
	auto run = [&](std::vector<PeerId> order) {
		LosingConnection connection;
		GameSession session(connection, jobs.jobs, config.get(), PA);
		session.make_game_session_host();
		for (PeerId p : {PB, PC, PD})
			session.add_peer(p);
		std::vector<unsigned> ids;
		for (int i = 0; i < 4; ++i) {
			const MoverData m{1.0f, i};
			ids.push_back(session.create_game_object(type, reinterpret_cast<const char*>(&m)));
		}
		Callback32 none;
		session.update_receive(0.0f, none, none);
		session.update_receive(0.0f, none, none);
		PacketId packet = 0;
		auto set = [&](unsigned field, float x, int n) {
			for (unsigned id : ids)
				session.set_game_object_field(id, field, field == 0 ? reinterpret_cast<const char*>(&x)
				                                                    : reinterpret_cast<const char*>(&n));
			session.update_receive(0.0f, none, none);
		};
		auto send_all = [&] {
			for (PeerId p : {PB, PC, PD})
				transmit_pass(session, p, packet);
			session.update_receive(0.0f, none, none);
		};
		connection.lose = {PD};
		set(0, 5.0f, 0);
		set(1, 0.0f, 5);
		send_all();
		connection.lose = {PC, PD};
		set(1, 0.0f, 6);
		send_all();
		set(0, 7.0f, 0);
		std::map<PeerId, std::string> sent;
		for (PeerId p : order)
			sent[p] = transmit_pass(session, p, packet).data;
		return sent;
	};
	const std::map<PeerId, std::string> first = run({PB, PC, PD});
	for (const std::vector<PeerId>& order : {std::vector<PeerId>{PC, PD, PB}, {PD, PB, PC}, {PB, PD, PC}}) {
		const std::map<PeerId, std::string> other = run(order);
		for (PeerId p : {PB, PC, PD})
			EXPECT_EQ(first.at(p), other.at(p)) << "peer " << p << " after " << order[0];
	}
	// B's UPDATEs carry x alone; C's and D's both fields.
	EXPECT_LT(first.at(PB).size(), first.at(PC).size());
	EXPECT_EQ(first.at(PC), first.at(PD));
}

}  // namespace game_object_replication_test_file

}  // namespace kelvaron
