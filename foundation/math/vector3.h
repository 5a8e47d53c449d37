/*
 * Value arithmetic on three floats, with the geometry built on top of it. Lengths and distances
 * reduce to dot, normalize divides by length, and orthonormalize and make_axes combine these with
 * cross to derive perpendicular directions. Functions that expect a unit vector do not check for
 * it; a longer or shorter one gives a result that is no longer perpendicular.
 */
#pragma once
// Three-component float vector: points and directions (x right, y forward, z up).

#include "foundation/math/math.h"

namespace kelvaron {

// May alias floats: matrices hand out their rows as Vector3 references into
// their float arrays.
struct __attribute__((may_alias)) Vector3 {
	// Order and packing matter: element() and the matrix rows treat these as three consecutive
	// floats.
	float x, y, z;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & x & y & z;
	}
};

struct MagnitudeAndDirection;

inline Vector3 vector3(float x, float y, float z) { return Vector3{x, y, z}; }

// i runs from 0 to 2 and is not checked.
inline float element(const Vector3& v, unsigned i) { return reinterpret_cast<const float*>(&v)[i]; }
inline float& element(Vector3& v, unsigned i) { return reinterpret_cast<float*>(&v)[i]; }

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline Vector3 operator*(const Vector3& a, float f) { return {a.x * f, a.y * f, a.z * f}; }
inline Vector3 operator*(float f, const Vector3& a) { return {f * a.x, f * a.y, f * a.z}; }
inline Vector3 operator/(const Vector3& a, float f) { return {a.x / f, a.y / f, a.z / f}; }
inline Vector3 operator*(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vector3 operator/(const Vector3& a, const Vector3& b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline Vector3& operator+=(Vector3& a, const Vector3& b) { return a = a + b; }
inline Vector3& operator-=(Vector3& a, const Vector3& b) { return a = a - b; }
inline Vector3& operator*=(Vector3& a, float f) { return a = a * f; }
inline Vector3& operator/=(Vector3& a, float f) { return a = a / f; }
inline Vector3& operator*=(Vector3& a, const Vector3& b) { return a = a * b; }
inline Vector3& operator/=(Vector3& a, const Vector3& b) { return a = a / b; }
inline bool operator==(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vector3& a, const Vector3& b) { return !(a == b); }
// Lexicographic, so vectors can key sorted containers.
inline bool operator<(const Vector3& a, const Vector3& b)
{
	// A later component decides only when the earlier ones are equal: (1, 2, 9) comes before (1,
	// 3, 0) because 2 < 3. Keys must hold no NaN, which has no place in this order.
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	return a.z < b.z;
}
inline bool operator>(const Vector3& a, const Vector3& b) { return b < a; }

inline float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length_squared(const Vector3& a) { return dot(a, a); }
inline float length(const Vector3& a) { return math::square_root(dot(a, a)); }
inline float norm(const Vector3& a) { return length(a); }
inline float distance_squared(const Vector3& a, const Vector3& b) { return length_squared(b - a); }
inline float distance(const Vector3& a, const Vector3& b) { return length(b - a); }
inline Vector3 lerp(const Vector3& a, const Vector3& b, float t) { return a * (1.0f - t) + b * t; }
// Works per component, so the result may be neither argument: (1, 5, 0) and (2, 3, 0) give (1, 3,
// 0). With max it yields the corners of the box around two points.
inline Vector3 min(const Vector3& a, const Vector3& b)
{
	return {math::min(a.x, b.x), math::min(a.y, b.y), math::min(a.z, b.z)};
}
inline Vector3 max(const Vector3& a, const Vector3& b)
{
	return {math::max(a.x, b.x), math::max(a.y, b.y), math::max(a.z, b.z)};
}
// An exact test: -0 counts as zero, a tiny non-zero component does not.
inline bool is_zero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Right-handed: right cross forward is up. Swapping the arguments flips the sign, and parallel
// vectors give zero.
inline Vector3 cross(const Vector3& a, const Vector3& b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Lengths below 0.0001 give the zero vector rather than a blown-up direction.
inline Vector3 normalize(const Vector3& v)
{
	float l = length(v);
	// Compared in double, so the float nearest to 0.0001, which lies just below it, still counts
	// as too short. A NaN length fails the test and carries on into the division.
	if (static_cast<double>(l) < 0.0001)
		return {0.0f, 0.0f, 0.0f};
	return v / l;
}

// The unit vector of axis i; zero for i above 2.
inline Vector3 vector3_base(unsigned i)
{
	// The counterpart of element(): component i of the result is 1, the others are 0.
	switch (i) {
	case 0: return {1.0f, 0.0f, 0.0f};
	case 1: return {0.0f, 1.0f, 0.0f};
	case 2: return {0.0f, 0.0f, 1.0f};
	default: return {0.0f, 0.0f, 0.0f};
	}
}

inline Vector3 vector3_right() { return {1.0f, 0.0f, 0.0f}; }
inline Vector3 vector3_left() { return {-1.0f, 0.0f, 0.0f}; }
inline Vector3 vector3_forward() { return {0.0f, 1.0f, 0.0f}; }
inline Vector3 vector3_backward() { return {0.0f, -1.0f, 0.0f}; }
inline Vector3 vector3_up() { return {0.0f, 0.0f, 1.0f}; }
inline Vector3 vector3_down() { return {0.0f, 0.0f, -1.0f}; }

// v made perpendicular to the unit vector ref, then normalised.
inline Vector3 orthonormalize(const Vector3& v, const Vector3& ref) { return normalize(v - ref * dot(v, ref)); }

// Completes the unit vector x to a right-handed frame (x, y, z).
inline void make_axes(const Vector3& x, Vector3& y, Vector3& z)
{
	double xz = x.z;
	// Both candidates are perpendicular to x by construction; the choice keeps them long enough to
	// normalise. With |x.z| below 0.5 the first is longer than 0.86, otherwise the second is at
	// least 0.5 long. For x = (0, 0, 1) the second gives y = (0, 1, 0) and then z = (-1, 0, 0).
	Vector3 c = (-0.5 < xz && xz < 0.5) ? Vector3{-x.y, x.x, 0.0f} : Vector3{0.0f, x.z, -x.y};
	// y is written before x is read again for z, so y must not refer to the same object as x.
	y = orthonormalize(c, x);
	// Needs no normalising: the cross product of two perpendicular unit vectors already has length
	// 1.
	z = cross(x, y);
}

// Multiplying the two members gives back the original vector, up to rounding.
struct MagnitudeAndDirection {
	float magnitude;
	Vector3 direction;
};

// The zero vector has no direction; it gets the zero vector as one.
inline MagnitudeAndDirection magnitude_and_direction(const Vector3& v)
{
	float l = length(v);
	// Only a length of exactly 0 is singled out, unlike the 0.0001 limit in normalize: a vector of
	// length 0.00005 still gets a unit direction here.
	if (l == 0.0f)
		return {0.0f, {0.0f, 0.0f, 0.0f}};
	return {l, v / l};
}

namespace math {
inline bool valid(const Vector3& v) { return valid(v.x) && valid(v.y) && valid(v.z); }
inline Vector3 clamp(const Vector3& x, const Vector3& lo, const Vector3& hi)
{
	// lo and hi are opposite corners of a box: (5, -1, 2) clamped between (0, 0, 0) and (3, 3, 3)
	// becomes (3, 0, 2).
	return {clamp(x.x, lo.x, hi.x), clamp(x.y, lo.y, hi.y), clamp(x.z, lo.z, hi.z)};
}
}  // namespace math

}  // namespace kelvaron
