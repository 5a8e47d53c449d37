#pragma once
// Rotations as quaternions (x, y, z vector part, w scalar part); q and -q are the
// same rotation. The product lhs * rhs applies rhs first.

#include "foundation/math/vector3.h"

#include <cmath>

namespace kelvaron {

struct Matrix3x3;
struct Matrix4x4;

struct Quaternion {
	float x, y, z, w;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & x & y & z & w;
	}
};

inline Quaternion quaternion(float x, float y, float z, float w) { return Quaternion{x, y, z, w}; }

// The rotation of theta radians about axis (the axis is taken as given, not normalised).
inline Quaternion quaternion(const Vector3& axis, float theta)
{
	float s = std::sin(theta / 2.0f);
	float c = std::cos(theta / 2.0f);
	return {axis.x * s, axis.y * s, axis.z * s, c};
}

const Quaternion& quaternion_identity();

inline float element(const Quaternion& q, unsigned i) { return reinterpret_cast<const float*>(&q)[i]; }
inline float& element(Quaternion& q, unsigned i) { return reinterpret_cast<float*>(&q)[i]; }

inline Quaternion operator*(const Quaternion& l, const Quaternion& r)
{
	return {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y + l.y * r.w + l.z * r.x - l.x * r.z,
	        l.w * r.z + l.z * r.w + l.x * r.y - l.y * r.x, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
}
inline Quaternion& operator*=(Quaternion& l, const Quaternion& r) { return l = l * r; }
inline Quaternion operator+(const Quaternion& a, const Quaternion& b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Quaternion operator-(const Quaternion& a, const Quaternion& b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline Quaternion operator-(const Quaternion& a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline Quaternion operator*(const Quaternion& a, float f) { return {a.x * f, a.y * f, a.z * f, a.w * f}; }
inline Quaternion operator*(float f, const Quaternion& a) { return {f * a.x, f * a.y, f * a.z, f * a.w}; }
inline Quaternion operator/(const Quaternion& a, float f) { return {a.x / f, a.y / f, a.z / f, a.w / f}; }
inline Quaternion& operator+=(Quaternion& a, const Quaternion& b) { return a = a + b; }
inline Quaternion& operator-=(Quaternion& a, const Quaternion& b) { return a = a - b; }
inline Quaternion& operator*=(Quaternion& a, float f) { return a = a * f; }
inline Quaternion& operator/=(Quaternion& a, float f) { return a = a / f; }
inline bool operator==(const Quaternion& a, const Quaternion& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const Quaternion& a, const Quaternion& b) { return !(a == b); }

inline float dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float norm(const Quaternion& q) { return math::square_root(dot(q, q)); }
inline bool is_zero(const Quaternion& q) { return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f; }
inline Quaternion conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// The zero quaternion gives itself.
inline Quaternion inverse(const Quaternion& q)
{
	float n = dot(q, q);
	if (n == 0.0f)
		n = 1.0f;
	return conjugate(q) / n;
}

// The zero quaternion gives the identity.
inline Quaternion normalize(const Quaternion& q)
{
	float l = norm(q);
	if (l == 0.0f)
		return quaternion_identity();
	return q * (1.0f / l);
}

// Takes the short way: with a negative dot it heads for -b and negates the result.
inline Quaternion lerp(const Quaternion& a, const Quaternion& b, float t)
{
	if (dot(a, b) >= 0.0f)
		return a + (b - a) * t;
	return (a + b) * t - a;
}

inline Quaternion nlerp(const Quaternion& a, const Quaternion& b, float t) { return normalize(lerp(a, b, t)); }

// The short way between unit quaternions; close ones go through nlerp.
inline Quaternion slerp(const Quaternion& a, const Quaternion& b_in, float t)
{
	Quaternion b = b_in;
	float d = dot(a, b);
	if (d < 0.0f) {
		b = -b;
		d = -d;
	}
	// Close rotations: the sine ratio loses precision, the straight path does not.
	if (d >= 0.95f)
		return nlerp(a, b, t);
	d = math::clamp(d, -1.0f, 1.0f);
	float theta = std::acos(d);
	return (a * std::sin((1.0f - t) * theta) + b * std::sin(t * theta)) / std::sin(theta);
}

// Axis and angle (0 to 2 pi) of a unit quaternion; no rotation gives the x axis.
inline void decompose(const Quaternion& q, Vector3* axis, float* theta)
{
	float s = math::square_root(q.x * q.x + q.y * q.y + q.z * q.z);
	*theta = 2.0f * std::atan2(s, q.w);
	if (s == 0.0f)
		*axis = Vector3{1.0f, 0.0f, 0.0f};
	else
		*axis = Vector3{q.x, q.y, q.z} / s;
}

inline float angle(const Quaternion& q)
{
	Vector3 axis;
	float theta;
	decompose(q, &axis, &theta);
	return theta;
}

// The same axis with f times the angle.
inline Quaternion scale_angle(const Quaternion& q, float f)
{
	Vector3 axis;
	float theta;
	decompose(q, &axis, &theta);
	return quaternion(axis, theta * f);
}

// q (v, 0) q*; for a quaternion that is not of unit length the result is also
// scaled by dot(q, q).
inline Vector3 rotate(const Quaternion& q, const Vector3& v)
{
	Quaternion r = q * Quaternion{v.x, v.y, v.z, 0.0f} * conjugate(q);
	return {r.x, r.y, r.z};
}

// Rotation of a pose matrix that may carry scale; a collapsed axis gives the identity.
Quaternion quaternion(const Matrix4x4& mat);
// Rotation of a matrix whose first three rows are orthonormal.
Quaternion quaternion_orthogonal(const Matrix4x4& mat);
Quaternion quaternion(const Matrix3x3& mat);
// The rotation whose y axis is y and z axis is z (both expected orthonormal).
Quaternion quaternion(const Vector3& y, const Vector3& z);

namespace math {
inline bool valid(const Quaternion& q) { return valid(q.x) && valid(q.y) && valid(q.z) && valid(q.w); }
}  // namespace math

}  // namespace kelvaron
