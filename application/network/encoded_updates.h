#pragma once
// Each server object's UPDATE, written once a transmit round by the first
// peer's transmit that needs it (in a block of them that transmit took to
// write first, or ahead of its own, by one that found another writing the
// UPDATE it needs) and copied by every other peer's that needs the same
// fields: what an UPDATE holds does not depend on the peer.
// The transmits of different peers run at once; a round ends whenever object
// data may change, and its bytes are never read again.

#include "foundation/memory/allocator.h"
#include "foundation/network/network_bit_stream.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace kelvaron {

class EncodedUpdates {
public:
	// UPDATEs longer than this are written for each peer.
	static constexpr unsigned CAPACITY = 52;
	// The UPDATEs a transmit takes to write at a time, of a list of objects
	// every transmit walks in the same order.
	static constexpr unsigned BLOCK = 64;

	// What a transmit that copies an UPDATE's bytes needs of its object, as
	// it was when they were written: its version and type, and which copies
	// the bytes suit: those whose acknowledged version is in [low, high), and
	// those that have none acknowledged when the bytes hold every field.
	struct Facts {
		uint32_t version;
		uint32_t type;
		uint32_t low;
		uint32_t high;
		bool every_field;
	};

	EncodedUpdates(Allocator& allocator, unsigned slots);
	~EncodedUpdates();
	EncodedUpdates(const EncodedUpdates&) = delete;
	EncodedUpdates& operator=(const EncodedUpdates&) = delete;

