// A recorded peer's session played back from its network dump: the pace of
// the replay clock over the recorded frames, what a damaged dump does, and a
// live three-peer session replayed to the same events and values.

#include "application/network/replay/replay_session.h"

#include "application/network/datagram_header.h"
#include "application/network/field_codec.h"
#include "application/network/game_session.h"
#include "application/network/message_type.h"
#include "application/network/network_dump.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/network/session_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace kelvaron {

namespace replay_session_test_file {

constexpr PeerId RA = 0xA, RB = 0xB, RC = 0xC;
constexpr uint8_t SESSION = 7;
// The session id of the recorded peer's peer, from its handshake.
constexpr uint8_t PEER_SESSION = 9;

// "mover": x, a float of [-100, 100] in 12 bits that interpolates, and n, a
// 16-bit int; one message "say" of one string.
datagen::NetworkConfigRecord replay_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = PEER_TO_PEER;
	c.reliable_receive_buffer_size = 64;
	datagen::NetParameterRecord x = datagen::net_float("x", -100.0f, 100.0f, 12);
	x.interpolated = 1;
	x.interpolation_threshold = 1000.0f;
	c.parameters = {x, {"n", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"x", 0}, {"n", 1}};
	c.objects = {mover};
	c.messages = {{"say", true, false, 1.0f, {2}}};
	return c;
}

struct Sample {
	float x;
	int n;
};

Allocator& heap() { return memory_globals::default_allocator(); }

// A dump built chunk by chunk.
class DumpWriter {
public:
	DumpWriter(const NetworkConfig& nc, PeerId self)
	    : _buffer(heap().make_new<MemoryOutputBuffer>(heap()), heap()), _archive(heap().make_new<OutputArchive>(_buffer))
	{
		network::dump_header(*_archive, nc, self);
	}
	~DumpWriter() { heap().make_delete(_archive); }
	DumpWriter& endpoint(PeerId peer, const char* name)
	{
		network::dump_endpoint_create(*_archive, peer, name);
		return *this;
	}
	DumpWriter& frame(float t)
	{
		network::dump_frame_start(*_archive, t);
		return *this;
	}
	DumpWriter& sent(PeerId to, const std::string& d)
	{
		network::dump_sent(*_archive, to, d.data(), static_cast<unsigned>(d.size()));
		return *this;
	}
	DumpWriter& received(PeerId from, const std::string& d)
	{
		network::dump_received(*_archive, from, d.data(), static_cast<unsigned>(d.size()));
		return *this;
	}
	DumpWriter& raw(const std::string& bytes)
	{
		_archive->write(bytes.data(), static_cast<unsigned>(bytes.size()));
		return *this;
	}
	std::string bytes()
	{
		heap().make_delete(_archive);
		_archive = nullptr;
		auto* memory = static_cast<MemoryOutputBuffer*>(_buffer.get());
		memory->flush();
		std::string b(static_cast<size_t>(memory->stored_size()), '\0');
		memory->read(b.data(), static_cast<unsigned>(b.size()));
		_archive = heap().make_new<OutputArchive>(_buffer);
		return b;
	}

private:
	SharedPtr<OutputBuffer> _buffer;
	OutputArchive* _archive;
};

// A file of the given bytes under the test's temporary folder, removed after.
class DumpFile {
public:
	explicit DumpFile(const std::string& bytes, const char* name = "replay.kvnd")
	    : path(testing::TempDir() + "net92_" + std::to_string(::getpid()) + "_" + name)
	{
		FILE* f = fopen(path.c_str(), "wb");
		EXPECT_NE(nullptr, f);
		if (f) {
			fwrite(bytes.data(), 1, bytes.size(), f);
			fclose(f);
		}
	}
	~DumpFile() { std::remove(path.c_str()); }
	std::string path;
};

// Where a live peer writes its dump, and the settings that name it.
struct LiveDump {
	explicit LiveDump(const char* name)
	    : path(testing::TempDir() + "net92_" + std::to_string(::getpid()) + "_" + name + ".kvnd"),
	      settings("network = { log = \"" + path + "\" }")
	{
	}
	~LiveDump() { std::remove(path.c_str()); }
	std::string path;
	std::string settings;
};

std::string handshake(uint8_t session) { return std::string{char(REQUEST_SESSION_ID), char(session)}; }

// The recorded peer's endpoint to `peer` and the session handshakes both ways.
DumpWriter& meet(DumpWriter& w, PeerId peer, const char* name)
{
	return w.endpoint(peer, name).sent(peer, handshake(SESSION)).received(peer, handshake(PEER_SESSION));
}

// A data packet of the session: header, then the reliable and unreliable parts.
std::string data_packet(uint8_t session, unsigned packet, const std::string& reliable, const std::string& unreliable = "",
                        uint16_t timestamp = 0)
{
	char buffer[Datagram::MTU] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack_header(out, DatagramHeader{session, packet, 0, static_cast<unsigned>(reliable.size()), timestamp});
	std::string d(buffer, DatagramHeader::BYTES);
	return d + reliable + unreliable;
}

