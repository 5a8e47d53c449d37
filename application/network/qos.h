#pragma once
// Quality of service: the upload rate the connection may use toward each peer.
// A peer starts at the initial rate; every 10 seconds of its own the rate rises
// by 5 % while the measured loss toward it stays at or below 10 % and falls by
// the same factor when it is higher, always within a floor per peer and an
// equal share of a total cap. Rates are kilobits (1000 bits) per second.

#include "application/network/network_types.h"
#include "foundation/collection/hash_map.h"

namespace kelvaron {

class Allocator;
class OutputArchive;

class QoS {
public:
	struct Peer {
		// Seconds until the next adjustment.
		float time_to_calculations;
		float selected_upload_kbps;
		// What the peer last said it receives from us.
		float reported_download_kbps;
		// Whether packet_loss is a valid measurement.
		bool accurate_packet_loss;
		float packet_loss;
	};

	static constexpr float ADJUST_SECONDS = 10.0f;
	static constexpr float ADJUST_FACTOR = 1.05f;
	// Loss up to this (inclusive) counts as good.
	static constexpr float GOOD_LOSS = 0.1f;

	QoS(Allocator& a, float min_peer_kbps, float initial_kbps, float max_total_kbps);

	// The network dump that rate decisions are written to, or null.
	void set_log(OutputArchive* log) { _log = log; }
	// Adding a present peer restarts its record; both re-clamp every peer.
	void add_peer(PeerId peer);
	void remove_peer(PeerId peer);
	// The reports below assert "Missing peer" for a peer never added.
	void packet_loss(PeerId peer, float loss);
	void inaccurate_packet_loss(PeerId peer);
	void incoming_speed(PeerId peer, float kbps);
	void update(float dt);
	// The selected rate; for a peer never added, the floor (nothing is added).
	float upload_bandwidth_kbps(PeerId peer) const;

	void recalculate();
	void recalculate(PeerId peer, Peer& record, bool adjust);

	unsigned num_peers() const { return _peers.size(); }
	// Null for a peer never added.
	const Peer* peer(PeerId peer) const;

private:
	Peer* find(PeerId peer);
	void log(PeerId peer, const Peer& record);

	OutputArchive* _log;
	HashMap<PeerId, Peer> _peers;
	float _min_peer_kbps;
	float _initial_kbps;
	float _max_total_kbps;
};

}  // namespace kelvaron
