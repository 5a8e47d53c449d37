/*
 * Answers the IConnection calls with constants, apart from a message counter and a stored config.
 * No call needs an earlier one: ticking, transmitting or creating endpoints changes nothing, and
 * receive does not invoke its callback.
 */
#pragma once
// A connection that carries nothing: everything sent is acknowledged at once,
// so what runs over it is the session's own work. A test may give datagrams
// another fate.

#include "application/network/i_connection.h"

namespace kelvaron::test {

class AckingConnection : public IConnection {
public:
	// One counter serves all peers, and the first id handed out is 1.
	MessageId send_reliable(PeerId, const void*, unsigned) override { return ++_message; }
	PacketStatus unreliable_status(PeerId, PacketId) override { return PACKET_STATUS_ACKED; }
	PacketStatus reliable_status(PeerId, MessageId) override { return PACKET_STATUS_ACKED; }
	void tick(float) override {}
	void receive(SizedCallback<24>&) override {}
	void transmit() override {}
	void flush_reliable() override {}
	void connection_packet(PeerId, unsigned char, NetworkBitStream&) override {}
	EndpointId endpoint_id(PeerId) override { return INVALID_ENDPOINT_ID; }
	OptionalPeerId peer_id(EndpointId) override { return {false, 0}; }
	void ensure_endpoint(PeerId) override {}
	void endpoints(Array<PeerId>&) override {}
	void create_endpoint(PeerId) override {}
	void destroy_endpoint(PeerId) override {}
	bool is_used(PeerId) override { return true; }
	// Stays false even after set_broken, which keeps no state.
	bool is_broken(PeerId) override { return false; }
	void set_broken(PeerId) override {}
	void set_timeout_enabled(PeerId, bool) override {}
	void set_unreliable_source(UnreliableSource*) override {}
	void endpoint_garbage_result(const HashSet<PeerId>&) override {}
	float ping(PeerId) override { return 0.0f; }
	float packet_loss(PeerId) override { return 0.0f; }
	float reliable_send_buffer_ratio(PeerId) override { return 0.0f; }
	// The room left does not shrink as messages are sent, so a caller that checks it is not held
	// back.
	unsigned reliable_send_buffer_left(PeerId) override { return 1u << 20; }
	void debug_set_upload_limit(float) override {}
	void set_dump_file(OutputArchive*) override {}
	void enable_qos_peer(PeerId) override {}
	void disable_qos_peer(PeerId) override {}
	void enable_qos(float, float, float) override {}
	// Returns a reference to the member, so a later set_config shows through it.
	const ConnectionConfig& config() override { return _config; }
	void set_config(const ConnectionConfig& config) override { _config = config; }
	// Writes only the endpoint count; other fields keep what the caller put there.
	void stats(Stats& out) override { out.num_endpoints = 0; }

private:
	MessageId _message = 0;
	ConnectionConfig _config;
};

}  // namespace kelvaron::test
