#pragma once
// Cubic Hermite interpolation of unevenly timed keys (Catmull-Rom tangents
// generalised to non-uniform times) for animation position and rotation keys.

#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace kelvaron::math {

// Brings b into a's hemisphere so interpolation takes the short way.
inline void normalize_representation(const Quaternion& a, Quaternion& b)
{
	if (dot(a, b) < 0.0f)
		b = b * -1.0f;
}

inline void interpolation_normalize(Quaternion& q) { q = normalize(q); }
inline void interpolation_normalize(Vector3&) {}

// The value at time t between p1 (at t1) and p2 (at t2); p0 and p3 are the
// neighbouring keys that shape the tangents. Key times must differ.
template <class T>
T hermite_interpolate(const T& p0, const T& p1, const T& p2, const T& p3, float t0, float t1, float t2, float t3,
                      float t)
{
	float d = t2 - t1;
	// Scalar factors first: one division each instead of one per component.
	T m1 = (p2 - p0) * (d / (t2 - t0));
	T m2 = (p3 - p1) * (d / (t3 - t1));
	float s = (t - t1) / d;
	float s2 = s * s;
	float s3 = s2 * s;
	float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
	float h10 = s3 - 2.0f * s2 + s;
	float h11 = s3 - s2;
	float h01 = -2.0f * s3 + 3.0f * s2;
	T r = p1 * h00 + m1 * h10 + m2 * h11 + p2 * h01;
	interpolation_normalize(r);
	return r;
}

}  // namespace kelvaron::math
