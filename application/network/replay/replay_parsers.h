#pragma once
// The two readers of a recorded peer's datagrams. PacketParser reads what the
// peer sent and the messages of every datagram in either direction;
// ReceiveParser does what the receiving half of the live connection does
// (drops other sessions' datagrams, ages each by its time stamp, delivers
// reliable parts once and in packet order). Between them they rebuild the
// replay state and report object events to the synchronizer and the handler.
//
// Received datagrams go through the live endpoint's own checks: what it
// dropped (short, truncated, of another session) the replay drops, and goes
// on. Received messages go through the live session's sender rules
// (sender_rules.h): what it read past the replay reads past, and what it kept
// of a sender outside its peer list the replay keeps, to read when a peer list
// names the sender. A dump can be damaged otherwise: what the recorded peer
// itself could not have sent, and objects a message names that the replay
// cannot have, stop the parser with a fault text (fault()), which the session
// reports before it ends the replay.

#include "application/network/network_types.h"
#include "application/network/replay/replay_state.h"
#include "application/network/sender_rules.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ISynchronizer;
struct GameObjectConfig;
struct NetworkBitStream;
struct NetworkConfig;

// What the parsers report to the replay session.
class IParseEventHandler {
public:
	virtual ~IParseEventHandler() {}
	virtual void create_game_object(unsigned id, PeerId owner) = 0;
	virtual void destroy_game_object(unsigned id, PeerId owner) = 0;
	// `peer`: the new owner when `away`, else the old one.
	virtual void migrate_game_object(unsigned id, bool away, PeerId peer) = 0;
	// Returns the position after the message, or null to drop the rest of the run.
	virtual const char* rpc(PeerId sender, const char* data, unsigned size) = 0;
};

// Reads past the connection items of received datagrams.
class IReplayConnection {
public:
	virtual ~IReplayConnection() {}
	virtual void connection_packet(unsigned char type, PeerId peer, NetworkBitStream& stream) = 0;
};

class PacketParser {
public:
	PacketParser(Allocator& a, ReplayState& state, const NetworkConfig& nc, PeerId recorded_peer,
	             ISynchronizer& synchronizer);

	void set_connection(IReplayConnection& connection) { _connection = &connection; }
	PeerId recorded_peer() const { return _peer_id; }
	void set_interpolation_lag_compensation(float seconds) { _lag_compensation = seconds; }
	float interpolation_lag_compensation() const { return _lag_compensation; }

	void parse_send_packet(PeerId to, const char* data, unsigned size, IParseEventHandler& h);
	void parse_contents(bool sent, unsigned packet_id, float latency, PeerId peer, const char* data, unsigned size,
	                    IParseEventHandler& h);

	// Null, or why the last datagram could not have come from a live peer.
	const char* fault() const { return _fault; }
	void set_fault(const char* text);
	void clear_fault() { _fault = nullptr; }

private:
	// What a message of the recorded peer's is read as: one it sent (to
	// `peer`), or one it received from `peer` and whether `peer` was in its
	// peer list then.
	struct From {
		bool sent;
		PeerId peer;
		bool is_peer;
	};
	// False when the rest of the run is not read.
	bool parse_rpc(const From& from, NetworkBitStream& stream, IParseEventHandler& h, bool& delivered);
	void parse_peers(const From& from, NetworkBitStream& stream, IParseEventHandler& h);
	void parse_create_game_object(const From& from, NetworkBitStream& stream, IParseEventHandler& h);
	void parse_destroy_game_object(const From& from, NetworkBitStream& stream, IParseEventHandler& h);
	void parse_migrate_game_object(const From& from, NetworkBitStream& stream, IParseEventHandler& h);
	// False when the rest of the run cannot be read.
	bool parse_update_game_object(const From& from, unsigned packet_id, float latency, NetworkBitStream& stream);
	// The live session's view for its sender rules: the recorded peer, and
	// the host of the last peer list.
	sender_rules::Receiver receiver() const;
	bool in_peer_list(PeerId peer) const;
	// The id prefix the last peer list gave a peer.
	unsigned peer_prefix(PeerId peer) const;
	void create_game_object(unsigned type, unsigned id, PeerId owner, NetworkBitStream& stream);
	void migrate(unsigned id, PeerId old_owner, PeerId new_owner, IParseEventHandler& h);
	void free_object(unsigned id);

	Allocator& _allocator;
	ReplayState& _state;
	const NetworkConfig& _config;
	ISynchronizer& _synchronizer;
	IReplayConnection* _connection;
	unsigned _game_object_type_bits;
	PeerId _peer_id;
	float _lag_compensation;
	const char* _fault;
};

class ReceiveParser : public IReplayConnection {
public:
	ReceiveParser(ReplayState& state, PacketParser& packet_parser, const NetworkConfig& nc);

	// Drops what the live endpoint dropped (datagram_check) and delivers
	// the rest as it did.
	void parse_packet(PeerId from, const char* data, unsigned size, IParseEventHandler& h);
	// Resend items put their packets into the peer's heap as at the live
	// endpoint; other items are read past.
	void connection_packet(unsigned char type, PeerId peer, NetworkBitStream& stream) override;
	// The connection's clock at a frame mark: how long a session has been
	// established, for a session request that ends it, and when what was
	// kept of a sender outside the peer list times out (as the live session
	// does once each frame).
	void set_frame_time(float t);

private:
	// Delivers the reliable parts the peer's heap holds in order; false when
	// the handler faulted.
	bool drain(ReplayPeerState& ps, float latency, PeerId from, IParseEventHandler& h);

	ReplayState& _state;
	PacketParser& _packet_parser;
};

// Reads past one connection item (types 250 to 255) as the live endpoint does.
void skip_connection_item(unsigned char type, NetworkBitStream& stream);
// Every interpolated field's current value as the interpolation's first sample at `time`.
void set_starting_interpolations(const NetworkConfig& nc, const GameObjectConfig& goc, ReplayState::GameObject& go,
                                 float time);

}  // namespace kelvaron
