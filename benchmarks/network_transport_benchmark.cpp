// The first layer of the network: datagrams of 100 and 1200 bytes through the
// LAN transport (simulator at its defaults) against the BSD socket calls a
// user would otherwise make, sendto and recvfrom on a pair of loopback UDP
// sockets of the same kind; reading past a flood of strangers' datagrams
// against a bare recvfrom loop, and the flood a frame's read time drains; the
// cost of recording a network dump of that traffic; and the configuration
// hash of a 64-type configuration against one MurmurHash64A over the same
// bytes.

#include "application/network/lan/lan_transport.h"
#include "application/network/network_config.h"
#include "application/network/network_dump.h"
#include "application/network/network_log.h"
#include "application/network/transport_frame.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/statistics.h"
#include "tools/datagen/network_config_writer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

// Two transports on loopback that know each other: a is peer 1, b peer 2.
struct TransportPair {
	LanTransport a{0, IPAddress::loopback()};
	LanTransport b{0, IPAddress::loopback()};
	TransportPair()
	{
		a.add_slot(2, b.address());
		b.add_slot(1, a.address());
	}
};

// What b's receive hands out next; false when a thousand polls found nothing.
bool receive_one(TransportPair& p, char*& got, unsigned& got_size, PeerId& from)
{
	for (int spin = 0; spin < 1000; ++spin)
		if (p.b.receive(got, got_size, from))
			return true;
	return false;
}

// One datagram from a to b, taken off b's socket, which is then read until it
// holds no more, as the connection reads its transport each frame: a frame's
// reading ends there, and a transport read without end runs out of its time
// to read and hands out nothing more. False when the datagram did not arrive
// whole or more than it arrived.
bool through_transport(TransportPair& p, const char* data, unsigned size)
{
	p.a.send(2, data, size);
	char* got = nullptr;
	unsigned got_size = 0;
	PeerId from = 0;
	if (!receive_one(p, got, got_size, from) || got_size != size || from != 1)
		return false;
	return !p.b.receive(got, got_size, from);
}

void transport_ours(benchmark::State& state, size_t size)
{
	TransportPair p;
	const std::vector<char> data(size, 'd');
	for (auto _ : state)
		if (!through_transport(p, data.data(), static_cast<unsigned>(data.size()))) {
			state.SkipWithError("a datagram did not arrive");
			break;
		}
}

// Non-blocking loopback UDP sockets with the same options as the transport's.
struct SocketPair {
	int a = -1, b = -1;
	sockaddr_in b_address{};
	SocketPair()
	{
		a = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		b = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		sockaddr_in any{};
		any.sin_family = AF_INET;
		any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(a, reinterpret_cast<sockaddr*>(&any), sizeof(any));
		bind(b, reinterpret_cast<sockaddr*>(&any), sizeof(any));
		socklen_t n = sizeof(b_address);
		getsockname(b, reinterpret_cast<sockaddr*>(&b_address), &n);
	}
	~SocketPair()
	{
		close(a);
		close(b);
	}
};

