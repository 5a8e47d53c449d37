// The sending side of an endpoint: the session handshake, one transmit pass
// with its datagrams (what goes in first, and who pays for it in tokens), the
// flush of the reliable queue, and the one place where datagrams leave.

#include "application/network/datagram_header.h"
#include "application/network/endpoint.h"
#include "application/network/message_type.h"
#include "application/network/network_dump.h"
#include "application/network/network_log.h"
#include "application/network/token_bucket.h"
#include "application/network/transport.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

namespace endpoint_transmit_internal {

constexpr unsigned char FILL_BYTE = 0x55;
// One byte for the item type and two for the 16-bit packet id, as append_nack_ping_pong packs
// them.
constexpr unsigned NACK_MESSAGE_SIZE = 3;

unsigned long long peer_text(PeerId p) { return static_cast<unsigned long long>(p); }

unsigned smaller(unsigned a, unsigned b) { return a < b ? a : b; }

// Stands in front of each message in _reliable_queue. The size counts the message bytes alone, so
// a record takes sizeof(QueuedRecord) + size bytes of the queue: a 20-byte message takes 28.
struct QueuedRecord {
	uint32_t id;
	uint32_t size;
};

}  // namespace endpoint_transmit_internal

using namespace endpoint_transmit_internal;

// Gives no result: a transport failure shows only in _broken, which the loops in transmit and
// flush_reliable test. The counters advance even when the send failed. send_session_id calls this
// with _cs already held, so the section is entered twice by one thread.
void Endpoint::send_packet(const char* data, unsigned size)
{
	CriticalSectionHolder hold(_cs);
	if (_dump_file)
		network::dump_sent(*_dump_file, _peer_id, data, size);
	if (!_transport.send(_peer_id, data, size)) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("Endpoint", "Connection to %llx broken in transport layer.", peer_text(_peer_id));
		_broken = true;
	}
	_send_bytes += size;
	_sent_sum.add(size);
	++_sent_packets;
}

// The two bytes go out bare, without the datagram header, and are paid from the unreliable tokens.
// With fewer than two tokens nothing is sent and the caller is not told.
void Endpoint::send_session_id(uint8_t type, Datagram& scratch)
{
	scratch.data[0] = static_cast<char>(type);
	scratch.data[1] = static_cast<char>(_my_session_id);
	CriticalSectionHolder hold(_cs);
	if (available_unreliable_tokens_with_loan() < 2)
		return;
	consume_unreliable_tokens_with_loan(2);
	send_packet(scratch.data, 2);
}

void Endpoint::request_session_id(Datagram& scratch)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("Endpoint", "request session id %u to %llx", _my_session_id, peer_text(_peer_id));
	send_session_id(REQUEST_SESSION_ID, scratch);
}

void Endpoint::acknowledge_session_id(Datagram& scratch)
{
	if (network_log(NETWORK_LOG_MESSAGES))
		logging::info("Endpoint", "acknowledge session id %u to %llx", _my_session_id, peer_text(_peer_id));
	send_session_id(ACKNOWLEDGE_SESSION_ID, scratch);
}

// Both conditions must hold: with an empty buffer the elapsed time does not matter.
bool Endpoint::wants_to_resend() const
{
	return _reliable_send_buffer.has_data_to_send() && _reliable_send_buffer.time_since_resend() > _config.resend_time;
}

// True once the heap holds at least six more entries than when the last NACK was written. If it
// held 2 then, 7 is not enough (7 > 7 fails) but 8 is.
bool Endpoint::send_nack() const { return _received_heap.size() > _last_nack_received_heap_size + 5; }

