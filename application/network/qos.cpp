/*
 * Keeps an upload rate per peer and steers it by the loss reported for that peer. The reports only
 * store what they are told; rates move in recalculate(). Adding or removing a peer clamps all
 * rates without a step, while update() takes a step for each peer whose own timer has run out.
 * Every recalculation, and every reported incoming speed, is also written to the network dump when
 * one is set.
 */
#include "application/network/qos.h"

#include "application/network/network_dump.h"
#include "foundation/error/error.h"

namespace kelvaron {

QoS::QoS(Allocator& a, float min_peer_kbps, float initial_kbps, float max_total_kbps)
    : _log(nullptr), _peers(a), _min_peer_kbps(min_peer_kbps), _initial_kbps(initial_kbps),
      _max_total_kbps(max_total_kbps)
{
}

void QoS::add_peer(PeerId peer)
{
	Peer& p = _peers[peer];
	p.time_to_calculations = ADJUST_SECONDS;
	p.selected_upload_kbps = _initial_kbps;
	p.reported_download_kbps = 0.0f;
	p.accurate_packet_loss = false;
	p.packet_loss = 0.0f;
	// Runs after the insertion so that the share already counts the new peer.
	recalculate();
}

void QoS::remove_peer(PeerId peer)
{
	if (_peers.has(peer))
		_peers.erase(peer);
	// A larger share does not raise the remaining rates here; they climb toward it in later steps.
	recalculate();
}

QoS::Peer* QoS::find(PeerId peer)
{
	const bool present = _peers.has(peer);
	KV_ASSERT_TEXT(present, "_peers.has(peer)", "Missing peer %llx", static_cast<unsigned long long>(peer));
	return present ? &_peers[peer] : nullptr;
}

const QoS::Peer* QoS::peer(PeerId peer) const
{
	if (!_peers.has(peer))
		return nullptr;
	return &_peers[peer];
}

void QoS::packet_loss(PeerId peer, float loss)
{
	if (Peer* p = find(peer)) {
		p->accurate_packet_loss = true;
		p->packet_loss = loss;
	}
}

void QoS::inaccurate_packet_loss(PeerId peer)
{
	if (Peer* p = find(peer))
		p->accurate_packet_loss = false;
}

void QoS::incoming_speed(PeerId peer, float kbps)
{
	if (Peer* p = find(peer)) {
		p->reported_download_kbps = kbps;
		log(peer, *p);
	}
}

void QoS::update(float dt)
{
	for (unsigned i = 0; i < _peers.num_buckets(); ++i) {
		if (!_peers.bucket_valid(i))
			continue;
		auto& entry = _peers.bucket_value(i);
		Peer& p = entry.second;
		p.time_to_calculations -= dt;
		if (p.time_to_calculations < 0.0f) {
			// Restarted from the full interval, not carried over: a dt of 25 seconds still gives
			// one step.
			p.time_to_calculations = ADJUST_SECONDS;
			recalculate(entry.first, p, true);
		}
	}
}

float QoS::upload_bandwidth_kbps(PeerId peer) const
{
	const Peer* p = this->peer(peer);
	return p ? p->selected_upload_kbps : _min_peer_kbps;
}

void QoS::recalculate()
{
	for (unsigned i = 0; i < _peers.num_buckets(); ++i)
		if (_peers.bucket_valid(i))
			recalculate(_peers.bucket_value(i).first, _peers.bucket_value(i).second, false);
}

void QoS::recalculate(PeerId peer, Peer& p, bool adjust)
{
	// A cap of 1000 with 4 peers gives 250 each. The record passed in belongs to the map, so the
	// size is not zero.
	const float share = _max_total_kbps / static_cast<float>(_peers.size());
	// From 100 kbps, a loss of 0.05 gives 105 and a loss of 0.2 about 95.2.
	if (adjust && p.accurate_packet_loss) {
		if (p.packet_loss > GOOD_LOSS)
			p.selected_upload_kbps /= ADJUST_FACTOR;
		else
			p.selected_upload_kbps *= ADJUST_FACTOR;
	}
	if (p.selected_upload_kbps > share)
		p.selected_upload_kbps = share;
	// The floor last: it wins when it is above the share.
	if (p.selected_upload_kbps < _min_peer_kbps)
		p.selected_upload_kbps = _min_peer_kbps;
	log(peer, p);
}

void QoS::log(PeerId peer, const Peer& p)
{
	if (_log)
		network::dump_qos(*_log, peer, p.selected_upload_kbps, p.reported_download_kbps);
}

}  // namespace kelvaron
