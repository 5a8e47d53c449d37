#pragma once
// The bit registers values are packed and read through: the stream's
// pending bits held in a 64-bit register and whole bytes moved at a time,
// least significant bit first as pack_bits and unpack_bits have them, the
// stream handed back in the state those would have left it in. Each comes in
// a form that tests the room for every byte and in forms for a stream known to
// have room for all the values, which test nothing.

#include "foundation/error/error.h"
#include "foundation/network/network_bit_stream.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::bit_codec {

[[gnu::always_inline]] inline uint64_t low_bits(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// The registers move to and from memory as their bytes lie, low byte first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit register is stored as little-endian bytes");

// All of a writer's register at `out + pos` at once, low byte first as the
// bits go: the whole bytes stay, the rest is written again with later bits.
[[gnu::always_inline]] inline void store_whole_bytes(unsigned char* out, unsigned& pos, uint64_t& acc, unsigned& nbits)
{
	const uint64_t little_endian = acc;
	memcpy(out + pos, &little_endian, 8);
	const unsigned whole = nbits / 8;
	pos += whole;
	acc >>= whole * 8;
	nbits -= whole * 8;
}

// Bits least significant first, as pack_bits writes them; the bits of the
// byte in progress stay in `acc` until it is full or padded. Up to eight bytes
// past the position, within the capacity, may be written ahead and are
// written again by what follows.
struct BitWriter {
	explicit BitWriter(NetworkBitStream& s)
	    : out(reinterpret_cast<unsigned char*>(s.start)), pos(size(s)), capacity(s.capacity),
	      acc(s.byte & low_bits(s.bits_in_byte)), nbits(s.bits_in_byte), failed(s.error != 0)
	{
	}

	void commit(NetworkBitStream& s)
	{
		s.p = s.start + pos;
		s.bits_in_byte = nbits;
		s.byte = static_cast<unsigned char>(acc);
		if (failed)
			s.error = 1;
	}

	[[gnu::always_inline]] void put(uint32_t v, unsigned n) { put_fitting(v & ((1ull << n) - 1), n); }

	// The most bits one put_fitting takes: fewer than 8 bits wait in the
	// register between puts, so 7 and 56 fill at most 63 of its 64.
	static constexpr unsigned MOST_PUT_BITS = 56;

	// For a value known to lie below 2^n; n is at most MOST_PUT_BITS.
	[[gnu::always_inline]] void put_fitting(uint64_t v, unsigned n)
	{
		acc |= v << nbits;
		nbits += n;
		if (nbits < 8)
			return;
		if (!failed && capacity - pos >= 8) {
			store_whole_bytes(out, pos, acc, nbits);
			return;
		}
		while (nbits >= 8) {
			emit(static_cast<unsigned char>(acc));
			acc >>= 8;
			nbits -= 8;
		}
	}

	[[gnu::always_inline]] void pad()
	{
		if (nbits == 0)
			return;
		emit(static_cast<unsigned char>(acc));
		acc = 0;
		nbits = 0;
	}

	// Byte-level values sit at the byte position whatever bits are pending;
	// the codec pads before each.
	[[gnu::always_inline]] void u64_big_endian(uint64_t v)
	{
		if (!failed && capacity - pos >= 8) {
			const uint64_t big_endian = __builtin_bswap64(v);
			memcpy(out + pos, &big_endian, 8);
			pos += 8;
			return;
		}
		for (int shift = 56; shift >= 0; shift -= 8)
			emit(static_cast<unsigned char>(v >> shift));
	}

	[[gnu::always_inline]] void emit(unsigned char b)
	{
		if (failed || pos >= capacity) {
			failed = true;
			return;
		}
		out[pos++] = b;
	}

	// After a pad: n bytes as they are, or nothing and the write fails.
	[[gnu::always_inline]] void bytes(const char* p, unsigned n)
	{
		if (failed || capacity - pos < n) {
			failed = true;
			return;
		}
		if (n)
			memcpy(out + pos, p, n);
		pos += n;
	}

	unsigned char* out;
	unsigned pos;
	unsigned capacity;
	uint64_t acc;
	unsigned nbits;
	bool failed;
};

// The writer for a stream with room for the most the values can take and
// eight bytes more: no test of the room per value. Up to 31 bits wait in the
// register and go out as whole 32-bit words; what is left goes out, as whole
// bytes and the byte in progress, when the stream is handed back.
struct RoomyBitWriter {
	explicit RoomyBitWriter(NetworkBitStream& s)
	    : out(reinterpret_cast<unsigned char*>(s.start)), pos(size(s)), acc(s.byte & low_bits(s.bits_in_byte)),
	      nbits(s.bits_in_byte)
	{
	}

	void commit(NetworkBitStream& s)
	{
		flush_whole_bytes();
		s.p = s.start + pos;
		s.bits_in_byte = nbits;
		s.byte = static_cast<unsigned char>(acc);
	}

	[[gnu::always_inline]] void put(uint32_t v, unsigned n) { put_fitting(v & ((1ull << n) - 1), n); }

	// For a value known to lie below 2^n; n is at most 32.
	[[gnu::always_inline]] void put_fitting(uint64_t v, unsigned n)
	{
		acc |= v << nbits;
		nbits += n;
		if (nbits >= 32) {
			const uint32_t word = static_cast<uint32_t>(acc);
			memcpy(out + pos, &word, 4);
			pos += 4;
			acc >>= 32;
			nbits -= 32;
		}
	}

	[[gnu::always_inline]] void flush_whole_bytes() { store_whole_bytes(out, pos, acc, nbits); }

	void pad()
	{
		nbits = (nbits + 7) & ~7u;
		flush_whole_bytes();
	}

	void u64_big_endian(uint64_t v)
	{
		flush_whole_bytes();
		const uint64_t big_endian = __builtin_bswap64(v);
		memcpy(out + pos, &big_endian, 8);
		pos += 8;
	}

	unsigned char* out;
	unsigned pos;
	uint64_t acc;
	unsigned nbits;
};

// The writer for a stream with room for the most the values can take and
// eight bytes more, its pending bits in a whole 64-bit word that goes out only
// when full: a value costs one test of the fill, whatever its width up to 56
// bits, and most values never store.
struct WordBitWriter {
	// A stream's byte in progress holds fewer than 8 bits.
	explicit WordBitWriter(NetworkBitStream& s)
	    : out(reinterpret_cast<unsigned char*>(s.p)), acc(s.byte & ((1u << (s.bits_in_byte & 7)) - 1)),
	      nbits(s.bits_in_byte)
	{
	}

	// A pad, and the stream handed back.
	void finish(NetworkBitStream& s)
	{
		memcpy(out, &acc, 8);
		s.p = reinterpret_cast<char*>(out + (nbits + 7) / 8);
		s.byte = 0;
		s.bits_in_byte = 0;
	}

	[[gnu::always_inline]] void put(uint32_t v, unsigned n) { put_fitting(v & ((1ull << n) - 1), n); }

	// For a value known to lie below 2^n; n is at most 56.
	[[gnu::always_inline]] void put_fitting(uint64_t v, unsigned n)
	{
		acc |= v << nbits;
		nbits += n;
		if (nbits >= 64) {
			memcpy(out, &acc, 8);
			out += 8;
			nbits -= 64;
			// The bits of v that did not fit; none when v just filled the word.
			acc = v >> (n - nbits);
		}
	}

	void pad()
	{
		nbits = (nbits + 7) & ~7u;
		if (nbits == 64) {
			memcpy(out, &acc, 8);
			out += 8;
			acc = 0;
			nbits = 0;
		}
	}

	// After a pad.
	void u64_big_endian(uint64_t v)
	{
		memcpy(out, &acc, 8);
		out += nbits / 8;
		acc = 0;
		nbits = 0;
		const uint64_t big_endian = __builtin_bswap64(v);
		memcpy(out, &big_endian, 8);
		out += 8;
	}

	unsigned char* out;
	uint64_t acc;
	unsigned nbits;
};

// What the two readers share: the data, the byte position past the bytes
// the register holds, the register of bits not yet read, and the stream
// handed back with those bytes returned to it.
struct ReaderRegister {
	ReaderRegister(NetworkBitStream& s, bool failed_from_start)
	    : in(reinterpret_cast<const unsigned char*>(s.start)), pos(size(s)), end(s.capacity),
	      acc(s.bits_in_byte ? static_cast<uint64_t>(s.byte >> (8 - s.bits_in_byte)) : 0), nbits(s.bits_in_byte),
	      failed(failed_from_start)
	{
	}

	void commit(NetworkBitStream& s)
	{
		const unsigned partial = nbits % 8;
		s.p = s.start + (pos - nbits / 8);
		s.bits_in_byte = partial;
		s.byte = static_cast<unsigned char>((acc & low_bits(partial)) << (8 - partial));
		if (failed)
			s.error = 1;
	}

	void pad()
	{
		const unsigned partial = nbits % 8;
		acc >>= partial;
		nbits -= partial;
	}

	const unsigned char* in;
	unsigned pos;
	unsigned end;
	uint64_t acc;
	unsigned nbits;
	bool failed;
};

// The reader's register holds the unread bits of the byte in progress
// followed by whole bytes read ahead; those bytes go back to the stream when
// a byte-level value is read and when the stream is handed back.
struct BitReader : ReaderRegister {
	explicit BitReader(NetworkBitStream& s) : ReaderRegister(s, s.error != 0) {}

	// Up to 32 bits.
	[[gnu::always_inline]] uint32_t get(unsigned n)
	{
		KV_DEBUG_ASSERT(n <= 32, "");
		if (nbits < n && !fill(n))
			return 0;
		const uint32_t v = static_cast<uint32_t>(acc & ((1ull << n) - 1));
		acc >>= n;
		nbits -= n;
		return v;
	}

	// At least n bits in the register, or the read fails.
	[[gnu::always_inline]] bool fill(unsigned n)
	{
		if (failed)
			return false;
		// Up to eight bytes at once, low byte first as the bits go; only whole
		// bytes are kept.
		const unsigned left = end - pos;
		uint64_t chunk = 0;
		if (left >= 8) {
			memcpy(&chunk, in + pos, 8);
		} else if (left > 0 && end >= 8) {
			// The last eight bytes of the data, the ones already read shifted out.
			memcpy(&chunk, in + end - 8, 8);
			chunk >>= 8 * (8 - left);
		} else {
			for (unsigned i = 0; i < left; ++i)
				chunk |= static_cast<uint64_t>(in[pos + i]) << (8 * i);
		}
		unsigned take = (63 - nbits) / 8;
		if (take > left)
			take = left;
		acc |= chunk << nbits;
		pos += take;
		nbits += take * 8;
		acc &= low_bits(nbits);
		if (nbits < n) {
			failed = true;
			return false;
		}
		return true;
	}

	// After a pad: the bytes read ahead go back first.
	uint64_t u64_big_endian()
	{
		unread_whole_bytes();
		if (failed || end - pos < 8) {
			failed = true;
			return 0;
		}
		uint64_t v = 0;
		for (unsigned i = 0; i < 8; ++i)
			v = (v << 8) | in[pos++];
		return v;
	}

	// After a pad: moves the byte position by n, or to the end and fails.
	void skip_bytes(unsigned n)
	{
		unread_whole_bytes();
		if (failed)
			return;
		if (end - pos < n) {
			pos = end;
			failed = true;
			return;
		}
		pos += n;
	}

	void unread_whole_bytes()
	{
		pos -= nbits / 8;
		acc = 0;
		nbits = 0;
	}

};

// The reader for a stream that holds at least the most the values can take
// (and eight bytes in all): no load can run past the data, so none is tested.
// Near the end the last eight bytes are loaded and the ones already read
// shifted out. The register may hold, above its unread bits, the start of the
// next byte; those are the stream's own bits and are loaded again unchanged.
// `failed` still marks values no writer produced.
struct RoomyBitReader : ReaderRegister {
	explicit RoomyBitReader(NetworkBitStream& s) : ReaderRegister(s, false) {}

	[[gnu::always_inline]] uint32_t get(unsigned n)
	{
		KV_DEBUG_ASSERT(n <= 32, "");
		return static_cast<uint32_t>(get_wide(n));
	}

	// Up to 56 bits: a register filled holds at least that many.
	[[gnu::always_inline]] uint64_t get_wide(unsigned n)
	{
		KV_DEBUG_ASSERT(n <= 56, "");
		if (nbits < n) {
			const unsigned left = end - pos;
			uint64_t chunk;
			if (left >= 8) {
				memcpy(&chunk, in + pos, 8);
			} else {
				memcpy(&chunk, in + end - 8, 8);
				chunk = left ? chunk >> (8 * (8 - left)) : 0;
			}
			acc |= chunk << nbits;
			pos += (63 - nbits) / 8;
			nbits |= 56;
		}
		const uint64_t v = acc & ((1ull << n) - 1);
		acc >>= n;
		nbits -= n;
		return v;
	}

	uint64_t u64_big_endian()
	{
		pos -= nbits / 8;
		acc = 0;
		nbits = 0;
		uint64_t big_endian;
		memcpy(&big_endian, in + pos, 8);
		pos += 8;
		return __builtin_bswap64(big_endian);
	}

	// Object data holds no strings; a plan that meets one fails.
	void skip_bytes(unsigned) { failed = true; }

};

}  // namespace kelvaron::bit_codec
