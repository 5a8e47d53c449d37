/*
 * Queues outgoing reliable messages, advances an endpoint's clocks and splits its upload allowance
 * between two token buckets. A message enters _reliable_queue behind a small header, and its
 * number is later traced through _message_mapping to a packet and compared with _remote_acked.
 * tick() drives the clocks and, while a QoS object is attached, takes the upload rate from it. The
 * buckets exist together or not at all, so testing one pointer covers both. A queue overflow or a
 * denied authentication sets _broken, after which tick() stops early.
 */
#include "application/network/endpoint.h"

#include "application/network/network_log.h"
#include "application/network/qos.h"
#include "application/network/token_bucket.h"
#include "application/network/transport.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron {

namespace endpoint_internal {

// 2 to 255: 0 and 1 start the session packets.
uint8_t draw_session_id()
{
	Random r(random_seed());
	const uint64_t state = r.next();
	// For a draw below 2^32 the product's upper half is 0 to 253: 2^31 gives 127 and so the id
	// 129. The product needs 64 bits.
	return static_cast<uint8_t>(2 + (254 * state >> 32));
}

// Sits in front of each message in _reliable_queue, so a 100-byte message takes up 108 bytes
// there.
struct QueuedMessageHeader {
	uint32_t id;
	uint32_t size;
};

}  // namespace endpoint_internal

using namespace endpoint_internal;

CriticalSection Endpoint::_cs;

Endpoint::Endpoint(Allocator& a, PeerId self, PeerId peer, ITransport& transport, ConnectionConfig& config, QoS* qos,
                   unsigned reliable_send_buffer_size, unsigned reliable_receive_buffer_size, uint32_t id)
    : _allocator(a), _self_peer_id(self), _peer_id(peer), _transport(transport), _config(config), _qos(qos),
      _reliable_token_bucket(nullptr), _unreliable_token_bucket(nullptr), _message_id(0), _packet_id(0),
      _packet_send_buffer_unreliable_size(0), _packet_send_buffer_reliable_size(0), _packet_send_capacity_left(0),
      _packet_resend_buffer(), _packet_resend_buffer_size(0), _reliable_queue(a, reliable_send_buffer_size),
      _reliable_send_buffer(a, reliable_send_buffer_size), _reliable_receive_buffer(a, reliable_receive_buffer_size),
      _unreliable_source(nullptr), _remote_acked(0), _received(0), _received_heap(a), _time_until_session_send(0.0f),
      _time_in_session(0.0f), _my_session_id(draw_session_id()), _remote_session_id(0), _in_session(false),
      _remote_received(0.0f), _sent_packets(0), _received_packets(0), _send_ack(false), _time_since_transmit(0.0f),
      _broken(false), _used(true), _resend_bytes(0), _send_bytes(0), _receive_bytes(0), _dump_file(nullptr),
      _last_nack_received_heap_size(0), _last_nack_received(0), _send_ping(false), _send_pong(false),
      _timeout_enabled(true), _time_since_ping(0.0f), _time_since_pong(0.0f), _authenticator(nullptr),
      _unreliable_change(nullptr), _going_down(false), _going_down_time(0.0f), _id(id), _header_paid_by(NO_BUCKET)
{
	// Created with _allocator, through which the destructor deletes it. When it is null, receive()
	// skips the authentication test.
	_authenticator = _transport.create_authenticator(_allocator, _peer_id);
}

Endpoint::~Endpoint()
{
	_allocator.make_delete(_reliable_token_bucket);
	_allocator.make_delete(_unreliable_token_bucket);
	_allocator.make_delete(_authenticator);
}

// --- Reliable channel: queueing and queries ---