std::string create_message(const NetworkConfig& nc, unsigned id, PeerId owner, Sample m)
{
	char buffer[256] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, CREATE_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_complete_byte(out);
	pack<unsigned long long>(out, owner);
	pack_game_object_data(nc, nc.objects[0], reinterpret_cast<const char*>(&m), nullptr, out);
	return std::string(buffer, size(out));
}

// A DESTROY carrying the migration counter it was sent with.
std::string destroy_message(unsigned id, unsigned short counter)
{
	char buffer[8] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, DESTROY_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_complete_byte(out);
	pack<unsigned short>(out, counter);
	return std::string(buffer, size(out));
}

// A MIGRATE with the object's whole data, which sets its migration counter.
std::string migrate_message(const NetworkConfig& nc, unsigned id, PeerId new_owner, unsigned short counter, Sample data)
{
	char buffer[64] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, MIGRATE_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_bits(out, 1, 1);
	pack_complete_byte(out);
	pack<unsigned long long>(out, new_owner);
	pack<unsigned short>(out, counter);
	pack_complete_byte(out);
	pack<unsigned>(out, 1);
	pack_game_object_data(nc, nc.objects[0], reinterpret_cast<const char*>(&data), nullptr, out);
	return std::string(buffer, size(out));
}

// An UPDATE of x alone.
std::string update_x(const NetworkConfig& nc, unsigned id, float x)
{
	char buffer[16] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_bits(out, 1, 2);
	const Sample s{x, 0};
	pack_game_object_field(nc, nc.objects[0], 0, reinterpret_cast<const char*>(&s), nullptr, out);
	pack_complete_byte(out);
	return std::string(buffer, size(out));
}

// An UPDATE of n alone.
std::string update_n(unsigned id, int n)
{
	char buffer[16] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
	pack_bits(out, id, 16);
	pack_bits(out, 2, 2);
	pack_bits(out, static_cast<unsigned>(n), 16);
	pack_complete_byte(out);
	return std::string(buffer, size(out));
}

// The replay's game-object events, and the function the session calls.
struct Recorder {
	std::vector<test::Event> events;
	Callback32 action;
	Callback32 message;
	Recorder()
	{
		action = Callback32(&Recorder::on_action, this);
		message = Callback32(&Recorder::on_message, this);
	}
	std::vector<test::Rpc> rpcs;
	const NetworkConfig* config = nullptr;

	static void on_action(void* data, unsigned id, int event, PeerId peer)
	{
		(*static_cast<Recorder**>(data))->events.push_back(test::Event{id, event, peer});
	}
	static const char* on_message(void* data, PeerId remote, const char* p, unsigned left)
	{
		Recorder& r = **static_cast<Recorder**>(data);
		NetworkBitStream in(const_cast<char*>(p), left);
		unsigned char index = 0;
		unpack<unsigned char>(in, index);
		if (in.error || !r.config || index >= r.config->messages.size())
			return nullptr;
		if (r.config->messages[index].session_bound)
			unpack_bits(in, 16);
		const unsigned length = unpack_bits(in, 11);
		unpack_complete_byte(in);
		if (in.error || length > capacity_left(in))
			return nullptr;
		r.rpcs.push_back(test::Rpc{remote, r.config->messages[index].name, std::string(in.p, length)});
		return in.p + length;
	}
};

Sample value(IGameSession& s, unsigned id)
{
	Sample m{};
	unsigned t = 0;
	if (s.has_game_object(id))
		memcpy(&m, s.game_object(id, t), sizeof(m));
	return m;
}

}  // namespace replay_session_test_file

using namespace replay_session_test_file;

// Each step consumes the recorded frames that began at or before the replay
// clock and the chunks that follow them up to the next frame mark.
TEST(ReplaySession, the_replay_clock_paces_the_recorded_frames)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const std::string forty(40, 'e');
	DumpWriter w(*nc, RA);
	w.endpoint(RB, forty.c_str())
	    .sent(RB, handshake(SESSION))
	    .frame(0.5f)
	    .sent(RB, data_packet(SESSION, 0, create_message(*nc, 3, RA, Sample{10.0f, 1})))
	    .frame(1.0f)
	    .sent(RB, data_packet(SESSION, 1, "", update_n(3, 5)));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	ASSERT_FALSE(replay.ended());
	EXPECT_EQ(RA, replay.me());
	EXPECT_EQ(0u, replay.game_session_host());

	// A first step of 0 reads what comes before the first frame mark, which
	// lies after the clock: the endpoint is made, its name kept to 31 bytes.
	replay.update_receive(0.0f, r.message, r.action);
	ASSERT_NE(nullptr, replay.endpoint_name(RB));
	EXPECT_EQ(std::string(31, 'e'), replay.endpoint_name(RB));
	EXPECT_FALSE(replay.has_game_object(3));
	replay.update_receive(0.25f, r.message, r.action);
	EXPECT_FALSE(replay.has_game_object(3));
	// The clock reaches the mark exactly: that frame is read in this step.
	replay.update_receive(0.25f, r.message, r.action);
	ASSERT_TRUE(replay.has_game_object(3));
	EXPECT_TRUE(replay.owns(3));
	EXPECT_EQ(1, value(replay, 3).n);
	EXPECT_EQ((std::vector<test::Event>{{3, GAME_OBJECT_CREATED, RA}}), r.events);
	// Nothing of the next frame before its time.
	replay.update_receive(0.0f, r.message, r.action);
	replay.update_receive(0.25f, r.message, r.action);
	EXPECT_EQ(1, value(replay, 3).n);
	// The recorded peer's own update writes the field directly.
	replay.update_receive(0.25f, r.message, r.action);
	EXPECT_EQ(5, value(replay, 3).n);
	// Past the last chunk the state stays.
	for (int i = 0; i < 3; ++i)
		replay.update_receive(1.0f, r.message, r.action);
	EXPECT_EQ(5, value(replay, 3).n);
	EXPECT_FALSE(replay.ended());

	// Back to the start: every object reported destroyed, then played again.
	r.events.clear();
	replay.rewind(r.action);
	EXPECT_EQ((std::vector<test::Event>{{3, GAME_OBJECT_DESTROYED, RA}}), r.events);
	EXPECT_FALSE(replay.has_game_object(3));
	EXPECT_EQ(0.0f, replay.time());
	replay.update_receive(2.0f, r.message, r.action);
	EXPECT_EQ(5, value(replay, 3).n);
	EXPECT_EQ(2u, r.events.size());
}

