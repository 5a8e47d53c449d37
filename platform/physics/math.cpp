/*
 * Holds the conversions between axis and angle, quaternion and matrix, along with normalizing and
 * the looser unit check. The matrix conversions assume unit or orthonormal input and do not
 * normalize it.
 */
#include "platform/physics/math.h"

namespace platform::physics {

Vec3 Vec3::get_normalized() const
{
	float m = magnitude();
	// A NaN length fails the comparison too and gives the zero vector.
	return m > 0 ? *this * (1.0f / m) : Vec3();
}

Quat::Quat(float angle, const Vec3& unit_axis)
{
	// A quaternion holds half the angle: a quarter turn about z gives z and w of about 0.707. An
	// axis that is not of unit length gives a quaternion that is not either.
	float s = std::sin(angle * 0.5f);
	x = unit_axis.x * s;
	y = unit_axis.y * s;
	z = unit_axis.z * s;
	w = std::cos(angle * 0.5f);
}

bool Quat::is_sane() const { return is_finite() && std::fabs(magnitude() - 1.0f) < 1e-2f; }

Mat33::Mat33(const Quat& q)
{
	float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
	float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
	float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
	float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
	// For that quarter turn zz and wz are 1, so column0 is (0, 1, 0): the x axis turns onto y.
	column0 = {1 - yy - zz, xy + wz, xz - wy};
	column1 = {xy - wz, 1 - xx - zz, yz + wx};
	column2 = {xz + wy, yz - wx, 1 - xx - yy};
}

Mat33 Mat33::get_transpose() const
{
	return {{column0.x, column1.x, column2.x}, {column0.y, column1.y, column2.y}, {column0.z, column1.z, column2.z}};
}

Quat quat_from_mat33(const Mat33& m)
{
	// Element (row r, column c) is m[c][r]; the largest of the four candidates
	// keeps the division well away from zero.
	float m00 = m[0][0], m11 = m[1][1], m22 = m[2][2];
	// For a rotation the trace is 4w² - 1, so a positive one means w is above 0.5 in size, and s
	// below is 4w.
	float trace = m00 + m11 + m22;
	Quat q;
	if (trace > 0) {
		float s = std::sqrt(trace + 1.0f) * 2.0f;
		q = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s};
	} else if (m00 > m11 && m00 > m22) {
		// Here s is 4x. A half turn about x has the diagonal 1, -1, -1, so s is 4 and x is 1,
		// where dividing by w would fail.
		float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
		q = {0.25f * s, (m[1][0] + m[0][1]) / s, (m[2][0] + m[0][2]) / s, (m[1][2] - m[2][1]) / s};
	} else if (m11 > m22) {
		float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
		q = {(m[1][0] + m[0][1]) / s, 0.25f * s, (m[2][1] + m[1][2]) / s, (m[2][0] - m[0][2]) / s};
	} else {
		float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
		q = {(m[2][0] + m[0][2]) / s, (m[2][1] + m[1][2]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
	}
	return q;
}

}  // namespace platform::physics
