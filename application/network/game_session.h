#pragma once
// The live game session: the peer list with its host, the session's own
// messages (peer lists, kicks, leaving, connection reports, remote procedure
// messages), the game objects each peer owns with their creation, destruction
// and migration, their replication (UPDATEs by priority in the unreliable room
// of each datagram, beside queued unreliable RPCs), and the byte statistics.
// Everything runs on the main thread except the UnreliableSource operations,
// which the connection calls from its transmit job while update_transmit
// waits, and the "server_object_update" job, one task per peer, which the
// receive update waits for.
//
// Messages come from peers: no message reaches an assertion. One that
// contradicts the session (a repeated id in a peer list, a create for an object
// that exists, a destroy or migrate from a peer that does not own the object)
// is logged at level 1 and read past; one that cannot be read past (an unknown
// type, a type or message index beyond the configuration, bytes no writer
// produced) abandons the rest of its section.

#include "application/network/encoded_updates.h"
#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/message_stats.h"
#include "application/network/network_types.h"
#include "application/network/pre_session_store.h"
#include "application/network/sender_rules.h"
#include "application/network/warning_gate.h"
#include "application/utility/average_float.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/job.h"
#include "foundation/timer/timer.h"

#include <cstdint>

namespace kelvaron {

class GameObjectInterpolation;
class ISynchronizer;
class PriorityDataQueue;
class UnitSynchronizer;
struct GameObjectConfig;
struct NetworkBitStream;

// A FIFO of free ids: taken from the front, given back at the back.
template <unsigned N>
class IdPool {
public:
	void fill()
	{
		_head = 0;
		_count = N;
		for (unsigned i = 0; i < N; ++i)
			_items[i] = static_cast<uint16_t>(i);
	}
	void clear() { _head = _count = 0; }
	unsigned size() const { return _count; }
	bool empty() const { return _count == 0; }
	unsigned pop()
	{
		const unsigned v = _items[_head];
		_head = (_head + 1) % N;
		--_count;
		return v;
	}
	void push(unsigned v)
	{
		if (_count == N)
			return;
		_items[(_head + _count) % N] = static_cast<uint16_t>(v);
		++_count;
	}
	unsigned at(unsigned i) const { return _items[(_head + i) % N]; }

private:
	uint16_t _items[N];
	unsigned _head = 0;
	unsigned _count = 0;
};

class GameSession : public IGameSession, public UnreliableSource {
public:
	static constexpr unsigned MAX_PEERS = 64;
	static constexpr unsigned MAX_BAD_PEER_CONNECTIONS = 64;
	static constexpr unsigned MAX_GAME_OBJECTS_PER_PEER = 1024;
	static constexpr float PEER_CONNECTION_REPORT_INTERVAL = 5.0f;
	static constexpr float BROKEN_PEER_DECISION_DELAY = 5.0f;
	// The largest RPC body: a reliable message holds 1142 bytes, a datagram
	// 1200, and the type byte comes first.
	static constexpr unsigned MAX_RELIABLE_RPC_BODY = 1141;
	static constexpr unsigned MAX_UNRELIABLE_RPC_BODY = 1199;
	// The per-peer queue of unreliable RPCs.
	static constexpr unsigned RPC_QUEUE_BYTES = 256;
	static constexpr unsigned RPC_QUEUE_MESSAGES = 20;
	static constexpr unsigned INVALID_OBJECT_TYPE = 0xFFFFFFFFu;

	enum StatsMessageType { GAMEOBJECT = 0, RPC = 1, OTHER = 2 };

	struct CreateStatus {
		enum Enum : uint8_t { NOT_CREATED = 0, CREATING = 1, MIGRATING = 2, CREATED = 3 };
	};

	// What every frame reads of one peer's copy of an object. Each peer keeps
	// these densely in an array of their own: a frame walks every copy of
	// every peer several times, and with the rest of a copy
	// (GameObjectCopyRest) beside them each walk would read nearly four
	// times the bytes.
	struct GameObjectCopy {
		uint32_t acked_version;
		float earliest_nonacked_update_or_send_time;
		float priority_scale;
		// The update tracker's slot 0, the one an UPDATE takes whenever it
		// is the only one in flight, and which of its slots are in use.
		uint32_t first_update_packet;
		uint32_t first_update_version;
		CreateStatus::Enum create_status;
		uint8_t updates_in_flight;