// A dump that no live peer could have written ends the replay with the
// reason, every object reported destroyed and nothing left; a dump cut off
// inside a chunk simply ends there; a datagram of a peer that has no endpoint
// chunk is passed over.
TEST(ReplaySession, a_damaged_dump_ends_the_replay_with_its_reason)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const std::string create = data_packet(SESSION, 0, create_message(*nc, 3, RA, Sample{0.0f, 2}));
	auto good_start = [&] {
		auto w = std::make_unique<DumpWriter>(*nc, RA);
		w->endpoint(RB, "b").sent(RB, handshake(SESSION)).sent(RB, create);
		return w;
	};
	std::string bad_magic = good_start()->bytes();
	bad_magic[0] = 'X';
	std::string old_version = good_start()->bytes();
	old_version[7] = 14;
	std::string unknown = good_start()->raw("ABCD").bytes();
	std::string too_big = good_start()->bytes();
	{
		DumpWriter w(*nc, RA);
		w.endpoint(RB, "b").sent(RB, handshake(SESSION)).sent(RB, create);
		w.received(RB, std::string(1201, '\0'));
		too_big = w.bytes();
	}
	std::string out_of_session;
	{
		DumpWriter w(*nc, RA);
		w.endpoint(RB, "b").sent(RB, create);
		out_of_session = w.bytes();
	}
	std::string cut = good_start()->bytes();
	const std::string whole_update = DumpWriter(*nc, RA).sent(RB, data_packet(SESSION, 1, "", update_n(3, 9))).bytes();
	const size_t header_bytes = DumpWriter(*nc, RA).bytes().size();
	cut += whole_update.substr(header_bytes, whole_update.size() - header_bytes - 3);
	std::string strangers;
	{
		DumpWriter w(*nc, RA);
		w.sent(RC, handshake(SESSION)).received(RC, create).endpoint(RB, "b").sent(RB, handshake(SESSION)).sent(RB, create);
		strangers = w.bytes();
	}

	struct Case {
		const char* what;
		std::string bytes;
		const char* reason;  // null: the replay goes on
		bool object_left;
	};
	const Case cases[] = {
	    {"another file", bad_magic, "Network replay can only use network dumps as input.", false},
	    {"an older format", old_version, "Network dump has a too old format version 14. This engine supports format 15.", false},
	    {"an unknown chunk", unknown, "Unknown chunk ABCD at", false},
	    {"a datagram over 1200 bytes", too_big, "Too big packet", false},
	    {"a data packet before the handshake", out_of_session, "Sent message out of session.", false},
	    {"a chunk cut off", cut, nullptr, true},
	    {"datagrams of a peer without endpoint", strangers, nullptr, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		test::LogLines log;
		DumpFile file(c.bytes);
		ReplaySession replay(file.path.c_str());
		Recorder r;
		for (int i = 0; i < 3; ++i)
			replay.update_receive(1.0f, r.message, r.action);
		EXPECT_EQ(c.reason != nullptr, replay.ended());
		if (c.reason)
			EXPECT_TRUE(log.has(std::string("Replay|") + c.reason)) << (log.all().empty() ? "" : log.all().back());
		EXPECT_EQ(c.object_left, replay.has_game_object(3));
		if (c.object_left)
			EXPECT_EQ(2, value(replay, 3).n);
		// An object made before the fault was reported gone.
		if (!c.object_left && !r.events.empty())
			EXPECT_EQ(GAME_OBJECT_DESTROYED, r.events.back().event);
	}
	test::LogLines log;
	ReplaySession missing((testing::TempDir() + "net92_no_such.kvnd").c_str());
	EXPECT_TRUE(missing.ended());
	EXPECT_TRUE(log.has("Failed to open dump file"));
	EXPECT_EQ(0u, missing.config()->objects.size());
}

