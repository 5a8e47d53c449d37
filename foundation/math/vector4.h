/*
 * Value arithmetic on four floats in which w is an ordinary component, with no special meaning for
 * points or directions. Results are returned as new values, the compound operators assign what the
 * binary ones compute, and lengths and distances reduce to the four-term dot.
 */
#pragma once
// Four-component float vector.

#include "foundation/math/math.h"

namespace kelvaron {

struct Vector4 {
	// Kept in this order without gaps: element() indexes from the first float, and the SIMD type
	// loads all four at once starting at x.
	float x, y, z, w;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & x & y & z & w;
	}
};

inline Vector4 vector4(float x, float y, float z, float w) { return Vector4{x, y, z, w}; }

// i runs from 0 to 3 and is not checked.
inline float element(const Vector4& v, unsigned i) { return reinterpret_cast<const float*>(&v)[i]; }
inline float& element(Vector4& v, unsigned i) { return reinterpret_cast<float*>(&v)[i]; }

inline Vector4 operator+(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Vector4 operator-(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Vector4 operator-(const Vector4& a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline Vector4 operator*(const Vector4& a, float f) { return {a.x * f, a.y * f, a.z * f, a.w * f}; }
inline Vector4 operator*(float f, const Vector4& a) { return {f * a.x, f * a.y, f * a.z, f * a.w}; }
inline Vector4 operator/(const Vector4& a, float f) { return {a.x / f, a.y / f, a.z / f, a.w / f}; }
// Component by component, here and in the division below; the scalar product is dot.
inline Vector4 operator*(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
inline Vector4 operator/(const Vector4& a, const Vector4& b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
inline Vector4& operator+=(Vector4& a, const Vector4& b) { return a = a + b; }
inline Vector4& operator-=(Vector4& a, const Vector4& b) { return a = a - b; }
inline Vector4& operator*=(Vector4& a, float f) { return a = a * f; }
inline Vector4& operator/=(Vector4& a, float f) { return a = a / f; }
inline Vector4& operator*=(Vector4& a, const Vector4& b) { return a = a * b; }
inline Vector4& operator/=(Vector4& a, const Vector4& b) { return a = a / b; }
// Exact, with no tolerance, so values that went through different roundings may compare unequal.
inline bool operator==(const Vector4& a, const Vector4& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const Vector4& a, const Vector4& b) { return !(a == b); }

// w takes part, and so it does in the lengths: (1, 2, 2, 0) has length 3, but (1, 2, 2, 4) has
// length 5.
inline float dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float length_squared(const Vector4& a) { return dot(a, a); }
inline float length(const Vector4& a) { return math::square_root(dot(a, a)); }
inline float norm(const Vector4& a) { return length(a); }
inline float distance_squared(const Vector4& a, const Vector4& b) { return length_squared(b - a); }
inline float distance(const Vector4& a, const Vector4& b) { return length(b - a); }
// Weights both ends instead of adding a scaled difference, so for finite input t = 1 gives b
// itself. Values of t outside [0, 1] extrapolate.
inline Vector4 lerp(const Vector4& a, const Vector4& b, float t) { return a * (1.0f - t) + b * t; }
inline Vector4 min(const Vector4& a, const Vector4& b)
{
	// Each lane is chosen on its own, so the result can mix components of a and b.
	return {math::min(a.x, b.x), math::min(a.y, b.y), math::min(a.z, b.z), math::min(a.w, b.w)};
}
inline Vector4 max(const Vector4& a, const Vector4& b)
{
	return {math::max(a.x, b.x), math::max(a.y, b.y), math::max(a.z, b.z), math::max(a.w, b.w)};
}

namespace math {
inline bool valid(const Vector4& v) { return valid(v.x) && valid(v.y) && valid(v.z) && valid(v.w); }
}  // namespace math

}  // namespace kelvaron
