// One frame of replication on a full session: a host of 63 peers whose 1024
// objects (a Vector3 at 16 bits, a quaternion at 32 bits and a 10-bit int)
// all change every frame. Per frame every remote peer's copies advance in
// the session's job, then each peer's changes are found, sorted and written
// into datagrams of 1192 bytes, as the connection's transmit job asks for
// them. Serial (no workers) beside six workers, against the budget of 1 ms a
// frame. The receive side: 4096 UPDATEs of interpolated positions (four for
// each of 1024 objects of another peer) read and applied, then the
// interpolation of every object, per UPDATE. The connection is a stand-in
// that acknowledges everything at once, so what is timed is the session's
// own work.

#include "application/network/field_codec.h"
#include "application/network/game_session.h"
#include "application/network/i_connection.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "foundation/network/network_bit_stream.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/application/network/acking_connection.h"
#include "tools/datagen/network_config_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned REMOTE_PEERS = 62;
constexpr unsigned OBJECTS = 1024;
constexpr unsigned DATAGRAM_ROOM = 1192;

using test::AckingConnection;

NetworkConfig* mover_config()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord position = datagen::net_float("position", -1000.0f, 1000.0f, 16);
	position.type = datagen::NET_VECTOR3;
	position.interpolated = 1;
	position.interpolation_threshold = 100.0f;
	c.parameters = {position, {"rotation", datagen::NET_QUATERNION, 32}, {"count", datagen::NET_INT, 10}};
	datagen::NetObjectRecord o;
	o.name = "mover";
	o.fields = {{"position", 0}, {"rotation", 1}, {"count", 2}};
	c.objects = {o};
	static datagen::Bytes bytes = datagen::network_config(c);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("mover"), archive, a, nullptr));
}

// What the connection's transmit job does for one peer's endpoint: its
// changes, then datagrams until they are all written.
struct Transmit {
	GameSession* session;
	PeerId peer;
	unsigned datagrams;
	unsigned bytes;
};

void transmit_kernel(KernelWorkload wl)
{
	Transmit* t = wl.inout<Transmit>(0);
	char datagram[DATAGRAM_ROOM];
	for (unsigned k = 0; k < wl.count(); ++k) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		UnreliableSource& source = *t[k].session;
		UnreliableSource::Change change = source.detect_changes(ta, t[k].peer);
		PacketId packet = 0;
		while (source.wants_to_send(change, t[k].peer)) {
			const unsigned n = source.fill_unreliable(t[k].peer, change, ++packet, datagram, sizeof(datagram));
			if (n == 0)
				break;
			++t[k].datagrams;
			t[k].bytes += n;
		}
	}
}

struct Host {
	explicit Host(unsigned workers)
	    : pool(workers, *threading().manager, *threading().profiler), jobs(pool), config(mover_config()),
	      session(connection, jobs, config, 1), transmit("replication_transmit")
	{
		session.make_game_session_host();
		session.set_stats_peer(2);
		for (PeerId p = 2; p < 2 + REMOTE_PEERS; ++p)
			session.add_peer(p);
		struct Mover {
			float position[3];
			float rotation[4];
			int count;
		} m{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0};
		for (unsigned i = 0; i < OBJECTS; ++i)
			ids.push_back(session.create_game_object(0, reinterpret_cast<const char*>(&m)));
		for (PeerId p = 2; p < 2 + REMOTE_PEERS; ++p)
			peers.push_back(Transmit{&session, p, 0, 0});
		transmit.set_kernel(&transmit_kernel);
		// The creates are acknowledged: every copy is made.
		Callback32 none;
		session.update_receive(0.0f, none, none);
	}
	~Host() { game_session_config::destroy(nullptr, config, memory_globals::default_allocator(), nullptr); }

	static bench::Threading& threading()
	{
		static bench::Threading t;
		return t;
	}

	// Every object moves; the copies advance and every peer gets its UPDATEs.
	void frame(unsigned f)
	{
		for (unsigned i = 0; i < OBJECTS; ++i) {
			const float p[3] = {static_cast<float>((f * 7 + i) % 2000) - 1000.0f, 1.0f, -2.0f};
			session.set_game_object_field(ids[i], 0, reinterpret_cast<const char*>(p));
		}
		Callback32 none;
		session.update_receive(0.0f, none, none);
		for (Transmit& t : peers)
			t.datagrams = t.bytes = 0;
		transmit.set_inout(0, peers.data(), static_cast<unsigned>(peers.size()));
		transmit.set_count(static_cast<unsigned>(peers.size()));
		jobs.wait(jobs.run_job(transmit, slice_settings(0, 1, 1)));
		// Once per frame the profiler drops what the workers recorded.
		threading().profiler->update();
	}

	ThreadPool pool;
	JobManager jobs;
	AckingConnection connection;
	NetworkConfig* config;
	GameSession session;
	Job transmit;
	std::vector<unsigned> ids;
	std::vector<Transmit> peers;
};