// What the parsers do with single messages of a session that B hosts: the
// recorded peer's own updates write even interpolated fields at once, a
// received one goes through the interpolation until the object migrates to
// the recorded peer, whose copy then takes no update from the old owner; once
// the recorded peer has given it back, a destroy older than the object's last
// migration is ignored, one of its counter applies; a received KICKED_OUT
// ends the reading of its run, a sent one does not.
TEST(ReplaySession, messages_are_applied_as_the_recorded_peer_saw_them)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const float step = 200.0f / 4094.0f;
	DumpWriter w(*nc, RA);
	w.endpoint(RB, "b")
	    .sent(RB, handshake(SESSION))
	    .received(RB, handshake(PEER_SESSION))
	    .sent(RB, data_packet(SESSION, 0, create_message(*nc, 3, RA, Sample{0.0f, 1})))
	    .received(RB, data_packet(SESSION, 0, test::peers_message(5, {RB, RA}) + create_message(*nc, 1025, RB, Sample{0.0f, 1})))
	    .frame(1.0f)
	    .sent(RB, data_packet(SESSION, 1, "", update_x(*nc, 3, 50.0f)))
	    .received(RB, data_packet(SESSION, 1, "", update_x(*nc, 1025, 50.0f), 500))
	    .frame(2.0f)
	    .received(RB, data_packet(SESSION, 2, migrate_message(*nc, 1025, RA, 2, Sample{20.0f, 1})))
	    .received(RB, data_packet(SESSION, 3, "", update_x(*nc, 1025, -50.0f)))
	    .frame(3.0f)
	    .sent(RB, data_packet(SESSION, 2, migrate_message(*nc, 1025, RB, 3, Sample{20.0f, 1})))
	    .received(RB, data_packet(SESSION, 4, destroy_message(1025, 2)))
	    .sent(RB, data_packet(SESSION, 3, std::string(1, char(KICKED_OUT_PACKET)) + update_n(3, 7)))
	    .received(RB, data_packet(SESSION, 5, std::string(1, char(KICKED_OUT_PACKET)) + destroy_message(1025, 3)))
	    .frame(4.0f)
	    .received(RB, data_packet(SESSION, 6, destroy_message(1025, 3)));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	replay.update_receive(0.5f, r.message, r.action);
	ASSERT_TRUE(replay.has_game_object(3));
	ASSERT_TRUE(replay.has_game_object(1025));
	replay.update_receive(0.5f, r.message, r.action);
	// Sent: written at once. Received: through the interpolation, which the
	// dump's configuration (it records no thresholds) lets jump to each sample.
	EXPECT_NEAR(50.0f, value(replay, 3).x, step);
	EXPECT_NEAR(50.0f, value(replay, 1025).x, step);
	replay.update_receive(1.0f, r.message, r.action);
	// Migrated to the recorded peer with its data: no blend any more, and
	// the old owner's late update is read past.
	EXPECT_TRUE(replay.owns(1025));
	EXPECT_NEAR(20.0f, value(replay, 1025).x, step);
	replay.update_receive(1.0f, r.message, r.action);
	// The stale destroy changed nothing; behind a received KICKED_OUT the
	// destroy was not read, behind a sent one the update was.
	EXPECT_TRUE(replay.has_game_object(1025));
	EXPECT_EQ(RB, replay.owner(1025));
	EXPECT_EQ(7, value(replay, 3).n);
	replay.update_receive(1.0f, r.message, r.action);
	EXPECT_FALSE(replay.has_game_object(1025));
	EXPECT_EQ((std::vector<test::Event>{{3, GAME_OBJECT_CREATED, RA},
	                                    {1025, GAME_OBJECT_CREATED, RB},
	                                    {1025, GAME_OBJECT_MIGRATED_TO_ME, RB},
	                                    {1025, GAME_OBJECT_MIGRATED_AWAY, RB},
	                                    {1025, GAME_OBJECT_DESTROYED, RB}}),
	          r.events);
	EXPECT_FALSE(replay.ended());
}

// Received datagrams in swapped order: the later one's reliable part waits
// and is read right after the earlier one's, each unreliable part on arrival;
// a reliable part the receive buffer cannot hold is never delivered, and, as
// the live endpoint broke there, nothing of that peer after it.
TEST(ReplaySession, reliable_parts_are_read_once_and_in_packet_order)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const std::string create_b = create_message(*nc, 1024 + 1, RB, Sample{0.0f, 1});
	DumpWriter w(*nc, RA);
	w.endpoint(RB, "b")
	    .sent(RB, handshake(SESSION))
	    .received(RB, handshake(PEER_SESSION))
	    .received(RB, data_packet(SESSION, 1, update_n(1025, 4)))
	    .frame(1.0f)
	    .received(RB, data_packet(SESSION, 0, test::peers_message(5, {RB, RA}) + create_b))
	    .frame(2.0f)
	    .received(RB, data_packet(SESSION, 2, update_n(1025, 6)))
	    // Ahead of its turn and larger than the 64-byte receive buffer.
	    .received(RB, data_packet(SESSION, 4, update_n(1025, 8) + std::string(80, char(LEAVE_PACKET))))
	    .received(RB, data_packet(SESSION, 3, update_n(1025, 7)));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	replay.update_receive(0.5f, r.message, r.action);
	// Packet 1 waits for packet 0, which carries the create.
	EXPECT_FALSE(replay.has_game_object(1025));
	replay.update_receive(0.5f, r.message, r.action);
	ASSERT_TRUE(replay.has_game_object(1025));
	EXPECT_EQ(4, value(replay, 1025).n);
	EXPECT_FALSE(replay.owns(1025));
	replay.update_receive(1.0f, r.message, r.action);
	// 2 is read; 4 did not fit, and the channel took nothing more.
	EXPECT_EQ(6, value(replay, 1025).n);
	EXPECT_FALSE(replay.ended());
}