MessageId Endpoint::send_reliable(const void* data, unsigned size)
{
	KV_ASSERT_TEXT(size <= MAX_RELIABLE_MESSAGE_SIZE, "data_size <= MAX_RELIABLE_MESSAGE_SIZE",
	               "Reliable message size exceeds limit for UDP.");
	// A message no datagram can carry would hold up the queue for good.
	if (size > MAX_RELIABLE_MESSAGE_SIZE)
		return 0;
	// reliable_status() has to report the new id as queued until a packet carries it, so the
	// mapping must hold nothing for it yet.
	_message_mapping.clear(_message_id);
	const unsigned record = size + sizeof(QueuedMessageHeader);
	if (_reliable_queue.can_fit(record)) {
		char* p = _reliable_queue.write(record);
		QueuedMessageHeader h{_message_id, size};
		memcpy(p, &h, sizeof(h));
		// data may be null for an empty message, and memcpy must not get a null pointer even for
		// zero bytes.
		if (size)
			memcpy(p + sizeof(h), data, size);
	} else {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("Endpoint", "Endpoint reliable send queue overflow (%d) to %llx",
			              static_cast<int>(_reliable_queue.size()), static_cast<unsigned long long>(_peer_id));
		// A reliable message that cannot be queued would leave a hole in the stream, so the whole
		// connection is given up instead.
		_broken = true;
	}
	return _message_id++;
}

PacketStatus Endpoint::reliable_status(MessageId message) const
{
	if (_message_mapping.too_old(message))
		return PACKET_STATUS_UNKNOWN;
	if (!_message_mapping.was_sent(message))
		return PACKET_STATUS_QUEUED;
	const PacketId p = _message_mapping.packet_id(message);
	// _remote_acked is one past the last acknowledged packet: at 5, packet 4 is acknowledged and
	// packet 5 is only sent.
	return wrap_cmp(_remote_acked, p) <= 0 ? PACKET_STATUS_SENT : PACKET_STATUS_ACKED;
}

unsigned Endpoint::reliable_send_buffer_left() const
{
	const unsigned held = _reliable_send_buffer.size();
	const unsigned queued = held + _reliable_queue.size();
	// Bytes sent but not yet acknowledged count against the queue too. With both capacities 1000,
	// 300 held and 400 queued, a is 300, b is 700 and the answer is 300. The test keeps the
	// unsigned subtraction from wrapping.
	const unsigned a = queued > _reliable_queue.capacity() ? 0 : _reliable_queue.capacity() - queued;
	const unsigned b = _reliable_send_buffer.capacity() - held;
	return a < b ? a : b;
}

// The fuller store decides: with capacities of 1000, 300 held and 400 queued give 0.7 and 0.3,
// hence 0.7.
float Endpoint::reliable_send_buffer_ratio() const
{
	const unsigned held = _reliable_send_buffer.size();
	const unsigned queued = held + _reliable_queue.size();
	const float q = queued > _reliable_queue.capacity()
	                    ? 1.0f
	                    : static_cast<float>(queued) / static_cast<float>(_reliable_queue.capacity());
	const float s = static_cast<float>(held) / static_cast<float>(_reliable_send_buffer.capacity());
	return q > s ? q : s;
}

// --- Measurements, time-outs and rate limits ---

void Endpoint::tick(float dt)
{
	ErrorContext ec("Endpoint", static_cast<unsigned long long>(_peer_id));
	// Runs before the broken test, so a broken endpoint still reaches its going-down time-out.
	if (_going_down)
		_going_down_time += dt;
	if (_broken)
		return;
	if (_authenticator) {
		_authenticator->update(dt);
		if (_authenticator->state() == Authenticator::DENIED) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Endpoint", "Connection to %llx broken by authenticator.",
				              static_cast<unsigned long long>(_peer_id));
			_broken = true;
		}
	}
	if (_reliable_token_bucket) {
		_reliable_token_bucket->update(dt);
		_unreliable_token_bucket->update(dt);
	}
	_reliable_send_buffer.tick(dt);
	_time_since_transmit += dt;
	_time_since_ping += dt;
	_time_since_pong += dt;
	_time_sync.advance_time(dt);
	if (!in_session())
		_time_until_session_send -= dt;
	if (_in_session)
		_time_in_session += dt;
	_received_sum.tick(dt);
	_sent_sum.tick(dt);
	if (_qos) {
		CriticalSectionHolder hold(_cs);
		// Loss is reported before the bandwidth is read, so a QoS object that reacts to loss can
		// change the rate in this same tick.
		if (_packet_loss_tracker.is_accurate())
			_qos->packet_loss(_peer_id, _packet_loss_tracker.packet_loss());
		else
			_qos->inaccurate_packet_loss(_peer_id);
		limit_upload(_qos->upload_bandwidth_kbps(_peer_id) * 1000.0f / 8.0f);
	}
	_send_bytes = 0;
	_receive_bytes = 0;
}