// The early checks run in a fixed order: authentication, pong timeout, session, transmit interval.
// The timeout stands before the session check so that a handshake nobody answers also ends in
// _broken.
void Endpoint::transmit(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet)
{
	// Until the authenticator accepts, nothing is sent and the pong timeout is not tested either.
	if (_authenticator && _authenticator->state() != Authenticator::ACCEPTED)
		return;
	float limit = _config.pong_timeout;
	// During the handshake the configured timeout can only be raised to HANDSHAKE_PONG_TIMEOUT; a
	// longer configured one stays as it is.
	if (!in_session() && limit < HANDSHAKE_PONG_TIMEOUT)
		limit = HANDSHAKE_PONG_TIMEOUT;
	if (_time_since_pong > limit && _timeout_enabled) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("Endpoint", "Endpoint pong timeout for %llx", peer_text(_peer_id));
		_broken = true;
		return;
	}
	if (!in_session()) {
		if (_time_until_session_send <= 0.0f) {
			request_session_id(packet);
			// Restarted even if send_session_id lacked tokens and sent nothing, so the next
			// request waits for this timer in either case.
			_time_until_session_send = _config.resend_time;
		}
		return;
	}
	// Compared with elapsed time, max_transmit_rate acts as the shortest interval between two
	// passes: a larger value means fewer passes.
	if (_time_since_transmit < _config.max_transmit_rate)
		return;
	_time_since_transmit = 0.0f;
	_resend_bytes = 0;
	// The flag stays set until append_nack_ping_pong has written the ping, so a ping that finds no
	// tokens is not lost.
	if (_time_since_pong > _config.ping_send_time && _time_since_ping > _config.ping_resend_time)
		_send_ping = true;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	bool wants = false;
	if (_unreliable_source) {
		_unreliable_change = _unreliable_source->detect_changes(ta, _peer_id);
		wants = _unreliable_source->wants_to_send(_unreliable_change, _peer_id);
	}
	if (_send_ping || wants || _send_pong || send_nack() || _packet_resend_buffer_size > 0 || wants_to_resend() ||
	    !_reliable_queue.empty() || _send_ack) {
		bool overflow = false;
		// One pass may send several datagrams. If only _send_ack is set, the first round sends a
		// bare header and store_sent clears the flag; the second round finds nothing to send,
		// takes its header tokens back and ends the loop.
		while (!_broken && transmit_packet(reliable_payload, unreliable_payload, packet, overflow)) {
		}
		if (overflow) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Endpoint", "Endpoint overflowed for %llx", peer_text(_peer_id));
			_broken = true;
		}
	}
	// detect_changes was given ta, which ends with this function, so the pointer must not stay
	// behind in the member.
	_unreliable_change = nullptr;
}

// Returns true when a datagram was handed to send_packet and another round may follow. False means
// there was nothing to send, the header could not be paid for, or the reliable send buffer
// overflowed; only the last sets overflow.
bool Endpoint::transmit_packet(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet,
                               bool& overflow)
{
	Profile profile("transmit_packet");
	_packet_send_buffer_unreliable_size = 0;
	_packet_send_buffer_reliable_size = 0;
	_packet_send_capacity_left = Datagram::MTU;
	{
		Profile prepare("prepare");
		// The fill never reaches the wire: write_packet packs only the counted bytes of each
		// payload.
		memset(reliable_payload.data, FILL_BYTE, Datagram::MTU);
		memset(unreliable_payload.data, FILL_BYTE, Datagram::MTU);
		{
			CriticalSectionHolder hold(_cs);
			// Remembers which bucket paid, so that an unused header is refunded to the same one.
			// Without a reliable bucket the header is free and there is nothing to refund.
			_header_paid_by = NO_BUCKET;
			if (_reliable_token_bucket) {
				if (_reliable_token_bucket->can_consume(HEADER_BYTES)) {
					_reliable_token_bucket->consume(HEADER_BYTES);
					_header_paid_by = RELIABLE_BUCKET;
				} else if (_unreliable_token_bucket->can_consume(HEADER_BYTES)) {
					_unreliable_token_bucket->consume(HEADER_BYTES);
					_header_paid_by = UNRELIABLE_BUCKET;
				} else {
					// The pending flags and queues are untouched here, so the work waits for a
					// later pass.
					return false;
				}
			}
		}
		_packet_send_capacity_left -= HEADER_BYTES;

		append_nack_ping_pong(unreliable_payload);
		append_queued_resend(unreliable_payload);
		// New data goes in only when no resend is due or the due data fitted; otherwise this
		// datagram carries no new messages and old data goes first.
		if (append_resend(unreliable_payload)) {
			// A tenth of the room is offered to unreliable data first, so that a full reliable
			// queue cannot crowd it out: with 1000 bytes left, up to 100. KEEP leaves the RPCs
			// that did not fit for the second call below, which gets whatever room remains and
			// then clears them.
			append_unreliable(unreliable_payload, _packet_send_capacity_left / 10, KEEP);
			{
				CriticalSectionHolder hold(_cs);
				append_reliable(reliable_payload, MAX_RELIABLE_MESSAGE_SIZE);
			}
			append_unreliable(unreliable_payload, _packet_send_capacity_left, DISCARD);
		}
	}

	// A pending ack justifies an empty datagram, because the header itself carries _received.
	if (_packet_send_buffer_reliable_size == 0 && _packet_send_buffer_unreliable_size == 0 && !_send_ack) {
		CriticalSectionHolder hold(_cs);
		if (_header_paid_by == RELIABLE_BUCKET)
			_reliable_token_bucket->put_back(HEADER_BYTES);
		else if (_header_paid_by == UNRELIABLE_BUCKET)
			_unreliable_token_bucket->put_back(HEADER_BYTES);
		return false;
	}

	if (network_log(NETWORK_LOG_SPEW)) {
		logging::info("Endpoint", "send %i", static_cast<int>(_packet_id));
		logging::info("Endpoint", "  sending ack %i", static_cast<int>(_received));
	}
	// Must come before store_sent, which advances the _packet_id that the header is packed with.
	const unsigned size = write_packet(reliable_payload, unreliable_payload, packet, true);
	send_packet(packet.data, size);
	// Taken before store_sent, so the warning shows what the buffer held before this datagram was
	// added.
	const unsigned held = _reliable_send_buffer.size();
	if (!store_sent(reliable_payload)) {
		if (network_log(NETWORK_LOG_WARNINGS))
			logging::info("Endpoint", "Endpoint reliable send buffer overflow (%u+%u > %u) for %llx",
			              _packet_send_buffer_reliable_size, held, _reliable_send_buffer.capacity(), peer_text(_peer_id));
		overflow = true;
		return false;
	}
	return true;
}