// A live session of three peers, A recording: creates, field changes, an
// RPC, a migration and a peer leaving. The replay of A's dump reports A's
// events in A's order and ends with A's values.
TEST(ReplaySession, a_recorded_session_replays_to_the_same_events_and_values)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const LiveDump dump("live");
	const std::string& path = dump.path;
	const std::string& settings = dump.settings;
	test::ManualClock clock;
	test::NetworkJobs jobs(0);
	std::vector<std::unique_ptr<test::Node>> nodes;
	nodes.push_back(std::make_unique<test::Node>(jobs, *nc, RA, false, settings.c_str()));
	nodes.push_back(std::make_unique<test::Node>(jobs, *nc, RB));
	nodes.push_back(std::make_unique<test::Node>(jobs, *nc, RC));
	for (auto& x : nodes)
		for (auto& y : nodes)
			if (x != y)
				x->knows(*y);
	test::Node& a = *nodes[0];
	test::Node& b = *nodes[1];
	test::Node& c = *nodes[2];
	ASSERT_TRUE(a.network().dump_open());
	std::vector<test::Node*> all{&a, &b, &c};
	auto run_until = [&](auto done) { return test::run_until(clock, all, done); };

	a.session().make_game_session_host();
	a.session().add_peer(RB);
	a.session().add_peer(RC);
	ASSERT_TRUE(run_until([&] { return b.session().num_peers() == 3 && c.session().num_peers() == 3; }));
	Sample m{1.0f, 1};
	const unsigned mine = a.session().create_game_object(0, reinterpret_cast<const char*>(&m));
	ASSERT_TRUE(run_until([&] { return b.session().has_game_object(mine) && c.session().has_game_object(mine); }));
	m = Sample{-20.0f, 2};
	const unsigned theirs = b.session().create_game_object(0, reinterpret_cast<const char*>(&m));
	m = Sample{0.0f, 3};
	const unsigned leaving = c.session().create_game_object(0, reinterpret_cast<const char*>(&m));
	ASSERT_TRUE(run_until([&] { return a.session().has_game_object(theirs) && a.session().has_game_object(leaving); }));
	const int n = 44;
	a.session().set_game_object_field(mine, 1, reinterpret_cast<const char*>(&n));
	const float x = 30.0f;
	b.session().set_game_object_field(theirs, 0, reinterpret_cast<const char*>(&x));
	const std::string body = test::rpc_body(*nc, "say", "hello", 0);
	b.session().send_message(RA, body.data(), static_cast<unsigned>(body.size()), true, 1.0f);
	ASSERT_TRUE(run_until([&] {
		return value(b.session(), mine).n == n && std::fabs(value(a.session(), theirs).x - x) < 0.1f && !a.rpcs.empty();
	}));
	a.session().migrate_game_object(mine, RB, a.action());
	ASSERT_TRUE(run_until([&] { return b.session().owns(mine); }));
	c.session().destroy_game_object(leaving);
	ASSERT_TRUE(run_until([&] { return !a.session().has_game_object(leaving); }));
	a.session().remove_peer(RC, a.action());
	c.stop();
	ASSERT_TRUE(run_until([&] { return b.session().num_peers() == 2; }));
	test::run_for(clock, all, 20);

	// What A saw live. Its own create raised nothing there; the replay reads
	// it from what A sent, first of all.
	std::vector<test::Event> live{{mine, GAME_OBJECT_CREATED, RA}};
	for (const test::Event& e : a.events)
		if (e.event <= GAME_OBJECT_MIGRATED_AWAY)
			live.push_back(e);
	// Both others' creates, the migration away and the leaving peer's object.
	EXPECT_EQ((std::vector<test::Event>{{mine, GAME_OBJECT_CREATED, RA},
	                                    {theirs, GAME_OBJECT_CREATED, RB},
	                                    {leaving, GAME_OBJECT_CREATED, RC},
	                                    {mine, GAME_OBJECT_MIGRATED_AWAY, RB},
	                                    {leaving, GAME_OBJECT_DESTROYED, RC}}),
	          live);
	ASSERT_EQ(1u, a.rpcs.size());
	EXPECT_EQ("hello", a.rpcs[0].text);
	const std::vector<test::Rpc> live_rpcs = a.rpcs;
	const Sample live_theirs = value(a.session(), theirs), live_mine = value(a.session(), mine);
	const unsigned live_peers = a.session().num_peers();
	a.network().close_dump();

	ReplaySession replay(path.c_str());
	Recorder r;
	r.config = replay.config();
	auto play = [&] {
		for (int i = 0; i < 2000 && !replay.ended(); ++i)
			replay.update_receive(0.02f, r.message, r.action);
	};
	play();
	EXPECT_FALSE(replay.ended());
	EXPECT_EQ(live, r.events);
	EXPECT_EQ(live_rpcs, r.rpcs);
	EXPECT_EQ(live_mine.n, value(replay, mine).n);
	EXPECT_EQ(live_theirs.x, value(replay, theirs).x);
	EXPECT_EQ(live_theirs.n, value(replay, theirs).n);
	EXPECT_FALSE(replay.has_game_object(leaving));
	EXPECT_EQ(RB, replay.owner(mine));
	EXPECT_EQ(live_peers, replay.num_peers());

	// Rewound: every object destroyed, newest first, then the same end.
	r.events.clear();
	replay.rewind(r.action);
	EXPECT_EQ((std::vector<test::Event>{{theirs, GAME_OBJECT_DESTROYED, RB}, {mine, GAME_OBJECT_DESTROYED, RB}}),
	          r.events);
	r.events.clear();
	r.rpcs.clear();
	play();
	EXPECT_EQ(live, r.events);
	EXPECT_EQ(live_mine.n, value(replay, mine).n);
	EXPECT_EQ(live_theirs.x, value(replay, theirs).x);
}

