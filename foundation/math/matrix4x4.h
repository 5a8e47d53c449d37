#pragma once
// A 4x4 matrix in row-major order for poses under the row-vector convention:
// rows 0..2 are the x, y, z axes, row 3 the translation, column 3 is (0, 0, 0, 1).
// A point transformed by a * b is transformed by a first, then by b.

#include "foundation/math/matrix3x3.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

#include <smmintrin.h>

namespace kelvaron {

struct Matrix4x4 {
	float v[16];

	template <class Archive>
	void serialize(Archive& a)
	{
		for (float& f : v)
			a & f;
	}
};

const Matrix4x4& matrix4x4_identity();
const Matrix4x4& matrix4x4_zero();

inline float element(const Matrix4x4& m, unsigned i, unsigned j) { return m.v[4 * i + j]; }
inline float& element(Matrix4x4& m, unsigned i, unsigned j) { return m.v[4 * i + j]; }

// Four lanes at a time, each lane summed in the order of the scalar formula
// (k = 0..3), so the results are those of single-precision scalar code.
inline Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b)
{
	const __m128 b0 = _mm_loadu_ps(b.v), b1 = _mm_loadu_ps(b.v + 4), b2 = _mm_loadu_ps(b.v + 8),
	             b3 = _mm_loadu_ps(b.v + 12);
	Matrix4x4 r;
	for (unsigned i = 0; i < 4; ++i) {
		const float* row = a.v + 4 * i;
		__m128 sum = _mm_mul_ps(_mm_set1_ps(row[0]), b0);
		sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[1]), b1));
		sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[2]), b2));
		sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[3]), b3));
		_mm_storeu_ps(r.v + 4 * i, sum);
	}
	return r;
}
inline Matrix4x4& operator*=(Matrix4x4& a, const Matrix4x4& b) { return a = a * b; }
inline bool operator==(const Matrix4x4& a, const Matrix4x4& b)
{
	for (unsigned i = 0; i < 16; ++i)
		if (a.v[i] != b.v[i])
			return false;
	return true;
}
inline bool operator!=(const Matrix4x4& a, const Matrix4x4& b) { return !(a == b); }

inline void set_to_identity_matrix(Matrix4x4& m) { m = matrix4x4_identity(); }
inline void set_to_zero_matrix(Matrix4x4& m) { m = matrix4x4_zero(); }
inline void set_to_scale_matrix(Matrix4x4& m, const Vector3& s)
{
	m = matrix4x4_identity();
	m.v[0] = s.x;
	m.v[5] = s.y;
	m.v[10] = s.z;
}

// Rows as references, so they can be read or written in place.
inline Vector3& axis(Matrix4x4& m, unsigned i) { return *reinterpret_cast<Vector3*>(&m.v[4 * i]); }
inline const Vector3& axis(const Matrix4x4& m, unsigned i) { return *reinterpret_cast<const Vector3*>(&m.v[4 * i]); }
inline Vector3& x_axis(Matrix4x4& m) { return axis(m, 0); }
inline Vector3& y_axis(Matrix4x4& m) { return axis(m, 1); }
inline Vector3& z_axis(Matrix4x4& m) { return axis(m, 2); }
inline Vector3& translation(Matrix4x4& m) { return axis(m, 3); }
inline const Vector3& x_axis(const Matrix4x4& m) { return axis(m, 0); }
inline const Vector3& y_axis(const Matrix4x4& m) { return axis(m, 1); }
inline const Vector3& z_axis(const Matrix4x4& m) { return axis(m, 2); }
inline const Vector3& translation(const Matrix4x4& m) { return axis(m, 3); }
inline Vector3& right_axis(Matrix4x4& m) { return axis(m, 0); }
inline Vector3& forward_axis(Matrix4x4& m) { return axis(m, 1); }
inline Vector3& up_axis(Matrix4x4& m) { return axis(m, 2); }
inline const Vector3& right_axis(const Matrix4x4& m) { return axis(m, 0); }
inline const Vector3& forward_axis(const Matrix4x4& m) { return axis(m, 1); }
inline const Vector3& up_axis(const Matrix4x4& m) { return axis(m, 2); }
inline void set_translation(Matrix4x4& m, const Vector3& t) { translation(m) = t; }

