// The datagrams a host writes for its peers, frame after frame, byte for
// byte: UPDATEs of objects whose fields change in different subsets, peers
// whose acknowledgements and losses differ (so each needs its own fields),
// objects created while others are in flight, unreliable RPCs beside the
// UPDATEs and datagrams too small for one frame's changes. A peer built
// before any change here must read what the session sends, so the digest of
// every datagram is held fixed.

#include "application/network/game_session.h"
#include "application/network/network_config.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"
#include "tests/application/network/acking_connection.h"
#include "tests/application/network/game_session_test_support.h"
#include "tests/application/network/network_test_support.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelvaron {

namespace replication_wire_test_file {

// Sent datagrams are acknowledged, lost or still in flight by a fixed
// pattern of peer and packet; reliable messages all arrive.
class ScriptedConnection : public test::AckingConnection {
public:
	PacketStatus unreliable_status(PeerId peer, PacketId packet) override
	{
		const unsigned h = static_cast<unsigned>(peer * 31u + packet * 7u) % 6u;
		if (h == 4)
			return PACKET_STATUS_LOST;
		if (h == 5 && packet + 3 > (numbered_per_peer ? newest_to[peer % 8] : newest))
			return PACKET_STATUS_SENT;
		return PACKET_STATUS_ACKED;
	}

	PacketId newest = 0;
	// With datagrams numbered per peer, as transmits running at once number them.
	bool numbered_per_peer = false;
	PacketId newest_to[8] = {};
};

// "mover": a position of three 16-bit floats that interpolates, a 32-bit
// quaternion and a 10-bit int; "slow": one int at a lower rate.
datagen::NetworkConfigRecord wire_config(uint32_t network_type)
{
	datagen::NetworkConfigRecord c;
	c.network_type = network_type;
	datagen::NetParameterRecord position = datagen::net_float("position", -1000.0f, 1000.0f, 16);
	position.type = datagen::NET_VECTOR3;
	position.interpolated = 1;
	position.interpolation_threshold = 100.0f;
	c.parameters = {position, {"rotation", datagen::NET_QUATERNION, 32}, {"count", datagen::NET_INT, 10}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"position", 0}, {"rotation", 1}, {"count", 2}};
	datagen::NetObjectRecord slow;
	slow.name = "slow";
	slow.update_rate = 0.5f;
	slow.fields = {{"count", 2}};
	c.objects = {mover, slow};
	return c;
}

struct Mover {
	float position[3];
	float rotation[4];
	int count;
};

uint64_t fnv(uint64_t h, const void* data, unsigned n)
{
	const unsigned char* p = static_cast<const unsigned char*>(data);
	for (unsigned i = 0; i < n; ++i)
		h = (h ^ p[i]) * 0x100000001B3ull;
	return h;
}

struct Digest {
	uint64_t hash = 0xCBF29CE484222325ull;
	unsigned datagrams = 0;
	unsigned bytes = 0;
};

// One peer's transmit of a frame, as an endpoint's transmit job runs it: all
// its datagrams, numbered for that peer alone, into its own digest.
struct PeerTransmit {
	GameSession* session;
	ScriptedConnection* connection;
	PeerId peer;
	unsigned room;
	Digest digest;
};

void transmit_peer(PeerTransmit& t)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	UnreliableSource& source = *t.session;
	UnreliableSource::Change change = source.detect_changes(ta, t.peer);
	char datagram[1200];
	PacketId& packet = t.connection->newest_to[t.peer % 8];
	while (source.wants_to_send(change, t.peer)) {
		const unsigned n = source.fill_unreliable(t.peer, change, ++packet, datagram, t.room);
		if (n == 0)
			break;
		t.digest.hash = fnv(t.digest.hash, &packet, sizeof(packet));
		t.digest.hash = fnv(t.digest.hash, datagram, n);
		++t.digest.datagrams;
		t.digest.bytes += n;
	}
}

void transmit_kernel(KernelWorkload wl)
{
	PeerTransmit* t = wl.inout<PeerTransmit>(0);
	for (unsigned k = 0; k < wl.count(); ++k)
		transmit_peer(t[k]);
}

