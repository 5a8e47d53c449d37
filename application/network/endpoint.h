#pragma once
// The whole state of the channel toward one peer: packet and message
// numbering, the reliable stores, the session handshake, ping and loss
// tracking, the clock offset and the upload token buckets. The connection
// makes one per remote peer.
//
// Receiving and ticking run on the main thread; a transmit pass runs on a pool
// worker, one endpoint per job chunk. One recursive lock shared by every
// endpoint of the process (`_cs`) serialises what the endpoints share: the
// transport's sends, the dump, token charges, the unreliable source's fills and
// the quality-of-service object.

#include "application/network/datagram_check.h"
#include "application/network/i_connection.h"
#include "application/network/network_types.h"
#include "application/network/ping_tracker.h"
#include "application/network/recent_sum.h"
#include "application/network/reliable_send_buffer.h"
#include "application/network/warning_gate.h"
#include "foundation/collection/raw_ring_buffer.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"
#include "foundation/timer/timer.h"

namespace kelvaron {

class Authenticator;
class OutputArchive;
class QoS;
class TokenBucket;

struct ReceivedHeapItem {
	PacketId packet_id;
	bool has_data;
	// The heap's top is the smallest id, compared as plain unsigned numbers.
	bool operator<(const ReceivedHeapItem& o) const { return packet_id > o.packet_id; }
};

class Endpoint {
public:
	using ConnectionConfig = IConnection::ConnectionConfig;

	static constexpr unsigned HEADER_BYTES = 8;
	static constexpr unsigned SAFETY_SPACE_FOR_RESEND_INFORMATION = 50;
	static constexpr unsigned MAX_RELIABLE_MESSAGE_SIZE =
	    Datagram::MTU - HEADER_BYTES - SAFETY_SPACE_FOR_RESEND_INFORMATION;
	static constexpr unsigned MIN_BUCKET_SIZE = 4096;
	// Room for queued answers to loss reports.
	static constexpr unsigned RESEND_BUFFER_CAPACITY = 1128;
	// Each bucket keeps one datagram's worth of tokens for itself and lends the rest.
	static constexpr unsigned LOAN_RESERVE = Datagram::MTU;
	// A session request this long into an established session means the peer restarted.
	static constexpr float SESSION_RESTART_TIME = 8.0f;
	// The pong time-out while the peer's session id is not yet known is at least this.
	static constexpr float HANDSHAKE_PONG_TIMEOUT = 20.0f;
	// Packets further behind than this are dropped.
	static constexpr int TOO_OLD = datagram_check::TOO_OLD;
	// A RESEND range is cut to less than this ahead of the next packet expected.
	static constexpr unsigned MAX_RESEND_AHEAD = 8192;
	// Items without data beyond this many held ahead are dropped (except for
	// the next packet expected): a peer can repeat RESEND items at will.
	static constexpr unsigned MAX_RECEIVED_HEAP = 4 * MAX_RESEND_AHEAD;
	enum Bucket { NO_BUCKET = 0, RELIABLE_BUCKET = 1, UNRELIABLE_BUCKET = 2 };
	enum RpcsThatDontFit { KEEP = 0, DISCARD = 1 };

	// The lock every endpoint of the process shares.
	static CriticalSection _cs;

	Endpoint(Allocator& a, PeerId self, PeerId peer, ITransport& transport, ConnectionConfig& config, QoS* qos,
	         unsigned reliable_send_buffer_size, unsigned reliable_receive_buffer_size, uint32_t id);
	~Endpoint();

	PeerId peer() const { return _peer_id; }
	uint32_t id() const { return _id; }
	bool is_broken() const { return _broken; }
	void set_broken() { _broken = true; }
	bool is_used() const { return _used; }
	void set_used(bool used) { _used = used; }
	void set_timeout_enabled(bool enabled) { _timeout_enabled = enabled; }
	void set_unreliable_source(UnreliableSource* source) { _unreliable_source = source; }
	void set_dump_file(OutputArchive* dump) { _dump_file = dump; }
	Authenticator* authenticator() { return _authenticator; }

	// --- Datagrams (receiving runs on the main thread) ---
	void receive(SizedCallback<24>& callback, char* data, unsigned size);
	void auth_receive(char* data, unsigned size);
	void connection_packet(unsigned char type, NetworkBitStream& stream);
	// One transmit pass; the datagrams are the calling chunk's scratch space.
	void transmit(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet);
	// The remote session id is known.
	bool in_session() const { return _remote_session_id != 0; }
	// A data packet of the current session has arrived.
	bool established() const { return _in_session; }
	uint8_t session_id() const { return _my_session_id; }
	uint8_t remote_session_id() const { return _remote_session_id; }

	// --- Reliable channel ---
	MessageId send_reliable(const void* data, unsigned size);
	PacketStatus reliable_status(MessageId message) const;
	PacketStatus packet_status(PacketId packet) const { return _status_buffer.status(packet); }
	bool reliable_to_send() const { return _reliable_send_buffer.size() > 0 || !_reliable_queue.empty(); }
	unsigned reliable_send_buffer_left() const;
	float reliable_send_buffer_ratio() const;
	// Every queued message leaves at once, without rate limit and without
	// unreliable data.
	void flush_reliable(Datagram& payload, Datagram& packet);
	PacketId packet_id() const { return _packet_id; }
	PacketId remote_acked() const { return _remote_acked; }
	PacketId received() const { return _received; }
	unsigned received_heap_size() const { return _received_heap.size(); }
	unsigned send_buffer_size() const { return _reliable_send_buffer.size(); }
	unsigned receive_buffer_size() const { return _reliable_receive_buffer.size(); }