// A live host records what a peer written in the test sends it: a datagram
// whose reliable size runs past its bytes (a whole message inside what is
// there) and one of 3 bytes, between good ones. The live endpoint dropped
// both; the replay drops them too, shows the same messages and goes on.
TEST(ReplaySession, a_replay_drops_the_truncated_and_short_datagrams_the_live_endpoint_dropped)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const LiveDump dump("cut");
	const std::string& path = dump.path;
	const std::string& settings = dump.settings;
	test::ManualClock clock;
	test::NetworkJobs jobs(0);
	test::Node host(jobs, *nc, RA, false, settings.c_str());
	ASSERT_TRUE(host.network().dump_open());
	host.session().make_game_session_host();
	test::RawPeer peer;
	peer.target = host.address();
	host.knows(RB, peer.address());
	auto rpc = [&](const char* text) { return std::string{0} + test::rpc_body(*nc, "say", text, 0); };
	auto deliver = [&](const std::string& datagram) {
		peer.send(datagram);
		test::run_for(clock, {&host}, 2);
	};
	deliver(std::string{0, static_cast<char>(peer.session)});
	peer.learn_session(peer.drain());
	ASSERT_NE(0, peer.remote);
	deliver(peer.data_packet(0, 0, rpc("one"), ""));
	const std::string cut = peer.data_packet(1, 0, rpc("two") + "padding", "");
	deliver(cut.substr(0, cut.size() - 4));
	deliver(std::string{static_cast<char>(peer.remote), 1, 2});
	deliver(peer.data_packet(1, 0, rpc("three"), ""));
	const std::vector<test::Rpc> live = host.rpcs;
	ASSERT_EQ(2u, live.size());
	EXPECT_EQ("one", live[0].text);
	EXPECT_EQ("three", live[1].text);
	host.network().close_dump();

	test::LogLines log;
	ReplaySession replay(path.c_str());
	Recorder r;
	r.config = replay.config();
	for (int i = 0; i < 200 && !replay.ended(); ++i)
		replay.update_receive(0.02f, r.message, r.action);
	EXPECT_FALSE(replay.ended());
	EXPECT_FALSE(log.has("Premature packet ending."));
	EXPECT_EQ(live, r.rpcs);
}

// A received MIGRATE moves an object only when the live session took it: from
// the host (the first of the last peer list) or from the object's owner.
TEST(ReplaySession, a_received_migrate_counts_only_from_the_host_or_the_owner)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const std::string list = test::peers_message(5, {RB, RA, RC});
	DumpWriter w(*nc, RA);
	meet(meet(w, RB, "b"), RC, "c")
	    .received(RB, data_packet(SESSION, 0, list + create_message(*nc, 1, RB, Sample{0.0f, 1})))
	    // C names itself the owner of the host's object, then of its own.
	    .received(RC, data_packet(SESSION, 0, migrate_message(*nc, 1, RC, 1, Sample{0.0f, 9}) +
	                                              create_message(*nc, 2048, RC, Sample{0.0f, 2}) +
	                                              migrate_message(*nc, 2048, RA, 1, Sample{0.0f, 3})))
	    .frame(1.0f)
	    .received(RB, data_packet(SESSION, 1, migrate_message(*nc, 1, RA, 1, Sample{0.0f, 4})));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	replay.update_receive(0.5f, r.message, r.action);
	EXPECT_EQ(RB, replay.game_session_host());
	EXPECT_EQ(RB, replay.owner(1));
	EXPECT_EQ(1, value(replay, 1).n);
	// The owner gave its object away, to the recorded peer.
	EXPECT_EQ(RA, replay.owner(2048));
	replay.update_receive(1.0f, r.message, r.action);
	EXPECT_EQ(RA, replay.owner(1));
	EXPECT_EQ(4, value(replay, 1).n);
	EXPECT_FALSE(replay.ended());
}

