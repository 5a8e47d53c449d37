// One peer of a game session in a process of its own, running the real
// network service frame by frame over the local-network client, for the tests
// that run several. Three roles:
//
//   network_peer host <dump>    hosts a lobby (its port on the first line,
//                               "lobby <port>") and a session, records the
//                               dump, makes two objects, changes them, waits
//                               for the joiner's RPC, migrates one object to
//                               it, says goodbye and exits
//   network_peer join <port>    finds the lobby with the lobby browser, joins
//                               it and the session, sends an RPC, and when the
//                               host says goodbye takes over as host
//   network_peer replay <dump>  plays the dump back
//
// Each prints its game-object events ("event <id> <name> <peer>"), the RPCs
// it received ("rpc <from> <name> <text>") and, at the end, the fields of the
// objects it holds ("value <id> <x> <n>"). The host and the replay print the
// same lines for the same run. Every wait is bounded; a role that cannot
// finish exits 1.

#include "application/network/field_codec.h"
#include "application/network/i_game_session.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lan/lan_lobby.h"
#include "application/network/lan/lan_lobby_browser.h"
#include "application/network/lan/lan_transport.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/thread/threads.h"
#include "platform/net/net.h"
#include "tests/support/peer_process_support.h"
#include "tools/datagen/network_config_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

constexpr PeerId HOST = 0xA1, JOINER = 0xB2;
constexpr auto FRAME = std::chrono::milliseconds(5);
// Every wait of a role ends by then.
constexpr auto PATIENCE = std::chrono::seconds(20);

// "mover": x, a float of [-100, 100] in 12 bits that interpolates, and n, a
// 16-bit int. Messages "say" (one string) and "bye" (none).
NetworkConfig* load_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 1;
	datagen::NetParameterRecord x = datagen::net_float("x", -100.0f, 100.0f, 12);
	x.interpolated = 1;
	x.interpolation_threshold = 1000.0f;
	c.parameters = {x, {"n", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"x", 0}, {"n", 1}};
	c.objects = {mover};
	c.messages = {{"bye", true, false, 1.0f, {}}, {"say", true, false, 1.0f, {2}}};
	static datagen::Bytes bytes;
	return peer_process::load_config(c, bytes, "network/peer");
}

using peer_process::Settings;

const char* event_name(int event)
{
	static const char* names[] = {"created", "destroyed", "migrated_to_me", "migrated_away", "sync_done", "disconnect"};
	return event >= 0 && event < 6 ? names[event] : "unknown";
}

// What a peer saw, printed as it happens.
struct Log {
	const NetworkConfig* config = nullptr;
	std::vector<std::string> rpcs;
	std::vector<std::pair<unsigned, int>> events;

	static void on_action(void* data, unsigned id, int event, PeerId peer)
	{
		Log& l = **static_cast<Log**>(data);
		if (event > GAME_OBJECT_MIGRATED_AWAY)
			return;
		l.events.push_back({id, event});
		printf("event %u %s %llx\n", id, event_name(event), static_cast<unsigned long long>(peer));
		fflush(stdout);
	}
	static const char* on_message(void* data, PeerId remote, const char* p, unsigned left)
	{
		Log& l = **static_cast<Log**>(data);
		std::string line;
		const char* end = peer_process::read_rpc(l.config, p, left, line);
		if (!end)
			return nullptr;
		l.rpcs.push_back(line);
		printf("rpc %llx %s\n", static_cast<unsigned long long>(remote), line.c_str());
		fflush(stdout);
		return end;
	}
};

using peer_process::rpc_body;

struct Mover {
	float x;
	int n;
};

void print_values(IGameSession& s, const std::vector<unsigned>& ids)
{
	for (unsigned id : ids) {
		if (!s.has_game_object(id))
			continue;
		unsigned type = 0;
		Mover m{};
		memcpy(&m, s.game_object(id, type), sizeof(m));
		printf("value %u %.3f %d\n", id, static_cast<double>(m.x), m.n);
	}
	fflush(stdout);
}

using peer_process::Services;

