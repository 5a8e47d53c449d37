// The shared matrix constants, the determinant and the general inverse.

#include "foundation/math/matrix4x4.h"

#include <cmath>

namespace kelvaron {

namespace matrix4x4_internal {

const Matrix4x4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
const Matrix4x4 zero = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

struct Permutation {
	unsigned char c[4];
	float sign;
};

// All 24 permutations of the columns with their signs: the Leibniz expansion.
constexpr Permutation permutations[24] = {
    {{0, 1, 2, 3}, 1},  {{0, 1, 3, 2}, -1}, {{0, 2, 1, 3}, -1}, {{0, 2, 3, 1}, 1},  {{0, 3, 1, 2}, 1},
    {{0, 3, 2, 1}, -1}, {{1, 0, 2, 3}, -1}, {{1, 0, 3, 2}, 1},  {{1, 2, 0, 3}, 1},  {{1, 2, 3, 0}, -1},
    {{1, 3, 0, 2}, -1}, {{1, 3, 2, 0}, 1},  {{2, 0, 1, 3}, 1},  {{2, 0, 3, 1}, -1}, {{2, 1, 0, 3}, -1},
    {{2, 1, 3, 0}, 1},  {{2, 3, 0, 1}, 1},  {{2, 3, 1, 0}, -1}, {{3, 0, 1, 2}, -1}, {{3, 0, 2, 1}, 1},
    {{3, 1, 0, 2}, 1},  {{3, 1, 2, 0}, -1}, {{3, 2, 0, 1}, -1}, {{3, 2, 1, 0}, 1},
};

template <int C>
inline __m128 broadcast(__m128 row)
{
	return _mm_shuffle_ps(row, row, _MM_SHUFFLE(C, C, C, C));
}

template <int C>
inline float lane(__m128 row)
{
	return _mm_cvtss_f32(broadcast<C>(row));
}

// Swaps rows x and y of both matrices where the mask is set, as selections.
inline void swap_where(__m128 mask, __m128& x, __m128& y)
{
	__m128 t = _mm_blendv_ps(x, y, mask);
	y = _mm_blendv_ps(y, x, mask);
	x = t;
}

// Column C of Gauss-Jordan: the pivot is the row from C on whose element in the
// column is largest in magnitude (a later row only when strictly larger, so a
// NaN never wins); a zero pivot stops the elimination (false), leaving r as it
// is. The choice is made with masks, in lanes that all hold the column's value.
template <int C>
inline bool eliminate(__m128 (&a)[4], __m128 (&r)[4])
{
	const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
	__m128 best = _mm_and_ps(broadcast<C>(a[C]), magnitude);
	__m128 larger[4];
#pragma GCC unroll 4
	for (int k = C + 1; k < 4; ++k) {
		__m128 v = _mm_and_ps(broadcast<C>(a[k]), magnitude);
		larger[k] = _mm_cmpgt_ps(v, best);
		best = _mm_blendv_ps(best, v, larger[k]);
	}
	// The pivot row is the last one that was larger than all before it.
	__m128 later = _mm_setzero_ps();
#pragma GCC unroll 4
	for (int k = 3; k > C; --k) {
		__m128 mask = _mm_andnot_ps(later, larger[k]);
		later = _mm_or_ps(later, larger[k]);
		swap_where(mask, a[C], a[k]);
		swap_where(mask, r[C], r[k]);
	}
	float pivot = lane<C>(a[C]);
	if (pivot == 0.0f)
		return false;
	const __m128 divisor = _mm_set1_ps(pivot);
	a[C] = _mm_div_ps(a[C], divisor);
	r[C] = _mm_div_ps(r[C], divisor);
#pragma GCC unroll 4
	for (int k = 0; k < 4; ++k) {
		if (k == C)
			continue;
		const __m128 f = broadcast<C>(a[k]);
		a[k] = _mm_sub_ps(a[k], _mm_mul_ps(f, a[C]));
		r[k] = _mm_sub_ps(r[k], _mm_mul_ps(f, r[C]));
	}
	return true;
}

}  // namespace matrix4x4_internal

const Matrix4x4& matrix4x4_identity() { return matrix4x4_internal::identity; }
const Matrix4x4& matrix4x4_zero() { return matrix4x4_internal::zero; }

float determinant(const Matrix4x4& m)
{
	float d = 0.0f;
	for (const matrix4x4_internal::Permutation& p : matrix4x4_internal::permutations)
		d += p.sign * (m.v[p.c[0]] * m.v[4 + p.c[1]] * m.v[8 + p.c[2]] * m.v[12 + p.c[3]]);
	return d;
}

// Rows four lanes at a time and no branch on the data but the singular stop:
// every element goes through the same division and the same product and
// difference as in the scalar steps, so the results are those of
// single-precision scalar code.
Matrix4x4 inverse(const Matrix4x4& m)
{
	using namespace matrix4x4_internal;
	__m128 a[4] = {_mm_loadu_ps(m.v), _mm_loadu_ps(m.v + 4), _mm_loadu_ps(m.v + 8), _mm_loadu_ps(m.v + 12)};
	__m128 r[4] = {_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 0, 0, 1)};
	bool done = eliminate<0>(a, r) && eliminate<1>(a, r) && eliminate<2>(a, r) && eliminate<3>(a, r);
	(void)done;
	Matrix4x4 result;
	for (unsigned i = 0; i < 4; ++i)
		_mm_storeu_ps(result.v + 4 * i, r[i]);
	return result;
}

}  // namespace kelvaron