float Endpoint::packet_loss() const
{
	return _packet_loss_tracker.is_accurate() ? _packet_loss_tracker.packet_loss() : -1.0f;
}

// 100000 bytes per second give each bucket a rate and a size of 50000, one second's worth; 4000
// give a rate of 2000 and the minimum size of 4096. Later calls change the rate but leave the size
// as created.
void Endpoint::limit_upload(float bytes_per_second)
{
	const float rate = bytes_per_second / 2.0f;
	if (!_reliable_token_bucket) {
		const float size = rate > static_cast<float>(MIN_BUCKET_SIZE) ? rate : static_cast<float>(MIN_BUCKET_SIZE);
		_reliable_token_bucket = _allocator.make_new<TokenBucket>(rate, size);
		_unreliable_token_bucket = _allocator.make_new<TokenBucket>(rate, size);
	} else {
		_reliable_token_bucket->set_output_rate(rate);
		_unreliable_token_bucket->set_output_rate(rate);
	}
}

void Endpoint::set_qos(QoS* qos)
{
	_qos = qos;
	if (_qos) {
		limit_upload(_qos->upload_bandwidth_kbps(_peer_id) * 1000.0f / 8.0f);
	} else {
		_allocator.make_delete(_reliable_token_bucket);
		_allocator.make_delete(_unreliable_token_bucket);
		// The destructor deletes both pointers again and limit_upload() creates buckets only when
		// it finds null. Without buckets, with_loan() offers LOAN_RESERVE on every call and
		// nothing is charged.
		_reliable_token_bucket = nullptr;
		_unreliable_token_bucket = nullptr;
	}
}

void Endpoint::debug_set_upload_limit(float kbps)
{
	// With a QoS object attached, the next tick() would overwrite the debug limit.
	_qos = nullptr;
	limit_upload(kbps * 1000.0f / 8.0f);
}

void Endpoint::start_going_down()
{
	if (!_going_down && network_log(NETWORK_LOG_WARNINGS))
		logging::info("Endpoint", "Endpoint %llx is going down", static_cast<unsigned long long>(_peer_id));
	_going_down = true;
}

// The clock moves only in tick() after start_going_down(), and calling that again does not restart
// it.
bool Endpoint::has_gone_down() const { return _going_down_time >= _config.going_down_timeout; }

namespace endpoint_internal {

// With 300 tokens of its own and LOAN_RESERVE + 200 in the other bucket, a channel may spend 500.
unsigned with_loan(const TokenBucket* own, const TokenBucket* other)
{
	if (!own)
		return Endpoint::LOAN_RESERVE;
	const unsigned lend = other ? other->available() : 0;
	return own->available() + (lend > Endpoint::LOAN_RESERVE ? lend - Endpoint::LOAN_RESERVE : 0);
}

// The channel's own tokens go first: for n = 450 with 300 of its own, 150 come from the other
// bucket.
void consume_with_loan(TokenBucket* own, TokenBucket* other, unsigned n)
{
	if (!own)
		return;
	const unsigned from_own = n < own->available() ? n : own->available();
	own->consume(from_own);
	if (n > from_own && other) {
		// Never more than the loan offered; the callers read it first under the same lock.
		const unsigned rest = n - from_own;
		other->consume(rest < other->available() ? rest : other->available());
	}
}

}  // namespace endpoint_internal

// The loan runs both ways, so a channel with little to send leaves budget to the other.
unsigned Endpoint::available_reliable_tokens_with_loan() const
{
	return with_loan(_reliable_token_bucket, _unreliable_token_bucket);
}

void Endpoint::consume_reliable_tokens_with_loan(unsigned n)
{
	consume_with_loan(_reliable_token_bucket, _unreliable_token_bucket, n);
}

unsigned Endpoint::available_unreliable_tokens_with_loan() const
{
	return with_loan(_unreliable_token_bucket, _reliable_token_bucket);
}

void Endpoint::consume_unreliable_tokens_with_loan(unsigned n)
{
	consume_with_loan(_unreliable_token_bucket, _reliable_token_bucket, n);
}

}  // namespace kelvaron