		explicit GameObjectCopy(CreateStatus::Enum s = CreateStatus::NOT_CREATED)
		    : acked_version(0), earliest_nonacked_update_or_send_time(0.0f), priority_scale(1.0f),
		      first_update_packet(0), first_update_version(0), create_status(s), updates_in_flight(0)
		{
		}
	};

	// The update tracker's slots after the first.
	struct UpdateTrackerSlots {
		uint32_t packets[7] = {};
		uint32_t versions[7] = {};
	};

	// What a copy needs only while it is being created or migrated, or while
	// more than one of its UPDATEs is in flight.
	struct GameObjectCopyRest {
		MessageId create_message = 0;
		MessageId migrate_message = 0;
		UpdateTrackerSlots tracker;
	};

	// The UPDATEs of one object in flight to one peer: the datagram that
	// carried each and the version it held. A full tracker reuses slot 0.
	// Most trackers hold one UPDATE or none, so every walk visits only the
	// used slots, and the rest of the copy only for slots past the first.
	class UpdateTracker {
	public:
		static constexpr unsigned SIZE = 8;
		static constexpr uint32_t NO_VERSION = 0xFFFFFFFFu;
		UpdateTracker(GameObjectCopy& copy, UpdateTrackerSlots& rest) : _copy(copy), _rest(rest) {}
		unsigned find_empty() const;
		void add(PacketId packet, uint32_t version);
		// From slot i on, the next used slot's packet and version; i moves past it.
		bool iterate(unsigned& i, PacketId& packet, uint32_t& version) const;
		void remove(unsigned index);
		void remove_older_than(uint32_t version);
		uint32_t latest_version() const;

	private:
		static_assert(SIZE == 1 + sizeof(UpdateTrackerSlots::packets) / sizeof(uint32_t));
		uint32_t version(unsigned i) const { return i ? _rest.versions[i - 1] : _copy.first_update_version; }

		GameObjectCopy& _copy;
		UpdateTrackerSlots& _rest;
	};

	// Sorting puts the highest priority first.
	struct PriorityServerObject {
		float priority;
		uint32_t go_index;
		bool operator<(const PriorityServerObject& o) const { return priority > o.priority; }
	};

	struct GameObject {
		// last_update_packet before any UPDATE arrived.
		static constexpr PacketId NO_UPDATE_PACKET = 0xFFFFFFFFu;
		static uint32_t creation_counter;
		uint32_t creation_order;
		uint32_t type;
		PeerId owner;
		uint32_t size;
		// False while no peer's copy can hold this version: a change then
		// starts no copy's wait for its update. Set from the copies' job;
		// beside the version, which every change writes too.
		bool copy_may_be_current;
		bool interpolation_active;
		uint16_t migration_counter;
		char* data;
		uint32_t version;
		uint32_t last_field_change[32];
		PacketId last_update_packet;
		GameObjectInterpolation* interpolation;

		GameObject();
	};

	struct Peer {
		PeerId id = 0;
		uint32_t game_id_prefix = 0;
		bool wants_to_leave = false;
		float reported_peer_error_time = 0.0f;
		// Both indexed as the server objects are.
		GameObjectCopy* object_copies = nullptr;
		GameObjectCopyRest* copy_rests = nullptr;
		PriorityDataQueue* unreliable_rpc_queue = nullptr;
		bool sync_phase = true;
		// False once no copy was seen uncreated and none can have become so.
		bool may_have_uncreated = true;
	};

	struct BadPeerConnection {
		PeerId reporter;
		PeerId other;
		float time;
	};

	struct ReceiveCallbackStruct {
		GameSession* session;
	};

	// A PEERS message as read: its sender, the session id and the entries.
	struct ReceivedPeerList {
		PeerId sender = 0;
		unsigned session_id = 0;
		unsigned n = 0;
		PeerId ids[MAX_PEERS];
		unsigned prefixes[MAX_PEERS];
	};

