#pragma once
// What an endpoint measures of its peer: the fraction of datagrams lost
// (pings count the datagrams sent before them; the peer's pong reports how
// many arrived between two of them), the smoothed round trip, and a 16-bit
// millisecond clock whose value travels in every header so that the receiver
// can tell how late each datagram arrived.

#include "foundation/network/network_bit_stream.h"

#include <cstdint>

namespace kelvaron {

class PingPacketLossTracker {
public:
	struct HistoryEntry {
		uint16_t ping_number;
		uint32_t packets;
	};
	static constexpr unsigned SEND_HISTORY = 20;
	static constexpr unsigned RECEIVE_HISTORY = 10;
	static constexpr uint8_t NUM_PINGS_BEFORE_INACCURATE = 5;
	static constexpr unsigned PING_SIZE = 3;
	static constexpr unsigned MAX_PONG_SIZE = 15;

	PingPacketLossTracker();

	// The PING item: the next ping number, remembered with the datagrams sent so far.
	void send_ping(NetworkBitStream& out, unsigned sent_packets);
	// Reads a PING item's number (the type byte already read).
	void receive_ping(NetworkBitStream& in, unsigned received_packets);
	// The PONG item for the two pings of the peer that are furthest apart.
	void send_pong(NetworkBitStream& out, unsigned received_bytes);
	// Reads a PONG item (the type byte already read) and returns the byte sum it
	// reports; the loss is measured when both its pings are still remembered.
	unsigned receive_pong(NetworkBitStream& in);
	bool find_send(unsigned ping_number, unsigned& packets) const;
	void find_ping_range(uint16_t& first, uint16_t& second, unsigned& packets) const;
	bool is_accurate() const { return _unconfirmed_pings < NUM_PINGS_BEFORE_INACCURATE; }
	// Only while accurate.
	float packet_loss() const;
	uint16_t send_counter() const { return _send_counter; }

private:
	HistoryEntry _send_history[SEND_HISTORY];
	uint16_t _send_counter;
	HistoryEntry _receive_history[RECEIVE_HISTORY];
	uint16_t _receive_counter;
	uint8_t _unconfirmed_pings;
	float _packet_loss;
};

// The mean of the last 8 round trips; the first sample fills all 8.
class AveragePing {
public:
	static constexpr int AVERAGE_SIZE = 8;

	AveragePing() : _write_index(-1)
	{
		for (float& p : _ping_data)
			p = 0.0f;
	}
	void push(float seconds);
	float ping() const;

private:
	int _write_index;
	float _ping_data[AVERAGE_SIZE];
};

class TimeSync {
public:
	TimeSync() : _accumulator(0.0f), _timestamp(0), _offset(0), _first_timestamp(true) {}

	// Whole milliseconds go into the clock; the fraction carries.
	void advance_time(float dt);
	uint16_t timestamp() const { return _timestamp; }
	// Seconds by which a datagram stamped t arrived later than the fastest one
	// seen so far; 0 for the first.
	float remote_timestamp(uint16_t t);

private:
	float _accumulator;
	uint16_t _timestamp;
	uint16_t _offset;
	bool _first_timestamp;
};

}  // namespace kelvaron
