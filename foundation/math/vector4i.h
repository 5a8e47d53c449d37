/*
 * Arithmetic, comparison and selection on four floats at a time, without branches on the lane
 * values. Scalar results such as dot and distance are spread over all lanes, so they feed straight
 * into the next multiply, divide or select; the get functions and vector3() take values back out.
 * Unless a function says otherwise w is computed like the other lanes, so the caller has to keep
 * it at a value that does no harm.
 */
#pragma once
// Four float lanes in one SIMD register, for code that processes many objects
// per frame. Three-dimensional data keeps w = 0 so that dot is the 3D dot.

#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

#include <smmintrin.h>

namespace kelvaron {

// Compilers use aligned moves for this type, so its storage must sit on a 16-byte boundary; an
// allocator's default of 4 is not enough, and the alignment has to be passed along.
struct alignas(16) Vector4I {
	__m128 v;
};

// setr takes the lanes in memory order, which puts x in lane 0, where get_x reads it.
inline Vector4I vector4i(float x, float y, float z) { return {_mm_setr_ps(x, y, z, 0.0f)}; }
inline Vector4I vector4i(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
// An unaligned load, because a Vector4 promises only the alignment of a float.
inline Vector4I vector4i(const Vector4& v) { return {_mm_loadu_ps(&v.x)}; }
inline Vector4I vector4i_splat(float f) { return {_mm_set1_ps(f)}; }
inline Vector4I vector4i_zero() { return {_mm_setzero_ps()}; }

// The lane is a template parameter because the shuffle instruction needs its selector at compile
// time.
template <int I>
inline Vector4I splat(const Vector4I& a)
{
	static_assert(I >= 0 && I < 4, "lane index");
	return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(I, I, I, I))};
}

inline float get_x(const Vector4I& a) { return _mm_cvtss_f32(a.v); }
inline float get_y(const Vector4I& a) { return _mm_cvtss_f32(splat<1>(a).v); }
inline float get_z(const Vector4I& a) { return _mm_cvtss_f32(splat<2>(a).v); }
inline float get_w(const Vector4I& a) { return _mm_cvtss_f32(splat<3>(a).v); }
// In the selector, bits 4 and 5 name the lane to write: 0x20 is lane 2, and 0x30 in set_w is lane
// 3. The other lanes keep their values.
inline Vector4I set_z(const Vector4I& a, float z) { return {_mm_insert_ps(a.v, _mm_set_ss(z), 0x20)}; }
inline Vector4I set_w(const Vector4I& a, float w) { return {_mm_insert_ps(a.v, _mm_set_ss(w), 0x30)}; }
inline Vector3 vector3(const Vector4I& a)
{
	// The aligned store below requires this alignment. The fourth float is only there to take w,
	// which is dropped.
	alignas(16) float f[4];
	_mm_store_ps(f, a.v);
	return {f[0], f[1], f[2]};
}

// -0.0f has just the sign bit set, so the xor flips the sign of each lane; 0 becomes -0.
inline Vector4I negate(const Vector4I& a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline Vector4I add(const Vector4I& a, const Vector4I& b) { return {_mm_add_ps(a.v, b.v)}; }
inline Vector4I subtract(const Vector4I& a, const Vector4I& b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Vector4I multiply(const Vector4I& a, const Vector4I& b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Vector4I multiply(const Vector4I& a, float f) { return {_mm_mul_ps(a.v, _mm_set1_ps(f))}; }
inline Vector4I divide(const Vector4I& a, const Vector4I& b) { return {_mm_div_ps(a.v, b.v)}; }
inline Vector4I multiply_and_add(const Vector4I& a, const Vector4I& b, const Vector4I& c)
{
	return {_mm_add_ps(_mm_mul_ps(a.v, b.v), c.v)};
}
// When either lane is NaN the instruction returns the one from b, so the order of the arguments
// matters; the same holds for max.
inline Vector4I min(const Vector4I& a, const Vector4I& b) { return {_mm_min_ps(a.v, b.v)}; }
inline Vector4I max(const Vector4I& a, const Vector4I& b) { return {_mm_max_ps(a.v, b.v)}; }
inline Vector4I sqrt(const Vector4I& a) { return {_mm_sqrt_ps(a.v)}; }
// The processor's estimate (relative error up to 1.5 * 2^-12), not refined.
inline Vector4I invert_sqrt(const Vector4I& a) { return {_mm_rsqrt_ps(a.v)}; }

// The high half of 0xFF multiplies all four lanes, w included; the low half writes the sum to all
// four.
inline Vector4I dot(const Vector4I& a, const Vector4I& b) { return {_mm_dp_ps(a.v, b.v, 0xFF)}; }

inline float min_component(const Vector4I& a)
{
	// Swaps neighbours, then halves. (4, 1, 3, 0) becomes (1, 1, 0, 0) after the first step and 0
	// in every lane after the second. w counts: with w = 0 the result is never above 0.
	__m128 m = _mm_min_ps(a.v, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1)));
	m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
	return _mm_cvtss_f32(m);
}
inline float max_component(const Vector4I& a)
{
	__m128 m = _mm_max_ps(a.v, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1)));
	m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
	return _mm_cvtss_f32(m);
}

