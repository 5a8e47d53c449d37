/*
 * Stores the images of the three axes as rows and works on row vectors: a point's components weigh
 * the rows, so a * b applies a first, then b. Quaternions are turned into the same layout, which
 * lets both kinds of rotation be combined here.
 */
#pragma once
// A 3x3 matrix of three row vectors x, y, z: the rotation (and scale) block of a pose.

#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

struct Matrix3x3 {
	Vector3 x, y, z;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & x & y & z;
	}
};

inline Matrix3x3 matrix3x3_identity() { return {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}; }
inline void set_to_identity(Matrix3x3& m) { m = matrix3x3_identity(); }

// Indexes x, y and z as one array, so they must stay adjacent and in this order; i must be 0 to 2,
// as nothing checks it.
inline const Vector3& row(const Matrix3x3& m, unsigned i) { return reinterpret_cast<const Vector3*>(&m)[i]; }
inline Vector3& row(Matrix3x3& m, unsigned i) { return reinterpret_cast<Vector3*>(&m)[i]; }
inline float element(const Matrix3x3& m, unsigned i, unsigned j) { return element(row(m, i), j); }
inline float& element(Matrix3x3& m, unsigned i, unsigned j) { return element(row(m, i), j); }

inline Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b)
{
	// The product goes into a separate matrix because a and b are read until the last element;
	// operator*= overwrites a only afterwards.
	Matrix3x3 r;
	for (unsigned i = 0; i < 3; ++i)
		for (unsigned j = 0; j < 3; ++j)
			element(r, i, j) = element(a, i, 0) * element(b, 0, j) + element(a, i, 1) * element(b, 1, j) +
			                   element(a, i, 2) * element(b, 2, j);
	return r;
}
inline Matrix3x3& operator*=(Matrix3x3& a, const Matrix3x3& b) { return a = a * b; }
inline bool operator==(const Matrix3x3& a, const Matrix3x3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Matrix3x3& a, const Matrix3x3& b) { return !(a == b); }

inline Vector3 transform(const Matrix3x3& m, const Vector3& p) { return m.x * p.x + m.y * p.y + m.z * p.z; }

// The factor 2/n makes any non-zero quaternion a pure rotation; zero gives the identity.
inline Matrix3x3 matrix3x3(const Quaternion& q)
{
	float n = dot(q, q);
	// For q = (0, 0, 1, 1), n is 2 and f is 1, so wz = zz = 1 and the rows become (0, 1, 0), (-1,
	// 0, 0), (0, 0, 1): a quarter turn taking x to y.
	float f = n == 0.0f ? 1.0f : 2.0f / n;
	float xs = q.x * f, ys = q.y * f, zs = q.z * f;
	float wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
	float xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
	float yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
	return {{1.0f - yy - zz, xy + wz, xz - wy}, {xy - wz, 1.0f - xx - zz, yz + wx}, {xz + wy, yz - wx, 1.0f - xx - yy}};
}

namespace math {
inline bool valid(const Matrix3x3& m) { return valid(m.x) && valid(m.y) && valid(m.z); }
}  // namespace math

}  // namespace kelvaron
