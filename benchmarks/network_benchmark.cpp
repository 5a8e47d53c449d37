// Reliable messages of 100 and 1000 bytes between two peers on loopback,
// through a relay that drops 0, 5 or 20 % of the datagrams by a fixed
// generator, for our connection and for ENet (reliable packets on one
// channel): messages per second and the p50/p99 delivery latency, with the
// same application window (at most WINDOW messages sent and not yet
// delivered). Then the CPU time one update of a hub takes with 1 and with 63
// peers that each send it a 100-byte message per frame.
//
// Both sides run in one thread, frame after frame without sleeping; each
// library runs on its own clock (ours from the frame times it is given, ENet
// from the wall clock), so both see the same real time. Our connection paces
// each endpoint to one transmit pass per max_transmit_rate (30 ms by
// default); the runs marked "every frame" set it to 0, and the runs marked
// "game" take the timers a game at 60 frames a second would set through
// Network.set_resend_time and Network.set_max_transmit_rate: a resend after
// 50 ms, a pass a frame. The table at the end gives the ratios to ENet beside
// the floors our connection's own timers set, which are the goals: the
// pacing, and the resend time that alone ends a stall after a loss no NACK
// reports ("stalls": waits of more than half a resend time, and of two
// passes, between two deliveries; a stall whose resend was lost too lasts two
// resend times, and counts two "resend waits").

#include "application/network/endpoint.h"
#include "application/network/i_connection.h"
#include "application/network/lan/lan_transport.h"
#include "application/network/network_log.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/network/socket.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned MESSAGES = 2000;
constexpr unsigned WINDOW = 64;
constexpr double TIME_LIMIT = 60.0;

using Clock = std::chrono::steady_clock;

double now_seconds()
{
	return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double thread_cpu_seconds()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int udp_socket(sockaddr_in& bound)
{
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
	socklen_t n = sizeof bound;
	getsockname(s, reinterpret_cast<sockaddr*>(&bound), &n);
	int size = 4 << 20;
	setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
	return s;
}

// Sits between two peers: what peer A sends to `a_side` leaves `b_side` for
// peer B and the other way round; each datagram is dropped when the next draw
// of a 32-bit linear congruential generator (from state 0) falls below the
// loss rate.
class LossyRelay {
public:
	explicit LossyRelay(double loss) : _loss(static_cast<uint32_t>(loss * 4294967296.0))
	{
		_a = udp_socket(_a_side);
		_b = udp_socket(_b_side);
	}
	~LossyRelay()
	{
		close(_a);
		close(_b);
	}
	// Where the peers send: A to a_side, B to b_side.
	const sockaddr_in& a_side() const { return _a_side; }
	const sockaddr_in& b_side() const { return _b_side; }
	// B's address is known from the start; A's from its first datagram unless given.
	void set_peer_a(const sockaddr_in& a)
	{
		_peer_a = a;
		_know_a = true;
	}
	void set_peer_b(const sockaddr_in& b) { _peer_b = b; }

	void pump()
	{
		char buffer[2048];
		sockaddr_in from{};
		socklen_t n = sizeof from;
		ssize_t got;
		while ((got = recvfrom(_a, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n)) > 0) {
			if (!_know_a)
				set_peer_a(from);
			if (pass())
				sendto(_b, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&_peer_b), sizeof _peer_b);
			n = sizeof from;
		}
		while ((got = recvfrom(_b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n)) > 0) {
			if (_know_a && pass())
				sendto(_a, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&_peer_a), sizeof _peer_a);
			n = sizeof from;
		}
	}

private:
	bool pass()
	{
		_state = _state * 1664525u + 1013904223u;
		return _state >= _loss;
	}

	uint32_t _loss;
	uint32_t _state = 0;
	int _a, _b;
	sockaddr_in _a_side{}, _b_side{}, _peer_a{}, _peer_b{};
	bool _know_a = false;
};

