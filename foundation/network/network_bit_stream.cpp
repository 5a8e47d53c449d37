// Quantised floats and compressed quaternions through the bit codec, and
// variable-length integers.

#include "foundation/network/network_bit_stream.h"

#include "foundation/math/half.h"
#include "foundation/network/bit_codec.h"
#include "foundation/math/math.h"

namespace kelvaron {

void pack_float(NetworkBitStream& s, float v, float min, float max, int bits)
{
	KV_ASSERT_TEXT(can_pack_float(v, min, max), "can_pack_float(v,min,max)", "");
	KV_ASSERT(bits > 1, "");
	const bit_codec::FloatCoding c = bit_codec::float_coding(min, max, bits, half_globals::_half_lookup);
	KV_ASSERT(c.form != bit_codec::FloatCoding::NO_FORM, "");
	bit_codec::BitWriter w(s);
	bit_codec::put_float(w, v, c);
	w.commit(s);
}

float unpack_float(NetworkBitStream& s, float min, float max, int bits)
{
	const bit_codec::FloatCoding c = bit_codec::float_coding(min, max, bits, half_globals::_half_lookup);
	KV_ASSERT(c.form != bit_codec::FloatCoding::NO_FORM, "");
	if (c.form == bit_codec::FloatCoding::NO_FORM)
		return min;
	bit_codec::BitReader r(s);
	const float v = bit_codec::get_float(r, c);
	r.commit(s);
	return s.error ? min : v;
}

void pack_quaternion(NetworkBitStream& s, const Quaternion& q_in, int bits)
{
	using bit_codec::QUATERNION_BOUND;
	const Quaternion q = normalize(q_in);
	const float n[4] = {q.x, q.y, q.z, q.w};
	const bit_codec::SmallestThree three(reinterpret_cast<const char*>(n));
	const bit_codec::FloatCoding c = bit_codec::quaternion_coding(bits, half_globals::_half_lookup);
	KV_ASSERT(c.form != bit_codec::FloatCoding::NO_FORM, "");
	bit_codec::BitWriter w(s);
	w.put(three.largest, 2);
	for (unsigned k = 0; k < 3; ++k)
		// After normalising the smaller components are within 1/sqrt(2) plus rounding.
		bit_codec::put_float(w, math::clamp(three.other(k), -QUATERNION_BOUND, QUATERNION_BOUND), c);
	w.commit(s);
}

Quaternion unpack_quaternion(NetworkBitStream& s, int bits)
{
	const bit_codec::FloatCoding c = bit_codec::quaternion_coding(bits, half_globals::_half_lookup);
	bit_codec::BitReader r(s);
	const Quaternion q = bit_codec::get_quaternion(r, c);
	r.commit(s);
	return q;
}

void pack_mb32(NetworkBitStream& s, unsigned v, unsigned bits_in)
{
	int bits = static_cast<int>(bits_in);
	bool more;
	do {
		unsigned chunk = v & 127;
		v >>= 7;
		more = v != 0 && bits >= 8;
		pack_bits(s, more ? 1 : 0, 1);
		pack_bits(s, chunk, static_cast<unsigned>(bits < 7 ? (bits < 0 ? 0 : bits) : 7));
		bits -= 7;
	} while (more);
}

unsigned unpack_mb32(NetworkBitStream& s, unsigned bits)
{
	unsigned result = 0;
	unsigned shift = 0;
	for (;;) {
		unsigned more = unpack_bits(s, 1);
		unsigned left = bits > shift ? bits - shift : 0;
		unsigned group = left < 7 ? left : 7;
		result |= unpack_bits(s, group) << shift;
		shift += 7;
		if (s.error)
			return 0;
		if (!more)
			return result;
		// A packer continues only while at least 8 bits of the width are left.
		if (left < 8 || shift >= 32) {
			s.error = 1;
			return 0;
		}
	}
}

}  // namespace kelvaron