	// Most recently created first.
	struct SortableId {
		uint32_t creation;
		unsigned id;
		bool operator<(const SortableId& o) const { return creation > o.creation; }
	};

	GameSession(IConnection& connection, JobManager& jobs, const NetworkConfig* config, PeerId self);
	~GameSession() override;
	GameSession(const GameSession&) = delete;
	GameSession& operator=(const GameSession&) = delete;

	// --- IGameSession ---
	const NetworkConfig* config() const override { return _config; }
	void make_game_session_host() override;
	void shutdown_game_session_host() override;
	bool host_error() override;
	void migrate_game_session_host() override;
	void request_disconnect_from_host() override { _disconnect_from_host_requested = true; }
	void add_peer(PeerId peer) override;
	void remove_peer(PeerId peer, Callback32& game_object_action) override;
	void leave() override;
	PeerId me() override { return _self; }
	unsigned num_peers() override { return _peers.size(); }
	PeerId peer(unsigned index) override;
	bool in_session() override { return _game_session_host != 0 && exists(_self); }
	bool in_session(PeerId peer) override { return exists(peer); }
	unsigned session_id() const override { return _session_id; }
	PeerId game_session_host() override { return _game_session_host; }
	bool in_sync_phase(PeerId peer) override;
	unsigned broken_connections(PeerId* out, unsigned max) override;
	unsigned wants_to_leave(PeerId* out, unsigned max) override;
	void endpoint_garbage_collect(HashSet<PeerId>& used) const override;
	unsigned create_game_object(unsigned type, const char* data) override;
	char* game_object(unsigned id, unsigned& type) override;
	bool has_game_object(unsigned id) override { return _game_objects.has(id); }
	void set_game_object_field(unsigned id, unsigned field, const char* data) override;
	void destroy_game_object(unsigned id) override;
	void migrate_game_object(unsigned id, PeerId new_owner, Callback32& game_object_action) override;
	void set_game_object_priority(unsigned id, PeerId peer, float priority_scale) override;
	void objects_owned_by(PeerId peer, Vector<unsigned>& out) override;
	bool owns(unsigned id) override { return owner(id) == _self; }
	PeerId owner(unsigned id) override;
	const char* send_message(PeerId peer, const char* data, unsigned size, bool reliable, float priority) override;
	void update_receive(float dt, Callback32& receive_message, Callback32& game_object_action) override;
	void update_transmit() override;
	IUnitSynchronizer* unit_synchronizer() override;
	void set_interpolation_lag_compensation(float time) override;
	void rewind(Callback32& game_object_action) override;
	const MessageStats* upload_object_stats() const override { return &_upload_object_stats; }
	const MessageStats* upload_object_type_stats() const override { return &_upload_object_type_stats; }
	const MessageStats* upload_message_type_stats() const override { return &_upload_message_type_stats; }
	const MessageStats* upload_rpc_stats() const override { return &_upload_rpc_stats; }
	const MessageStats* download_object_stats() const override { return &_download_object_stats; }
	const MessageStats* download_object_type_stats() const override { return &_download_object_type_stats; }
	const MessageStats* download_message_type_stats() const override { return &_download_message_type_stats; }
	const MessageStats* download_rpc_stats() const override { return &_download_rpc_stats; }
	void set_stats_update_interval(float seconds) override;
	float stats_update_interval() const override { return _upload_object_stats.update_interval(); }
	void set_stats_peer(PeerId peer) override { _stats_peer = peer; }
	void stats(Stats& out) override;

	// --- UnreliableSource ---
	Change detect_changes(Allocator& a, PeerId peer) override;
	bool wants_to_send(Change change, PeerId peer) override;
	unsigned fill_unreliable(PeerId peer, Change change, PacketId packet, void* buffer, unsigned size) override;
	void clear_unreliable_rpcs(PeerId peer) override;

	// The connection's receive callback: one section of a datagram from `remote`.
	void receive_callback(PeerId remote, unsigned pid, char* data, unsigned size, float delay);
	static void receive_callback_static(void* data, PeerId remote, PacketId pid, char* bytes, unsigned size,
	                                    float delay);
	// The statistics name of a session message type ("update game object", ...).
	static const char* message_type_to_name(uint8_t type);

