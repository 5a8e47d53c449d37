// Feeds a game session the sections a peer's datagrams could deliver: peer
// lists, kicks, leaving, connection reports, remote procedure messages,
// CREATE, DESTROY, MIGRATE and UPDATE, under a fixed configuration of three
// object types and four messages. Nothing a peer sends may read or write
// outside the session's buffers or stop the program.
//
// Input: the first byte picks the session's role (even: a member of host 1,
// odd: the host of members 2 and 3), then a list of sections, each a byte
// naming the sender (1, 2, 3 or a stranger 9), a length byte and the bytes;
// under the session's own id (1 at the host, 2 at the member) only messages
// are read. The seed has the host migrate an object to a member, which then
// replicates it on a real job system at every receive update.

#include "application/network/field_codec.h"
#include "application/network/game_session.h"
#include "application/network/i_connection.h"
#include "application/network/message_type.h"
#include "application/network/network_log.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/thread/threads.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/network_config_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Takes every message and answers that everything arrived.
class AcceptingConnection : public IConnection {
public:
	MessageId send_reliable(PeerId, const void* data, unsigned size) override
	{
		if (size == 0 || size > Datagram::MTU)
			abort();
		unsigned sum = 0;
		for (unsigned i = 0; i < size; ++i)
			sum += static_cast<const unsigned char*>(data)[i];
		_checksum += sum;
		return ++_message;
	}
	PacketStatus unreliable_status(PeerId, PacketId) override { return PACKET_STATUS_ACKED; }
	PacketStatus reliable_status(PeerId, MessageId) override { return PACKET_STATUS_ACKED; }
	void tick(float) override {}
	// Delivers the section set for this receive update.
	void receive(SizedCallback<24>& callback) override
	{
		if (section)
			callback.function<ReceivePacketFunction>()(callback.data(), from, packet, section, section_size, 0.0f);
		section = nullptr;
	}
	void transmit() override {}
	void flush_reliable() override {}
	void connection_packet(PeerId, unsigned char, NetworkBitStream&) override {}
	EndpointId endpoint_id(PeerId) override { return EndpointId{0}; }
	OptionalPeerId peer_id(EndpointId) override { return OptionalPeerId{false, 0}; }
	void ensure_endpoint(PeerId) override {}
	void endpoints(Array<PeerId>&) override {}
	void create_endpoint(PeerId) override {}
	void destroy_endpoint(PeerId) override {}
	bool is_used(PeerId) override { return true; }
	bool is_broken(PeerId) override { return false; }
	void set_broken(PeerId) override {}
	void set_timeout_enabled(PeerId, bool) override {}
	void set_unreliable_source(UnreliableSource*) override {}
	void endpoint_garbage_result(const HashSet<PeerId>&) override {}
	float ping(PeerId) override { return 0.0f; }
	float packet_loss(PeerId) override { return 0.0f; }
	float reliable_send_buffer_ratio(PeerId) override { return 0.0f; }
	unsigned reliable_send_buffer_left(PeerId) override { return 16384; }
	void debug_set_upload_limit(float) override {}
	void set_dump_file(OutputArchive*) override {}
	void enable_qos_peer(PeerId) override {}
	void disable_qos_peer(PeerId) override {}
	void enable_qos(float, float, float) override {}
	const ConnectionConfig& config() override { return _config; }
	void set_config(const ConnectionConfig& config) override { _config = config; }
	void stats(Stats&) override {}

	PeerId from = 0;
	PacketId packet = 0;
	char* section = nullptr;
	unsigned section_size = 0;

private:
	ConnectionConfig _config;
	MessageId _message = 0;
	unsigned _checksum = 0;
};

// Parameters: 0 int, 1 float [0, 1] 8 bits (interpolated), 2 vector3 at 16
// bits, 3 quaternion at 32 bits, 4 u64, 5 array of 5 ints, 6 string, 7 bool.
NetworkConfig* fixed_config()
{
	datagen::NetworkConfigRecord c;
	c.reliable_receive_buffer_size = 4096;
	datagen::NetParameterRecord f = datagen::net_float("f", 0.0f, 1.0f, 8);
	f.interpolated = 1;
	f.interpolation_threshold = 0.5f;
	datagen::NetParameterRecord v = datagen::net_float("v", -100.0f, 100.0f, 16);
	v.type = datagen::NET_VECTOR3;
	c.parameters = {{"i", datagen::NET_INT, 12}, f, v, {"q", datagen::NET_QUATERNION, 32},
	                {"u", datagen::NET_UINT64, 64}, datagen::net_array("a", 0, 5), {"s", datagen::NET_STRING, 0},
	                {"b", datagen::NET_BOOL, 1}};
	datagen::NetObjectRecord o1, o2, o3;
	o1.name = "mover";
	o1.fields = {{"pos", 2}, {"rot", 3}, {"speed", 1}};
	o2.name = "counter";
	o2.fields = {{"n", 0}, {"list", 5}, {"on", 7}};
	o3.name = "tag";
	o3.fields = {{"id", 4}};
	c.objects = {o1, o2, o3};
	c.messages = {{"say", true, false, 1.0f, {6}},
	              {"bound", true, true, 1.0f, {6, 0}},
	              {"fire", false, false, 2.0f, {2, 5}},
	              {"ping", false, true, 1.0f, {}}};
	const datagen::Bytes bytes = datagen::network_config(c);
	Allocator& a = memory_globals::default_allocator();
	static std::vector<uint8_t> kept;
	kept = bytes;
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(kept.data(), static_cast<unsigned>(kept.size())), a);
	InputArchive archive(buffer);
	return static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
}

