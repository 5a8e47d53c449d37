#pragma once
// The quantising codec every ranged value between peers goes through, over
// the bit registers: a float as a half, as its own 32 bits or as a code of
// its range, and a quaternion as the index of its largest component and the
// other three. The arithmetic is worked out once per range (FloatCoding), so
// that a writer of many values repeats only the part that depends on the
// value. Writers report values outside their range; readers mark values no
// writer could have produced.

#include "foundation/math/half.h"
#include "foundation/math/quaternion.h"
#include "foundation/network/bit_registers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron::bit_codec {

// The smaller three components of a unit quaternion stay within 1/sqrt(2);
// the range leaves room for rounding.
constexpr float QUATERNION_BOUND = 0.72f;

// How one float of [min, max] in `bits` bits goes on the wire, with what the
// arithmetic needs.
struct FloatCoding {
	// A half, the float's own 32 bits, a code of the range, or, for bits no
	// form has, nothing at all (a writer asserts, a reader fails).
	enum Form : uint8_t { HALF, RAW, CODE, NO_FORM };

	uint8_t form;
	uint8_t bits;
	float min;
	float max;
	// max - min, as the encoding divides by it.
	float range;
	// The top code 2^bits - 2, as a float and as an integer.
	float top;
	uint32_t top_code;
	// What a reader accepts: the range, for halves rounded to halves.
	float low;
	float high;
};

inline uint8_t float_form(int bits)
{
	if (bits == 16)
		return FloatCoding::HALF;
	if (bits == 32)
		return FloatCoding::RAW;
	return bits >= 2 && bits < 32 ? FloatCoding::CODE : FloatCoding::NO_FORM;
}

// `table` is the float-to-half table (half.h), needed for the bounds of halves.
inline FloatCoding float_coding(float min, float max, int bits, const half* table)
{
	FloatCoding c{};
	c.form = float_form(bits);
	c.bits = static_cast<uint8_t>(bits >= 0 && bits < 256 ? bits : 0);
	c.min = min;
	c.max = max;
	c.range = max - min;
	c.low = min;
	c.high = max;
	if (c.form == FloatCoding::CODE) {
		c.top_code = (1u << bits) - 2;
		c.top = static_cast<float>(c.top_code);
	} else if (c.form == FloatCoding::HALF) {
		// Half rounding is monotonic, so a written half lies between the
		// rounded bounds.
		c.low = half_to_float(float_to_half(min, table));
		c.high = half_to_float(float_to_half(max, table));
	}
	return c;
}

// The largest value an int of `bits` bits from `min` stands for, in 64 bits:
// 32 bits reach min + 2^32 - 1.
inline int64_t int_top(int64_t min, unsigned bits)
{
	return min + ((bits >= 32 ? int64_t(1) << 32 : int64_t(1) << bits) - 1);
}

inline bool int_in_range(int64_t v, int64_t min, unsigned bits) { return min <= v && v <= int_top(min, bits); }

// Without a branch: a writer of many values tests them all and reports after.
[[gnu::always_inline]] inline bool in_range(float v, const FloatCoding& c) { return (c.min <= v) & (v <= c.max); }

// Three values tested without a branch.
[[gnu::always_inline]] inline bool all_in_range(float a, float b, float d, const FloatCoding& c)
{
	const bool x = in_range(a, c), y = in_range(b, c), z = in_range(d, c);
	return x & y & z;
}

// The code of v: (v - min) / (max - min) x top + 0.5, truncated.
[[gnu::always_inline]] inline unsigned float_code(float v, const FloatCoding& c)
{
	const float q = (v - c.min) / c.range * c.top + 0.5f;
	// An empty range gives no defined code; keep the conversion defined.
	const unsigned code = q >= 0.0f && q < 4294967296.0f ? static_cast<unsigned>(q) : 0u;
	// From 25 bits on the top code is no float and rounds up past the field.
	return code > c.top_code ? c.top_code : code;
}

[[gnu::always_inline]] inline float code_value(unsigned code, const FloatCoding& c)
{
	return static_cast<float>(code) / c.top * c.range + c.min;
}

// One float in its coding; false when the coding has no form to write it in
// (nothing is written). The range is the caller's to test.
template <class W>
[[gnu::always_inline]] inline bool put_float(W& w, float v, const FloatCoding& c)
{
	switch (c.form) {
	case FloatCoding::HALF: w.put(float_to_half(v), 16); return true;
	case FloatCoding::RAW: w.put(float_bits(v), 32); return true;
	case FloatCoding::CODE: w.put(float_code(v, c), c.bits); return true;
	default: return false;
	}
}

// The readers give back the value read either way; after a failed read it
// means nothing.
template <class R>
[[gnu::always_inline]] inline float get_half(R& r, const FloatCoding& c)
{
	const float v = half_to_float(static_cast<half>(r.get(16)));
	r.failed |= !(c.low <= v && v <= c.high);
	return v;
}

template <class R>
[[gnu::always_inline]] inline float get_code(R& r, const FloatCoding& c)
{
	const unsigned code = r.get(c.bits);
	r.failed |= code > c.top_code;
	return code_value(code, c);
}

template <class R>
[[gnu::always_inline]] inline float get_float(R& r, const FloatCoding& c)
{
	switch (c.form) {
	case FloatCoding::HALF: return get_half(r, c);
	case FloatCoding::RAW: {
		const float v = float_from_bits(r.get(32));
		r.failed |= !in_range(v, c);
		return v;
	}
	case FloatCoding::CODE: return get_code(r, c);
	default: r.failed = true; return c.min;
	}
}

