/*
 * Gives the math tests comparisons that print both values on failure, a seeded source of random
 * vectors, rotations and poses, and two archives that stand in for real ones. The archives take a
 * float directly and hand other types to their serialize method, which calls back with the fields
 * until floats are reached. Recording and replaying therefore follow the same field order.
 */
#pragma once
// Shared helpers of the math tests: tolerant comparisons, random poses and a
// recording archive.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kelvaron::math_test {

// The tolerance is absolute and inclusive, so an eps of 0 asks for equality. A NaN component
// fails, because its comparison is false.
inline ::testing::AssertionResult near(const Vector3& a, const Vector3& b, float eps)
{
	if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
	                                     << ", " << b.z << ")";
}

inline ::testing::AssertionResult near(const Quaternion& a, const Quaternion& b, float eps)
{
	if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
	    std::fabs(a.w - b.w) <= eps)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
	                                     << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// Same rotation: q or -q.
inline ::testing::AssertionResult same_rotation(const Quaternion& a, const Quaternion& b, float eps)
{
	if (near(a, b, eps) || near(a, -b, eps))
		return ::testing::AssertionSuccess();
	// Repeats the failed comparison for its message, which shows b and not -b.
	return near(a, b, eps);
}

inline ::testing::AssertionResult near(const Matrix4x4& a, const Matrix4x4& b, float eps)
{
	// The negated test makes a NaN element count as a mismatch.
	for (unsigned i = 0; i < 16; ++i)
		if (!(std::fabs(a.v[i] - b.v[i]) <= eps))
			return ::testing::AssertionFailure() << "element " << i << ": " << a.v[i] << " vs " << b.v[i];
	return ::testing::AssertionSuccess();
}

// A given seed repeats its sequence, so adding a draw changes the values that follow it.
class RandomMath {
public:
	explicit RandomMath(unsigned seed) : _gen(seed) {}
	float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(_gen); }
	// Braces evaluate left to right, so x is drawn before y and z.
	Vector3 vector(float lo, float hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
	Quaternion unit_quaternion()
	{
		// Four normal components, once normalised, favour no direction, so rotations are spread
		// evenly.
		std::normal_distribution<float> n(0.0f, 1.0f);
		Quaternion q = {n(_gen), n(_gen), n(_gen), n(_gen)};
		return normalize(q);
	}
	Matrix4x4 pose(float min_scale = 0.5f, float max_scale = 3.0f)
	{
		Matrix4x4 m = matrix4x4(unit_quaternion(), vector(-10.0f, 10.0f));
		Vector3 s = vector(min_scale, max_scale);
		// The axis functions return references into m; the translation is left unscaled.
		x_axis(m) *= s.x;
		y_axis(m) *= s.y;
		z_axis(m) *= s.z;
		return m;
	}

private:
	std::mt19937 _gen;
};

// Records every float transferred, in order.
struct RecordingArchive {
	std::vector<float> values;
	// A float picks this overload over the template, which ends the recursion through serialize.
	RecordingArchive& operator&(float& f)
	{
		values.push_back(f);
		return *this;
	}
	template <class T>
	RecordingArchive& operator&(T& v)
	{
		v.serialize(*this);
		return *this;
	}
};

// Hands out a fixed list of floats, in order.
struct ReplayArchive {
	std::vector<float> values;
	size_t next = 0;
	ReplayArchive& operator&(float& f)
	{
		// Reading past the end throws, so a type that asks for too many floats fails the test.
		f = values.at(next++);
		return *this;
	}
	template <class T>
	ReplayArchive& operator&(T& v)
	{
		v.serialize(*this);
		return *this;
	}
};

}  // namespace kelvaron::math_test
