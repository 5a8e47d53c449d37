/*
 * Computes quaternion inverses, blends and look rotations, blends poses, and tests whether a pose
 * suits the physics layer. The blends use the sign of a dot product to take the shorter way round,
 * and blend_normalized does the straight part once the side is settled. is_valid_for_physics
 * removes scale, converts through physics_rotation and judges the quaternion it gets. No state is
 * kept, but regrouping an expression can change the last bits of a result.
 */
#include "application/script/interface/lua_math_kernels.h"

#include <cmath>

namespace kelvaron::lua_math_kernels {

namespace lua_math_kernels_internal {

// A straight blend that has already chosen its side, normalised.
inline Quaternion blend_normalized(const Quaternion& a, const Quaternion& b, float t)
{
	Quaternion q = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
	return normalize(q);
}

// The rotation block of a unit quaternion taken the way the physics layer takes
// it: the columns of the 3x3 are the pose's axes, w comes from the trace when the
// trace is not negative, else the largest diagonal element leads.
Quaternion physics_rotation(const Matrix4x4& m)
{
	// c[r][col] = element r of axis col.
	float c[3][3];
	// Each axis occupies four consecutive floats, so element 2 of axis 1 is read from v[6].
	for (unsigned r = 0; r < 3; ++r)
		for (unsigned col = 0; col < 3; ++col)
			c[r][col] = m.v[4 * col + r];
	float q[3];
	float w;
	float trace = c[0][0] + c[1][1] + c[2][2];
	// A trace of at least zero makes the root at least 1, so the division by h is well behaved.
	// For the identity the trace is 3, h is 2 and w is 1.
	if (trace >= 0.0f) {
		float h = std::sqrt(trace + 1.0f);
		w = 0.5f * h;
		h = 0.5f / h;
		q[0] = (c[2][1] - c[1][2]) * h;
		q[1] = (c[0][2] - c[2][0]) * h;
		q[2] = (c[1][0] - c[0][1]) * h;
	} else {
		// Picks the largest diagonal element; j and k follow it cyclically. A half turn about x
		// has the diagonal 1, -1, -1, so i is 0, h is 2 and q[0] becomes 1.
		unsigned i = c[1][1] > c[0][0] ? 1 : 0;
		if (c[2][2] > c[i][i])
			i = 2;
		unsigned j = (i + 1) % 3;
		unsigned k = (j + 1) % 3;
		float h = std::sqrt(c[i][i] - (c[j][j] + c[k][k]) + 1.0f);
		q[i] = 0.5f * h;
		h = 0.5f / h;
		q[j] = (c[i][j] + c[j][i]) * h;
		q[k] = (c[k][i] + c[i][k]) * h;
		w = (c[k][j] - c[j][k]) * h;
	}
	return {q[0], q[1], q[2], w};
}

}  // namespace lua_math_kernels_internal

using namespace lua_math_kernels_internal;

Quaternion inverse(const Quaternion& q)
{
	float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	if (n == 0.0f)
		n = 1.0f;
	// The negative factor flips x, y and z, and -s keeps the sign of w. For (0, 0, 0, 2) n is 4, s
	// is -0.25 and w becomes 0.5.
	float s = -1.0f / n;
	return {q.x * s, q.y * s, q.z * s, q.w * -s};
}

Quaternion lerp(const Quaternion& a, const Quaternion& b, float t)
{
	// This is the blend from a to -b with its sign reversed, which is the same rotation: t = 0
	// gives -a and t = 1 gives b.
	if (dot(a, b) < 0.0f) {
		Quaternion q = {(a.x + b.x) * t - a.x, (a.y + b.y) * t - a.y, (a.z + b.z) * t - a.z, (a.w + b.w) * t - a.w};
		return normalize(q);
	}
	return blend_normalized(a, b, t);
}

Quaternion slerp(const Quaternion& a, const Quaternion& b_in, float t)
{
	Quaternion b = b_in;
	float c = dot(a, b);
	if (c < 0.0f) {
		c = -c;
		b = {-b.x, -b.y, -b.z, -b.w};
	}
	// Close rotations: the ratio of sines loses precision, the straight path does not.
	if (!(c < 0.95f))
		return blend_normalized(a, b, t);
	if (c > 1.0f)
		c = 1.0f;
	else if (c < -1.0f)
		c = -1.0f;
	// Since c is below 0.95 here, s stays above about 0.31 and can be divided by. At 90 degrees
	// and t = 0.5 both weights are about 0.707.
	float theta = std::acos(c);
	float s = std::sin(theta);
	float sb = std::sin(theta * t);
	float sa = std::sin(theta * (1.0f - t));
	return {(a.x * sa + b.x * sb) / s, (a.y * sa + b.y * sb) / s, (a.z * sa + b.z * sb) / s,
	        (a.w * sa + b.w * sb) / s};
}

Quaternion look(const Vector3& dir, const Vector3& up)
{
	if (is_zero(dir) || is_zero(up))
		return {0.0f, 0.0f, 0.0f, 1.0f};
	Matrix4x4 m = matrix4x4_identity();
	Vector3 forward = normalize(dir);
	// Removes from up its part along forward, leaving a perpendicular remainder. With forward (0,
	// 1, 0) and up (0, 1, 1), d is 1 and the remainder is (0, 0, 1).
	float d = up.x * forward.x + up.y * forward.y + up.z * forward.z;
	Vector3 side_up = normalize(Vector3{up.x - forward.x * d, up.y - forward.y * d, up.z - forward.z * d});
	axis(m, 0) = cross(forward, side_up);
	axis(m, 1) = forward;
	axis(m, 2) = side_up;
	return quaternion_orthogonal(m);
}

Matrix4x4 lerp(const Matrix4x4& a, const Matrix4x4& b, float t)
{
	float u = 1.0f - t;
	const Vector3& ta = translation(a);
	const Vector3& tb = translation(b);
	Vector3 p = {u * ta.x + t * tb.x, u * ta.y + t * tb.y, u * ta.z + t * tb.z};
	Quaternion qa = quaternion(a);
	Quaternion qb = quaternion(b);
	Quaternion q;
	if (dot(qa, qb) < 0.0f)
		q = {t * (qa.x + qb.x) - qa.x, t * (qa.y + qb.y) - qa.y, t * (qa.z + qb.z) - qa.z, t * (qa.w + qb.w) - qa.w};
	else
		q = {qa.x + t * (qb.x - qa.x), qa.y + t * (qb.y - qa.y), qa.z + t * (qb.z - qa.z), qa.w + t * (qb.w - qa.w)};
	return matrix4x4(normalize(q), p);
}

bool is_valid_for_physics(const Matrix4x4& m)
{
	Matrix4x4 unit = m;
	// Resetting the scale first means a pose is not refused for being scaled.
	set_scale(unit, Vector3{1.0f, 1.0f, 1.0f});
	const Vector3& p = translation(unit);
	if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
		return false;
	Quaternion q = physics_rotation(unit);
	if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
		return false;
	// Skewed axes give a quaternion whose length is off 1. A length of 1.00005 passes and 1.0002
	// does not.
	float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
	return std::fabs(length - 1.0f) < 1e-4f;
}

}  // namespace kelvaron::lua_math_kernels