	// --- Measurements, time-outs and rate limits ---
	void tick(float dt);
	float ping() const { return _average_ping.ping(); }
	// -1 while the measurement is not accurate.
	float packet_loss() const;
	QoS* qos() const { return _qos; }
	void set_qos(QoS* qos);
	// Bytes per second, half to each bucket.
	void limit_upload(float bytes_per_second);
	void debug_set_upload_limit(float kbps);
	void start_going_down();
	bool going_down() const { return _going_down; }
	bool has_gone_down() const;
	unsigned available_reliable_tokens_with_loan() const;
	void consume_reliable_tokens_with_loan(unsigned n);
	unsigned available_unreliable_tokens_with_loan() const;
	void consume_unreliable_tokens_with_loan(unsigned n);
	const TokenBucket* reliable_bucket() const { return _reliable_token_bucket; }
	const TokenBucket* unreliable_bucket() const { return _unreliable_token_bucket; }

	// Statistics of the connection's snapshot.
	unsigned resend_bytes() const { return _resend_bytes; }
	unsigned send_bytes() const { return _send_bytes; }
	unsigned receive_bytes() const { return _receive_bytes; }
	unsigned sent_sum() const { return _sent_sum.sum(); }
	float remote_received() const { return _remote_received; }

	Endpoint(const Endpoint&) = delete;
	Endpoint& operator=(const Endpoint&) = delete;

private:
	struct PostRegisterSize {
		Endpoint* endpoint;
		unsigned size;
		~PostRegisterSize() { endpoint->register_receive_size(size); }
	};

	void register_receive_size(unsigned size);
	void receive_packets(SizedCallback<24>& callback, PacketId packet, char* bytes, unsigned size, float delay);
	void receive_session_packet(uint8_t type, uint8_t remote);
	// True when a warning of this kind is to be logged: at the warning level,
	// once for the endpoint's peer.
	bool warn(unsigned kind);
	void log_end_of_stream(unsigned char type);
	void apply_ack(PacketId ack);
	// false: the endpoint broke while storing.
	bool receive_reliable(SizedCallback<24>& callback, PacketId packet, char* bytes, unsigned size, float delay);
	void drain_received_heap(SizedCallback<24>& callback, float delay);
	// False when an item without data was dropped because the heap is full.
	bool push_received(PacketId packet, bool has_data);
	void resend(PacketId packet);

	void send_session_id(uint8_t type, Datagram& scratch);
	void request_session_id(Datagram& scratch);
	void acknowledge_session_id(Datagram& scratch);
	void send_packet(const char* data, unsigned size);
	// Builds and sends one datagram; false when none was sent.
	bool transmit_packet(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet, bool& overflow);
	void append_nack_ping_pong(Datagram& unreliable_payload);
	void append_queued_resend(Datagram& unreliable_payload);
	bool append_resend(Datagram& unreliable_payload);
	void append_reliable(Datagram& reliable_payload, unsigned budget);
	void append_unreliable(Datagram& unreliable_payload, unsigned size, RpcsThatDontFit rpcs);
	bool wants_to_resend() const;
	bool send_nack() const;
	// Header, reliable section and unreliable section into `packet`; the size.
	unsigned write_packet(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet, bool unreliable);
	// Stores the reliable section and advances the packet id; false on overflow.
	bool store_sent(Datagram& reliable_payload);

	Allocator& _allocator;
	PeerId _self_peer_id;
	PeerId _peer_id;
	ITransport& _transport;
	ConnectionConfig& _config;
	QoS* _qos;
	TokenBucket* _reliable_token_bucket;
	TokenBucket* _unreliable_token_bucket;
	MessageId _message_id;
	PacketId _packet_id;
	MessageMapping _message_mapping;
	unsigned _packet_send_buffer_unreliable_size;
	unsigned _packet_send_buffer_reliable_size;
	unsigned _packet_send_capacity_left;
	Datagram _packet_resend_buffer;
	unsigned _packet_resend_buffer_size;
	RawRingBuffer _reliable_queue;
	ReliableSendBuffer _reliable_send_buffer;
	ReliableReceiveBuffer _reliable_receive_buffer;
	UnreliableSource* _unreliable_source;
	PacketId _remote_acked;
	PacketId _received;
	Vector<ReceivedHeapItem> _received_heap;
	float _time_until_session_send;
	float _time_in_session;
	uint8_t _my_session_id;
	uint8_t _remote_session_id;
	bool _in_session;
	RecentSum _received_sum;
	RecentSum _sent_sum;
	float _remote_received;
	PingPacketLossTracker _packet_loss_tracker;
	unsigned _sent_packets;
	unsigned _received_packets;
	bool _send_ack;
	float _time_since_transmit;
	StatusBuffer _status_buffer;
	bool _broken;
	bool _used;
	unsigned _resend_bytes;
	unsigned _send_bytes;
	unsigned _receive_bytes;
	OutputArchive* _dump_file;
	unsigned _last_nack_received_heap_size;
	PacketId _last_nack_received;
	bool _send_ping;
	bool _send_pong;
	bool _timeout_enabled;
	float _time_since_ping;
	float _time_since_pong;
	OpaqueTime _ping_send_time;
	AveragePing _average_ping;
	TimeSync _time_sync;
	Authenticator* _authenticator;
	UnreliableSource::Change _unreliable_change;
	bool _going_down;
	float _going_down_time;
	uint32_t _id;
	// Which bucket paid the header of the datagram being built.
	Bucket _header_paid_by;
	// The kinds of fault of the peer's datagrams already in the log.
	WarnedKinds _warned;
};

}  // namespace kelvaron