// The mask has one bit per lane, set where the comparison holds. NaN lanes compare false, and
// equal w lanes add nothing.
inline bool any_gt(const Vector4I& a, const Vector4I& b) { return _mm_movemask_ps(_mm_cmpgt_ps(a.v, b.v)) != 0; }
inline bool any_lt(const Vector4I& a, const Vector4I& b) { return _mm_movemask_ps(_mm_cmplt_ps(a.v, b.v)) != 0; }

inline Vector4I select_gt(const Vector4I& v, const Vector4I& comp, const Vector4I& t, const Vector4I& f)
{
	// The blend takes its second operand where the mask is set, hence f before t. For v = (1, 5,
	// ...) against 3, lane 0 comes from f and lane 1 from t.
	return {_mm_blendv_ps(f.v, t.v, _mm_cmpgt_ps(v.v, comp.v))};
}
inline Vector4I select_lt(const Vector4I& v, const Vector4I& comp, const Vector4I& t, const Vector4I& f)
{
	return {_mm_blendv_ps(f.v, t.v, _mm_cmplt_ps(v.v, comp.v))};
}
inline Vector4I select_le(const Vector4I& v, const Vector4I& comp, const Vector4I& t, const Vector4I& f)
{
	// Equal lanes take t here, whereas the strict versions give them f; a NaN lane takes f in all
	// three.
	return {_mm_blendv_ps(f.v, t.v, _mm_cmple_ps(v.v, comp.v))};
}

// The 3D cross product in x, y, z; w comes out 0.
inline Vector4I cross(const Vector4I& a, const Vector4I& b)
{
	__m128 a_yzx = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1));
	__m128 b_yzx = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 0, 2, 1));
	// Lane 0 is now a.x * b.y - a.y * b.x, the z of the result, so c holds (z, x, y). Rotating
	// once more below puts the lanes in order and saves a shuffle over rotating both inputs twice.
	__m128 c = _mm_sub_ps(_mm_mul_ps(a.v, b_yzx), _mm_mul_ps(a_yzx, b.v));
	c = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
	// The 8 clears lane 3, so w is 0 even where infinite or NaN w inputs would have left a NaN.
	return {_mm_insert_ps(c, c, 0x08)};
}

// The distance of two points (w lanes ignored), in every lane.
inline Vector4I distance(const Vector4I& a, const Vector4I& b)
{
	__m128 d = _mm_sub_ps(a.v, b.v);
	// 0x7F leaves w out of the sum, unlike the 0xFF in dot, and still fills every lane.
	return {_mm_sqrt_ps(_mm_dp_ps(d, d, 0x7F))};
}

inline Vector4I lerp(const Vector4I& a, const Vector4I& b, float t)
{
	// Adds the scaled difference to a: for finite input t = 0 gives a, while t = 1 reaches b only
	// up to rounding.
	return multiply_and_add(subtract(b, a), vector4i_splat(t), a);
}

}  // namespace kelvaron