// The coding of each of a quaternion's three stored components, for the
// quaternion's own bits.
inline FloatCoding quaternion_coding(int bits, const half* table)
{
	return float_coding(-QUATERNION_BOUND, QUATERNION_BOUND, (bits - 2) / 3, table);
}

// The largest component's index (the first of equal squares) and the factor
// that makes it positive, so the receiver can rebuild it as a root; the four
// floats x, y, z, w at `value`. Components are read where they lie, one at a
// time: a copy of the whole value made just before would have its parts read
// back through the store buffer, which costs more than the loads.
struct SmallestThree {
	const char* value;
	unsigned largest;
	float sign;

	[[gnu::always_inline]] explicit SmallestThree(const char* q) : value(q)
	{
		largest = 0;
		float square = component(0) * component(0);
		for (unsigned i = 1; i < 4; ++i) {
			const float sq = component(i) * component(i);
			// Through a mask the compiler cannot see into: which component is
			// largest follows the data, and a compiler that made the choice a
			// branch would miss a third of the time.
			unsigned larger = 0u - static_cast<unsigned>(sq > square);
			asm("" : "+r"(larger));
			largest ^= (largest ^ i) & larger;
			square = sq > square ? sq : square;
		}
		sign = component(largest) < 0.0f ? -1.0f : 1.0f;
	}
	float component(unsigned i) const
	{
		float v;
		memcpy(&v, value + 4 * i, 4);
		return v;
	}
	// The k-th of the three others, in order, made to go with a positive largest.
	float other(unsigned k) const { return component(k + (k >= largest ? 1 : 0)) * sign; }
};

// put_quaternion for a coding known to be a code form: the codes lie below
// 2^bits and the index below 4, so nothing is masked.
template <class W>
[[gnu::always_inline]] inline bool put_quaternion_code(W& w, const SmallestThree& q, const FloatCoding& c)
{
	const float a = q.other(0), b = q.other(1), d = q.other(2);
	const unsigned x = float_code(a, c), y = float_code(b, c), z = float_code(d, c);
	if (2 + 3 * c.bits <= 32) {
		w.put_fitting(q.largest | x << 2 | y << (2 + c.bits) | z << (2 + 2 * c.bits), 2 + 3 * c.bits);
	} else {
		w.put_fitting(q.largest, 2);
		w.put_fitting(x, c.bits);
		w.put_fitting(y, c.bits);
		w.put_fitting(z, c.bits);
	}
	return all_in_range(a, b, d, c);
}

// The index in 2 bits, then the three others in the components' coding; false
// when one of them lies outside it or the coding has no form.
template <class W>
[[gnu::always_inline]] inline bool put_quaternion(W& w, const SmallestThree& q, const FloatCoding& c)
{
	if (c.form == FloatCoding::CODE)
		return put_quaternion_code(w, q, c);
	const float a = q.other(0), b = q.other(1), d = q.other(2);
	w.put(q.largest, 2);
	// One statement each: the operands of & have no order, and these write.
	bool written = put_float(w, a, c);
	written &= put_float(w, b, c);
	written &= put_float(w, d, c);
	return written & all_in_range(a, b, d, c);
}

// The largest component, rebuilt from the other three: the root of what they
// leave of 1. Every reader of a quaternion's codes works it out here, so that
// they give the same bits.
[[gnu::always_inline]] inline float largest_component(float a, float b, float c)
{
	float rest = 1.0f - a * a - b * b - c * c;
	rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
	return std::sqrt(rest);
}

// The three stored components keep their order around the rebuilt largest.
[[gnu::always_inline]] inline Quaternion rebuilt_quaternion(unsigned largest, float a, float b, float c)
{
	const float root = largest_component(a, b, c);
	// Each component picked by index, through masks the compiler cannot see
	// into: the largest follows the data, and branches on it would miss.
	const float picks[4] = {a, b, c, root};
	float q[4];
	for (unsigned j = 0; j < 4; ++j) {
		unsigned past = 0u - static_cast<unsigned>(j > largest);
		unsigned at = 0u - static_cast<unsigned>(j == largest);
		asm("" : "+r"(past), "+r"(at));
		const unsigned stored = j + past;
		q[j] = picks[stored ^ ((stored ^ 3u) & at)];
	}
	return Quaternion{q[0], q[1], q[2], q[3]};
}

// get_quaternion for a coding known to be a code form.
template <class R>
[[gnu::always_inline]] inline Quaternion get_quaternion_code(R& r, const FloatCoding& c)
{
	const unsigned largest = r.get(2);
	const float a = get_code(r, c), b = get_code(r, c), d = get_code(r, c);
	return rebuilt_quaternion(largest, a, b, d);
}

template <class R>
[[gnu::always_inline]] inline Quaternion get_quaternion(R& r, const FloatCoding& c)
{
	if (c.form == FloatCoding::NO_FORM) {
		r.failed = true;
		return Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
	}
	if (c.form == FloatCoding::CODE)
		return get_quaternion_code(r, c);
	const unsigned largest = r.get(2);
	const float a = get_float(r, c), b = get_float(r, c), d = get_float(r, c);
	return rebuilt_quaternion(largest, a, b, d);
}

}  // namespace kelvaron::bit_codec
