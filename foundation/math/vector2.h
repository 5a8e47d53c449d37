/*
 * Value arithmetic on two floats, layered so that a change low down reaches far: the binary
 * operators build their results through vector2(), the compound operators go through the binary
 * ones, and the lengths and distances all end in dot. Operands are not checked, so a zero divisor
 * or a NaN passes into the result by the ordinary float rules.
 */
#pragma once
// Two-component float vector (also used as texture coordinates u, v).

#include "foundation/math/math.h"

namespace kelvaron {

struct Vector2 {
	// x and u are one float under two names, as are y and v below, so the struct stays two
	// adjacent floats; element() indexes it on that basis.
	union {
		float x;
		float u;
	};
	union {
		float y;
		float v;
	};

	template <class Archive>
	void serialize(Archive& a)
	{
		// Only x and y are visited, since u and v are the same storage. The chain runs left to
		// right, so the archive's operator& must return something that accepts the next &.
		a & x & y;
	}
};

inline Vector2 vector2(float x, float y)
{
	Vector2 r;
	r.x = x;
	r.y = y;
	return r;
}

// 0 is x and 1 is y; the index is not checked.
inline float element(const Vector2& v, unsigned i) { return reinterpret_cast<const float*>(&v)[i]; }
inline float& element(Vector2& v, unsigned i) { return reinterpret_cast<float*>(&v)[i]; }

inline Vector2 operator+(const Vector2& a, const Vector2& b) { return vector2(a.x + b.x, a.y + b.y); }
inline Vector2 operator-(const Vector2& a, const Vector2& b) { return vector2(a.x - b.x, a.y - b.y); }
inline Vector2 operator-(const Vector2& a) { return vector2(-a.x, -a.y); }
inline Vector2 operator*(const Vector2& a, float f) { return vector2(a.x * f, a.y * f); }
inline Vector2 operator*(float f, const Vector2& a) { return vector2(f * a.x, f * a.y); }
inline Vector2 operator/(const Vector2& a, float f) { return vector2(a.x / f, a.y / f); }
inline Vector2 operator*(const Vector2& a, const Vector2& b) { return vector2(a.x * b.x, a.y * b.y); }
inline Vector2 operator/(const Vector2& a, const Vector2& b) { return vector2(a.x / b.x, a.y / b.y); }
inline Vector2& operator+=(Vector2& a, const Vector2& b) { return a = a + b; }
inline Vector2& operator-=(Vector2& a, const Vector2& b) { return a = a - b; }
inline Vector2& operator*=(Vector2& a, float f) { return a = a * f; }
inline Vector2& operator/=(Vector2& a, float f) { return a = a / f; }
inline Vector2& operator*=(Vector2& a, const Vector2& b) { return a = a * b; }
inline Vector2& operator/=(Vector2& a, const Vector2& b) { return a = a / b; }
// Exact comparison: 0 equals -0, and a vector holding a NaN differs even from itself.
inline bool operator==(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Vector2& a, const Vector2& b) { return !(a == b); }

inline float dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline float length_squared(const Vector2& a) { return dot(a, a); }
inline float length(const Vector2& a) { return math::square_root(dot(a, a)); }
inline float norm(const Vector2& a) { return length(a); }
inline float distance_squared(const Vector2& a, const Vector2& b) { return length_squared(b - a); }
inline float distance(const Vector2& a, const Vector2& b) { return length(b - a); }
// t is not clamped: 0.25 gives three quarters of a plus a quarter of b, and 2 goes past b by the
// distance from a to b.
inline Vector2 lerp(const Vector2& a, const Vector2& b, float t) { return a * (1.0f - t) + b * t; }
inline Vector2 min(const Vector2& a, const Vector2& b) { return vector2(math::min(a.x, b.x), math::min(a.y, b.y)); }
inline Vector2 max(const Vector2& a, const Vector2& b) { return vector2(math::max(a.x, b.x), math::max(a.y, b.y)); }

namespace math {
inline bool valid(const Vector2& v) { return valid(v.x) && valid(v.y); }
}  // namespace math

}  // namespace kelvaron
