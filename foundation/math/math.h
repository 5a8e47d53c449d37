#pragma once
// Scalar helpers shared by the whole engine: min/max/clamp, lerp, roots, angles,
// alignment rounding and the validity test for floats coming from outside.

#include <cfloat>
#include <cmath>

namespace kelvaron::math {

template <class T>
inline T min(T a, T b)
{
	return a < b ? a : b;
}
template <class T>
inline T max(T a, T b)
{
	return a > b ? a : b;
}
template <class T>
inline T max3(T a, T b, T c)
{
	return max(max(a, b), c);
}
template <class T>
inline T abs(T a)
{
	return a < T(0) ? -a : a;
}
template <class T>
inline T clamp(T x, T lo, T hi)
{
	if (x < lo)
		return lo;
	if (x > hi)
		return hi;
	return x;
}

inline float lerp(float a, float b, float p) { return a * (1.0f - p) + b * p; }
inline float square_root(float f) { return std::sqrt(f); }

constexpr float pi = 3.14159265358979323846f;
inline float degrees_to_radians(float d) { return d * pi / 180.0f; }

inline unsigned div_ceil(unsigned a, unsigned b) { return (a + b - 1) / b; }
inline unsigned round_down_to_align(unsigned x, unsigned align) { return x / align * align; }
inline unsigned round_up_to_align(unsigned x, unsigned align) { return (x + align - 1) / align * align; }

// NaN fails both comparisons, so it is caught here as well.
inline bool valid(float f) { return -FLT_MAX < f && f < FLT_MAX; }

}  // namespace kelvaron::math