// p.x * row0 + p.y * row1 + p.z * row2 + row3, lane by lane in that order.
inline Vector3 transform(const Matrix4x4& m, const Vector3& p)
{
	__m128 sum = _mm_mul_ps(_mm_set1_ps(p.x), _mm_loadu_ps(m.v));
	sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(p.y), _mm_loadu_ps(m.v + 4)));
	sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(p.z), _mm_loadu_ps(m.v + 8)));
	sum = _mm_add_ps(sum, _mm_loadu_ps(m.v + 12));
	alignas(16) float out[4];
	_mm_store_ps(out, sum);
	return {out[0], out[1], out[2]};
}
inline Vector3 transform_without_translation(const Matrix4x4& m, const Vector3& p)
{
	return {p.x * m.v[0] + p.y * m.v[4] + p.z * m.v[8], p.x * m.v[1] + p.y * m.v[5] + p.z * m.v[9],
	        p.x * m.v[2] + p.y * m.v[6] + p.z * m.v[10]};
}

inline Vector3 scale(const Matrix4x4& m) { return {length(axis(m, 0)), length(axis(m, 1)), length(axis(m, 2))}; }
// Rescales the axes; a zero-length axis is the caller's concern.
inline void set_scale(Matrix4x4& m, const Vector3& s)
{
	Vector3 old = scale(m);
	axis(m, 0) *= s.x / old.x;
	axis(m, 1) *= s.y / old.y;
	axis(m, 2) *= s.z / old.z;
}

inline Matrix4x4 transpose(const Matrix4x4& m)
{
	Matrix4x4 r;
	for (unsigned i = 0; i < 4; ++i)
		for (unsigned j = 0; j < 4; ++j)
			r.v[4 * i + j] = m.v[4 * j + i];
	return r;
}

float determinant(const Matrix4x4& m);
// Gauss-Jordan with partial pivoting; a singular matrix yields a partial result.
Matrix4x4 inverse(const Matrix4x4& m);

// The inverse of a pose whose axes are orthonormal: transposed block, rotated translation.
inline Matrix4x4 orthogonal_translation_inverse(const Matrix4x4& m)
{
	Matrix4x4 r = m;
	Vector3 t = -translation(m);
	Vector3 nt = {dot(t, axis(m, 0)), dot(t, axis(m, 1)), dot(t, axis(m, 2))};
	r.v[1] = m.v[4];
	r.v[4] = m.v[1];
	r.v[2] = m.v[8];
	r.v[8] = m.v[2];
	r.v[6] = m.v[9];
	r.v[9] = m.v[6];
	translation(r) = nt;
	return r;
}

// The rotation block with the scale removed, no translation.
inline Matrix4x4 rotation(const Matrix4x4& m)
{
	Matrix4x4 r = matrix4x4_identity();
	axis(r, 0) = normalize(axis(m, 0));
	axis(r, 1) = normalize(axis(m, 1));
	axis(r, 2) = normalize(axis(m, 2));
	return r;
}
// Replaces the rotation of m by that of rot, keeping m's scale and translation.
inline void set_rotation(Matrix4x4& m, const Matrix4x4& rot)
{
	Vector3 s = scale(m);
	axis(m, 0) = normalize(axis(rot, 0)) * s.x;
	axis(m, 1) = normalize(axis(rot, 1)) * s.y;
	axis(m, 2) = normalize(axis(rot, 2)) * s.z;
}

inline Matrix3x3 matrix3x3(const Matrix4x4& m) { return {axis(m, 0), axis(m, 1), axis(m, 2)}; }

inline Matrix4x4 matrix4x4(const Quaternion& q)
{
	Matrix3x3 r = matrix3x3(q);
	return {{r.x.x, r.x.y, r.x.z, 0.0f, r.y.x, r.y.y, r.y.z, 0.0f, r.z.x, r.z.y, r.z.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
}
inline Matrix4x4 matrix4x4(const Quaternion& q, const Vector3& p)
{
	Matrix4x4 m = matrix4x4(q);
	translation(m) = p;
	return m;
}

namespace math {
inline bool valid(const Matrix4x4& m)
{
	for (float f : m.v)
		if (!valid(f))
			return false;
	return true;
}
}  // namespace math

}  // namespace kelvaron