// Under its own id the recorded peer took only messages: a peer list that
// would make it the host was dropped with the rest of its packet, a message
// it sent itself was read.
TEST(ReplaySession, only_messages_under_the_recorded_peers_own_id_count)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	const std::string say = std::string{0} + test::rpc_body(*nc, "say", "mine", 5);
	DumpWriter w(*nc, RA);
	meet(meet(w, RB, "b"), RA, "a")
	    .received(RB, data_packet(SESSION, 0, test::peers_message(5, {RB, RA}) + create_message(*nc, 1, RB, Sample{0.0f, 1})))
	    .received(RA, data_packet(SESSION, 0, test::peers_message(5, {RA, RB}) + say))
	    .received(RA, data_packet(SESSION, 1, say));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	r.config = replay.config();
	replay.update_receive(0.5f, r.message, r.action);
	EXPECT_EQ(RB, replay.game_session_host());
	EXPECT_EQ(RB, replay.owner(1));
	EXPECT_EQ((std::vector<test::Rpc>{{RA, "say", "mine"}}), r.rpcs);
	EXPECT_FALSE(replay.ended());
}

// The replay's events without those of the recorded peer's own objects, which
// the live session raised nothing for.
std::vector<test::Event> without_own(const std::vector<test::Event>& events, const std::vector<unsigned>& own)
{
	std::vector<test::Event> kept;
	for (const test::Event& e : events)
		if (std::find(own.begin(), own.end(), e.id) == own.end())
			kept.push_back(e);
	return kept;
}

// A live peer of a session that a peer written in the test hosts records
// what the host and a stranger send it, much of which the live session drops
// or keeps for later: a stranger's objects and session-bound message before
// a peer list names it (kept, then read when the host adds the stranger),
// the stranger's own peer list and its KICKED_OUT, the host's create of an
// object it names the recorded peer's, its destroy and update of the recorded
// peer's object, the stranger's update and destroy of the host's object and,
// once a peer, its create of an id of another prefix. The replay shows what
// the live peer showed.
TEST(ReplaySession, a_replay_takes_from_each_sender_what_the_live_session_took)
{
	datagen::NetworkConfigRecord record = replay_config();
	record.reliable_receive_buffer_size = 1024;
	record.messages.push_back({"bound", true, true, 1.0f, {2}});
	test::ConfigPtr nc = test::load_network_config(record);
	const LiveDump dump("rules");
	test::ManualClock clock;
	test::NetworkJobs jobs(0);
	test::Node a(jobs, *nc, RA, false, dump.settings.c_str());
	ASSERT_TRUE(a.network().dump_open());
	test::RawPeer host, stranger;
	for (test::RawPeer* p : {&host, &stranger}) {
		p->target = a.address();
		a.knows(p == &host ? RB : RC, p->address());
	}
	auto deliver = [&](test::RawPeer& p, const std::string& datagram) {
		p.send(datagram);
		test::run_for(clock, {&a}, 2);
	};
	for (test::RawPeer* p : {&host, &stranger}) {
		deliver(*p, std::string{0, static_cast<char>(p->session)});
		p->learn_session(p->drain());
		ASSERT_NE(0, p->remote);
	}
	auto rpc = [&](const char* name, const char* text) { return std::string{0} + test::rpc_body(*nc, name, text, 5); };
	const char kicked = KICKED_OUT_PACKET;
	PacketId host_packet = 0, stranger_packet = 0;
	auto from_host = [&](const std::string& reliable) { deliver(host, host.data_packet(host_packet++, 0, reliable, "")); };
	auto from_stranger = [&](const std::string& reliable) {
		deliver(stranger, stranger.data_packet(stranger_packet++, 0, reliable, ""));
	};

	from_stranger(create_message(*nc, 2048, RC, Sample{0.0f, 1}) + rpc("bound", "kept") + rpc("say", "early"));
	from_host(test::peers_message(5, {RB, RA}) + create_message(*nc, 5, RB, Sample{0.0f, 2}) +
	          create_message(*nc, 1030, RA, Sample{0.0f, 3}) + rpc("say", "host"));
	ASSERT_TRUE(a.session().in_session());
	Sample m{0.0f, 4};
	const unsigned mine = a.session().create_game_object(0, reinterpret_cast<const char*>(&m));
	ASSERT_NE(0u, mine);
	test::run_for(clock, {&a}, 2);
	from_stranger(test::peers_message(6, {RC, RA}) + create_message(*nc, 2049, RC, Sample{0.0f, 5}) + std::string(1, kicked) +
	              rpc("say", "after kick"));
	from_host(destroy_message(mine, 0) + update_n(mine, 40) + update_n(5, 9));
	from_host(test::peers_message(5, {RB, RA, RC}));
	// Now a peer of prefix 2, the former stranger announces an id of the host's prefix.
	from_stranger(create_message(*nc, 3, RC, Sample{0.0f, 6}) + update_n(5, 50) + update_n(2048, 7) +
	              destroy_message(5, 0) + destroy_message(2049, 0));
	test::run_for(clock, {&a}, 5);

	// What the live peer took (the object events a replay reports).
	std::vector<test::Event> live_events;
	for (const test::Event& e : a.events)
		if (e.event <= GAME_OBJECT_MIGRATED_AWAY)
			live_events.push_back(e);
	EXPECT_EQ((std::vector<test::Event>{{5, GAME_OBJECT_CREATED, RB},
	                                    {2048, GAME_OBJECT_CREATED, RC},
	                                    {2049, GAME_OBJECT_CREATED, RC},
	                                    {2049, GAME_OBJECT_DESTROYED, RC}}),
	          live_events);
	EXPECT_EQ((std::vector<test::Rpc>{{RC, "say", "early"}, {RB, "say", "host"}, {RC, "say", "after kick"},
	                                  {RC, "bound", "kept"}}),
	          a.rpcs);
	EXPECT_EQ(9, value(a.session(), 5).n);
	EXPECT_EQ(7, value(a.session(), 2048).n);
	EXPECT_EQ(4, value(a.session(), mine).n);
	EXPECT_FALSE(a.session().has_game_object(1030));
	EXPECT_FALSE(a.session().has_game_object(3));
	EXPECT_EQ(RB, a.session().game_session_host());
	EXPECT_EQ(3u, a.session().num_peers());
	const std::vector<test::Rpc> live_rpcs = a.rpcs;
	a.network().close_dump();

	ReplaySession replay(dump.path.c_str());
	Recorder r;
	r.config = replay.config();
	for (int i = 0; i < 500 && !replay.ended(); ++i)
		replay.update_receive(0.02f, r.message, r.action);
	EXPECT_FALSE(replay.ended());
	EXPECT_EQ(live_events, without_own(r.events, {mine}));
	EXPECT_EQ(live_rpcs, r.rpcs);
	EXPECT_EQ(9, value(replay, 5).n);
	EXPECT_EQ(7, value(replay, 2048).n);
	EXPECT_EQ(4, value(replay, mine).n);
	EXPECT_TRUE(replay.owns(mine));
	EXPECT_FALSE(replay.has_game_object(1030));
	EXPECT_FALSE(replay.has_game_object(2049));
	EXPECT_FALSE(replay.has_game_object(3));
	EXPECT_EQ(RB, replay.game_session_host());
	EXPECT_EQ(3u, replay.num_peers());
}