	// Seconds the session has run, on its own clock.
	float time() const { return _time; }
	// This peer's id prefix.
	unsigned game_id_prefix() const { return _game_id_prefix; }
	// Free prefixes on the host, in the order they will be given.
	unsigned free_prefixes(unsigned* out, unsigned max) const;
	unsigned free_postfixes() const { return _go_postfix_generator.size(); }
	unsigned num_server_objects() const { return _num_server_objects; }
	// This peer sends the object to others: it owns it, or relays it as host.
	bool is_server_object(unsigned id) const { return _object_to_server_index.has(id); }
	// Bytes the session's two allocators hold: its tables and its objects.
	size_t bytes_in_use() { return _allocator.total_allocated() + _game_objects_allocator.total_allocated(); }
	// The copy a peer has of a server object, or null.
	const GameObjectCopy* object_copy(PeerId peer, unsigned id);

private:
	friend struct GameSessionInternals;

	// The kinds of fault a peer's messages can have; each is logged once per peer.
	enum PeerFault : unsigned {
		FAULT_PEER_LIST_TWICE,
		FAULT_PEER_LIST_HEAD,
		FAULT_PEER_LIST_STRANGER,
		FAULT_PEER_LIST_EMPTY,
		FAULT_PEER_LIST_CLAIM,
		FAULT_MESSAGE_INDEX,
		FAULT_UNKNOWN_PACKET,
		FAULT_STREAM,
		FAULT_MIGRATE_SENDER,
		FAULT_MIGRATE_MISSING,
		FAULT_CREATE_TYPE,
		FAULT_CREATE_EXISTING,
		FAULT_CREATE_OWNER,
		FAULT_CREATE_PREFIX,
		FAULT_DESTROY_MISSING,
		FAULT_DESTROY_SENDER,
		FAULT_UPDATE_MISSING,
		FAULT_UPDATE_NEVER_EXISTED,
		FAULT_UPDATE_SENDER,
		FAULT_UPDATE_TYPE,
		FAULT_UPDATE_UNKNOWN_TYPE,
		FAULT_FROM_ITSELF,
	};
	// True when a warning about the peer's fault is to be logged: at the
	// warning level, the first time for that peer and kind.
	bool warn(PeerId peer, PeerFault fault);

	// Peers and the host.
	Peer* find_peer(PeerId id);
	const Peer* find_peer(PeerId id) const;
	bool exists(PeerId id) const { return find_peer(id) != nullptr; }
	bool is_game_session_host() const { return _self == _game_session_host; }
	// What the session's sender rules look at.
	sender_rules::Receiver receiver() const;
	bool may_talk_to(PeerId id) const;
	bool is_stats_peer(PeerId p) const { return _stats_peer == 0 || _stats_peer == p; }
	void free_peer(Peer& p);
	void sync_peers();
	void receive_peers(PeerId remote, NetworkBitStream& ns);
	// Whether the list is taken (and then applies it), keeps it waiting or
	// drops it with its warning.
	void decide_peer_list(const ReceivedPeerList& list);
	void apply_peer_list(const ReceivedPeerList& list);
	// A member's claim to the host role that waited for this peer to lose
	// its host: taken once it has.
	void take_waiting_claim();
	void receive_peer_connection_error(PeerId remote, NetworkBitStream& ns);
	void store_pre_session_data(PeerId remote, unsigned pid, const char* begin, const char* end);
	void process_pre_session_data(PeerId id);
	void check_and_drop_pre_session_data();
	void check_peer_connections();
	void sync_phase_update(float dt);
	unsigned broken_peer_connections(PeerId* out, unsigned max, unsigned count);
	void disconnect_from_host();
	void shutdown();

	// Messages.
	MessageId send_reliable(PeerId peer, const void* data, unsigned size, StatsMessageType type);

	// Statistics.
	static constexpr unsigned NUM_MESSAGE_STATS = 8;
	void count_upload(PeerId peer, const char* data, unsigned size, StatsMessageType type);
	void count_download(PeerId remote, uint8_t type, const char* start, unsigned bytes, unsigned type_index);
	void update_statistics(float step);
	void message_stats(MessageStats* (&out)[NUM_MESSAGE_STATS]);

