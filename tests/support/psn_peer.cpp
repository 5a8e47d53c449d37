// One console of a matching room in a process of its own, running the real
// network service over the matching client, for the test that runs two
// against a loopback matching server. Two roles:
//
//   psn_peer create <server port> <n>  on 127.0.0.<n>: makes the room
//                                      "arena" (data mode = duel, integer 1 =
//                                      7), hosts the game session, takes the
//                                      member who joins into it, makes a game
//                                      object, waits for the member's RPC,
//                                      says goodbye and leaves when it has
//   psn_peer join <server port> <n>    finds the room by its integer, joins
//                                      it and the session, sends an RPC once
//                                      the host's object arrived and leaves
//                                      after the goodbye
//
// Each prints "me <peer>", the members it sees ("member <peer>"), its
// game-object events ("event <id> <name> <peer>"), the RPCs it received
// ("rpc <from> <name> <text>") and, after leaving, "slots <n>": the
// transport's slots. Every wait is bounded; a role that cannot finish exits 1.

#include "application/network/field_codec.h"
#include "application/network/i_game_session.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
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
#include "platform/np_matching2/np_matching2.h"
#include "platform/pad/virtual_pad.h"
#include "ps4/ps4_psn/psn/psn_client.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "tests/support/peer_process_support.h"
#include "tools/datagen/network_config_writer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

constexpr auto FRAME = std::chrono::milliseconds(5);
constexpr auto PATIENCE = std::chrono::seconds(20);

