#pragma once
// The reliable sections that were sent and are not yet acknowledged, one
// record per datagram that carried reliable data (packet id, size, bytes, in
// this machine's byte order), kept until the peer's cumulative acknowledgement
// passes their packet, and turned into RESEND and RESEND_BUFFER items when the
// peer reports a loss or no acknowledgement comes for a while.

#include "application/network/connection_types.h"
#include "application/network/ring_buffer.h"

namespace kelvaron {

class ReliableSendBuffer {
public:
	// Long runs of datagrams without reliable data are still confirmed to the
	// peer once more than this many are unacknowledged.
	static constexpr unsigned MAX_UNACKED_WITHOUT_DATA = 128;

	ReliableSendBuffer(Allocator& a, unsigned capacity);

	// After datagram `id` (the next one, `_end`) left: stores its reliable
	// section when it has one. overflow: the section did not fit; the store
	// refuses every later section too.
	void add_to_resend(PacketId id, const void* data, unsigned size, bool& overflow);
	// Drops what the peer acknowledged: every packet below `ack`.
	void consume_to(PacketId ack);
	// The answer to a loss report for packet p: a RESEND_BUFFER item with its
	// section, or a RESEND item for it alone when it carried none. Written at
	// `out` when it fits `room`, which then becomes the room left.
	void resend(PacketId p, char* out, unsigned& room);
	// The whole unacknowledged window from the oldest packet, as far as fits
	// `size` (which becomes the bytes written): false when an item did not fit.
	// [begin, end) are the packets covered.
	bool resend(char* out, unsigned& size, PacketId& begin, PacketId& end);
	// A section is held, or many datagrams wait for confirmation.
	bool has_data_to_send() const;
	float time_since_resend() const { return _time_since_resend; }
	// Ages the store while it has something to confirm.
	void tick(float dt);

	unsigned size() const { return _buffer.size(); }
	unsigned capacity() const { return _buffer.capacity(); }
	PacketId begin() const { return _begin; }
	PacketId end() const { return _end; }
	static uint16_t shrink(PacketId id) { return static_cast<uint16_t>(id & 0xFFFF); }

private:
	struct RecordHeader {
		uint32_t id;
		uint32_t size;
	};

	RingBuffer _buffer;
	PacketId _begin;
	PacketId _end;
	float _time_since_resend;
};

// Reliable sections that arrived ahead of their turn, until the ones before
// them have been delivered. Each record carries an unread flag, so a section
// taken out of order stays in place (flag cleared) until it reaches the front.
class ReliableReceiveBuffer {
public:
	ReliableReceiveBuffer(Allocator& a, unsigned capacity);

	// overflow: the section did not fit (and no later one will).
	void add(PacketId id, const void* data, unsigned size, bool& overflow);
	// Takes the first unread section of packet `id` into out (of `capacity`
	// bytes); false when none is held.
	bool receive(PacketId id, void* out, unsigned capacity, unsigned& size);
	unsigned size() const { return _buffer.size(); }
	unsigned capacity() const { return _buffer.capacity(); }

private:
	struct RecordHeader {
		uint32_t id;
		uint8_t unread;
		uint32_t size;
	};
	static constexpr unsigned HEADER_SIZE = 9;

	bool peek_header(RecordHeader& h);

	RingBuffer _buffer;
};

// Which datagram carried each of the last 4096 reliable messages, by message
// id modulo 4096: the low 15 bits of its packet, or bit 15 set while queued.
class MessageMapping {
public:
	static constexpr unsigned SIZE = 4096;
	static constexpr uint16_t DROPPED = 0x8000;
	static constexpr uint16_t QUEUED = 0x8001;
	static constexpr uint16_t SENT_MASK = 0x8000;
	static constexpr uint16_t PACKET_MASK = 0x7FFF;
	static constexpr unsigned PACKET_SPAN = 32768;

	MessageMapping();

	void clear(MessageId m) { _map[m % SIZE] = QUEUED; }
	void map(MessageId m, PacketId p);
	// Older than the map remembers.
	bool too_old(MessageId m) const { return wrap_cmp(m + SIZE, _msg) <= 0; }
	bool was_sent(MessageId m) const { return (_map[m % SIZE] & SENT_MASK) == 0; }
	// The packet that carried message m, which must have been sent.
	PacketId packet_id(MessageId m) const;
	// The packet nearest to the last mapping whose low 15 bits are v.
	PacketId expand(uint16_t v) const;

private:
	uint16_t _map[SIZE];
	PacketId _base;
	MessageId _msg;
};

// The fate of the last 4096 datagrams sent.
class StatusBuffer {
public:
	static constexpr unsigned STATUS_BUFFER_HISTORY = 4096;

	StatusBuffer();

	void sent(PacketId id);
	void acked(PacketId id);
	// Every packet below `ack` is acknowledged.
	void ack_to(PacketId ack);
	void lost(PacketId id);
	bool in_buffer(PacketId id) const;
	PacketStatus status(PacketId id) const;
	PacketId count() const { return _count; }
	PacketId acknowledged() const { return _acked; }

private:
	char _status[STATUS_BUFFER_HISTORY];
	PacketId _count;
	PacketId _acked;
};

}  // namespace kelvaron