// Twelve frames of a host with five peers: the digest of every datagram it
// wrote, in order, with its peer and packet. With `movers_only` every object
// is a mover whose position changes every frame, so a peer's objects mostly
// share one priority and their order is the sort's alone.
// With `per_peer` the peers' transmits run as one job instead, each peer's
// datagrams numbered and digested on their own.
Digest run(uint32_t network_type, unsigned workers, bool movers_only = false,
           std::vector<PeerTransmit>* per_peer = nullptr)
{
	test::ensure_half_table();
	test::ManualClock clock;
	test::NetworkJobs jobs(workers);
	test::ConfigPtr config = test::load_network_config(wire_config(network_type));
	ScriptedConnection connection;
	GameSession session(connection, jobs.jobs, config.get(), 1);
	session.make_game_session_host();
	std::vector<PeerId> peers;
	for (PeerId p = 2; p < 7; ++p) {
		session.add_peer(p);
		peers.push_back(p);
	}
	const unsigned mover = static_cast<unsigned>(lookup_game_object(config.get(), IdString32("mover")) - &config->objects[0]);
	std::vector<unsigned> ids;
	auto create = [&](unsigned type, unsigned i) {
		const Mover m{{static_cast<float>(i), 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, static_cast<int>(i)};
		const int n = static_cast<int>(i);
		ids.push_back(session.create_game_object(
		    type, type == mover ? reinterpret_cast<const char*>(&m) : reinterpret_cast<const char*>(&n)));
	};
	for (unsigned i = 0; i < 40; ++i)
		create(i % 5 == 4 && !movers_only ? 1 - mover : mover, i);
	Digest d;
	Callback32 none;
	PacketId packet = 0;
	char datagram[1200];
	connection.numbered_per_peer = per_peer != nullptr;
	Job transmits("replication_wire_transmits");
	transmits.set_kernel(&transmit_kernel);
	if (per_peer)
		for (PeerId p : peers)
			per_peer->push_back(PeerTransmit{&session, &connection, p, 0, Digest{}});
	for (unsigned f = 0; f < 12; ++f) {
		clock.advance(0.02);
		if (f == 5)
			for (unsigned i = 40; i < 46; ++i)
				create(mover, i);
		for (unsigned k = 0; k < ids.size(); ++k) {
			const unsigned pick = movers_only ? 0 : (k * 3 + f) % 7;
			unsigned type = 0;
			session.game_object(ids[k], type);
			if (type != mover) {
				if (pick < 2) {
					const int n = static_cast<int>(f * 5 + k);
					session.set_game_object_field(ids[k], 0, reinterpret_cast<const char*>(&n));
				}
				continue;
			}
			if (pick < 4) {
				const float p[3] = {static_cast<float>(f * 13 + k) - 500.0f, static_cast<float>(k), -2.0f};
				session.set_game_object_field(ids[k], 0, reinterpret_cast<const char*>(p));
			}
			if (pick == 1 || pick == 5) {
				const float q[4] = {0.0f, 0.6f, 0.0f, 0.8f};
				session.set_game_object_field(ids[k], 1, reinterpret_cast<const char*>(q));
			}
			if (pick == 6) {
				const int n = static_cast<int>(f + k);
				session.set_game_object_field(ids[k], 2, reinterpret_cast<const char*>(&n));
			}
		}
		if (f % 3 == 1)
			for (PeerId p : peers) {
				const char body[5] = {0, static_cast<char>(f), static_cast<char>(p), 7, 9};
				session.send_message(p, body, sizeof(body), false, static_cast<float>(f % 4));
			}
		session.update_receive(0.02f, none, none);
		// Small datagrams early on, so a frame's changes take several.
		const unsigned room = f < 6 ? 160 : 1192;
		if (per_peer) {
			for (PeerTransmit& t : *per_peer)
				t.room = room;
			transmits.set_inout(0, per_peer->data(), static_cast<unsigned>(per_peer->size()));
			transmits.set_count(static_cast<unsigned>(per_peer->size()));
			jobs.jobs.wait(jobs.jobs.run_job(transmits, slice_settings(0, 1, 1)));
			continue;
		}
		for (PeerId p : peers) {
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			UnreliableSource& source = session;
			UnreliableSource::Change change = source.detect_changes(ta, p);
			while (source.wants_to_send(change, p)) {
				connection.newest = ++packet;
				const unsigned n = source.fill_unreliable(p, change, packet, datagram, room);
				if (n == 0)
					break;
				d.hash = fnv(d.hash, &p, sizeof(p));
				d.hash = fnv(d.hash, &packet, sizeof(packet));
				d.hash = fnv(d.hash, datagram, n);
				++d.datagrams;
				d.bytes += n;
			}
		}
	}
	return d;
}

struct WireCase {
	uint32_t network_type;
	bool movers_only;
	uint64_t hash;
	unsigned datagrams;
	unsigned bytes;
};

const WireCase WIRE_CASES[] = {
    {CLIENT_SERVER, false, 0x7814b6380f2b2459ull, 103u, 17667u},
    {PEER_TO_PEER, false, 0x528a20232b747dd6ull, 103u, 17667u},
    {CLIENT_SERVER, true, 0x8335699359e8129full, 130u, 27615u},
    {PEER_TO_PEER, true, 0x664cc9d6f77db0dbull, 130u, 27615u},
};

void expect_wire(unsigned workers)
{
	for (const WireCase& c : WIRE_CASES) {
		const Digest d = run(c.network_type, workers, c.movers_only);
		EXPECT_EQ(c.datagrams, d.datagrams) << c.network_type;
		EXPECT_EQ(c.bytes, d.bytes) << c.network_type;
		EXPECT_EQ(c.hash, d.hash) << std::hex << d.hash << " " << c.network_type << " " << c.movers_only;
	}
}

TEST(ReplicationWire, a_host_writes_the_same_datagrams_frame_after_frame) { expect_wire(0); }

// The copies advance on the workers, one peer a task: the same bytes.
TEST(ReplicationWireThreaded, the_workers_leave_the_datagrams_as_they_were) { expect_wire(3); }

// Every peer's transmit at once on the workers, as the connection runs them,
// sharing the UPDATEs each writes for the others: each peer gets the same
// datagrams as when they run one after another.
TEST(ReplicationWireThreaded, transmits_running_at_once_write_each_peer_the_same_datagrams)
{
	for (const WireCase& c : WIRE_CASES) {
		std::vector<PeerTransmit> alone, at_once;
		run(c.network_type, 0, c.movers_only, &alone);
		run(c.network_type, 4, c.movers_only, &at_once);
		ASSERT_EQ(alone.size(), at_once.size());
		for (size_t k = 0; k < alone.size(); ++k) {
			EXPECT_GT(alone[k].digest.datagrams, 12u);
			EXPECT_EQ(alone[k].digest.datagrams, at_once[k].digest.datagrams) << c.network_type << " peer " << k;
			EXPECT_EQ(alone[k].digest.bytes, at_once[k].digest.bytes) << c.network_type << " peer " << k;
			EXPECT_EQ(alone[k].digest.hash, at_once[k].digest.hash) << c.network_type << " peer " << k;
		}
	}
}

}  // namespace replication_wire_test_file

}  // namespace kelvaron
