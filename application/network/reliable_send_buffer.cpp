/*
 * Keeps reliable data on both sides of a connection and remembers what became of each packet. The
 * sender stores a record only for packets that carried reliable data, while _begin and _end span
 * every unacknowledged packet, so a gap between record ids means packets without such data.
 * Resending walks the records by moving the read position and then puts it back; only consume_to()
 * really discards them. The receiver likewise reads records out of order by marking them in place.
 * MessageMapping and StatusBuffer are fixed rings indexed by id modulo their size.
 */
#include "application/network/reliable_send_buffer.h"

#include "foundation/error/error.h"
#include "foundation/network/network_stream.h"

#include <cstring>

namespace kelvaron {

namespace reliable_send_buffer_internal {

constexpr unsigned char RESEND_ITEM = 254;
constexpr unsigned char RESEND_BUFFER_ITEM = 255;
constexpr unsigned RESEND_ITEM_SIZE = 5;
constexpr unsigned RESEND_BUFFER_HEADER_SIZE = 5;

// Tells the receiver that the packets from begin up to, but not including, end had no reliable
// data.
void write_resend(char* out, PacketId begin, PacketId end)
{
	NetworkStream s(out, RESEND_ITEM_SIZE);
	pack<unsigned char>(s, RESEND_ITEM);
	pack<unsigned short>(s, ReliableSendBuffer::shrink(begin));
	pack<unsigned short>(s, ReliableSendBuffer::shrink(end));
}

void write_resend_buffer_header(char* out, PacketId packet, unsigned size)
{
	NetworkStream s(out, RESEND_BUFFER_HEADER_SIZE);
	pack<unsigned char>(s, RESEND_BUFFER_ITEM);
	pack<unsigned short>(s, ReliableSendBuffer::shrink(packet));
	pack<unsigned short>(s, static_cast<unsigned short>(size));
}

}  // namespace reliable_send_buffer_internal

using namespace reliable_send_buffer_internal;

// --- ReliableSendBuffer ---

ReliableSendBuffer::ReliableSendBuffer(Allocator& a, unsigned capacity)
    : _buffer(a, capacity), _begin(0), _end(0), _time_since_resend(0.0f)
{
}

void ReliableSendBuffer::add_to_resend(PacketId id, const void* data, unsigned size, bool& overflow)
{
	// Packets without reliable data must be added too, with size 0: each call advances _end by
	// one, and a skipped id would break the sequence.
	KV_ASSERT(id == _end, "");
	++_end;
	if (size > 0) {
		RecordHeader h{id, size};
		_buffer.write(&h, sizeof(h), data, size);
	}
	overflow = _buffer.error();
}

// Acknowledges every packet before `ack`, not `ack` itself. With _begin 5, ack 8 and records for 5
// and 7, it discards record 5, passes 6 without touching the buffer, discards 7 and leaves _begin
// at 8.
void ReliableSendBuffer::consume_to(PacketId ack)
{
	while (wrap_cmp(_begin, ack) < 0) {
		if (_buffer.size() >= sizeof(RecordHeader)) {
			RecordHeader h;
			_buffer.read(&h, sizeof(h));
			// Otherwise the record belongs to a later packet, and its header is put back for the
			// turn of that packet.
			if (h.id == _begin)
				_buffer.consume(h.size);
			else
				_buffer.unconsume(sizeof(h));
			KV_ASSERT(!_buffer.error(), "");
		}
		++_begin;
	}
	_time_since_resend = 0.0f;
}

void ReliableSendBuffer::resend(PacketId p, char* out, unsigned& room)
{
	_time_since_resend = 0.0f;
	// Already acknowledged or not yet sent: nothing is written and `room` stays, though the resend
	// timer has restarted.
	if (wrap_cmp(p, _begin) < 0 || wrap_cmp(p, _end) >= 0)
		return;
	const int64_t start = _buffer.read_position();
	while (_buffer.size() >= sizeof(RecordHeader)) {
		RecordHeader h;
		_buffer.read(&h, sizeof(h));
		if (h.id == p) {
			// When the data does not fit, nothing is written and `room` is unchanged, which is how
			// the caller can tell.
			if (RESEND_BUFFER_HEADER_SIZE + h.size <= room) {
				write_resend_buffer_header(out, p, h.size);
				_buffer.read(out + RESEND_BUFFER_HEADER_SIZE, h.size);
				room -= RESEND_BUFFER_HEADER_SIZE + h.size;
			}
			break;
		}
		if (wrap_cmp(h.id, p) > 0) {
			// Records exist only for packets with reliable data: p had none.
			if (RESEND_ITEM_SIZE <= room) {
				write_resend(out, p, p + 1);
				room -= RESEND_ITEM_SIZE;
			}
			break;
		}
		_buffer.consume(h.size);
	}
	// The data must stay available for further resends until consume_to() discards it.
	_buffer.set_read_position(start);
}

// `size` is the budget on entry and the bytes written on return; the output covers the packets
// from `begin` up to `end`, and false means the budget ended before _end. With _begin 3, _end 8
// and records for 4 and 6, it writes an empty range 3-4, the data of 4, an empty range 5-6, the
// data of 6 and an empty range 7-8.
bool ReliableSendBuffer::resend(char* out, unsigned& size, PacketId& begin, PacketId& end)
{
	const unsigned budget = size;
	unsigned written = 0;
	bool fitted = true;
	PacketId cur = _begin;
	const int64_t start = _buffer.read_position();
	while (_buffer.size() >= sizeof(RecordHeader)) {
		RecordHeader h;
		_buffer.read(&h, sizeof(h));
		if (wrap_cmp(h.id, cur) > 0) {
			if (budget - written < RESEND_ITEM_SIZE) {
				fitted = false;
				break;
			}
			write_resend(out + written, cur, h.id);
			written += RESEND_ITEM_SIZE;
			// Advanced before the data is tried, so if that does not fit, `end` still covers the
			// empty range just written.
			cur = h.id;
		}
		if (budget - written < RESEND_BUFFER_HEADER_SIZE + h.size) {
			fitted = false;
			break;
		}
		write_resend_buffer_header(out + written, h.id, h.size);
		_buffer.read(out + written + RESEND_BUFFER_HEADER_SIZE, h.size);
		written += RESEND_BUFFER_HEADER_SIZE + h.size;
		cur = h.id + 1;
	}
	// Packets after the last record had no reliable data and are covered by one closing range.
	if (fitted && wrap_cmp(cur, _end) < 0) {
		if (budget - written < RESEND_ITEM_SIZE) {
			fitted = false;
		} else {
			write_resend(out + written, cur, _end);
			written += RESEND_ITEM_SIZE;
			cur = _end;
		}
	}
	_buffer.set_read_position(start);
	_time_since_resend = 0.0f;
	begin = _begin;
	end = cur;
	size = written;
	return fitted;
}

bool ReliableSendBuffer::has_data_to_send() const
{
	// Packets without data leave nothing in the buffer, so they call for a resend only once enough
	// of them are unacknowledged.
	return _buffer.size() > 0 || _end - _begin > MAX_UNACKED_WITHOUT_DATA;
}

void ReliableSendBuffer::tick(float dt)
{
	// With nothing to send the timer stands still; it is not reset here.
	if (has_data_to_send())
		_time_since_resend += dt;
}

// --- ReliableReceiveBuffer ---

ReliableReceiveBuffer::ReliableReceiveBuffer(Allocator& a, unsigned capacity) : _buffer(a, capacity) {}

void ReliableReceiveBuffer::add(PacketId id, const void* data, unsigned size, bool& overflow)
{
	unsigned char h[HEADER_SIZE];
	memcpy(h, &id, 4);
	// The unread flag, between the id in bytes 0 to 3 and the size in bytes 5 to 8. receive()
	// clears it at this same offset.
	h[4] = 1;
	memcpy(h + 5, &size, 4);
	_buffer.write(h, HEADER_SIZE, data, size);
	overflow = _buffer.error();
}

bool ReliableReceiveBuffer::peek_header(RecordHeader& h)
{
	if (_buffer.size() < HEADER_SIZE)
		return false;
	unsigned char b[HEADER_SIZE];
	_buffer.read(b, HEADER_SIZE);
	// Leaves the record whole at the read position, so callers must consume the header themselves.
	_buffer.unconsume(HEADER_SIZE);
	memcpy(&h.id, b, 4);
	h.unread = b[4];
	memcpy(&h.size, b + 5, 4);
	return true;
}

// Copies out the record of packet `id`, in any order of arrival. With 7, 8 and 9 stored and 8
// wanted, 8 is copied, its flag is cleared and the read position returns to 7; once 7 has been
// read, the next call skips 8. Space is thus released only from the front.
bool ReliableReceiveBuffer::receive(PacketId id, void* out, unsigned capacity, unsigned& size)
{
	RecordHeader h;
	for (;;) {
		if (!peek_header(h)) {
			KV_ASSERT(false, "Buffer empty %i", static_cast<int>(id));
			return false;
		}
		if (h.unread)
			break;
		// Records read earlier out of order are released here, once they have reached the front.
		_buffer.consume(HEADER_SIZE + h.size);
	}
	if (h.id == id) {
		// Too large for the caller's buffer: the record stays unread at the front.
		if (h.size > capacity)
			return false;
		_buffer.consume(HEADER_SIZE);
		_buffer.read(out, h.size);
		KV_ASSERT(!_buffer.error(), "Reliable receive buffer read error");
		size = h.size;
		return true;
	}

	const int64_t front = _buffer.read_position();
	bool found = false;
	for (;;) {
		_buffer.consume(HEADER_SIZE + h.size);
		if (!peek_header(h)) {
			KV_ASSERT(false, "Could not find expected message %i", static_cast<int>(id));
			break;
		}
		if (h.id == id && h.unread && h.size <= capacity) {
			const unsigned char zero = 0;
			// Marked before consuming the header, while the read position still points at the
			// start of the record.
			_buffer.overwrite(_buffer.read_position() + 4, &zero, 1);
			_buffer.consume(HEADER_SIZE);
			_buffer.read(out, h.size);
			KV_ASSERT(!_buffer.error(), "Reliable receive buffer read error.");
			size = h.size;
			found = true;
			break;
		}
	}
	_buffer.set_read_position(front);
	return found;
}

// --- MessageMapping ---

MessageMapping::MessageMapping() : _base(0), _msg(0)
{
	for (uint16_t& slot : _map)
		slot = DROPPED;
}

void MessageMapping::map(MessageId m, PacketId p)
{
	_map[m % SIZE] = static_cast<uint16_t>(p & PACKET_MASK);
	// expand() rebuilds full ids relative to this latest packet, so stored ids must stay close to
	// it.
	_base = p;
	_msg = m;
}

PacketId MessageMapping::packet_id(MessageId m) const
{
	KV_ASSERT(was_sent(m), "Asked for which package id a message %u was sent in when it was never sent.", m);
	return expand(_map[m % SIZE]);
}

PacketId MessageMapping::expand(uint16_t v) const
{
	// The signed distance from the base, folded by 32768 into -16384 to 16384: a distance of 32764
	// becomes -4, a packet four before the base.
	int d = static_cast<int>(v & PACKET_MASK) - static_cast<int>(_base & PACKET_MASK);
	if (d < -16384)
		d += 32768;
	if (d >= 16385)
		d -= 32768;
	return _base + static_cast<uint32_t>(d);
}

// --- StatusBuffer ---

StatusBuffer::StatusBuffer() : _count(0), _acked(0) { memset(_status, PACKET_STATUS_QUEUED, sizeof(_status)); }

void StatusBuffer::sent(PacketId id)
{
	// _count is also the next id, so packets must be reported in order without gaps.
	KV_ASSERT(id == _count, "");
	_status[id % STATUS_BUFFER_HISTORY] = PACKET_STATUS_SENT;
	++_count;
}

bool StatusBuffer::in_buffer(PacketId id) const
{
	// Covers the STATUS_BUFFER_HISTORY ids just below _count; an older id shares its slot with a
	// newer packet.
	return wrap_cmp(id, _count) < 0 && _count - id <= STATUS_BUFFER_HISTORY;
}

void StatusBuffer::acked(PacketId id)
{
	// Only a sent packet can become acknowledged, so one already marked lost stays lost when
	// ack_to() passes over it.
	if (in_buffer(id) && _status[id % STATUS_BUFFER_HISTORY] == PACKET_STATUS_SENT)
		_status[id % STATUS_BUFFER_HISTORY] = PACKET_STATUS_ACKED;
}

void StatusBuffer::ack_to(PacketId ack)
{
	KV_ASSERT(wrap_cmp(ack, _count) <= 0, "Acknowledge package %d-%d when max packages are %d.",
	          static_cast<int>(_acked), static_cast<int>(ack), static_cast<int>(_count));
	// Limits the loop below to packets that were sent, even if the assert lets execution go on.
	if (wrap_cmp(ack, _count) > 0)
		ack = _count;
	// Only the history can change; older packets are forgotten anyway.
	if (_count - _acked > STATUS_BUFFER_HISTORY && wrap_cmp(_acked, _count - STATUS_BUFFER_HISTORY) < 0)
		_acked = _count - STATUS_BUFFER_HISTORY;
	for (; wrap_cmp(_acked, ack) < 0; ++_acked)
		acked(_acked);
}

void StatusBuffer::lost(PacketId id)
{
	KV_ASSERT(wrap_cmp(id, _count) < 0, "Setting lost packet %d when max packages are %d", static_cast<int>(id),
	          static_cast<int>(_count));
	// The slot now describes a newer packet and must not be changed.
	if (!in_buffer(id))
		return;
	char& s = _status[id % STATUS_BUFFER_HISTORY];
	KV_ASSERT_TEXT(s == PACKET_STATUS_SENT || s == PACKET_STATUS_LOST,
	               "_status[id % STATUS_BUFFER_HISTORY] == PACKET_STATUS_SENT || _status[id % STATUS_BUFFER_HISTORY] == PACKET_STATUS_LOST",
	               "");
	s = PACKET_STATUS_LOST;
}

PacketStatus StatusBuffer::status(PacketId id) const
{
	// Not sent yet counts as queued; an id too old for the history is unknown, since its slot has
	// been reused.
	if (wrap_cmp(id, _count) >= 0)
		return PACKET_STATUS_QUEUED;
	if (in_buffer(id))
		return static_cast<PacketStatus>(_status[id % STATUS_BUFFER_HISTORY]);
	return PACKET_STATUS_UNKNOWN;
}

}  // namespace kelvaron