// One machine: the service over a LAN client, updated frame by frame.
struct Peer {
	Peer(Services& s, const NetworkConfig& config, PeerId id, const std::string& settings_text)
	    : settings(settings_text), network(settings.root()), client(0, id, network.lan_bind_address())
	{
		network.create(&client, s.jobs, config, settings.root(), false);
		log.config = &config;
		action = Callback32(&Log::on_action, &log);
		message = Callback32(&Log::on_message, &log);
	}
	void frame()
	{
		const auto now = std::chrono::steady_clock::now();
		const float dt = std::chrono::duration<float>(now - last).count();
		last = now;
		network.update(dt, message, action);
		std::this_thread::sleep_for(FRAME);
	}
	bool run_until(const std::function<bool()>& done)
	{
		const auto until = std::chrono::steady_clock::now() + PATIENCE;
		while (!done()) {
			if (std::chrono::steady_clock::now() > until)
				return false;
			frame();
		}
		return true;
	}
	void run_for(std::chrono::milliseconds t)
	{
		const auto until = std::chrono::steady_clock::now() + t;
		while (std::chrono::steady_clock::now() < until)
			frame();
	}

	Settings settings;
	Network network;
	LanClient client;
	Log log;
	Callback32 action, message;
	std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

int fail(const char* what)
{
	fprintf(stderr, "network_peer: %s\n", what);
	return 1;
}

int host(Services& s, const NetworkConfig& config, const char* dump)
{
	// The lobby listens on every interface so that it hears the browser's
	// broadcast, which the platform sends to loopback here.
	Peer me(s, config, HOST, std::string("network = { log = \"") + dump + "\" lan_bind_address = \"0.0.0.0\" }");
	LanLobby* lobby = me.network.allocator().make_new<LanLobby>(me.network, *me.network.connection(),
	                                                            me.client.lan_transport(), HOST, 0, 4, false);
	me.network.add_lobby(lobby);
	printf("lobby %d\n", lobby->address().port());
	fflush(stdout);
	IGameSession& session = *me.network.create_game_session();
	session.make_game_session_host();
	lobby->set_game_session_host(HOST);
	auto has_member = [&] {
		for (unsigned i = 0; i < lobby->num_members(); ++i)
			if (lobby->member(i) == JOINER)
				return true;
		return false;
	};
	if (!me.run_until(has_member))
		return fail("nobody joined the lobby");
	session.add_peer(JOINER);
	if (!me.run_until([&] { return session.in_session(JOINER) && !session.in_sync_phase(JOINER); }))
		return fail("the joiner did not join the session");

	Mover m{10.0f, 1};
	const unsigned kept = session.create_game_object(0, reinterpret_cast<const char*>(&m));
	printf("event %u created %llx\n", kept, static_cast<unsigned long long>(HOST));
	m = Mover{-10.0f, 2};
	const unsigned given = session.create_game_object(0, reinterpret_cast<const char*>(&m));
	printf("event %u created %llx\n", given, static_cast<unsigned long long>(HOST));
	fflush(stdout);
	me.run_for(std::chrono::milliseconds(100));
	const int n = 77;
	session.set_game_object_field(kept, 1, reinterpret_cast<const char*>(&n));
	const float x = 42.0f;
	session.set_game_object_field(given, 0, reinterpret_cast<const char*>(&x));
	// The joiner answers once it holds both changes.
	if (!me.run_until([&] { return !me.log.rpcs.empty(); }))
		return fail("no RPC from the joiner");
	session.migrate_game_object(given, JOINER, me.action);
	if (!me.run_until([&] { return session.owner(given) == JOINER; }))
		return fail("the migration did not happen");
	me.run_for(std::chrono::milliseconds(300));
	const std::string bye = rpc_body(config, "bye", "");
	session.send_message(JOINER, bye.data(), static_cast<unsigned>(bye.size()), true, 1.0f);
	me.run_for(std::chrono::milliseconds(300));
	print_values(session, {kept, given});
	me.network.shutdown_game_session();
	me.network.shutdown();
	return 0;
}

int join(Services& s, const NetworkConfig& config, int port)
{
	Peer me(s, config, JOINER, "");
	// The session exists before the host can name this peer: what it sends
	// then must not reach the bare connection.
	IGameSession& session = *me.network.create_game_session();
	LanLobbyBrowser& browser = me.client.lobby_browser();
	browser.refresh(port);
	if (!me.run_until([&] { return browser.num_lobbies() > 0; }))
		return fail("no lobby found");
	LanLobby* lobby = me.network.allocator().make_new<LanLobby>(me.network, *me.network.connection(),
	                                                            me.client.lan_transport(), JOINER, 0,
	                                                            browser.lobby_address(0));
	me.network.add_lobby(lobby);
	if (!me.run_until([&] { return lobby->state() == LanLobby::JOINED; }))
		return fail("could not join the lobby");
	if (!me.run_until([&] { return session.in_session() && session.game_session_host() == HOST; }))
		return fail("not taken into the session");
	// Both of the host's changes, then the answer.
	std::vector<unsigned> ids;
	auto changed = [&] {
		ids.clear();
		Vector<unsigned> owned(memory_globals::default_allocator());
		session.objects_owned_by(HOST, owned);
		bool n_seen = false, x_seen = false;
		for (unsigned id : owned) {
			ids.push_back(id);
			unsigned type = 0;
			Mover m{};
			memcpy(&m, session.game_object(id, type), sizeof(m));
			n_seen = n_seen || m.n == 77;
			x_seen = x_seen || std::fabs(m.x - 42.0f) < 0.1f;
		}
		return n_seen && x_seen;
	};
	if (!me.run_until(changed))
		return fail("the host's changes did not arrive");
	printf("replicated\n");
	fflush(stdout);
	const std::string say = rpc_body(config, "say", "values 77 42");
	session.send_message(HOST, say.data(), static_cast<unsigned>(say.size()), true, 1.0f);
	if (!me.run_until([&] { return std::find(me.log.rpcs.begin(), me.log.rpcs.end(), "bye ") != me.log.rpcs.end(); }))
		return fail("the host never said goodbye");
	// The host is gone: take its place and drop what it owned.
	session.migrate_game_session_host();
	session.remove_peer(HOST, me.action);
	me.run_for(std::chrono::milliseconds(100));
	printf("host %llx\n", static_cast<unsigned long long>(session.game_session_host()));
	for (unsigned id : ids)
		if (session.has_game_object(id))
			printf("owns %u %d\n", id, session.owns(id) ? 1 : 0);
	fflush(stdout);
	print_values(session, ids);
	me.network.shutdown_game_session();
	me.network.shutdown();
	return 0;
}

int replay(const char* dump)
{
	Settings settings("");
	Network network(settings.root());
	IGameSession& session = *network.create_replay_session(dump);
	Log log;
	log.config = network.config();
	Callback32 action(&Log::on_action, &log), message(&Log::on_message, &log);
	// A minute of the replay's clock: longer than any run it records.
	for (int i = 0; i < 3000; ++i)
		network.update(0.02f, message, action);
	std::vector<unsigned> ids;
	Vector<unsigned> all(memory_globals::default_allocator());
	session.objects_owned_by(HOST, all);
	session.objects_owned_by(JOINER, all);
	for (unsigned id : all)
		ids.push_back(id);
	std::sort(ids.begin(), ids.end());
	print_values(session, ids);
	network.shutdown_replay_session();
	return 0;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 3)
		return fail("usage: network_peer host <dump> | join <port> | replay <dump>");
	memory_globals::init();
	int rc = 1;
	{
		Services services;
		NetworkConfig* config = load_config();
		platform::net::set_broadcast_redirect(0x7FFFFFFFu);
		const std::string role = argv[1];
		if (role == "host")
			rc = host(services, *config, argv[2]);
		else if (role == "join")
			rc = join(services, *config, atoi(argv[2]));
		else if (role == "replay")
			rc = replay(argv[2]);
		else
			rc = fail("unknown role");
		game_session_config::destroy(nullptr, config, memory_globals::default_allocator(), nullptr);
	}
	// The memory system is left up: the thread-wide records the services made
	// (error contexts, the network's statistics slots) end with the process.
	return rc;
}
