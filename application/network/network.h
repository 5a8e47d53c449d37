#pragma once
// The network service: the application's one object through which the game's
// scripts bind a network backend (the local network, or the platform's
// matching rooms), which makes the connection over its transport. Every frame
// it receives (backend, connection, lobbies, then endpoint collection: an
// endpoint lives only while the backend or a lobby claims its peer) and
// transmits. It owns the connection and the lobbies added to it, writes the
// network dump the settings ask for and implements the console command
// "network".
//
// Settings, section "network": "reliable_send_buffer_size" and
// "reliable_receive_buffer_size" (0: the network configuration's), "log" (the
// dump's path, with %DATE%, %TIME% and the other string macros) and
// "lan_bind_address" (the address the local-network sockets listen on,
// 127.0.0.1 unless given: "0.0.0.0" to play over the local network).
//
// Everything runs on the main thread except the connection's transmit jobs,
// which update_transmit waits for. The message callback of the bare connection
// sits in one process-wide slot while update_receive runs: two Network objects
// in one process must not receive at the same time (in tests, update them one
// after the other).

#include "application/network/connection_types.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/const_string.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/ip_address.h"

namespace kelvaron {

class IConnection;
class IGameSession;
class ILobby;
class INetworkBackend;
class ITransport;
class JobManager;
class OutputArchive;
class World;
struct NetworkBitStream;
struct NetworkConfig;

class Network {
public:
	// The callback's function for the messages the bare connection delivers:
	// f(data, sender, the byte after the type byte, bytes from there to the end
	// of the section) returns the position after the message, or null to drop
	// the rest of the section.
	using ReceiveMessageFunction = const char* (*)(void* data, PeerId from, const char* p, unsigned left);

	explicit Network(ConstConfigItem settings_root);
	// Closes the dump; deletes no lobby and no connection (that is shutdown).
	~Network();

	// Binds the backend and makes the connection over its transport; opens the
	// dump unless defer_logging. One backend at a time.
	void create(INetworkBackend* backend, JobManager& jobs, const NetworkConfig& config, ConstConfigItem settings_root,
	            bool defer_logging);
	// Deletes the lobbies and the connection, forgets the backend (its owner
	// deletes it) and closes the dump.
	void shutdown();

	bool has_backend() const { return _backend != nullptr; }
	INetworkBackend* backend() { return _backend; }
	ITransport* transport() { return _transport; }
	IConnection* connection() { return _connection; }
	const NetworkConfig* config() const { return _config; }
	Allocator& allocator() { return _allocator; }
	PeerId peer_id();
	PeerId no_peer_id();
	int reliable_send_buffer_size() const { return static_cast<int>(_reliable_send_buffer_size); }
	int reliable_receive_buffer_size() const { return static_cast<int>(_reliable_receive_buffer_size); }
	// Where the local-network transport, client and lobbies listen.
	IPAddress lan_bind_address() const { return _lan_bind_address; }

	// One game session at a time over the connection, as the backend's peer;
	// the service owns it. update_receive and update_transmit then run it.
	IGameSession* create_game_session();
	void shutdown_game_session();
	IGameSession* game_session() { return _session; }
	// A replay of the dump at `dump_path` in place of a game session; needs no
	// backend. While it runs, config() is the dump's configuration; after
	// shutdown_replay_session it is again the one create bound (or null).
	// With `refused` given, a file that is no readable dump makes no session:
	// null, and the reason in *refused.
	IGameSession* create_replay_session(const char* dump_path, const char** refused = nullptr);
	void shutdown_replay_session();
	// Whether the session that runs is a replay.
	bool replaying() const { return _replaying; }
	// The world is going: the session's unit synchronizer lets go of it.
	void world_released(World& world);

	// The service owns listed lobbies; remove_lobby gives one back undeleted.
	void add_lobby(ILobby* lobby);
	void remove_lobby(ILobby* lobby);
	unsigned num_lobbies() const { return _lobbies.size(); }

	// Endpoints are then never collected: before the connection exists.
	void set_explicit_connections();
	bool explicit_connections() const { return _explicit_connections; }

	void update(float dt, Callback32& message_callback, Callback32& game_object_callback);
	void update_receive(float dt, Callback32& message_callback, Callback32& game_object_callback);
	void update_transmit();

	void start_logging();
	void write_dump_tag(const char* tag);
	bool dump_open() const { return _dump_file != nullptr; }
	const char* dump_name() const { return _dump_name.c_str(); }
	static void on_crash(void* network);
	void close_dump();

	// The console command "network": true when `a` names a sub-command.
	bool command(ConstString a, ConstString b, ConstString c, ConstString d);

	Network(const Network&) = delete;
	Network& operator=(const Network&) = delete;

private:
	static void receive_callback_static(void* data, PeerId from, PacketId id, char* bytes, unsigned size, float time);
	void receive_callback(PeerId from, MessageId id, char* data, unsigned size, float time);
	void endpoint_garbage_collect();
	bool simulator_command(ConstString a, ConstString b, ConstString c, ConstString d);

	const NetworkConfig* _config;
	TraceAllocator _allocator;
	INetworkBackend* _backend;
	ITransport* _transport;
	IConnection* _connection;
	JobManager* _job_manager;
	Vector<ILobby*> _lobbies;
	bool _explicit_connections;
	unsigned _reliable_send_buffer_size;
	unsigned _reliable_receive_buffer_size;
	IPAddress _lan_bind_address;
	DynamicString _dump_name;
	OutputArchive* _dump_file;
	// The crash callback stays registered after it ran, until close_dump.
	bool _crash_callback_registered;
	IGameSession* _session;
	// What config() was before a replay session replaced it.
	const NetworkConfig* _config_before_replay;
	bool _replaying;
};

}  // namespace kelvaron