// Lays out the header, then the reliable bytes, then the unreliable ones. The header holds the
// size of the reliable part, which marks where the unreliable part begins.
unsigned Endpoint::write_packet(Datagram& reliable_payload, Datagram& unreliable_payload, Datagram& packet,
                                bool unreliable)
{
	NetworkBitStream ns(packet.data, Datagram::MTU);
	DatagramHeader h{_remote_session_id, shrink(_packet_id), shrink(_received), _packet_send_buffer_reliable_size,
	                 _time_sync.timestamp()};
	pack_header(ns, h);
	// Tokens and room were already charged as HEADER_BYTES, so the packed header must have exactly
	// that size and end on a byte boundary.
	KV_ASSERT_TEXT(size(ns) == HEADER_BYTES && ns.bits_in_byte == 0, "size(ns) == HEADER_BYTES && ns.bits_in_byte == 0",
	               "");
	pack_bytes(ns, reliable_payload.data, _packet_send_buffer_reliable_size);
	// flush_reliable passes its single payload for both parameters and sets this to false, so only
	// the reliable part is written.
	if (unreliable)
		pack_bytes(ns, unreliable_payload.data, _packet_send_buffer_unreliable_size);
	KV_ASSERT(!ns.error, "");
	return size(ns);
}

bool Endpoint::store_sent(Datagram& reliable_payload)
{
	bool overflow = false;
	_reliable_send_buffer.add_to_resend(_packet_id, reliable_payload.data, _packet_send_buffer_reliable_size, overflow);
	// The datagram has left with this id: whatever the store says, the next
	// one gets the next id, or the peer would take it for a repeat.
	_status_buffer.sent(_packet_id);
	++_packet_id;
	// The header just sent carried _received, so the ack is no longer owed.
	_send_ack = false;
	return !overflow;
}