void transport_sockets(benchmark::State& state, size_t size)
{
	SocketPair p;
	const std::vector<char> data(size, 'd');
	char buffer[1200];
	for (auto _ : state) {
		sendto(p.a, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&p.b_address),
		       sizeof(p.b_address));
		sockaddr_in from{};
		socklen_t n = sizeof(from);
		ssize_t got = -1;
		for (int spin = 0; spin < 1000 && got < 0; ++spin)
			got = recvfrom(p.b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
		// Read until the socket holds no more, as the transport's row does.
		const ssize_t more = recvfrom(p.b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
		if (got != static_cast<ssize_t>(data.size()) || more >= 0) {
			state.SkipWithError("a datagram did not arrive");
			break;
		}
	}
}

// Strangers' 8-byte datagrams queued in a socket, 32 senders in turn.
constexpr unsigned FLOOD = 2048;

struct Strangers {
	int sockets[32];
	Strangers()
	{
		for (int& s : sockets) {
			s = ::socket(AF_INET, SOCK_DGRAM, 0);
			sockaddr_in any{};
			any.sin_family = AF_INET;
			any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(any));
		}
	}
	~Strangers()
	{
		for (int s : sockets)
			close(s);
	}
	void flood(const sockaddr_in& to)
	{
		for (unsigned i = 0; i < FLOOD; ++i)
			sendto(sockets[i % 32], "xxxxxxxx", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
	}
};

sockaddr_in loopback_port(int port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(static_cast<uint16_t>(port));
	return a;
}

// One receive call reads past all of a flood queued in the port: the time a
// frame spends on it, counted per datagram.
void strangers_ours(benchmark::State& state)
{
	const int level = _network_log_level;
	_network_log_level = NETWORK_LOG_SILENT;
	LanTransport t{0, IPAddress::loopback()};
	Strangers strangers;
	const sockaddr_in to = loopback_port(t.port());
	for (auto _ : state) {
		state.PauseTiming();
		strangers.flood(to);
		state.ResumeTiming();
		char* data = nullptr;
		unsigned size = 0;
		PeerId from = 0;
		if (t.receive(data, size, from))
			state.SkipWithError("a stranger's datagram was handed out");
		state.PauseTiming();
		t.update(1.0f / 60.0f);
		ITransport::Stats stats;
		t.stats(stats);
		if (stats.downstream_messages != FLOOD)
			state.SkipWithError("the flood was not read whole");
		state.ResumeTiming();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FLOOD);
	_network_log_level = level;
}

// The floor: recvfrom until the socket is empty.
void strangers_sockets(benchmark::State& state)
{
	SocketPair p;
	const int size = 8 * 1024 * 1024;
	setsockopt(p.b, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	Strangers strangers;
	char buffer[1200];
	for (auto _ : state) {
		state.PauseTiming();
		strangers.flood(p.b_address);
		state.ResumeTiming();
		unsigned read = 0;
		sockaddr_in from{};
		socklen_t n = sizeof(from);
		while (recvfrom(p.b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n) > 0)
			++read;
		if (read != FLOOD)
			state.SkipWithError("the flood was not read whole");
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FLOOD);
}

// The same 200-byte traffic with each datagram recorded as sent and as
// received into a dump file, as the connection does while logging is on.
void traffic(benchmark::State& state, bool dumping)
{
	TransportPair p;
	FileSystem files("");
	const std::string path = "/tmp/kv_network_benchmark_" + std::to_string(getpid()) + ".kvnd";
	Allocator& a = memory_globals::default_allocator();
	OutputArchive* dump = nullptr;
	if (dumping) {
		Error<SharedPtr<OutputBuffer>> out = files.open_output(path.c_str(), a, false);
		if (out.is_error()) {
			state.SkipWithError("cannot open the dump file");
			return;
		}
		dump = a.make_new<OutputArchive>(out.value());
	}
	char data[200];
	memset(data, 'd', sizeof(data));
	for (auto _ : state) {
		p.a.send(2, data, sizeof(data));
		if (dump)
			network::dump_sent(*dump, 2, data, sizeof(data));
		char* got = nullptr;
		unsigned size = 0;
		PeerId from = 0;
		if (!receive_one(p, got, size, from) || size != sizeof(data)) {
			state.SkipWithError("a datagram did not arrive");
			break;
		}
		if (dump)
			network::dump_received(*dump, from, got, size);
		// The frame's reading ends with the socket empty.
		if (p.b.receive(got, size, from)) {
			state.SkipWithError("more arrived than was sent");
			break;
		}
	}
	a.make_delete(dump);
	unlink(path.c_str());
}

void traffic_dump_off(benchmark::State& state) { traffic(state, false); }
void traffic_dump_on(benchmark::State& state) { traffic(state, true); }

// The recording alone, without the sockets' noise: one datagram's "SEND" and
// "RECV" chunks into the dump file.
void dump_writing(benchmark::State& state)
{
	FileSystem files("");
	const std::string path = "/tmp/kv_network_benchmark_" + std::to_string(getpid()) + ".kvnd";
	Allocator& a = memory_globals::default_allocator();
	Error<SharedPtr<OutputBuffer>> out = files.open_output(path.c_str(), a, false);
	if (out.is_error()) {
		state.SkipWithError("cannot open the dump file");
		return;
	}
	OutputArchive* dump = a.make_new<OutputArchive>(out.value());
	char data[200];
	memset(data, 'd', sizeof(data));
	for (auto _ : state) {
		network::dump_sent(*dump, 2, data, sizeof(data));
		network::dump_received(*dump, 1, data, sizeof(data));
	}
	a.make_delete(dump);
	unlink(path.c_str());
}

// 64 object types of 8 fields each and 32 messages.
datagen::NetworkConfigRecord large_config()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord position = datagen::net_float("position", -1000.0f, 1000.0f, 16);
	position.type = datagen::NET_VECTOR3;
	c.parameters = {position, {"health", datagen::NET_INT, 8}, {"alive", datagen::NET_BOOL, 1},
	                {"rotation", datagen::NET_QUATERNION, 32}, datagen::net_array("path", 0, 8)};
	for (int t = 0; t < 64; ++t) {
		datagen::NetObjectRecord o;
		o.name = "object_type_" + std::to_string(t);
		for (int f = 0; f < 8; ++f)
			o.fields.push_back({"field_" + std::to_string(f), static_cast<uint32_t>((t + f) % 5)});
		c.objects.push_back(o);
	}
	for (int m = 0; m < 32; ++m)
		c.messages.push_back({"message_" + std::to_string(m), true, false, 1.0f, {1, 0, 3}});
	return c;
}

NetworkConfig& loaded_large_config()
{
	static NetworkConfig* config = [] {
		Allocator& a = memory_globals::default_allocator();
		static datagen::Bytes bytes = datagen::network_config(large_config());
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		auto* c = a.make_new<NetworkConfig>(a);
		c->serialize(archive);
		return c;
	}();
	return *config;
}

void config_hash_ours(benchmark::State& state)
{
	NetworkConfig& c = loaded_large_config();
	if (c.objects.size() != 64)
		state.SkipWithError("the configuration did not load");
	for (auto _ : state)
		benchmark::DoNotOptimize(network_hash(c));
}

// What the hash reads, gathered once, in one call: the floor of any chain.
void config_hash_one_call(benchmark::State& state)
{
	NetworkConfig& c = loaded_large_config();
	std::vector<char> all(c.object_names.begin(), c.object_names.end());
	all.insert(all.end(), c.default_values.begin(), c.default_values.end());
	const char* params = reinterpret_cast<const char*>(c.parameters.begin());
	all.insert(all.end(), params, params + 24 * c.parameters.size());
	for (const GameObjectConfig& o : c.objects) {
		const char* f = reinterpret_cast<const char*>(o.fields.begin());
		all.insert(all.end(), f, f + 4 * o.fields.size());
	}
	for (const Message& m : c.messages)
		all.insert(all.end(), m.name, m.name + sizeof(m.name));
	for (auto _ : state)
		benchmark::DoNotOptimize(murmur_hash_64(all.data(), static_cast<int>(all.size()), 0));
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster)\n");
	printf("LAN transport / sendto+recvfrom, 100 bytes:   %6.3f (target <= 1.3)\n",
	       r.ratio("transport/ours/100", "transport/sockets/100"));
	printf("LAN transport / sendto+recvfrom, 1200 bytes:  %6.3f (target <= 1.3)\n",
	       r.ratio("transport/ours/1200", "transport/sockets/1200"));
	const double stranger = r.time("strangers/ours") / FLOOD;
	printf("reading past strangers / recvfrom loop:       %6.3f (%.3f us a datagram: a frame's %.0f ms of reading "
	       "at 60 frames a second drains %.0f datagrams a second)\n",
	       r.ratio("strangers/ours", "strangers/sockets"), stranger * 1e-3, transport_frame::MAX_READ_SECONDS * 1e3,
	       stranger > 0.0 ? transport_frame::MAX_READ_SECONDS * 60.0 / (stranger * 1e-9) : 0.0);
	const double write = r.time("dump/write");
	printf("dump on / off, 200-byte datagrams sent and received: %6.3f; recording alone %.3f us a datagram, "
	       "%.2f %% of a core at 10k datagrams a second\n",
	       r.ratio("traffic/dump_on", "traffic/dump_off"), write * 1e-3, write * 1e-9 * 10000 * 100);
	printf("configuration hash, 64 types / one call:      %6.3f (%.2f us a hash)\n",
	       r.ratio("config_hash/ours", "config_hash/one_call"), r.time("config_hash/ours") * 1e-3);
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	{
		bench::Threading threading;
		Statistics statistics(memory_globals::default_allocator(), *threading.profiler);
		statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
		for (size_t size : {100, 1200}) {
			benchmark::RegisterBenchmark(("transport/ours/" + std::to_string(size)).c_str(), transport_ours, size);
			benchmark::RegisterBenchmark(("transport/sockets/" + std::to_string(size)).c_str(), transport_sockets,
			                             size);
		}
		benchmark::RegisterBenchmark("strangers/ours", strangers_ours);
		benchmark::RegisterBenchmark("strangers/sockets", strangers_sockets);
		benchmark::RegisterBenchmark("traffic/dump_off", traffic_dump_off);
		benchmark::RegisterBenchmark("traffic/dump_on", traffic_dump_on);
		benchmark::RegisterBenchmark("dump/write", dump_writing);
		benchmark::RegisterBenchmark("config_hash/ours", config_hash_ours);
		benchmark::RegisterBenchmark("config_hash/one_call", config_hash_one_call);
		bench::run_with_ratios(argc, argv, print_ratios);
		statistics::delete_thread_statistics(memory_globals::default_allocator());
	}
	return 0;
}
