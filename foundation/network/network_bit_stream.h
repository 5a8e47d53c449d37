#pragma once
// Bit-level packing for peer-to-peer messages: bit fields filled from bit 0 of
// each byte, ranged integers, quantised floats, compressed quaternions and
// variable-length integers. Reading treats the buffer as outside input: every
// read is bounds-checked and a stream no packer could have written sets `error`.

#include "foundation/error/error.h"
#include "foundation/math/quaternion.h"
#include "foundation/network/network_stream.h"

namespace kelvaron {

struct NetworkBitStream : NetworkStream {
	NetworkBitStream(char* buffer, unsigned capacity) : NetworkStream(buffer, capacity), bits_in_byte(0), byte(0) {}

	unsigned bits_in_byte;
	unsigned char byte;
};

namespace network_bit_stream_internal {

template <class U>
inline void pack_bits_of(NetworkBitStream& s, U v, unsigned bits)
{
	if (s.error)
		return;
	while (bits > 0) {
		unsigned room = 8 - s.bits_in_byte;
		unsigned t = bits < room ? bits : room;
		if (s.bits_in_byte == 0) {
			s.byte = static_cast<unsigned char>(v & 0xFF);
		} else {
			unsigned keep = (1u << s.bits_in_byte) - 1;
			s.byte = static_cast<unsigned char>((s.byte & keep) | ((static_cast<unsigned>(v & 0xFF) << s.bits_in_byte) & 0xFF));
		}
		v = static_cast<U>(v >> t);
		bits -= t;
		s.bits_in_byte += t;
		if (s.bits_in_byte == 8) {
			pack<unsigned char>(s, s.byte);
			s.bits_in_byte = 0;
			if (s.error)
				return;
		}
	}
}

template <class U>
inline U unpack_bits_of(NetworkBitStream& s, unsigned bits)
{
	if (s.error)
		return 0;
	U result = 0;
	unsigned got = 0;
	while (got < bits) {
		if (s.bits_in_byte == 0) {
			unsigned char b;
			unpack<unsigned char>(s, b);
			if (s.error)
				return 0;
			s.byte = b;
			s.bits_in_byte = 8;
		}
		unsigned want = bits - got;
		unsigned t = want < s.bits_in_byte ? want : s.bits_in_byte;
		unsigned chunk = (static_cast<unsigned>(s.byte) >> (8 - s.bits_in_byte)) & ((1u << t) - 1);
		result = static_cast<U>(result | (static_cast<U>(chunk) << got));
		got += t;
		s.bits_in_byte -= t;
	}
	return result;
}

}  // namespace network_bit_stream_internal

inline void pack_bits(NetworkBitStream& s, unsigned v, unsigned bits)
{
	KV_ASSERT_TEXT(bits == 32 || (bits < 32 && v < (1u << bits)), "bits == 32 || v < (1u<<bits)", "");
	network_bit_stream_internal::pack_bits_of(s, v, bits);
}

inline unsigned unpack_bits(NetworkBitStream& s, unsigned bits)
{
	KV_ASSERT(bits <= 32, "");
	return network_bit_stream_internal::unpack_bits_of<unsigned>(s, bits <= 32 ? bits : 32);
}

inline void pack_64_bits(NetworkBitStream& s, unsigned long long v, unsigned bits)
{
	KV_ASSERT_TEXT(bits == 64 || (bits < 64 && v < (1ull << bits)), "bits == 64 || v < (uint64(1)<<bits)", "");
	network_bit_stream_internal::pack_bits_of(s, v, bits);
}

inline unsigned long long unpack_64_bits(NetworkBitStream& s, unsigned bits)
{
	KV_ASSERT(bits <= 64, "");
	return network_bit_stream_internal::unpack_bits_of<unsigned long long>(s, bits <= 64 ? bits : 64);
}

// The next bit starts a new byte; the unused high bits of the flushed byte are 0.
inline void pack_complete_byte(NetworkBitStream& s)
{
	if (s.bits_in_byte == 0 || s.error)
		return;
	s.byte = static_cast<unsigned char>(s.byte & ((1u << s.bits_in_byte) - 1));
	pack<unsigned char>(s, s.byte);
	s.bits_in_byte = 0;
}

inline void unpack_complete_byte(NetworkBitStream& s) { s.bits_in_byte = 0; }

inline bool can_pack_int(int v, int min, unsigned bits)
{
	if (bits >= 32)
		return true;
	return static_cast<unsigned>(v) - static_cast<unsigned>(min) < (1u << bits);
}

inline void pack_int(NetworkBitStream& s, int v, int min, unsigned bits)
{
	KV_ASSERT_TEXT(can_pack_int(v, min, bits), "can_pack_int(v,min,bits)", "%i %i %i", v, min, bits);
	unsigned u = static_cast<unsigned>(v) - static_cast<unsigned>(min);
	if (bits < 32)
		u &= (1u << bits) - 1;
	pack_bits(s, u, bits);
}

inline int unpack_int(NetworkBitStream& s, int min, unsigned bits)
{
	return static_cast<int>(unpack_bits(s, bits) + static_cast<unsigned>(min));
}

inline bool can_pack_float(float v, float min, float max) { return min <= v && v <= max; }

// 16 bits store a half float, 32 the raw float; other sizes quantise [min, max]
// onto the codes 0 .. 2^bits - 2.
void pack_float(NetworkBitStream& s, float v, float min, float max, int bits);
// A value no packer could have written for the range sets `error` and reads as min.
float unpack_float(NetworkBitStream& s, float min, float max, int bits);

// 2 + 3 * ((bits - 2) / 3) bits: the index of the largest component and the
// other three. The quaternion is normalised first, so rounding drift from
// repeated products does not push a component out of range.
void pack_quaternion(NetworkBitStream& s, const Quaternion& q, int bits);
Quaternion unpack_quaternion(NetworkBitStream& s, int bits);

// Groups of at most 7 bits, least significant first, each after a continuation
// bit; bits is the declared width of the value and bounds the number of groups.
void pack_mb32(NetworkBitStream& s, unsigned v, unsigned bits);
unsigned unpack_mb32(NetworkBitStream& s, unsigned bits);

inline unsigned char bits_to_store_unsigned(unsigned v)
{
	return v == 0 ? 0 : static_cast<unsigned char>(32 - __builtin_clz(v));
}

}  // namespace kelvaron
