// The identity constant and the conversions from rotation matrices to quaternions.

#include "foundation/math/quaternion.h"

#include "foundation/math/matrix3x3.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

namespace quaternion_internal {

const Quaternion identity = {0.0f, 0.0f, 0.0f, 1.0f};

// m[r][c] of an orthonormal block; t is the trace including the fourth diagonal term.
// The trace branch yields a non-positive w, the other branch the opposite sign:
// both are the same rotation.
Quaternion from_orthonormal(const float m[3][3], float t)
{
	Quaternion q;
	if (static_cast<double>(t) >= 1.0) {
		float s = 2.0f * std::sqrt(t);
		q.w = -s / 4.0f;
		q.x = (m[2][1] - m[1][2]) / s;
		q.y = (m[0][2] - m[2][0]) / s;
		q.z = (m[1][0] - m[0][1]) / s;
		return q;
	}
	unsigned i = m[0][0] <= m[1][1] ? 1 : 0;
	if (m[2][2] > m[i][i])
		i = 2;
	unsigned j = (1u << i) & 3;
	unsigned k = (1u << j) & 3;
	float s = 2.0f * std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1.0f);
	float c[3];
	c[i] = s / 4.0f;
	c[j] = (m[j][i] + m[i][j]) / s;
	c[k] = (m[k][i] + m[i][k]) / s;
	q.x = c[0];
	q.y = c[1];
	q.z = c[2];
	q.w = (m[j][k] - m[k][j]) / s;
	return q;
}

}  // namespace quaternion_internal

const Quaternion& quaternion_identity() { return quaternion_internal::identity; }

Quaternion quaternion_orthogonal(const Matrix4x4& mat)
{
	float m[3][3];
	for (unsigned r = 0; r < 3; ++r)
		for (unsigned c = 0; c < 3; ++c)
			m[r][c] = element(mat, r, c);
	float t = m[0][0] + m[1][1] + m[2][2] + mat.v[15];
	return quaternion_internal::from_orthonormal(m, t);
}

Quaternion quaternion(const Matrix4x4& mat)
{
	float len[3];
	for (unsigned r = 0; r < 3; ++r) {
		len[r] = length(axis(mat, r));
		if (-1e-5f < len[r] && len[r] < 1e-5f)
			return quaternion_identity();
	}
	float m[3][3];
	for (unsigned r = 0; r < 3; ++r)
		for (unsigned c = 0; c < 3; ++c)
			m[r][c] = element(mat, r, c) / len[r];
	float t = m[0][0] + m[1][1] + m[2][2] + mat.v[15];
	return quaternion_internal::from_orthonormal(m, t);
}

Quaternion quaternion(const Matrix3x3& mat)
{
	float m[3][3];
	for (unsigned r = 0; r < 3; ++r)
		for (unsigned c = 0; c < 3; ++c)
			m[r][c] = element(mat, r, c);
	float t = m[0][0] + m[1][1] + m[2][2] + 1.0f;
	return quaternion_internal::from_orthonormal(m, t);
}

Quaternion quaternion(const Vector3& y, const Vector3& z)
{
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = cross(y, z);
	axis(m, 1) = y;
	axis(m, 2) = z;
	return quaternion_orthogonal(m);
}

}  // namespace kelvaron
