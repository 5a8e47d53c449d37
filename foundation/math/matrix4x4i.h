#pragma once
// The SIMD counterpart of Matrix4x4: three axis rows and the translation row,
// row-vector convention.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector4i.h"

namespace kelvaron {

struct alignas(16) Matrix4x4I {
	Vector4I x, y, z, t;
};

inline void set(Matrix4x4I& m, const Matrix4x4I& mo) { m = mo; }
inline void set_to_identity_matrix(Matrix4x4I& m)
{
	m.x = vector4i(1.0f, 0.0f, 0.0f, 0.0f);
	m.y = vector4i(0.0f, 1.0f, 0.0f, 0.0f);
	m.z = vector4i(0.0f, 0.0f, 1.0f, 0.0f);
	m.t = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
}
inline void set_to_translation_matrix(Matrix4x4I& m, const Vector4I& t)
{
	set_to_identity_matrix(m);
	m.t = t;
}
inline const Vector4I& translation(const Matrix4x4I& m) { return m.t; }
inline Vector4I& translation(Matrix4x4I& m) { return m.t; }

inline Matrix4x4I matrix4x4i(const Matrix4x4& m)
{
	return {{_mm_loadu_ps(m.v)}, {_mm_loadu_ps(m.v + 4)}, {_mm_loadu_ps(m.v + 8)}, {_mm_loadu_ps(m.v + 12)}};
}
inline Matrix4x4 matrix4x4(const Matrix4x4I& m)
{
	Matrix4x4 r;
	_mm_storeu_ps(r.v, m.x.v);
	_mm_storeu_ps(r.v + 4, m.y.v);
	_mm_storeu_ps(r.v + 8, m.z.v);
	_mm_storeu_ps(r.v + 12, m.t.v);
	return r;
}

// p.w weighs the translation: points carry w = 1, directions w = 0.
inline Vector4I transform(const Matrix4x4I& m, const Vector4I& p)
{
	__m128 r = _mm_mul_ps(splat<3>(p).v, m.t.v);
	r = _mm_add_ps(r, _mm_mul_ps(splat<2>(p).v, m.z.v));
	r = _mm_add_ps(r, _mm_mul_ps(splat<1>(p).v, m.y.v));
	r = _mm_add_ps(r, _mm_mul_ps(splat<0>(p).v, m.x.v));
	return {r};
}

// m = m * m2.
inline void multiply_with(Matrix4x4I& m, const Matrix4x4I& m2)
{
	m.x = transform(m2, m.x);
	m.y = transform(m2, m.y);
	m.z = transform(m2, m.z);
	m.t = transform(m2, m.t);
}

// The product a * b: a point transformed by it goes through a first.
inline Matrix4x4I multiply(const Matrix4x4I& a, const Matrix4x4I& b)
{
	Matrix4x4I r = a;
	multiply_with(r, b);
	return r;
}

}  // namespace kelvaron