// Each item is written only if the budget covers its largest size; otherwise its flag stays set
// for a later datagram. All three are paid from the unreliable tokens.
void Endpoint::append_nack_ping_pong(Datagram& unreliable_payload)
{
	CriticalSectionHolder hold(_cs);
	unsigned budget = smaller(_packet_send_capacity_left, available_unreliable_tokens_with_loan());
	// Keeps payload size, room, budget and tokens in step. The amount never exceeds the budget,
	// because the largest size was tested before the item was written.
	auto take = [&](unsigned n) {
		_packet_send_buffer_unreliable_size += n;
		_packet_send_capacity_left -= n;
		budget -= n;
		consume_unreliable_tokens_with_loan(n);
	};
	if (_send_pong && budget >= PingPacketLossTracker::MAX_PONG_SIZE) {
		NetworkBitStream out(unreliable_payload.data + _packet_send_buffer_unreliable_size,
		                     PingPacketLossTracker::MAX_PONG_SIZE);
		_packet_loss_tracker.send_pong(out, _received_sum.sum());
		KV_ASSERT_TEXT(out.error == 0, "out.error == 0", "Pong message exceeds buffer size");
		take(size(out));
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  sending pong with size %d", static_cast<int>(size(out)));
		_send_pong = false;
	}
	if (_send_ping && budget >= PingPacketLossTracker::PING_SIZE) {
		NetworkBitStream out(unreliable_payload.data + _packet_send_buffer_unreliable_size,
		                     PingPacketLossTracker::PING_SIZE);
		// This datagram is not yet in the count, since send_packet raises _sent_packets later.
		_packet_loss_tracker.send_ping(out, _sent_packets);
		KV_ASSERT_TEXT(out.error == 0, "out.error == 0", "Ping message exceeds buffer size");
		take(size(out));
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  sending ping with size %d", static_cast<int>(size(out)));
		_time_since_ping = 0.0f;
		timer::delta(_ping_send_time);
		_send_ping = false;
	}
	if (send_nack() && budget >= NACK_MESSAGE_SIZE) {
		NetworkStream out(unreliable_payload.data + _packet_send_buffer_unreliable_size, NACK_MESSAGE_SIZE);
		pack<unsigned char>(out, NACK_ITEM);
		pack<unsigned short>(out, static_cast<unsigned short>(shrink_16(_received)));
		KV_ASSERT(size(out) == NACK_MESSAGE_SIZE, "NACK message size is inconsistent");
		KV_ASSERT(out.error == 0, "NACK message exceeds buffer size");
		take(size(out));
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  sending nack with size %d", static_cast<int>(size(out)));
		// Sets the new base for send_nack, which then stays false until the heap has grown by six
		// more.
		_last_nack_received_heap_size = _received_heap.size();
	}
}

// The bytes are paid from reliable tokens but placed in the unreliable payload: store_sent keeps
// only the reliable payload, so repeated data is not stored again under the new id.
void Endpoint::append_queued_resend(Datagram& unreliable_payload)
{
	CriticalSectionHolder hold(_cs);
	if (_packet_resend_buffer_size == 0)
		return;
	// The budget is below the room only when tokens are short. With 1000 bytes of room and 600
	// tokens, even a 200-byte answer is given up.
	const unsigned budget = smaller(_packet_send_capacity_left, available_reliable_tokens_with_loan());
	// Without tokens for all the room the answers are given up; the timed
	// resend brings the data later.
	if (_packet_send_capacity_left > budget || _packet_resend_buffer_size > _packet_send_capacity_left) {
		_packet_resend_buffer_size = 0;
		return;
	}
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("Endpoint", "  sending queued resend data with size %d", static_cast<int>(_packet_resend_buffer_size));
	memcpy(unreliable_payload.data + _packet_send_buffer_unreliable_size, _packet_resend_buffer.data,
	       _packet_resend_buffer_size);
	consume_reliable_tokens_with_loan(_packet_resend_buffer_size);
	_resend_bytes += _packet_resend_buffer_size;
	_packet_send_buffer_unreliable_size += _packet_resend_buffer_size;
	_packet_send_capacity_left -= _packet_resend_buffer_size;
	_packet_resend_buffer_size = 0;
}

// Returns true when nothing is due or the due data fitted, which lets transmit_packet add new
// data. Like the queued answers, resent bytes go into the unreliable payload so that they are not
// stored twice.
bool Endpoint::append_resend(Datagram& unreliable_payload)
{
	CriticalSectionHolder hold(_cs);
	if (!wants_to_resend())
		return true;
	unsigned size = smaller(_packet_send_capacity_left, available_reliable_tokens_with_loan());
	PacketId begin = 0, end = 0;
	const bool fitted =
	    _reliable_send_buffer.resend(unreliable_payload.data + _packet_send_buffer_unreliable_size, size, begin, end);
	// After the call size is the number of bytes written, no longer the room offered.
	consume_reliable_tokens_with_loan(size);
	_resend_bytes += size;
	_packet_send_buffer_unreliable_size += size;
	_packet_send_capacity_left -= size;
	// The end is exclusive: from 7 to 10 the packets 7, 8 and 9 are marked lost. wrap_cmp keeps
	// the loop right when the ids wrap around.
	for (PacketId p = begin; wrap_cmp(p, end) < 0; ++p)
		_status_buffer.lost(p);
	if (network_log(NETWORK_LOG_SPEW))
		logging::info("Endpoint", "  sending queued resend packets %i-%i with size %d", static_cast<int>(begin),
		              static_cast<int>(end), static_cast<int>(size));
	return fitted;
}