void replication_frame(benchmark::State& state)
{
	Host host(static_cast<unsigned>(state.range(0)));
	unsigned f = 0;
	for (auto _ : state)
		host.frame(++f);
	// Of the last frame.
	double datagrams = 0.0, bytes = 0.0;
	for (const Transmit& t : host.peers) {
		datagrams += t.datagrams;
		bytes += t.bytes;
	}
	state.counters["datagrams"] = datagrams;
	state.counters["bytes_per_update"] = bytes / (REMOTE_PEERS * OBJECTS);
}

struct MoverData {
	float position[3];
	float rotation[4];
	int count;
};

// A host that takes peer 2's 1024 objects, and the sections of four rounds
// of UPDATEs of their positions, back to back as a datagram carries them.
struct Receiver {
	static constexpr PeerId SENDER = 2;
	static constexpr unsigned ROUNDS = 4;

	Receiver()
	    : pool(0, *Host::threading().manager, *Host::threading().profiler), jobs(pool), config(mover_config()),
	      session(connection, jobs, config, 1)
	{
		session.make_game_session_host();
		session.add_peer(SENDER);
		const GameObjectConfig& type = config->objects[0];
		char buffer[DATAGRAM_ROOM];
		for (unsigned i = 0; i < OBJECTS; ++i) {
			MoverData m{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0};
			NetworkBitStream out(buffer, sizeof(buffer));
			pack<unsigned char>(out, CREATE_GAME_OBJECT_PACKET);
			pack_bits(out, object_id(i), 16);
			pack_complete_byte(out);
			pack<unsigned long long>(out, SENDER);
			pack_game_object_data(*config, type, reinterpret_cast<const char*>(&m), nullptr, out);
			session.receive_callback(SENDER, ++packet, buffer, size(out), 0.0f);
		}
		for (unsigned r = 0; r < ROUNDS; ++r) {
			NetworkBitStream out(buffer, sizeof(buffer));
			for (unsigned i = 0; i < OBJECTS; ++i) {
				const unsigned before = size(out);
				MoverData m{{static_cast<float>(r * 10 + i % 50), 2.0f, -3.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0};
				pack<unsigned char>(out, UPDATE_GAME_OBJECT_PACKET);
				pack_bits(out, object_id(i), 16);
				pack_bits(out, 1, 3);
				pack_game_object_field(*config, type, 0, reinterpret_cast<const char*>(&m), nullptr, out);
				pack_complete_byte(out);
				if (out.error) {
					sections.emplace_back(buffer, buffer + before);
					out = NetworkBitStream(buffer, sizeof(buffer));
					--i;
				}
			}
			sections.emplace_back(buffer, buffer + size(out));
		}
	}
	~Receiver() { game_session_config::destroy(nullptr, config, memory_globals::default_allocator(), nullptr); }

	static unsigned object_id(unsigned i) { return GameSession::MAX_GAME_OBJECTS_PER_PEER + i; }

	void frame()
	{
		for (std::vector<char>& s : sections)
			session.receive_callback(SENDER, ++packet, s.data(), static_cast<unsigned>(s.size()), 0.0f);
		Callback32 none;
		session.update_receive(0.0f, none, none);
		Host::threading().profiler->update();
	}

	ThreadPool pool;
	JobManager jobs;
	AckingConnection connection;
	NetworkConfig* config;
	GameSession session;
	std::vector<std::vector<char>> sections;
	PacketId packet = 0;
};

void receive_updates(benchmark::State& state)
{
	Receiver receiver;
	for (auto _ : state)
		receiver.frame();
	// What arrived: the objects, and the last position of the first one, 30
	// once its UPDATEs were applied.
	IGameSession::Stats stats;
	receiver.session.stats(stats);
	state.counters["objects"] = static_cast<double>(stats.total_game_objects);
	unsigned type = 0;
	const char* data = receiver.session.game_object(Receiver::object_id(0), type);
	float x = -1.0f;
	if (data)
		memcpy(&x, data, sizeof(x));
	state.counters["first_x"] = x;
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nOne frame of %u remote peers x %u objects (budget 1 ms on 6 workers with a core each), six workers and the\n"
	       "main thread: %s\n",
	       REMOTE_PEERS, OBJECTS, bench::threads_on_cores(7).c_str());
	printf("frame on six workers: %.3f ms; time, six workers / serial (below 1: faster): %6.3f\n",
	       r.time("replication/frame/6/real_time"),
	       r.ratio("replication/frame/6/real_time", "replication/frame/0/real_time"));
	// The receive run's time is in microseconds.
	printf("receive: %.1f ns per UPDATE, interpolation included\n",
	       r.time("replication/receive") * 1000.0 / (OBJECTS * Receiver::ROUNDS));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	half_globals::init();
	// The session records its byte counts every frame.
	Statistics statistics(memory_globals::default_allocator(), *Host::threading().profiler);
	statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
	benchmark::RegisterBenchmark("replication/frame", replication_frame)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
	benchmark::RegisterBenchmark("replication/receive", receive_updates)->Unit(benchmark::kMicrosecond);
	return bench::run_with_ratios(argc, argv, print_ratios);
}
