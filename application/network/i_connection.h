#pragma once
// IConnection: one datagram transport turned into a channel per peer, each
// carrying reliable messages (delivered once and in order) and unreliable data
// filled into whatever room each datagram has left. UnreliableSource is what
// fills that room (the game session).

#include "application/network/connection_types.h"
#include "foundation/collection/hash_set.h"

namespace kelvaron {

class Allocator;
class ITransport;
class JobManager;
class OutputArchive;
struct NetworkBitStream;
template <class T>
class Array;

// The receive callback's function: called with the callback's bound data, the
// sender, the datagram's packet id, a section's bytes and size (either may be
// empty) and how late the datagram arrived, in seconds.
using ReceivePacketFunction = void (*)(void* data, PeerId from, PacketId packet, char* bytes, unsigned size,
                                       float delay);

// Fills the spare room of each datagram with unreliable items. Every operation
// is called from the transmit work of one endpoint, on a pool worker:
// detect_changes and wants_to_send concurrently for different peers,
// fill_unreliable and clear_unreliable_rpcs under the endpoints' shared lock.
class UnreliableSource {
public:
	// Opaque to the connection: what the source found to send during one pass.
	using Change = void*;

	virtual ~UnreliableSource() {}
	// Once per transmit pass of the peer's endpoint; the allocator lives until
	// the pass ends.
	virtual Change detect_changes(Allocator& a, PeerId peer) = 0;
	virtual bool wants_to_send(Change change, PeerId peer) = 0;
	// Writes at most `size` bytes of items for datagram `packet` and returns how
	// many; called at most twice per datagram (a tenth of the room before the
	// reliable messages, then all the room left).
	virtual unsigned fill_unreliable(PeerId peer, Change change, PacketId packet, void* buffer, unsigned size) = 0;
	// After the second fill of every datagram: drop the unreliable calls that did not fit.
	virtual void clear_unreliable_rpcs(PeerId peer) = 0;
};

// The virtual order is part of the interface.
class IConnection {
public:
	// Shared by every endpoint of the connection, which refer to the
	// connection's copy: set_config takes effect on the next use. Seconds.
	struct ConnectionConfig {
		// Between session requests, and the age after which unacknowledged
		// reliable data is sent again.
		float resend_time = 0.2f;
		// Least time between two transmit passes of one endpoint.
		float max_transmit_rate = 0.03f;
		// Without a pong for this long the endpoint breaks.
		float pong_timeout = 60.0f;
		// Without a pong for this long pings are sent...
		float ping_send_time = 1.0f;
		// ...at most this often.
		float ping_resend_time = 0.5f;
		// How long an endpoint nobody uses may keep flushing before it is collected.
		float going_down_timeout = 1.0f;
	};

	struct EndpointStats {
		PeerId peer_id = 0;
		bool error = false;
		unsigned send_buffer_size = 0;
		unsigned receive_buffer_size = 0;
		unsigned unacked_messages = 0;
		unsigned resend_bytes = 0;
		unsigned send_bytes = 0;
		unsigned receive_bytes = 0;
		float ping = 0.0f;
		bool qos_enabled = false;
		float qos_packet_loss = 0.0f;
		// Kilobits per second.
		float qos_send_speed = 0.0f;
		float qos_remote_receive_speed = 0.0f;
		float qos_upload_limit = 0.0f;
		unsigned reliable_tokens = 0;
		unsigned unreliable_tokens = 0;
	};

	struct Stats {
		static constexpr unsigned MAX_ENDPOINTS = 128;
		// The entries filled: at most MAX_ENDPOINTS, the first endpoints in table order.
		unsigned num_endpoints = 0;
		EndpointStats endpoints[MAX_ENDPOINTS];
	};

	// A Connection over the transport, made and later deleted with the default
	// allocator; the sizes are each endpoint's reliable buffer capacities.
	static IConnection* make(ITransport& transport, JobManager& jobs, PeerId self, unsigned reliable_send_buffer_size,
	                         unsigned reliable_receive_buffer_size, bool explicit_connections);
	// Sends every queued reliable message first.
	static void destroy(IConnection* connection);

	virtual ~IConnection() {}

	// 0 when no endpoint could be made or it is broken.
	virtual MessageId send_reliable(PeerId peer, const void* data, unsigned size) = 0;
	virtual PacketStatus unreliable_status(PeerId peer, PacketId packet) = 0;
	virtual PacketStatus reliable_status(PeerId peer, MessageId message) = 0;
	virtual void tick(float dt) = 0;
	// The callback's function is a ReceivePacketFunction.
	virtual void receive(SizedCallback<24>& callback) = 0;
	// Returns once every endpoint has been transmitted.
	virtual void transmit() = 0;
	virtual void flush_reliable() = 0;
	// Reads one connection item (type 250 or above) of the peer from the stream.
	virtual void connection_packet(PeerId peer, unsigned char type, NetworkBitStream& stream) = 0;
	virtual EndpointId endpoint_id(PeerId peer) = 0;
	virtual OptionalPeerId peer_id(EndpointId id) = 0;
	virtual void ensure_endpoint(PeerId peer) = 0;
	// Appends; out is not cleared.
	virtual void endpoints(Array<PeerId>& out) = 0;
	// Only with explicit connections.
	virtual void create_endpoint(PeerId peer) = 0;
	virtual void destroy_endpoint(PeerId peer) = 0;
	virtual bool is_used(PeerId peer) = 0;
	virtual bool is_broken(PeerId peer) = 0;
	virtual void set_broken(PeerId peer) = 0;
	virtual void set_timeout_enabled(PeerId peer, bool enabled) = 0;
	virtual void set_unreliable_source(UnreliableSource* source) = 0;
	// Once per frame with the peers somebody still claims.
	virtual void endpoint_garbage_result(const HashSet<PeerId>& used) = 0;
	virtual float ping(PeerId peer) = 0;
	// -1 when not measured.
	virtual float packet_loss(PeerId peer) = 0;
	virtual float reliable_send_buffer_ratio(PeerId peer) = 0;
	virtual unsigned reliable_send_buffer_left(PeerId peer) = 0;
	virtual void debug_set_upload_limit(float kbps) = 0;
	virtual void set_dump_file(OutputArchive* dump) = 0;
	virtual void enable_qos_peer(PeerId peer) = 0;
	virtual void disable_qos_peer(PeerId peer) = 0;
	virtual void enable_qos(float min_peer_kbps, float initial_kbps, float max_total_kbps) = 0;
	virtual const ConnectionConfig& config() = 0;
	virtual void set_config(const ConnectionConfig& config) = 0;
	virtual void stats(Stats& out) = 0;
	// Whether enable_qos has made the controller that enable_qos_peer and
	// disable_qos_peer need.
	virtual bool qos_enabled() { return false; }

	bool has_endpoint(PeerId peer) { return valid(endpoint_id(peer)); }
};

}  // namespace kelvaron