// "mover": n, a 16-bit int. Messages "say" (one string) and "bye" (none).
NetworkConfig* load_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 1;
	c.parameters = {{"n", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord mover;
	mover.name = "mover";
	mover.fields = {{"n", 0}};
	c.objects = {mover};
	c.messages = {{"bye", true, false, 1.0f, {}}, {"say", true, false, 1.0f, {1}}};
	static datagen::Bytes bytes;
	return peer_process::load_config(c, bytes, "network/psn_peer");
}

using peer_process::Settings;

std::string hex(PeerId p)
{
	char t[20];
	snprintf(t, sizeof(t), "%llx", static_cast<unsigned long long>(p));
	return t;
}

void say(const std::string& line)
{
	printf("%s\n", line.c_str());
	fflush(stdout);
}

struct Log {
	const NetworkConfig* config = nullptr;
	std::vector<std::string> rpcs;
	unsigned created = 0;
	bool synced = false;

	static void on_action(void* data, unsigned id, int event, PeerId peer)
	{
		Log& l = **static_cast<Log**>(data);
		if (event == GAME_OBJECT_SYNC_DONE)
			l.synced = true;
		if (event != GAME_OBJECT_CREATED)
			return;
		++l.created;
		say("event " + std::to_string(id) + " created " + hex(peer));
	}
	static const char* on_message(void* data, PeerId remote, const char* p, unsigned left)
	{
		Log& l = **static_cast<Log**>(data);
		std::string line;
		const char* end = peer_process::read_rpc(l.config, p, left, line);
		if (!end)
			return nullptr;
		l.rpcs.push_back(line);
		say("rpc " + hex(remote) + " " + line);
		return end;
	}
};

using peer_process::rpc_body;
using peer_process::Services;

// One console: the network service over its matching client.
struct Console {
	Console(Services& s, const NetworkConfig& config, int user) : settings(""), network(settings.root())
	{
		client = make_psn_client(network.allocator(), user);
		network.create(client, s.jobs, config, settings.root(), false);
		log.config = &config;
		action = Callback32(&Log::on_action, &log);
		message = Callback32(&Log::on_message, &log);
	}
	~Console()
	{
		network.shutdown();
		destroy_psn_client(network.allocator(), client);
	}
	void frame()
	{
		const auto now = std::chrono::steady_clock::now();
		const float dt = std::chrono::duration<float>(now - last).count();
		last = now;
		platform::np_matching2::check_callback();
		network.update(dt, message, action);
		platform::np_matching2::wait_for_server(FRAME.count());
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
	unsigned slots() { return client->psn_transport() ? client->psn_transport()->num_slots() : 0; }

	Settings settings;
	Network network;
	IPsnClient* client;
	Log log;
	Callback32 action, message;
	std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

int fail(const char* what)
{
	fprintf(stderr, "psn_peer: %s\n", what);
	return 1;
}

int create(Services& s, const NetworkConfig& config)
{
	Console me(s, config, 2);
	IPsnClient& c = *me.client;
	if (!me.run_until([&] { return c.ready(); }))
		return fail("the client never became ready");
	const IPsnClient::RoomId room = c.create_room(IPsnClient::PUBLIC, "arena", 4, false);
	c.room_set_data(room, "mode", "duel");
	c.room_set_int_data(room, 0, 7);
	if (!me.run_until([&] { return c.room_state(room) == IPsnClient::JOINED; }))
		return fail("the room was not made");
	say("room " + hex(c.room_id(room)));
	say("me " + hex(c.peer_id()));
	IGameSession& session = *me.network.create_game_session();
	session.make_game_session_host();
	c.room_set_game_session_host(room, c.peer_id());
	if (!me.run_until([&] { return c.room_num_members(room) == 2; }))
		return fail("nobody joined the room");
	const PeerId other = c.room_member(room, 1).peer_id;
	say("member " + hex(other));
	session.add_peer(other);
	if (!me.run_until([&] { return session.in_session(other) && !session.in_sync_phase(other); }))
		return fail("the member did not join the session");
	const int n = 7;
	const unsigned id = session.create_game_object(0, reinterpret_cast<const char*>(&n));
	say("made " + std::to_string(id));
	if (!me.run_until([&] { return !me.log.rpcs.empty(); }))
		return fail("no RPC from the member");
	const std::string bye = rpc_body(config, "bye", "");
	session.send_message(other, bye.data(), static_cast<unsigned>(bye.size()), true, 1.0f);
	if (!me.run_until([&] { return c.room_num_members(room) == 1; }))
		return fail("the member never left");
	me.network.shutdown_game_session();
	c.leave_room(room);
	say("slots " + std::to_string(me.slots()));
	return 0;
}

int join(Services& s, const NetworkConfig& config)
{
	Console me(s, config, 3);
	IPsnClient& c = *me.client;
	if (!me.run_until([&] { return c.ready(); }))
		return fail("the client never became ready");
	c.browser_add_filter(0, 7, platform::np_matching2::OPERATOR_EQ);
	// The other console may not have made its room yet: search again until
	// it is there.
	auto found_one = [&] {
		if (c.browser_is_refreshing())
			return false;
		if (c.browser_num_rooms() > 0)
			return true;
		c.browser_refresh();
		return false;
	};
	if (!me.run_until(found_one))
		return fail("no room found");
	const IPsnClient::Room found = c.browser_room(0);
	const char* mode = c.browser_room_data(0, "mode");
	say("found " + std::to_string(c.browser_num_rooms()) + " " + found.name + " " + (mode ? mode : "-"));
	const IPsnClient::RoomId room = c.join_room(found.id);
	if (!me.run_until([&] { return c.room_state(room) == IPsnClient::JOINED; }))
		return fail("could not join the room");
	// The owner names the session's host once its room is made, which may
	// reach the server after this console joined: the change follows as a
	// room event.
	if (!me.run_until([&] { return c.room_game_session_host(room) == c.room_owner(room); }))
		return fail("the room never named its game session's host");
	say("me " + hex(c.peer_id()));
	say("owner " + hex(c.room_owner(room)));
	for (unsigned i = 0; i < c.room_num_members(room); ++i)
		say("member " + hex(c.room_member(room, i).peer_id));
	say("host " + hex(c.room_game_session_host(room)));
	// The session takes this console's peer id when it is made: only once the
	// room named it.
	IGameSession& session = *me.network.create_game_session();
	const PeerId host = c.room_owner(room);
	if (!me.run_until([&] { return session.in_session() && session.game_session_host() == host; }))
		return fail("not taken into the session");
	// Messages go to the host once the session's first sync is done.
	if (!me.run_until([&] { return me.log.created > 0 && me.log.synced; }))
		return fail("the host's object did not arrive");
	const std::string text = rpc_body(config, "say", "hello");
	session.send_message(host, text.data(), static_cast<unsigned>(text.size()), true, 1.0f);
	if (!me.run_until([&] { return !me.log.rpcs.empty(); }))
		return fail("the host never said goodbye");
	me.network.shutdown_game_session();
	c.leave_room(room);
	say("slots " + std::to_string(me.slots()));
	return 0;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 4)
		return fail("usage: psn_peer create|join <server port> <n>");
	memory_globals::init();
	const int port = atoi(argv[2]);
	const int n = atoi(argv[3]);
	if (port <= 0 || port > 65535 || n < 2 || n > 254)
		return fail("bad server port or address");
	int rc = 1;
	{
		Services services;
		NetworkConfig* config = load_config();
		platform::net::set_p2p_address(0x7F000000u | static_cast<uint32_t>(n));
		platform::np_matching2::set_server_address(INADDR_LOOPBACK, static_cast<uint16_t>(port));
		const int user = std::string(argv[1]) == "create" ? 2 : 3;
		platform::pad::virtual_pad::set_initial_user(user);
		platform::pad::virtual_pad::login(user);
		const std::string role = argv[1];
		if (role == "create")
			rc = create(services, *config);
		else if (role == "join")
			rc = join(services, *config);
		else
			rc = fail("unknown role");
		game_session_config::destroy(nullptr, config, memory_globals::default_allocator(), nullptr);
	}
	return rc;
}