	// What was written before is stale from now on. Only the session's own
	// thread ends rounds, while no transmit runs: a plain store does, where
	// an atomic add would wait out every store before it (object data that
	// the transmits' threads read) at each change of a field.
	void end_round()
	{
		_round.store(_round.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
		_next_block.store(0, std::memory_order_relaxed);
	}

	// The next block of list positions, below `count`, that no transmit took
	// this round: true and its first position in `first`, false once there
	// are none left.
	bool take_block(unsigned count, unsigned& first)
	{
		if (_next_block.load(std::memory_order_relaxed) * BLOCK >= count)
			return false;
		first = _next_block.fetch_add(1, std::memory_order_relaxed) * BLOCK;
		return first < count;
	}

	// Appends the UPDATE of object `id` with the fields of `mask`, kept in
	// `slot`: the bytes written this round if they are of the same object and
	// fields, else those `pack(stream)` writes, kept for the next peer when
	// the slot is still free this round. The stream's error is set as writing
	// it there directly would.
	template <class Pack>
	void write(unsigned slot, unsigned id, uint64_t mask, NetworkBitStream& nbs, Pack&& pack,
	           const Facts& facts = Facts{});

	// What `write` does when the slot already holds this round's bytes of the
	// object and fields: true when it did that, false when `write` is needed.
	// Made inline for the loop over a datagram's objects, where nearly every
	// UPDATE is one of those.
	bool append_written(unsigned slot, unsigned id, uint64_t mask, NetworkBitStream& nbs) const;

	// Appends the bytes written this round in `slot` when they are of object
	// `id` and suit a copy that acknowledged version `acked`, and returns
	// the facts kept with them; the stream's error is set when they do not
	// fit. Null, with nothing appended, when there are no such bytes.
	const Facts* append_for(unsigned slot, unsigned id, uint32_t acked, NetworkBitStream& nbs) const;
	// The same bytes and facts without appending them: null when there are
	// none, else the bytes, their number in `size` and the facts in `facts`.
	const char* kept_for(unsigned slot, unsigned id, uint32_t acked, unsigned& size, const Facts*& facts) const;

	// Whether another transmit is writing the slot's bytes this round.
	bool being_written(unsigned slot) const
	{
		return slot < _num_slots &&
		       _slots[slot].stamp.load(std::memory_order_relaxed) == 2 * _round.load(std::memory_order_relaxed);
	}

	// Writes the UPDATE of object `id` with the fields of `mask`, that
	// `pack(stream)` writes, into `slot` for the transmits that come to it
	// later, when the slot is still free this round: true when it did.
	template <class Pack>
	bool prepare(unsigned slot, unsigned id, uint64_t mask, Pack&& pack, const Facts& facts = Facts{});

private:
	struct Slot {
		// Twice the round while being written, once more when done.
		std::atomic<uint64_t> stamp{0};
		unsigned id = 0;
		// 0: the UPDATE did not fit.
		unsigned size = 0;
		uint64_t mask = 0;
		Facts facts{};
		char bytes[CAPACITY];
	};

	// Takes a slot that is free this round for this thread.
	bool claim(Slot& s, uint64_t round);
	template <class Pack>
	void fill(Slot& s, uint64_t round, unsigned id, uint64_t mask, Pack&& pack, const Facts& facts);

	Allocator& _allocator;
	Slot* _slots;
	unsigned _num_slots;
	std::atomic<uint64_t> _round{1};
	// Apart from the round, which every UPDATE reads.
	alignas(64) std::atomic<unsigned> _next_block{0};
};

namespace encoded_updates_internal {

// An UPDATE is a few bytes: copying one skips the call into the library.
inline void copy_short(char* out, const char* bytes, unsigned n)
{
	if (n >= 8 && n <= 16) {
		memcpy(out, bytes, 8);
		memcpy(out + n - 8, bytes + n - 8, 8);
	} else if (n >= 4 && n < 8) {
		memcpy(out, bytes, 4);
		memcpy(out + n - 4, bytes + n - 4, 4);
	} else {
		memcpy(out, bytes, n);
	}
}

inline void append_short(NetworkBitStream& nbs, const char* bytes, unsigned n)
{
	if (capacity_left(nbs) < n) {
		nbs.error = 1;
		return;
	}
	copy_short(nbs.p, bytes, n);
	nbs.p += n;
}

}  // namespace encoded_updates_internal

inline bool EncodedUpdates::append_written(unsigned slot, unsigned id, uint64_t mask, NetworkBitStream& nbs) const
{
	if (slot >= _num_slots || nbs.bits_in_byte != 0 || nbs.error)
		return false;
	const Slot& s = _slots[slot];
	if (s.stamp.load(std::memory_order_acquire) != 2 * _round.load(std::memory_order_relaxed) + 1 || !s.size ||
	    s.id != id || s.mask != mask)
		return false;
	encoded_updates_internal::append_short(nbs, s.bytes, s.size);
	return true;
}

inline const char* EncodedUpdates::kept_for(unsigned slot, unsigned id, uint32_t acked, unsigned& size,
                                            const Facts*& facts) const
{
	if (slot >= _num_slots)
		return nullptr;
	const Slot& s = _slots[slot];
	if (s.stamp.load(std::memory_order_acquire) != 2 * _round.load(std::memory_order_relaxed) + 1 || !s.size ||
	    s.id != id)
		return nullptr;
	const Facts& f = s.facts;
	if (acked == 0 ? !f.every_field : acked < f.low || acked >= f.high)
		return nullptr;
	size = s.size;
	facts = &f;
	return s.bytes;
}

inline const EncodedUpdates::Facts* EncodedUpdates::append_for(unsigned slot, unsigned id, uint32_t acked,
                                                              NetworkBitStream& nbs) const
{
	if (nbs.bits_in_byte != 0 || nbs.error)
		return nullptr;
	unsigned n = 0;
	const Facts* facts = nullptr;
	const char* bytes = kept_for(slot, id, acked, n, facts);
	if (!bytes)
		return nullptr;
	encoded_updates_internal::append_short(nbs, bytes, n);
	return facts;
}

inline bool EncodedUpdates::claim(Slot& s, uint64_t round)
{
	uint64_t stamp = s.stamp.load(std::memory_order_acquire);
	return stamp != 2 * round && stamp != 2 * round + 1 &&
	       s.stamp.compare_exchange_strong(stamp, 2 * round, std::memory_order_acq_rel);
}

template <class Pack>
void EncodedUpdates::fill(Slot& s, uint64_t round, unsigned id, uint64_t mask, Pack&& pack, const Facts& facts)
{
	NetworkBitStream local(s.bytes, CAPACITY);
	pack(local);
	s.id = id;
	s.mask = mask;
	s.facts = facts;
	s.size = local.error || local.bits_in_byte ? 0 : size(local);
	s.stamp.store(2 * round + 1, std::memory_order_release);
}

template <class Pack>
bool EncodedUpdates::prepare(unsigned slot, unsigned id, uint64_t mask, Pack&& pack, const Facts& facts)
{
	if (slot >= _num_slots)
		return false;
	Slot& s = _slots[slot];
	const uint64_t round = _round.load(std::memory_order_relaxed);
	if (!claim(s, round))
		return false;
	fill(s, round, id, mask, pack, facts);
	return true;
}

template <class Pack>
void EncodedUpdates::write(unsigned slot, unsigned id, uint64_t mask, NetworkBitStream& nbs, Pack&& pack,
                           const Facts& facts)
{
	// Copied bytes sit at a byte boundary, where every message starts.
	if (slot >= _num_slots || nbs.bits_in_byte != 0 || nbs.error) {
		pack(nbs);
		return;
	}
	Slot& s = _slots[slot];
	const uint64_t round = _round.load(std::memory_order_relaxed);
	if (s.stamp.load(std::memory_order_acquire) != 2 * round + 1) {
		if (!claim(s, round)) {
			pack(nbs);
			return;
		}
		fill(s, round, id, mask, pack, facts);
	}
	if (s.size && s.id == id && s.mask == mask)
		encoded_updates_internal::append_short(nbs, s.bytes, s.size);
	else
		pack(nbs);
}

}  // namespace kelvaron
