// The shared matrix constants, the determinant and the general inverse.

#include "foundation/math/matrix4x4.h"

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

inline void swap_rows(Matrix4x4& m, unsigned a, unsigned b)
{
	for (unsigned j = 0; j < 4; ++j) {
		float t = m.v[4 * a + j];
		m.v[4 * a + j] = m.v[4 * b + j];
		m.v[4 * b + j] = t;
	}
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

Matrix4x4 inverse(const Matrix4x4& m)
{
	using namespace matrix4x4_internal;
	Matrix4x4 r = identity;
	Matrix4x4 a = m;
	for (unsigned c = 0; c < 4; ++c) {
		unsigned p = c;
		for (unsigned k = c + 1; k < 4; ++k)
			if (std::fabs(a.v[4 * k + c]) > std::fabs(a.v[4 * p + c]))
				p = k;
		if (p != c) {
			swap_rows(a, p, c);
			swap_rows(r, p, c);
		}
		float pivot = a.v[4 * c + c];
		// Singular: hand back what has been eliminated so far.
		if (pivot == 0.0f)
			return r;
		for (unsigned j = 0; j < 4; ++j) {
			a.v[4 * c + j] /= pivot;
			r.v[4 * c + j] /= pivot;
		}
		for (unsigned k = 0; k < 4; ++k) {
			if (k == c)
				continue;
			float f = a.v[4 * k + c];
			for (unsigned j = 0; j < 4; ++j) {
				a.v[4 * k + j] -= f * a.v[4 * c + j];
				r.v[4 * k + j] -= f * r.v[4 * c + j];
			}
		}
	}
	return r;
}

}  // namespace kelvaron