// What the recorded peer kept of senders outside its peer list is read when
// a list names them, if that is within thirty seconds of the connection's
// clock; a sender whose messages overflow the kept bytes (the configuration's
// reliable receive buffer, 64 bytes here) broke its channel, and nothing of
// it is read, as at the live peer.
TEST(ReplaySession, what_was_kept_of_strangers_is_read_in_time_or_not_at_all)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	constexpr PeerId RD = 0xD, RE = 0xE;
	DumpWriter w(*nc, RA);
	for (PeerId p : {RB, RC, RD, RE})
		w.endpoint(p, "p").sent(p, handshake(SESSION)).received(p, handshake(PEER_SESSION));
	w.frame(1.0f)
	    .received(RC, data_packet(SESSION, 0, create_message(*nc, 2048, RC, Sample{0.0f, 1})))
	    .received(RD, data_packet(SESSION, 0, create_message(*nc, 3072, RD, Sample{0.0f, 2})))
	    .received(RE, data_packet(SESSION, 0, create_message(*nc, 4096, RE, Sample{0.0f, 3}) +
	                                              create_message(*nc, 4097, RE, Sample{0.0f, 3}) +
	                                              create_message(*nc, 4098, RE, Sample{0.0f, 3})))
	    .received(RB, data_packet(SESSION, 0, test::peers_message(5, {RB, RA})))
	    .frame(20.0f)
	    .received(RB, data_packet(SESSION, 1, test::peers_message(5, {RB, RA, RC, RE})))
	    .frame(31.5f)
	    .received(RB, data_packet(SESSION, 2, test::peers_message(5, {RB, RA, RC, RE, RD})));
	DumpFile file(w.bytes());
	ReplaySession replay(file.path.c_str());
	Recorder r;
	replay.update_receive(1.0f, r.message, r.action);
	EXPECT_EQ(RB, replay.game_session_host());
	EXPECT_TRUE(r.events.empty());
	replay.update_receive(19.0f, r.message, r.action);
	EXPECT_TRUE(replay.has_game_object(2048));
	EXPECT_FALSE(replay.has_game_object(4096));
	replay.update_receive(12.0f, r.message, r.action);
	EXPECT_EQ(5u, replay.num_peers());
	EXPECT_FALSE(replay.has_game_object(3072));
	EXPECT_EQ((std::vector<test::Event>{{2048, GAME_OBJECT_CREATED, RC}}), r.events);
	EXPECT_FALSE(replay.ended());
}

// The service hands out the dump's configuration only while the replay runs.
TEST(ReplaySession, the_service_forgets_the_replays_configuration_when_it_ends)
{
	test::ConfigPtr nc = test::load_network_config(replay_config());
	DumpWriter w(*nc, RA);
	DumpFile file(w.bytes());
	test::Settings settings;
	Network network(settings.root());
	EXPECT_EQ(nullptr, network.config());
	IGameSession* replay = network.create_replay_session(file.path.c_str());
	ASSERT_NE(nullptr, replay);
	EXPECT_EQ(replay->config(), network.config());
	EXPECT_EQ(1u, network.config()->objects.size());
	network.shutdown_replay_session();
	EXPECT_EQ(nullptr, network.config());
	EXPECT_EQ(nullptr, network.game_session());
}

}  // namespace kelvaron
