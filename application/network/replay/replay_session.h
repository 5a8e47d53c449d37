#pragma once
// A recorded peer's game session played back from its network dump through
// the session interface: its peers, its objects with their fields
// (interpolated as they were live), the object events and the messages it
// received, at the pace of the replay's own clock. Nothing is sent. Calls
// that would change the session are refused with a log line.
//
// A dump that could not have been written by a live peer (a wrong header, a
// datagram larger than any sent, an unknown chunk, a message out of session)
// ends the replay: the fault is logged, every object is reported destroyed,
// and the session stays without data. A chunk cut off by the end of the file
// is the end of the dump.

#include "application/network/i_game_session.h"
#include "application/network/message_stats.h"
#include "application/network/network_config.h"
#include "application/network/replay/replay_parsers.h"
#include "application/network/replay/replay_state.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class InputArchive;
class ReplayUnitSynchronizer;

class ReplaySession : public IGameSession, public IParseEventHandler {
public:
	explicit ReplaySession(const char* dump_path);
	~ReplaySession() override;
	ReplaySession(const ReplaySession&) = delete;
	ReplaySession& operator=(const ReplaySession&) = delete;

	const NetworkConfig* config() const override { return &_config; }
	void make_game_session_host() override { unsupported(); }
	void shutdown_game_session_host() override { unsupported(); }
	bool host_error() override { return false; }
	void migrate_game_session_host() override { unsupported(); }
	void request_disconnect_from_host() override { unsupported(); }
	void add_peer(PeerId) override { unsupported(); }
	void remove_peer(PeerId, Callback32&) override { unsupported(); }
	void leave() override { unsupported(); }
	PeerId me() override { return _peer_id; }
	unsigned num_peers() override { return _replay_state._peers.size(); }
	PeerId peer(unsigned index) override;
	bool in_session() override { return true; }
	bool in_session(PeerId peer) override;
	unsigned session_id() const override { return _replay_state._session_id; }
	PeerId game_session_host() override { return _replay_state._peers.empty() ? 0 : _replay_state._peers[0]; }
	bool in_sync_phase(PeerId) override { return false; }
	unsigned broken_connections(PeerId*, unsigned) override { return 0; }
	unsigned wants_to_leave(PeerId*, unsigned) override { return 0; }
	void endpoint_garbage_collect(HashSet<PeerId>&) const override {}
	unsigned create_game_object(unsigned type, const char* data) override;
	char* game_object(unsigned id, unsigned& type) override;
	bool has_game_object(unsigned id) override { return _replay_state._game_objects.has(id); }
	void set_game_object_field(unsigned, unsigned, const char*) override { unsupported(); }
	void destroy_game_object(unsigned) override { unsupported(); }
	void migrate_game_object(unsigned, PeerId, Callback32&) override { unsupported(); }
	void set_game_object_priority(unsigned, PeerId, float) override { unsupported(); }
	void objects_owned_by(PeerId peer, Vector<unsigned>& out) override;
	bool owns(unsigned id) override { return owner(id) == _peer_id; }
	PeerId owner(unsigned id) override;
	const char* send_message(PeerId, const char*, unsigned, bool, float) override;
	void update_receive(float dt, Callback32& receive_message, Callback32& game_object_action) override;
	void update_transmit() override {}
	IUnitSynchronizer* unit_synchronizer() override;
	void set_interpolation_lag_compensation(float time) override;
	void rewind(Callback32& game_object_action) override;
	const MessageStats* upload_object_stats() const override { return &_dummy_stats; }
	const MessageStats* upload_object_type_stats() const override { return &_dummy_stats; }
	const MessageStats* upload_message_type_stats() const override { return &_dummy_stats; }
	const MessageStats* upload_rpc_stats() const override { return &_dummy_stats; }
	const MessageStats* download_object_stats() const override { return &_dummy_stats; }
	const MessageStats* download_object_type_stats() const override { return &_dummy_stats; }
	const MessageStats* download_message_type_stats() const override { return &_dummy_stats; }
	const MessageStats* download_rpc_stats() const override { return &_dummy_stats; }
	void set_stats_update_interval(float) override {}
	float stats_update_interval() const override { return 1.0f; }
	void set_stats_peer(PeerId) override {}
	void stats(Stats&) override {}

	// IParseEventHandler.
	void create_game_object(unsigned id, PeerId owner) override;
	void destroy_game_object(unsigned id, PeerId owner) override;
	void migrate_game_object(unsigned id, bool away, PeerId peer) override;
	const char* rpc(PeerId sender, const char* data, unsigned size) override;

	// Whether a fault in the dump ended the replay.
	bool ended() const { return _ended; }
	// Why the file could not be read as a dump at all (missing, another kind
	// of file, another version); null when it could.
	const char* refused() const { return _refused[0] ? _refused : nullptr; }
	// A recorded endpoint's stored name; null for none.
	const char* endpoint_name(PeerId peer) const;
	float time() const { return _time; }

private:
	void unsupported();
	void end_replay(const char* fault);
	void read_chunks();
	void read_datagram(bool sent);
	void read_endpoint_created();
	void update_interpolations(float dt);
	void call_destroy_callbacks();
	void free_state();
	void raise(unsigned id, int event, PeerId peer);

	TraceAllocator _allocator;
	InputArchive* _file;
	NetworkConfig _config;
	ReplayUnitSynchronizer* _synchronizer;
	int64_t _file_start;
	PeerId _peer_id;
	float _time;
	ReplayState _replay_state;
	PacketParser* _packet_parser;
	ReceiveParser* _receive_parser;
	Callback32 _rpc_callback;
	Callback32 _game_object_callback;
	MessageStats _dummy_stats;
	bool _ended;
	char _refused[256];
};

}  // namespace kelvaron
