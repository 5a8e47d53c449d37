/*
 * Measures a connection in three ways: datagram loss from numbered pings and pongs, a mean round
 * trip over a small ring, and lateness from a wrapping millisecond clock. A ping carries only its
 * number; the sender remembers its sent count beside that number and the receiver its own received
 * count. The pong names two pings and the datagrams received between them, which receive_pong
 * compares with the datagrams sent between the same two. Ping numbers and timestamps are 16 bits
 * and wrap, so their order is decided with wrap_cmp_16, not with a plain comparison.
 */
#include "application/network/ping_tracker.h"

#include "application/network/connection_types.h"
#include "application/network/message_type.h"
#include "foundation/error/error.h"

namespace kelvaron {

namespace ping_tracker_internal {

constexpr unsigned MB32_BITS = 32;

}  // namespace ping_tracker_internal

using namespace ping_tracker_internal;

PingPacketLossTracker::PingPacketLossTracker()
    : _send_history(), _send_counter(0), _receive_history(), _receive_counter(0), _unconfirmed_pings(0),
      _packet_loss(0.0f)
{
}

void PingPacketLossTracker::send_ping(NetworkBitStream& out, unsigned sent_packets)
{
	++_send_counter;
	// Stops counting at 5, the value at which is_accurate() turns false; a pong that can be
	// measured sets it back to 0.
	if (_unconfirmed_pings < NUM_PINGS_BEFORE_INACCURATE)
		++_unconfirmed_pings;
	pack<unsigned char>(out, PING_ITEM);
	pack<unsigned short>(out, _send_counter);
	_send_history[_send_counter % SEND_HISTORY] = {_send_counter, sent_packets};
}

void PingPacketLossTracker::receive_ping(NetworkBitStream& in, unsigned received_packets)
{
	unsigned short number = 0;
	unpack<unsigned short>(in, number);
	if (in.error)
		return;
	// Advanced only after a complete read, so a ping cut short leaves the newest entry as it was.
	++_receive_counter;
	_receive_history[_receive_counter % RECEIVE_HISTORY] = {number, received_packets};
}

void PingPacketLossTracker::find_ping_range(uint16_t& first, uint16_t& second, unsigned& packets) const
{
	const HistoryEntry& newest = _receive_history[_receive_counter % RECEIVE_HISTORY];
	const HistoryEntry* oldest = &newest;
	for (const HistoryEntry& e : _receive_history) {
		if (e.ping_number == 0 && e.packets == 0)
			continue;
		// Lost pings leave old entries in the ring, so age is checked too: with newest 25, only
		// pings 16 to 24 can become the oldest.
		if (wrap_cmp_16(e.ping_number, oldest->ping_number) < 0 &&
		    wrap_cmp_16(e.ping_number, static_cast<uint16_t>(newest.ping_number - RECEIVE_HISTORY)) > 0)
			oldest = &e;
	}
	first = oldest->ping_number;
	second = newest.ping_number;
	packets = newest.packets - oldest->packets;
}

void PingPacketLossTracker::send_pong(NetworkBitStream& out, unsigned received_bytes)
{
	pack<unsigned char>(out, PONG_ITEM);
	pack_mb32(out, received_bytes, MB32_BITS);
	uint16_t first = 0, second = 0;
	unsigned packets = 0;
	find_ping_range(first, second, packets);
	pack_mb32(out, packets, MB32_BITS);
	// The two ping numbers start on a byte boundary; receive_pong must skip to it at the same
	// point.
	pack_complete_byte(out);
	pack<unsigned short>(out, first);
	pack<unsigned short>(out, second);
}

bool PingPacketLossTracker::find_send(unsigned ping_number, unsigned& packets) const
{
	const HistoryEntry& e = _send_history[ping_number % SEND_HISTORY];
	// A slot is shared by numbers 20 apart, so the number must match: ping 23 has replaced ping 3
	// in slot 3.
	if ((e.ping_number == 0 && e.packets == 0) || e.ping_number != static_cast<uint16_t>(ping_number))
		return false;
	packets = e.packets;
	return true;
}

unsigned PingPacketLossTracker::receive_pong(NetworkBitStream& in)
{
	const unsigned byte_sum = unpack_mb32(in, MB32_BITS);
	const unsigned received = unpack_mb32(in, MB32_BITS);
	unpack_complete_byte(in);
	unsigned short first = 0, second = 0;
	unpack<unsigned short>(in, first);
	unpack<unsigned short>(in, second);
	if (in.error)
		return 0;
	unsigned first_sent = 0, second_sent = 0;
	// A peer that remembers fewer than two pings sends equal numbers; nothing is measured then,
	// and the previous loss stands.
	if (wrap_cmp_16(first, second) < 0 && find_send(first, first_sent) && find_send(second, second_sent)) {
		_unconfirmed_pings = 0;
		const int sent = static_cast<int>(second_sent - first_sent);
		if (sent <= 0) {
			_packet_loss = 0.0f;
		} else {
			// With 50 sent and 45 received between the pings the loss is 0.1; more received than
			// sent would be negative and is clamped to 0.
			float loss = 1.0f - static_cast<float>(received) / static_cast<float>(sent);
			_packet_loss = loss < 0.0f ? 0.0f : (loss > 1.0f ? 1.0f : loss);
		}
	}
	return byte_sum;
}

float PingPacketLossTracker::packet_loss() const
{
	KV_ASSERT_TEXT(is_accurate(), "is_accurate()", "Do not use an inaccurate packet loss measurement.");
	return _packet_loss;
}

void AveragePing::push(float seconds)
{
	if (_write_index < 0) {
		for (float& p : _ping_data)
			p = seconds;
	} else {
		_ping_data[_write_index] = seconds;
	}
	// Moves from -1 to 0 after the first sample, so the second replaces slot 0. The mask needs
	// AVERAGE_SIZE to be a power of two.
	_write_index = (_write_index + 1) & (AVERAGE_SIZE - 1);
}

float AveragePing::ping() const
{
	float sum = 0.0f;
	for (float p : _ping_data)
		sum += p;
	return sum / static_cast<float>(AVERAGE_SIZE);
}

void TimeSync::advance_time(float dt)
{
	// A dt of 0.0166 adds 16 to the clock and leaves about 0.6 ms here for the next call.
	_accumulator += dt * 1000.0f;
	const float whole = static_cast<float>(static_cast<long long>(_accumulator));
	_timestamp = static_cast<uint16_t>(_timestamp + static_cast<unsigned>(static_cast<long long>(whole)));
	_accumulator -= whole;
}

float TimeSync::remote_timestamp(uint16_t t)
{
	// Clock difference plus travel time, so the smallest value seen marks the fastest datagram:
	// with _offset 500, a v of 530 is 0.03 seconds late.
	const uint16_t v = static_cast<uint16_t>(_timestamp - t);
	if (_first_timestamp) {
		_offset = v;
		_first_timestamp = false;
		return 0.0f;
	}
	if (wrap_cmp_16(v, _offset) < 0)
		_offset = v;
	return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(v - _offset))) / 1000.0f;
}

}  // namespace kelvaron