// Once the session owns an object, as a peer does after a migrate to it,
// every receive update runs the replication job and counts its statistics:
// the jobs run on the calling thread, so that a run repeats.
JobManager& jobs_once()
{
	static JobManager* jobs = nullptr;
	if (!jobs) {
		thread_globals::init();
		ThreadManager* threads = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(threads);
		Allocator& a = memory_globals::default_allocator();
		Profiler* profiler = a.make_new<Profiler>(memory_globals::debug_allocator(), *threads);
		ThreadPool* pool = a.make_new<ThreadPool>(0, *threads, *profiler);
		jobs = a.make_new<JobManager>(*pool);
		statistics::make_thread_statistics(a, *a.make_new<Statistics>(a, *profiler));
	}
	return *jobs;
}

// The configuration keeps the bytes it was read from.
NetworkConfig* config_once()
{
	static NetworkConfig* config = fixed_config();
	return config;
}

void no_action(void*, unsigned, int, PeerId) {}

const char* skip_message(void* data, PeerId, const char* p, unsigned left)
{
	const NetworkConfig& nc = **static_cast<const NetworkConfig**>(data);
	NetworkBitStream s(const_cast<char*>(p), left);
	skip_rpc(nc, s);
	return s.error ? nullptr : s.p;
}

// A member's input: host 1 creates object 5 of type "tag", then migrates it
// to this peer, which from then on replicates it at every receive update.
std::vector<uint8_t> migrated_to_me_seed(const NetworkConfig& nc)
{
	std::vector<uint8_t> in{0};
	auto section = [&](const char* p, unsigned n) {
		in.push_back(0);
		in.push_back(static_cast<uint8_t>(n));
		in.insert(in.end(), p, p + n);
	};
	char buffer[64] = {};
	NetworkBitStream create(buffer, sizeof(buffer));
	pack<unsigned char>(create, CREATE_GAME_OBJECT_PACKET);
	pack_bits(create, 2, 2);
	pack_bits(create, 5, 16);
	pack_complete_byte(create);
	pack<unsigned long long>(create, 1);
	const std::vector<char> zeros(nc.objects[2].data_size, 0);
	pack_game_object_data(nc, nc.objects[2], zeros.data(), nullptr, create);
	section(buffer, size(create));
	NetworkBitStream migrate(buffer, sizeof(buffer));
	pack<unsigned char>(migrate, MIGRATE_GAME_OBJECT_PACKET);
	pack_bits(migrate, 5, 16);
	pack_bits(migrate, 0, 1);
	pack_complete_byte(migrate);
	pack<unsigned long long>(migrate, 2);
	pack<unsigned short>(migrate, 1);
	section(buffer, size(migrate));
	section(buffer, 0);
	return in;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_record_reader_once();
	if (!half_globals::_half_lookup)
		half_globals::init();
	fuzz::write_seeds(*argc, *argv, {migrated_to_me_seed(*config_once())});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
	fuzz::init_record_reader_once();
	if (!half_globals::_half_lookup)
		half_globals::init();
	_network_log_level = NETWORK_LOG_SPEW;
	NetworkConfig* config = config_once();
	AcceptingConnection connection;
	GameSession* session = static_cast<GameSession*>(
	    IGameSession::make(connection, jobs_once(), config, length && (data[0] & 1) ? 1 : 2));
	Callback32 action(&no_action, 0);
	const NetworkConfig* nc = config;
	Callback32 message(&skip_message, nc);
	if (length && (data[0] & 1)) {
		session->make_game_session_host();
		session->add_peer(2);
		session->add_peer(3);
	} else {
		// Host 1 introduces this peer and 3.
		char peers[31];
		NetworkBitStream out(peers, sizeof(peers));
		pack<unsigned char>(out, PEERS_PACKET);
		pack_bits(out, 77, 16);
		pack_bits(out, 3, 6);
		pack_complete_byte(out);
		for (unsigned i = 0; i < 3; ++i) {
			pack<unsigned long long>(out, i + 1);
			pack_bits(out, i, 6);
			pack_complete_byte(out);
		}
		session->receive_callback(1, 0, peers, size(out), 0.0f);
	}
	std::vector<char> section;
	size_t at = 1;
	unsigned pid = 1;
	while (at + 2 <= length) {
		static const PeerId senders[4] = {1, 2, 3, 9};
		const PeerId from = senders[data[at] % 4];
		unsigned n = data[at + 1];
		at += 2;
		if (n > length - at)
			n = static_cast<unsigned>(length - at);
		// A copy of exactly the section's size, so the sanitizer sees any overrun.
		section.assign(data + at, data + at + n);
		at += n;
		connection.from = from;
		connection.packet = pid++;
		connection.section = section.data();
		connection.section_size = n;
		session->update_receive(0.0f, message, action);
	}
	IGameSession::destroy(session);
	return 0;
}