	// Game objects.
	GameObject* find_object(unsigned id);
	// The server object at `index`, from the table of the last update while
	// no object came or went and no index moved since.
	GameObject* server_object(unsigned index)
	{
		return _pointers_layout == _object_layout ? _server_object_pointers[index] : find_object(_server_objects[index]);
	}
	// That table while it holds, else null: a walk over every server object
	// asks once.
	GameObject* const* server_object_table() const
	{
		return _pointers_layout == _object_layout ? _server_object_pointers : nullptr;
	}
	// Objects and indices moving also move copies.
	void object_layout_changed();
	const GameObjectConfig* object_config(unsigned type) const;
	void raise(unsigned id, int event, PeerId peer);
	bool should_sync_game_object(const GameObject& go, PeerId peer) const;
	unsigned new_game_object_id();
	void allocate_postfix_id(unsigned postfix);
	void release_id(unsigned id);
	bool append_server_object(unsigned id);
	void create_server_object(unsigned index, Peer& peer);
	void send_create_object(unsigned index, Peer& peer);
	GameObject* create_received_object(unsigned type, unsigned id, PeerId owner, NetworkBitStream& ns);
	void free_object(unsigned id);
	void send_destroy_game_object(unsigned id, const GameObject& go);
	unsigned gameobject_to_server_object_index(unsigned id) const;
	void remove_server_object_index(unsigned index);
	void make_object_copies(Peer& peer);
	// Copy `index` of the peer starts anew, both of its parts.
	void reset_copy(Peer& peer, unsigned index, CreateStatus::Enum status, MessageId create_message = 0);
	void move_copy(Peer& peer, unsigned to, unsigned from);
	void create_game_objects_on_peer(PeerId id);
	void remove_objects_owned_by(PeerId peer);
	void set_starting_interpolations(GameObject& go);
	unsigned receive_create_game_object(PeerId remote, NetworkBitStream& ns);
	unsigned skip_create_game_object(NetworkBitStream& ns);
	unsigned receive_destroy_game_object(PeerId remote, NetworkBitStream& ns);
	unsigned skip_destroy_game_object(NetworkBitStream& ns);
	unsigned receive_migrate_game_object(PeerId remote, NetworkBitStream& ns);
	unsigned skip_migrate_game_object(PeerId remote, NetworkBitStream& ns);
	bool skip_update_game_object(PeerId remote, NetworkBitStream& ns);
	unsigned build_migrate(char* buffer, unsigned capacity, unsigned id, const GameObject& go, PeerId new_owner,
	                       uint16_t counter, bool complete);
	// Peer to peer, on the host: a peer that joins hears from the host of
	// every object that moved to another member and carries an id of another
	// prefix, which that member may not announce itself.
	void announce_moved_objects(PeerId joined);
	void update_server_objects(float dt);
	static void update_server_objects_kernel(KernelWorkload workload);
	void update_game_object(Peer& peer, GameObject& go, unsigned object_index);
	// A created copy learns which of its UPDATEs arrived.
	void advance_created_copy(PeerId peer, GameObject& go, GameObjectCopy& copy, GameObjectCopyRest& rest);
	void lose_track_of(PeerId peer, const char* message);
	uint64_t update_mask(const GameObject& go, const GameObjectCopy& copy) const;
	void log_update(unsigned id, const Peer& peer) const;
	// What a transmit copying the object's UPDATE of these fields needs of it.
	EncodedUpdates::Facts update_facts(const GameObject& go, uint64_t fields_mask) const;
	// The UPDATE of the server object at `index` for the peer that holds `copy`.
	// `ahead` are the objects the peer's transmit takes after this one.
	void write_update_message(NetworkBitStream& nbs, const Peer& peer, const GameObject& go, unsigned id,
	                          unsigned index, const GameObjectCopy& copy, const PriorityServerObject* ahead,
	                          unsigned ahead_count);
	// An UPDATE whose bytes this round are not written yet, or are of other fields.
	void write_update_message_slowly(NetworkBitStream& nbs, const Peer& peer, const GameObject& go, unsigned id,
	                                 unsigned index, uint64_t fields_mask, const PriorityServerObject* ahead,
	                                 unsigned ahead_count);
	void pack_update_message(NetworkBitStream& nbs, const GameObject& go, unsigned id, uint64_t fields_mask);
	// Sets the stream's error when the message cannot be read past.
	unsigned receive_update_game_object(PeerId remote, unsigned pid, NetworkBitStream& ns, float latency);
	void write_queued_rpc(Peer& p, NetworkBitStream& nbs);
	// The peer of a transmit pass's change, found when the change was made.
	Peer* pending_peer(Change change, PeerId peer);
	// The first time a pass fills a datagram: blocks of its objects' UPDATEs
	// that no other peer's transmit took this round, written for all.
	void write_share_of_updates(const Peer& peer, const PriorityServerObject* entries, unsigned count);
	// Writes the UPDATE the peer's copy of the server object at `index` needs
	// into its slot, for every transmit of the round, unless one has.
	void prepare_update(const Peer& peer, unsigned index);
	// Adds a datagram's UPDATE bytes of one object type to the upload figures.
	void count_upload_run(unsigned type, unsigned bytes);
	void update_interpolations(float dt);
	void sanity_check();