SocketAddress socket_address(const sockaddr_in& a)
{
	return SocketAddress(IPAddress(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
}

sockaddr_in sockaddr_of(const SocketAddress& a)
{
	sockaddr_in s{};
	s.sin_family = AF_INET;
	s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	s.sin_port = htons(static_cast<uint16_t>(a.port()));
	return s;
}

// The two timers of the connection a stream's speed rests on.
struct Timers {
	double resend_time;
	double transmit_pass;
	// A wait between deliveries longer than this is a stall: longer than the
	// passes' own gaps, shorter than a resend time.
	double stall() const { return std::max(0.5 * resend_time, 2.0 * transmit_pass); }
};
// The connection's own, as the "paced" runs keep them.
const Timers DEFAULT_TIMERS = {IConnection::ConnectionConfig{}.resend_time,
                               IConnection::ConnectionConfig{}.max_transmit_rate};
// The "every frame" runs: a pass whenever the connection is asked for one.
const Timers EVERY_FRAME_TIMERS = {DEFAULT_TIMERS.resend_time, 0.0};
// A game at 60 frames a second: a pass a frame, a resend after 50 ms.
const Timers GAME_TIMERS = {0.05, 1.0 / 60.0};

// What each stream run gave, for the table at the end.
struct StreamResult {
	double messages_per_second = 0.0;
	unsigned stalls = 0;
	unsigned resend_waits = 0;
	bool finished = false;
};
std::map<std::string, StreamResult>& stream_results()
{
	static std::map<std::string, StreamResult> r;
	return r;
}

// Send times of the messages, and their delivery latencies.
struct Tally {
	std::vector<double> sent_at = std::vector<double>(MESSAGES, 0.0);
	std::vector<double> latency;
	unsigned delivered = 0;
	bool out_of_order = false;
	// The run's timers: ENet's runs count their stalls by the connection's defaults.
	Timers timers = DEFAULT_TIMERS;

	// Waits of more than a stall between two deliveries: after a loss that
	// no NACK reports, only the resend time ends them.
	double last_delivery = 0.0;
	unsigned stalls = 0;
	unsigned resend_waits = 0;
	double stalled = 0.0;

	void deliver(unsigned index)
	{
		if (index != delivered || index >= MESSAGES) {
			out_of_order = true;
			return;
		}
		const double t = now_seconds();
		if (last_delivery > 0.0 && t - last_delivery > timers.stall()) {
			++stalls;
			stalled += t - last_delivery;
			// A wait ends at the first transmit pass after the resend time, past the
			// peer's acknowledgement of what came before: well under one and a half.
			resend_waits +=
			    std::max(1u, static_cast<unsigned>(std::lround((t - last_delivery) / timers.resend_time)));
		}
		last_delivery = t;
		latency.push_back(t - sent_at[index]);
		++delivered;
	}
	void report(benchmark::State& state, double seconds, const std::string& key)
	{
		StreamResult& r = stream_results()[key];
		r.messages_per_second = delivered / seconds;
		r.stalls = stalls;
		r.resend_waits = resend_waits;
		r.finished = !out_of_order && delivered == MESSAGES;
		std::sort(latency.begin(), latency.end());
		state.counters["msgs_per_s"] = delivered / seconds;
		state.counters["p50_ms"] = latency.empty() ? 0.0 : latency[latency.size() / 2] * 1000.0;
		state.counters["p99_ms"] = latency.empty() ? 0.0 : latency[latency.size() * 99 / 100] * 1000.0;
		state.counters["stalls"] = stalls;
		state.counters["resend_waits"] = resend_waits;
		state.counters["stalled_s"] = stalled;
		if (out_of_order)
			state.SkipWithError("messages out of order");
		else if (delivered != MESSAGES)
			state.SkipWithError(("only " + std::to_string(delivered) + " messages within the time limit").c_str());
	}
};

void fill_message(char* m, unsigned size, unsigned index)
{
	memset(m, 0x5A, size);
	m[0] = 0;
	memcpy(m + 1, &index, 4);
}

// --- Our connection ---

struct Engine {
	Engine()
	{
		pool = memory_globals::default_allocator().make_new<ThreadPool>(0, *threading.manager, *threading.profiler);
		jobs = memory_globals::default_allocator().make_new<JobManager>(*pool);
		statistics = memory_globals::default_allocator().make_new<Statistics>(memory_globals::default_allocator(),
		                                                                   *threading.profiler);
		statistics::make_thread_statistics(memory_globals::default_allocator(), *statistics);
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		// Endpoint creation and the like would log.
		_network_log_level = NETWORK_LOG_SILENT;
	}
	bench::Threading threading;
	ThreadPool* pool;
	JobManager* jobs;
	Statistics* statistics;
};

Engine& engine()
{
	static Engine* e = [] {
		memory_globals::init();
		return new Engine();
	}();
	return *e;
}

// One peer: a transport on loopback and a connection over it.
struct OurPeer {
	// The timers are set as Network.set_resend_time and
	// Network.set_max_transmit_rate set them: the config copied, one field
	// replaced, written back.
	OurPeer(PeerId id, const Timers& timers) : transport(0, IPAddress::loopback())
	{
		connection = IConnection::make(transport, *engine().jobs, id, 256 * 1024, 256 * 1024, true);
		IConnection::ConnectionConfig c = connection->config();
		c.resend_time = static_cast<float>(timers.resend_time);
		connection->set_config(c);
		c = connection->config();
		c.max_transmit_rate = static_cast<float>(timers.transmit_pass);
		connection->set_config(c);
	}
	~OurPeer() { IConnection::destroy(connection); }

	// Reads the items of a section as the network service does: fixed-size
	// messages (type 0), and the connection's own items.
	struct Reader {
		OurPeer* peer;
		static void receive(void* data, PeerId from, PacketId, char* bytes, unsigned size, float)
		{
			OurPeer& p = *static_cast<Reader*>(data)->peer;
			NetworkBitStream s(bytes, size);
			while (capacity_left(s) > 0 && !s.error) {
				unsigned char type = 0;
				unpack<unsigned char>(s, type);
				if (type == 0) {
					unsigned index = 0;
					memcpy(&index, s.p, 4);
					if (p.tally)
						p.tally->deliver(index);
					++p.received;
					s.p += p.message_size - 1;
				} else if (type >= 250) {
					p.connection->connection_packet(from, type, s);
				} else {
					break;
				}
			}
		}
	};

	void update(float dt)
	{
		Reader r{this};
		SizedCallback<24> callback(&Reader::receive, r);
		transport.update(dt);
		connection->tick(dt);
		connection->receive(callback);
		connection->transmit();
		// The transport records its rates each pass; the application's frame
		// hands them on once a frame. Kept, a minute of passes under loss
		// grows them by gigabytes, and the copies as they grow cost the pass.
		submit_statistics();
	}

	LanTransport transport;
	IConnection* connection;
	Tally* tally = nullptr;
	unsigned message_size = 100;
	unsigned received = 0;
};

void stream_ours(benchmark::State& state, unsigned size, double loss, const Timers& timers, const std::string& key)
{
	engine();
	for (auto _ : state) {
		LossyRelay relay(loss);
		OurPeer a(1, timers), b(2, timers);
		a.transport.add_slot(2, socket_address(relay.a_side()));
		b.transport.add_slot(1, socket_address(relay.b_side()));
		relay.set_peer_a(sockaddr_of(a.transport.address()));
		relay.set_peer_b(sockaddr_of(b.transport.address()));
		a.connection->ensure_endpoint(2);
		b.connection->ensure_endpoint(1);
		Tally tally;
		tally.timers = timers;
		b.tally = &tally;
		b.message_size = size;
		std::vector<char> m(size);
		unsigned sent = 0;
		double last = now_seconds();
		const double start = last;
		while (tally.delivered < MESSAGES && last - start < TIME_LIMIT) {
			while (sent < MESSAGES && sent - tally.delivered < WINDOW) {
				fill_message(m.data(), size, sent);
				tally.sent_at[sent] = now_seconds();
				a.connection->send_reliable(2, m.data(), size);
				++sent;
			}
			const double t = now_seconds();
			const float dt = static_cast<float>(t - last);
			last = t;
			a.update(dt);
			relay.pump();
			b.update(dt);
			relay.pump();
			// The transports' samples, handed on as the application's frame does:
			// kept, a lossy run's hundreds of thousands of frames take gigabytes.
			submit_statistics();
		}
		tally.report(state, now_seconds() - start, key);
	}
}

// --- ENet ---

struct EnetLibrary {
	EnetLibrary() { enet_initialize(); }
	~EnetLibrary() { enet_deinitialize(); }
};

void enet_library()
{
	static EnetLibrary library;
}

ENetAddress enet_loopback(uint16_t port)
{
	ENetAddress a;
	enet_address_set_host_ip(&a, "127.0.0.1");
	a.port = port;
	return a;
}

uint16_t enet_port(ENetHost* h)
{
	sockaddr_in a{};
	socklen_t n = sizeof a;
	getsockname(h->socket, reinterpret_cast<sockaddr*>(&a), &n);
	return ntohs(a.sin_port);
}

// Services the host until it has no more events; counts the messages.
void enet_drain(ENetHost* host, Tally* tally, unsigned& received)
{
	ENetEvent e;
	while (enet_host_service(host, &e, 0) > 0) {
		if (e.type == ENET_EVENT_TYPE_RECEIVE) {
			unsigned index = 0;
			memcpy(&index, e.packet->data + 1, 4);
			if (tally)
				tally->deliver(index);
			++received;
			enet_packet_destroy(e.packet);
		}
	}
}

void stream_enet(benchmark::State& state, unsigned size, double loss, const std::string& key)
{
	enet_library();
	for (auto _ : state) {
		LossyRelay relay(loss);
		ENetAddress any = enet_loopback(0);
		ENetHost* server = enet_host_create(&any, 1, 1, 0, 0);
		ENetHost* client = enet_host_create(&any, 1, 1, 0, 0);
		relay.set_peer_b(sockaddr_of(SocketAddress(IPAddress::loopback(), enet_port(server))));
		ENetAddress via = enet_loopback(ntohs(relay.a_side().sin_port));
		ENetPeer* peer = enet_host_connect(client, &via, 1, 0);
		bool connected = false;
		const double connect_start = now_seconds();
		while (!connected && now_seconds() - connect_start < 10.0) {
			ENetEvent e;
			while (enet_host_service(client, &e, 0) > 0)
				connected = connected || e.type == ENET_EVENT_TYPE_CONNECT;
			relay.pump();
			unsigned none = 0;
			enet_drain(server, nullptr, none);
			relay.pump();
		}
		Tally tally;
		std::vector<char> m(size);
		unsigned sent = 0, received = 0, client_received = 0;
		const double start = now_seconds();
		while (connected && tally.delivered < MESSAGES && now_seconds() - start < TIME_LIMIT) {
			while (sent < MESSAGES && sent - tally.delivered < WINDOW) {
				fill_message(m.data(), size, sent);
				tally.sent_at[sent] = now_seconds();
				enet_peer_send(peer, 0, enet_packet_create(m.data(), size, ENET_PACKET_FLAG_RELIABLE));
				++sent;
			}
			enet_drain(client, nullptr, client_received);
			relay.pump();
			enet_drain(server, &tally, received);
			relay.pump();
		}
		tally.report(state, now_seconds() - start, key);
		enet_peer_reset(peer);
		enet_host_destroy(client);
		enet_host_destroy(server);
	}
}

// --- CPU time of one hub update with many peers ---

constexpr unsigned CPU_FRAMES = 300;

void hub_ours(benchmark::State& state, unsigned peers)
{
	engine();
	for (auto _ : state) {
		OurPeer hub(1000, EVERY_FRAME_TIMERS);
		std::vector<std::unique_ptr<OurPeer>> others;
		for (unsigned i = 0; i < peers; ++i) {
			others.push_back(std::make_unique<OurPeer>(i + 1, EVERY_FRAME_TIMERS));
			hub.transport.add_slot(i + 1, others.back()->transport.address());
			others.back()->transport.add_slot(1000, hub.transport.address());
			others.back()->connection->ensure_endpoint(1000);
			hub.connection->ensure_endpoint(i + 1);
		}
		char m[100];
		double cpu = 0.0;
		double last = now_seconds();
		for (unsigned frame = 0; frame < CPU_FRAMES; ++frame) {
			const double t = now_seconds();
			const float dt = static_cast<float>(t - last);
			last = t;
			for (unsigned i = 0; i < peers; ++i) {
				fill_message(m, 100, frame);
				others[i]->connection->send_reliable(1000, m, 100);
				others[i]->update(dt);
			}
			const double before = thread_cpu_seconds();
			hub.update(dt);
			if (frame >= CPU_FRAMES / 3)
				cpu += thread_cpu_seconds() - before;
		}
		state.counters["update_us"] = cpu / (CPU_FRAMES - CPU_FRAMES / 3) * 1e6;
		state.counters["received"] = hub.received;
	}
}

void hub_enet(benchmark::State& state, unsigned peers)
{
	enet_library();
	for (auto _ : state) {
		ENetAddress any = enet_loopback(0);
		ENetHost* hub = enet_host_create(&any, peers, 1, 0, 0);
		const ENetAddress hub_address = enet_loopback(enet_port(hub));
		std::vector<ENetHost*> clients;
		std::vector<ENetPeer*> links;
		unsigned received = 0, none = 0;
		for (unsigned i = 0; i < peers; ++i) {
			clients.push_back(enet_host_create(&any, 1, 1, 0, 0));
			links.push_back(enet_host_connect(clients.back(), &hub_address, 1, 0));
		}
		for (int round = 0; round < 200; ++round) {
			for (ENetHost* c : clients)
				enet_drain(c, nullptr, none);
			enet_drain(hub, nullptr, received);
		}
		char m[100];
		double cpu = 0.0;
		received = 0;
		for (unsigned frame = 0; frame < CPU_FRAMES; ++frame) {
			for (unsigned i = 0; i < peers; ++i) {
				fill_message(m, 100, frame);
				enet_peer_send(links[i], 0, enet_packet_create(m, 100, ENET_PACKET_FLAG_RELIABLE));
				enet_drain(clients[i], nullptr, none);
			}
			const double before = thread_cpu_seconds();
			enet_drain(hub, nullptr, received);
			enet_host_flush(hub);
			if (frame >= CPU_FRAMES / 3)
				cpu += thread_cpu_seconds() - before;
		}
		state.counters["update_us"] = cpu / (CPU_FRAMES - CPU_FRAMES / 3) * 1e6;
		state.counters["received"] = received;
		for (ENetPeer* l : links)
			enet_peer_reset(l);
		for (ENetHost* c : clients)
			enet_host_destroy(c);
		enet_host_destroy(hub);
	}
}

void register_all()
{
	for (unsigned size : {100u, 1000u}) {
		for (double loss : {0.0, 0.05, 0.2}) {
			const std::string name = std::to_string(size) + "B/loss_" + std::to_string(static_cast<int>(loss * 100));
			benchmark::RegisterBenchmark(("stream/ours/" + name).c_str(),
			                             [=](benchmark::State& s) { stream_ours(s, size, loss, DEFAULT_TIMERS, "ours/" + name); })
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
			benchmark::RegisterBenchmark(("stream/ours_every_frame/" + name).c_str(),
			                             [=](benchmark::State& s) {
				                             stream_ours(s, size, loss, EVERY_FRAME_TIMERS, "ours_every_frame/" + name);
			                             })
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
			benchmark::RegisterBenchmark(("stream/ours_game/" + name).c_str(),
			                             [=](benchmark::State& s) { stream_ours(s, size, loss, GAME_TIMERS, "ours_game/" + name); })
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
			benchmark::RegisterBenchmark(("stream/enet/" + name).c_str(),
			                             [=](benchmark::State& s) { stream_enet(s, size, loss, "enet/" + name); })
			    ->Iterations(1)
			    ->Unit(benchmark::kMillisecond);
		}
	}
	for (unsigned peers : {1u, 63u}) {
		benchmark::RegisterBenchmark(("hub_update/ours/" + std::to_string(peers)).c_str(),
		                             [=](benchmark::State& s) { hub_ours(s, peers); })
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark(("hub_update/enet/" + std::to_string(peers)).c_str(),
		                             [=](benchmark::State& s) { hub_enet(s, peers); })
		    ->Iterations(1)
		    ->Unit(benchmark::kMillisecond);
	}
}


// Ours over ENet in messages per second, beside what the connection's own
// timers allow each run, its goal: paced, at most WINDOW messages per
// transmit pass (they wait for the next pass once delivered), and under loss
// each resend wait adds the resend time to the run, paced or not.
void print_stream_table()
{
	const std::map<std::string, StreamResult>& results = stream_results();
	if (results.empty())
		return;
	printf("\nReliable stream, throughput in messages per second: ours / ENet and ours / the floor its timers set\n"
	       "(above 1: faster). The goal is the floor: %u in flight and one pass per transmit time; each resend wait\n"
	       "(a loss no NACK reports: it needs six more datagrams past it; a lost resend waits again) adds a resend\n"
	       "time. Timers: paced, the connection's own (resend %.2f s, a pass per %.0f ms); every frame, a pass each\n"
	       "time it is asked; game, as a 60 Hz game sets them with Network.set_resend_time and\n"
	       "Network.set_max_transmit_rate (resend %.2f s, a pass per %.1f ms)\n",
	       WINDOW, DEFAULT_TIMERS.resend_time, DEFAULT_TIMERS.transmit_pass * 1000.0, GAME_TIMERS.resend_time,
	       GAME_TIMERS.transmit_pass * 1000.0);
	printf("  %-14s %-12s %9s %9s %12s %7s %6s %12s %12s\n", "stream", "timers", "ENet/s", "ours/s", "ours / ENet",
	       "stalls", "waits", "floor/s", "ours / floor");
	const struct {
		const char* key;
		const char* label;
		Timers timers;
	} settings[] = {{"ours", "paced", DEFAULT_TIMERS},
	                {"ours_every_frame", "every frame", EVERY_FRAME_TIMERS},
	                {"ours_game", "game", GAME_TIMERS}};
	for (unsigned size : {100u, 1000u}) {
		for (int loss : {0, 5, 20}) {
			const std::string name = std::to_string(size) + "B/loss_" + std::to_string(loss);
			auto find = [&](const std::string& who) -> const StreamResult* {
				auto it = results.find(who + "/" + name);
				return it == results.end() ? nullptr : &it->second;
			};
			const StreamResult* enet = find("enet");
			if (!enet || !enet->finished)
				continue;
			const double e = enet->messages_per_second;
			for (const auto& setting : settings) {
				const StreamResult* ours = find(setting.key);
				if (!ours)
					continue;
				const double passes = std::ceil(static_cast<double>(MESSAGES) / WINDOW) * setting.timers.transmit_pass;
				const double floor_seconds = passes + ours->resend_waits * setting.timers.resend_time;
				char floor_text[32] = "-", over_floor[32] = "-";
				if (floor_seconds > 0.0) {
					snprintf(floor_text, sizeof(floor_text), "%.0f", MESSAGES / floor_seconds);
					snprintf(over_floor, sizeof(over_floor), "%.3f",
					         ours->messages_per_second / (MESSAGES / floor_seconds));
				}
				printf("  %-14s %-12s %9.0f %9.0f %12.3f %7u %6u %12s %12s%s\n", name.c_str(), setting.label, e,
				       ours->messages_per_second, ours->messages_per_second / e, ours->stalls, ours->resend_waits,
				       floor_text, over_floor, ours->finished ? "" : "  (did not finish)");
			}
		}
	}
	for (unsigned size : {100u, 1000u}) {
		const unsigned per_datagram = Endpoint::MAX_RELIABLE_MESSAGE_SIZE / size;
		const unsigned datagrams = (WINDOW + per_datagram - 1) / per_datagram;
		printf("  %u B messages go %u to a datagram: a full window is %u datagrams, so a loss has at most %u past it%s\n",
		       size, per_datagram, datagrams, datagrams - 1, datagrams - 1 < 6 ? " and none is NACKed" : "");
	}
	printf("  one thread runs both peers and the relay: %s\n", bench::threads_on_cores(1).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
	register_all();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	print_stream_table();
	benchmark::Shutdown();
	return 0;
}
