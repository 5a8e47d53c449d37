// Quantised floats, compressed quaternions and variable-length integers.

#include "foundation/network/network_bit_stream.h"

#include "foundation/math/half.h"
#include "foundation/math/math.h"

namespace kelvaron {

namespace network_bit_stream_internal {

constexpr float quaternion_bound = 0.72f;

inline float top_code(int bits) { return static_cast<float>((1ull << bits) - 2); }

}  // namespace network_bit_stream_internal

void pack_float(NetworkBitStream& s, float v, float min, float max, int bits)
{
	KV_ASSERT_TEXT(can_pack_float(v, min, max), "can_pack_float(v,min,max)", "");
	KV_ASSERT(bits > 1, "");
	if (bits == 16) {
		pack_int(s, float_to_half(v), 0, 16);
	} else if (bits == 32) {
		pack_bits(s, float_bits(v), 32);
	} else {
		KV_ASSERT(bits > 1 && bits < 32, "");
		if (bits <= 1 || bits >= 32)
			return;
		float q = (v - min) / (max - min) * network_bit_stream_internal::top_code(bits) + 0.5f;
		// An empty range gives no defined code; keep the conversion itself defined.
		unsigned code = q >= 0.0f && q < 4294967296.0f ? static_cast<unsigned>(q) : 0u;
		// From 25 bits on the top code is no float: it rounds up to 2^bits, and a
		// value at or near max would give a code beyond the field. Values below
		// keep the codes they always had.
		unsigned top = (1u << bits) - 2;
		if (code > top)
			code = top;
		pack_int(s, static_cast<int>(code), 0, static_cast<unsigned>(bits));
	}
}

float unpack_float(NetworkBitStream& s, float min, float max, int bits)
{
	float v;
	bool sound;
	if (bits == 16) {
		v = half_to_float(static_cast<half>(unpack_int(s, 0, 16) & 0xFFFF));
		// Half rounding is monotonic, so a packed value lies between the rounded bounds.
		sound = half_to_float(float_to_half(min)) <= v && v <= half_to_float(float_to_half(max));
	} else if (bits == 32) {
		v = float_from_bits(unpack_bits(s, 32));
		sound = can_pack_float(v, min, max);
	} else {
		KV_ASSERT(bits > 1 && bits < 32, "");
		if (bits <= 1 || bits >= 32)
			return min;
		unsigned q = unpack_bits(s, static_cast<unsigned>(bits));
		sound = q <= (1u << bits) - 2;
		v = static_cast<float>(q) / network_bit_stream_internal::top_code(bits) * (max - min) + min;
	}
	if (s.error)
		return min;
	if (!sound) {
		s.error = 1;
		return min;
	}
	return v;
}

void pack_quaternion(NetworkBitStream& s, const Quaternion& q_in, int bits)
{
	using network_bit_stream_internal::quaternion_bound;
	Quaternion q = normalize(q_in);
	const float c[4] = {q.x, q.y, q.z, q.w};
	unsigned largest = 0;
	for (unsigned i = 1; i < 4; ++i)
		if (c[i] * c[i] > c[largest] * c[largest])
			largest = i;
	float sign = c[largest] < 0.0f ? -1.0f : 1.0f;
	int per = (bits - 2) / 3;
	pack_bits(s, largest, 2);
	for (unsigned i = 0; i < 4; ++i) {
		if (i == largest)
			continue;
		// After normalising the smaller components are within 1/sqrt(2) plus rounding.
		float v = math::clamp(c[i] * sign, -quaternion_bound, quaternion_bound);
		pack_float(s, v, -quaternion_bound, quaternion_bound, per);
	}
}

Quaternion unpack_quaternion(NetworkBitStream& s, int bits)
{
	using network_bit_stream_internal::quaternion_bound;
	int per = (bits - 2) / 3;
	unsigned largest = unpack_bits(s, 2);
	float a = unpack_float(s, -quaternion_bound, quaternion_bound, per);
	float b = unpack_float(s, -quaternion_bound, quaternion_bound, per);
	float c = unpack_float(s, -quaternion_bound, quaternion_bound, per);
	float rest = math::clamp(1.0f - a * a - b * b - c * c, 0.0f, 1.0f);
	float others[3] = {a, b, c};
	float out[4];
	unsigned k = 0;
	for (unsigned i = 0; i < 4; ++i)
		out[i] = i == largest ? std::sqrt(rest) : others[k++];
	return {out[0], out[1], out[2], out[3]};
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