	IConnection& _connection;
	const NetworkConfig* _config;
	PeerId _self;
	TraceAllocator _allocator;
	TraceAllocator _game_objects_allocator;
	bool _alive;
	float _lag_compensation;
	PeerId _game_session_host;
	Vector<Peer> _peers;
	unsigned _game_id_prefix;
	Datagram _send_buffer;
	OpaqueTime _timer;
	Array<Callback32> _receive_message_stack;
	Array<Callback32> _game_object_action_stack;
	HashMap<unsigned, GameObject> _game_objects;
	HashMap<unsigned, unsigned> _old_game_object_types;
	Vector<unsigned> _active_interpolations;
	unsigned _num_server_objects;
	unsigned _server_objects[MAX_GAME_OBJECTS_PER_PEER];
	HashMap<unsigned, unsigned> _object_to_server_index;
	GameObject* _server_object_pointers[MAX_GAME_OBJECTS_PER_PEER];
	// Counts the objects' comings and goings and index moves; the pointers
	// are of the count they were taken at.
	unsigned _object_layout;
	unsigned _pointers_layout;
	// Ended by whatever may change object data.
	EncodedUpdates* _encoded_updates;
	JobManager& _job_manager;
	Job _server_object_update_job;
	UnitSynchronizer* _unit_synchronizer;
	// Told of object events and driven once per update, in order.
	Vector<ISynchronizer*> _synchronizers;
	CriticalSection _update_cs;
	IdPool<MAX_GAME_OBJECTS_PER_PEER> _go_postfix_generator;
	IdPool<MAX_PEERS> _go_prefix_generator;
	unsigned _game_object_type_bits;
	CriticalSection _stats_cs;
	unsigned _running_game_object_bytes;
	unsigned _running_rpc_bytes;
	unsigned _frame_game_object_bytes;
	unsigned _frame_rpc_bytes;
	MessageStats _upload_object_stats;
	MessageStats _upload_object_type_stats;
	MessageStats _upload_message_type_stats;
	MessageStats _upload_rpc_stats;
	MessageStats _download_object_stats;
	MessageStats _download_object_type_stats;
	MessageStats _download_message_type_stats;
	MessageStats _download_rpc_stats;
	PeerId _stats_peer;
	unsigned _num_bad_peer_connections;
	BadPeerConnection _bad_peer_connections[MAX_BAD_PEER_CONNECTIONS];
	float _time;
	unsigned _session_id;
	AverageFloat _gameobject_kbps;
	AverageFloat _rpc_kbps;
	bool _disconnect_from_host_requested;
	PreSessionStore _pre_session;
	WarningGate _warned;
	// The newest member's list that made it the host while this peer's host
	// was still connected.
	bool _claim_waiting;
	ReceivedPeerList _waiting_claim;
};

}  // namespace kelvaron
