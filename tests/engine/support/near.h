/*
 * Comparisons that return a gtest AssertionResult, for use inside EXPECT_TRUE or ASSERT_TRUE. The
 * tolerance is absolute: it does not grow with the size of the numbers.
 */
#pragma once
// Matrices and vectors compared within float precision; a failure names the
// first element that differs.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron::test {

inline testing::AssertionResult matrices_near(const Matrix4x4& a, const Matrix4x4& b, float tolerance = 1e-5f)
{
	// The negated <= makes a NaN difference fail, which a plain > would let through. Index 6 is
	// reported as element 1,2.
	for (unsigned i = 0; i < 16; ++i)
		if (!(std::fabs(a.v[i] - b.v[i]) <= tolerance))
			return testing::AssertionFailure() << "element " << i / 4 << "," << i % 4 << ": " << a.v[i] << " vs "
			                                   << b.v[i];
	return testing::AssertionSuccess();
}

inline testing::AssertionResult vectors_near(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
{
	// NaN fails here too, since all three comparisons have to hold.
	if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
	                                   << ", " << b.z << ")";
}

}  // namespace kelvaron::test