// The caller must hold _cs. Whole messages are moved in queue order, stopping at the first that
// does not fit. With a budget of 100 and messages of 60, 50 and 10 bytes, only the first goes; the
// 10 would fit but must not overtake the 50.
void Endpoint::append_reliable(Datagram& reliable_payload, unsigned max_size)
{
	unsigned budget = smaller(smaller(_packet_send_capacity_left, available_reliable_tokens_with_loan()), max_size);
	while (!_reliable_queue.empty()) {
		QueuedRecord h;
		// Only peeked, so a message that does not fit stays in the queue. The copy avoids relying
		// on the alignment of the queue's bytes.
		memcpy(&h, _reliable_queue.peek(sizeof(h)), sizeof(h));
		if (h.size > budget)
			break;
		const char* record = _reliable_queue.read(sizeof(h) + h.size);
		const char* bytes = record + sizeof(h);
		// An empty message has no type byte to read, so the log falls back to
		// FIRST_CONNECTION_ITEM.
		if (network_log(NETWORK_LOG_SPEW))
			logging::info("Endpoint", "  sending reliable message %s with size %d",
			              network::message_type_to_string(h.size ? static_cast<uint8_t>(bytes[0]) : static_cast<uint8_t>(FIRST_CONNECTION_ITEM)),
			              static_cast<int>(h.size));
		memcpy(reliable_payload.data + _packet_send_buffer_reliable_size, bytes, h.size);
		_packet_send_buffer_reliable_size += h.size;
		_packet_send_capacity_left -= h.size;
		budget -= h.size;
		consume_reliable_tokens_with_loan(h.size);
		// _packet_id is still the id this datagram will carry, because store_sent raises it only
		// after the send.
		_message_mapping.map(h.id, _packet_id);
	}
}

void Endpoint::append_unreliable(Datagram& unreliable_payload, unsigned size, RpcsThatDontFit rpcs)
{
	if (!_unreliable_source)
		return;
	Profile profile("fill_unreliable");
	CriticalSectionHolder hold(_cs);
	const unsigned room = smaller(size, available_unreliable_tokens_with_loan());
	unsigned written = _unreliable_source->fill_unreliable(
	    _peer_id, _unreliable_change, _packet_id, unreliable_payload.data + _packet_send_buffer_unreliable_size, room);
	// Room left is unsigned: subtracting more than was offered could wrap it to a huge value.
	if (written > room)
		written = room;
	_packet_send_buffer_unreliable_size += written;
	_packet_send_capacity_left -= written;
	consume_unreliable_tokens_with_loan(written);
	if (rpcs == DISCARD)
		_unreliable_source->clear_unreliable_rpcs(_peer_id);
}

// Empties the reliable queue at once, without the interval, timeout and authentication checks of
// transmit and without unreliable data. Outside a session the queue is left as it is.
void Endpoint::flush_reliable(Datagram& payload, Datagram& packet)
{
	ErrorContext ec("Endpoint", static_cast<unsigned long long>(_peer_id));
	if (!in_session())
		return;
	_resend_bytes = 0;
	// The flush is not paid for: without the reliable bucket the reliable side
	// counts as unlimited.
	TokenBucket* set_aside = _reliable_token_bucket;
	_reliable_token_bucket = nullptr;
	while (!_reliable_queue.empty()) {
		_packet_send_buffer_reliable_size = 0;
		_packet_send_buffer_unreliable_size = 0;
		_packet_send_capacity_left = Datagram::MTU;
		memset(payload.data, FILL_BYTE, Datagram::MTU);
		const unsigned queued = _reliable_queue.size();
		{
			CriticalSectionHolder hold(_cs);
			append_reliable(payload, MAX_RELIABLE_MESSAGE_SIZE);
		}
		// No change in size means the first message does not fit even an empty datagram; without
		// this exit the loop would never end.
		if (_reliable_queue.size() == queued)
			break;
		if (network_log(NETWORK_LOG_SPEW)) {
			logging::info("Endpoint", "send %i", static_cast<int>(_packet_id));
			logging::info("Endpoint", "  sending ack %i", static_cast<int>(_received));
		}
		const unsigned size = write_packet(payload, payload, packet, false);
		send_packet(packet.data, size);
		if (!store_sent(payload)) {
			if (network_log(NETWORK_LOG_WARNINGS))
				logging::info("Endpoint", "Endpoint reliable send buffer overflow (%d) for %llx",
				              static_cast<int>(_reliable_send_buffer.size()), peer_text(_peer_id));
			break;
		}
		if (_broken)
			break;
	}
	// The loop is left by break and not by return, so that the bucket is put back on every path.
	_reliable_token_bucket = set_aside;
}

}  // namespace kelvaron
