#pragma once
// IGameSession: what the network service and the Lua network modules drive a
// game session through: a set of peers, one of them the host, that replicate
// game objects and exchange remote procedure messages over one connection.
// GameSession is the live implementation. The virtual order is part of the
// interface.

#include "application/network/network_types.h"
#include "foundation/collection/hash_set.h"

namespace kelvaron {

class IConnection;
class IUnitSynchronizer;
class JobManager;
class MessageStats;
struct NetworkConfig;
template <class T>
class Vector;

// Events of the game-object action callback f(data, unsigned id, int event, PeerId peer).
enum GameObjectEvent {
	GAME_OBJECT_CREATED = 0,
	GAME_OBJECT_DESTROYED = 1,
	GAME_OBJECT_MIGRATED_TO_ME = 2,
	GAME_OBJECT_MIGRATED_AWAY = 3,
	GAME_OBJECT_SYNC_DONE = 4,
	GAME_SESSION_DISCONNECT = 5,
};

// The function of the receive message callback: f(data, sender, the byte after
// an RPC's type byte, bytes from there to the end of the section) returns the
// position after the message, or null to abandon the rest of the section.
using ReceiveMessageFunction = const char* (*)(void* data, PeerId remote, const char* p, unsigned left);
// The function of the game-object action callback.
using GameObjectActionFunction = void (*)(void* data, unsigned id, int event, PeerId peer);

class IGameSession {
public:
	struct Stats {
		unsigned num_peers = 0;
		unsigned owned_game_objects = 0;
		unsigned total_game_objects = 0;
		unsigned game_object_bytes = 0;
		unsigned rpc_bytes = 0;
	};

	// A GameSession on the default allocator, as this machine (`self`).
	static IGameSession* make(IConnection& connection, JobManager& jobs, const NetworkConfig* config, PeerId self);
	static void destroy(IGameSession* session);
	// A replay of the network dump at `dump_path` (taken as it stands), on the
	// default allocator; destroy deletes it too. A file that is no dump it can
	// read gives an empty replay, or, when `refused` is given, no session and
	// the reason in *refused.
	static IGameSession* make_replay(const char* dump_path, const char** refused = nullptr);

	virtual ~IGameSession() {}

	virtual const NetworkConfig* config() const = 0;
	virtual void make_game_session_host() = 0;
	virtual void shutdown_game_session_host() = 0;
	virtual bool host_error() = 0;
	virtual void migrate_game_session_host() = 0;
	virtual void request_disconnect_from_host() = 0;
	virtual void add_peer(PeerId peer) = 0;
	virtual void remove_peer(PeerId peer, Callback32& game_object_action) = 0;
	virtual void leave() = 0;
	virtual PeerId me() = 0;
	virtual unsigned num_peers() = 0;
	virtual PeerId peer(unsigned index) = 0;
	virtual bool in_session() = 0;
	virtual bool in_session(PeerId peer) = 0;
	virtual unsigned session_id() const = 0;
	virtual PeerId game_session_host() = 0;
	virtual bool in_sync_phase(PeerId peer) = 0;
	virtual unsigned broken_connections(PeerId* out, unsigned max) = 0;
	virtual unsigned wants_to_leave(PeerId* out, unsigned max) = 0;
	virtual void endpoint_garbage_collect(HashSet<PeerId>& used) const = 0;
	// What create_game_object answers when it makes no object: ids take 16
	// bits, so it is nobody's.
	static constexpr unsigned NO_GAME_OBJECT = 0xFFFFFFFFu;
	// The new object's id, or NO_GAME_OBJECT.
	virtual unsigned create_game_object(unsigned type, const char* data) = 0;
	virtual char* game_object(unsigned id, unsigned& type) = 0;
	virtual bool has_game_object(unsigned id) = 0;
	virtual void set_game_object_field(unsigned id, unsigned field, const char* data) = 0;
	virtual void destroy_game_object(unsigned id) = 0;
	virtual void migrate_game_object(unsigned id, PeerId new_owner, Callback32& game_object_action) = 0;
	virtual void set_game_object_priority(unsigned id, PeerId peer, float priority_scale) = 0;
	virtual void objects_owned_by(PeerId peer, Vector<unsigned>& out) = 0;
	virtual bool owns(unsigned id) = 0;
	virtual PeerId owner(unsigned id) = 0;
	// Sends an RPC whose body (everything after the type byte) is `data`. A
	// body the channel cannot carry whole (over 1141 bytes reliable, 1199
	// unreliable) is refused: the returned text says why (null: sent or
	// queued), for the Lua module to raise.
	virtual const char* send_message(PeerId peer, const char* data, unsigned size, bool reliable, float priority) = 0;
	// One frame of receiving, on the session's own wall-clock step (dt is not used).
	virtual void update_receive(float dt, Callback32& receive_message, Callback32& game_object_action) = 0;
	virtual void update_transmit() = 0;
	virtual IUnitSynchronizer* unit_synchronizer() = 0;
	virtual void set_interpolation_lag_compensation(float time) = 0;
	virtual void rewind(Callback32& game_object_action) = 0;
	virtual const MessageStats* upload_object_stats() const = 0;
	virtual const MessageStats* upload_object_type_stats() const = 0;
	virtual const MessageStats* upload_message_type_stats() const = 0;
	virtual const MessageStats* upload_rpc_stats() const = 0;
	virtual const MessageStats* download_object_stats() const = 0;
	virtual const MessageStats* download_object_type_stats() const = 0;
	virtual const MessageStats* download_message_type_stats() const = 0;
	virtual const MessageStats* download_rpc_stats() const = 0;
	virtual void set_stats_update_interval(float seconds) = 0;
	virtual float stats_update_interval() const = 0;
	virtual void set_stats_peer(PeerId peer) = 0;
	virtual void stats(Stats& out) = 0;
};

}  // namespace kelvaron
