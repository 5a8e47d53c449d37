// Matrices under the row-vector convention: products, transforms, inverses and
// the conversions to and from quaternions with their exact branches.

#include "foundation/math/matrix3x3.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "math_test_support.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kelvaron {
namespace {

using math_test::near;
using math_test::same_rotation;

Matrix4x4 rows(const float (&r)[4][4])
{
	Matrix4x4 m;
	for (unsigned i = 0; i < 16; ++i)
		m.v[i] = r[i / 4][i % 4];
	return m;
}

Matrix4x4 pose(const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& t = {0, 0, 0})
{
	return rows({{x.x, x.y, x.z, 0}, {y.x, y.y, y.z, 0}, {z.x, z.y, z.z, 0}, {t.x, t.y, t.z, 1}});
}

TEST(Matrix4x4, ProductIsRowMajorAndAppliesTheLeftOperandFirst)
{
	Matrix4x4 a = rows({{1, 2, 0, 1}, {0, 1, 3, 0}, {2, 0, 1, 1}, {1, 1, 1, 2}});
	Matrix4x4 b = rows({{2, 0, 1, 0}, {1, 3, 0, 1}, {0, 1, 2, 1}, {1, 0, 0, 1}});
	EXPECT_EQ(a * b, rows({{5, 6, 1, 3}, {1, 6, 6, 4}, {5, 1, 4, 2}, {5, 4, 3, 4}}));
	Matrix4x4 c = a;
	c *= b;
	EXPECT_EQ(c, a * b);
	EXPECT_EQ(determinant(a), 17.0f);
	EXPECT_EQ(determinant(b), 15.0f);
	EXPECT_EQ(determinant(matrix4x4_identity()), 1.0f);
	EXPECT_EQ(transpose(a), rows({{1, 0, 2, 1}, {2, 1, 0, 1}, {0, 3, 1, 1}, {1, 0, 1, 2}}));

	// Translate by x, then turn 90 degrees about z: the origin ends up on y.
	Matrix4x4 move = matrix4x4_identity();
	set_translation(move, {1, 0, 0});
	Matrix4x4 turn = pose({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
	EXPECT_EQ(transform(move * turn, {0, 0, 0}), (Vector3{0, 1, 0}));
	EXPECT_EQ(transform(turn * move, {0, 0, 0}), (Vector3{1, 0, 0}));
}

TEST(Matrix4x4, TransformsPointsAndDirectionsAsRowVectors)
{
	Matrix4x4 m = pose({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {1, 2, 3});
	EXPECT_EQ(transform(m, {1, 2, 3}), (Vector3{-1, 3, 9}));
	EXPECT_EQ(transform_without_translation(m, {1, 2, 3}), (Vector3{-2, 1, 6}));
	EXPECT_EQ(x_axis(m), (Vector3{0, 1, 0}));
	EXPECT_EQ(forward_axis(m), (Vector3{-1, 0, 0}));
	EXPECT_EQ(up_axis(m), (Vector3{0, 0, 2}));
	EXPECT_EQ(translation(m), (Vector3{1, 2, 3}));
	EXPECT_EQ(&right_axis(m), &axis(m, 0));
	EXPECT_EQ(scale(m), (Vector3{1, 1, 2}));
	// Rows are references into the matrix.
	y_axis(m) = {0, -3, 0};
	EXPECT_EQ(m.v[5], -3.0f);
	set_scale(m, {2, 1, 1});
	EXPECT_EQ(scale(m), (Vector3{2, 1, 1}));
	EXPECT_EQ(x_axis(m), (Vector3{0, 2, 0}));

	Matrix4x4 s;
	set_to_scale_matrix(s, {2, 3, 4});
	EXPECT_EQ(s, rows({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}));
	set_to_zero_matrix(s);
	EXPECT_EQ(s, matrix4x4_zero());
	set_to_identity_matrix(s);
	EXPECT_EQ(s, matrix4x4_identity());
	EXPECT_EQ(element(s, 3, 3), 1.0f);
}

TEST(Matrix4x4, InverseOfGoldenMatrices)
{
	Matrix4x4 m = rows({{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {1, 2, 3, 1}});
	EXPECT_EQ(inverse(m), rows({{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.125f, 0}, {-0.5f, -0.5f, -0.375f, 1}}));
	// Needs a row swap for its first pivot.
	Matrix4x4 swap = rows({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
	EXPECT_EQ(inverse(swap), swap);
	Matrix4x4 a = rows({{1, 2, 0, 1}, {0, 1, 3, 0}, {2, 0, 1, 1}, {1, 1, 1, 2}});
	EXPECT_TRUE(near(inverse(a) * a, matrix4x4_identity(), 1e-6f));
}

TEST(Matrix4x4, InverseOfSingularMatricesReturnsThePartialResult)
{
	// An all-zero first column stops at once, before anything is eliminated.
	Matrix4x4 zero_column = rows({{0, 1, 2, 0}, {0, 3, 4, 0}, {0, 5, 6, 0}, {0, 7, 8, 1}});
	EXPECT_EQ(inverse(zero_column), matrix4x4_identity());
	// A zero third column: the first two columns are eliminated, then it stops.
	Matrix4x4 m = rows({{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}});
	EXPECT_EQ(inverse(m), rows({{1, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
	EXPECT_EQ(inverse(matrix4x4_zero()), matrix4x4_identity());
}

TEST(Matrix4x4, InverseTimesMatrixIsIdentityOnRandomPoses)
{
	math_test::RandomMath r(3);
	for (int i = 0; i < 500; ++i) {
		Matrix4x4 m = r.pose();
		EXPECT_TRUE(near(inverse(m) * m, matrix4x4_identity(), 2e-5f)) << i;
		EXPECT_TRUE(near(m * inverse(m), matrix4x4_identity(), 2e-5f)) << i;
		Matrix4x4 rigid = r.pose(1.0f, 1.0f);
		Matrix4x4 rigid_unit = matrix4x4(quaternion(rigid), translation(rigid));
		EXPECT_TRUE(near(orthogonal_translation_inverse(rigid_unit) * rigid_unit, matrix4x4_identity(), 1e-5f)) << i;
		EXPECT_TRUE(near(orthogonal_translation_inverse(rigid_unit), inverse(rigid_unit), 1e-5f)) << i;
	}
}

// Gauss-Jordan as the plain scalar steps: pivot by the largest magnitude (ties
// keep the earlier row), stop at an exact zero pivot, divide the pivot row,
// subtract f times it from every other row.
Matrix4x4 scalar_inverse(const Matrix4x4& m)
{
	Matrix4x4 r = matrix4x4_identity();
	Matrix4x4 a = m;
	for (unsigned c = 0; c < 4; ++c) {
		unsigned p = c;
		for (unsigned k = c + 1; k < 4; ++k)
			if (std::fabs(a.v[4 * k + c]) > std::fabs(a.v[4 * p + c]))
				p = k;
		for (unsigned j = 0; j < 4; ++j) {
			std::swap(a.v[4 * p + j], a.v[4 * c + j]);
			std::swap(r.v[4 * p + j], r.v[4 * c + j]);
		}
		float pivot = a.v[4 * c + c];
		if (pivot == 0.0f)
			return r;
		for (unsigned j = 0; j < 4; ++j) {
			a.v[4 * c + j] /= pivot;
			r.v[4 * c + j] /= pivot;
		}
		for (unsigned k = 0; k < 4; ++k) {
			if (k == c)
				continue;
			float f = a.v[4 * k + c];
			for (unsigned j = 0; j < 4; ++j) {
				a.v[4 * k + j] -= f * a.v[4 * c + j];
				r.v[4 * k + j] -= f * r.v[4 * c + j];
			}
		}
	}
	return r;
}

bool same_bits(const Matrix4x4& a, const Matrix4x4& b) { return memcmp(a.v, b.v, sizeof(a.v)) == 0; }

TEST(Matrix4x4, InverseGivesTheBitsOfTheScalarSteps)
{
	math_test::RandomMath r(11);
	for (int i = 0; i < 2000; ++i) {
		Matrix4x4 m;
		for (float& f : m.v)
			f = r.uniform(-4.0f, 4.0f);
		// Some with zeros and repeated values, so pivots tie and columns vanish,
		// and some with values that are not finite.
		if (i % 4 == 1)
			m.v[i % 16] = 0.0f;
		if (i % 8 == 3)
			m.v[4 * (i % 4)] = m.v[4 * ((i + 1) % 4)];
		if (i % 50 == 7)
			for (unsigned k = 0; k < 4; ++k)
				m.v[4 * k + i % 4] = 0.0f;
		// A NaN never becomes the pivot, however it compares.
		if (i % 16 == 5)
			m.v[(i / 16) % 16] = std::nanf("");
		if (i % 32 == 9)
			m.v[(i / 32) % 16] = -INFINITY;
		EXPECT_TRUE(same_bits(inverse(m), scalar_inverse(m))) << i;
		Matrix4x4 pose = r.pose();
		EXPECT_TRUE(same_bits(inverse(pose), scalar_inverse(pose))) << i;
	}
}

TEST(Matrix4x4, OrthogonalTranslationInverseGolden)
{
	Matrix4x4 m = pose({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3});
	Matrix4x4 inv = orthogonal_translation_inverse(m);
	EXPECT_EQ(inv, pose({0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {-2, 1, -3}));
	EXPECT_EQ(transform(inv, transform(m, {1, 2, 3})), (Vector3{1, 2, 3}));
}

TEST(Matrix4x4, RotationAndSetRotation)
{
	Matrix4x4 m = pose({0, 2, 0}, {-3, 0, 0}, {0, 0, 4}, {5, 6, 7});
	Matrix4x4 rot = rotation(m);
	EXPECT_EQ(rot, pose({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}));
	set_rotation(m, matrix4x4_identity());
	EXPECT_EQ(m, pose({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {5, 6, 7}));
	EXPECT_EQ(matrix3x3(m), (Matrix3x3{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}));
}

struct ConversionCase {
	const char* name;
	Matrix4x4 m;
	Quaternion expected;
};

TEST(Matrix4x4, ToQuaternionTakesTheExactBranches)
{
	const ConversionCase cases[] = {
	    // Trace branch: w comes out non-positive.
	    {"identity", matrix4x4_identity(), {0, 0, 0, -1}},
	    {"90 about z", pose({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {0, 0, -std::sqrt(0.5f), -std::sqrt(0.5f)}},
	    // Largest-diagonal branch.
	    {"180 about x", pose({1, 0, 0}, {0, -1, 0}, {0, 0, -1}), {1, 0, 0, 0}},
	    {"180 about y", pose({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}), {0, 1, 0, 0}},
	    {"180 about z", pose({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}), {0, 0, 1, 0}},
	    // Scale is removed.
	    {"scaled identity", pose({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {9, 9, 9}), {0, 0, 0, -1}},
	    {"scaled 180 about x", pose({2, 0, 0}, {0, -3, 0}, {0, 0, -4}), {1, 0, 0, 0}},
	    // A collapsed axis gives the identity.
	    {"collapsed", pose({1, 0, 0}, {0, 9e-6f, 0}, {0, 0, 1}), {0, 0, 0, 1}},
	};
	for (const ConversionCase& c : cases)
		EXPECT_EQ(quaternion(c.m), c.expected) << c.name;
	EXPECT_EQ(quaternion_orthogonal(matrix4x4_identity()), (Quaternion{0, 0, 0, -1}));
	EXPECT_EQ(quaternion(matrix3x3_identity()), (Quaternion{0, 0, 0, -1}));
	EXPECT_EQ(quaternion(Matrix3x3{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}), (Quaternion{1, 0, 0, 0}));
	// An axis just at 1e-5 is long enough.
	EXPECT_EQ(quaternion(pose({1, 0, 0}, {0, 1e-5f, 0}, {0, 0, 1})), (Quaternion{0, 0, 0, -1}));
	// From two axes: y = forward, z = up is the identity frame.
	EXPECT_EQ(quaternion(Vector3{0, 1, 0}, Vector3{0, 0, 1}), (Quaternion{0, 0, 0, -1}));
	EXPECT_TRUE(same_rotation(quaternion(Vector3{-1, 0, 0}, Vector3{0, 0, 1}),
	                          quaternion(Vector3{0, 0, 1}, 3.14159265f / 2), 1e-6f));
}

TEST(Matrix4x4, QuaternionToMatrixGolden)
{
	// The identity quaternion in either sign gives the identity back.
	EXPECT_EQ(matrix3x3(Quaternion{0, 0, 0, -1}), matrix3x3_identity());
	EXPECT_EQ(matrix3x3(Quaternion{0, 0, 0, 0}), matrix3x3_identity());
	EXPECT_EQ(matrix3x3(Quaternion{1, 0, 0, 0}), (Matrix3x3{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}));
	// Row 0 is the turned x axis: counter-clockwise about z.
	Matrix3x3 turn = matrix3x3(quaternion(Vector3{0, 0, 1}, 0.5f));
	EXPECT_NEAR(turn.x.x, std::cos(0.5f), 1e-6f);
	EXPECT_NEAR(turn.x.y, std::sin(0.5f), 1e-6f);
	EXPECT_NEAR(turn.y.x, -std::sin(0.5f), 1e-6f);
	// A quaternion of any length gives the same pure rotation.
	Quaternion q = {0.1f, 0.2f, 0.3f, 0.9f};
	Matrix3x3 a = matrix3x3(q), b = matrix3x3(q * 3.0f);
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_TRUE(near(row(a, i), row(b, i), 1e-6f));

	Matrix4x4 m = matrix4x4(Quaternion{1, 0, 0, 0}, {1, 2, 3});
	EXPECT_EQ(m, pose({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 2, 3}));
	EXPECT_EQ(matrix4x4(Quaternion{0, 0, 0, 1}), matrix4x4_identity());
}

TEST(Matrix4x4, QuaternionRoundTripsCoverBothBranches)
{
	math_test::RandomMath r(17);
	int trace_branch = 0, diagonal_branch = 0;
	for (int i = 0; i < 2000; ++i) {
		Quaternion q = r.unit_quaternion();
		Matrix4x4 m = matrix4x4(q, r.vector(-5, 5));
		Quaternion back = quaternion(m);
		EXPECT_TRUE(same_rotation(back, q, 2e-6f)) << i;
		EXPECT_NEAR(norm(back), 1.0f, 1e-5f);
		(back.w <= 0.0f && m.v[0] + m.v[5] + m.v[10] + m.v[15] >= 1.0f ? trace_branch : diagonal_branch)++;
		// Scale does not change the rotation.
		Matrix4x4 scaled = m;
		x_axis(scaled) *= 2.0f;
		y_axis(scaled) *= 3.0f;
		z_axis(scaled) *= 4.0f;
		EXPECT_TRUE(same_rotation(quaternion(scaled), q, 2e-6f)) << i;
		EXPECT_TRUE(same_rotation(quaternion(matrix3x3(q)), q, 2e-6f)) << i;
	}
	EXPECT_GT(trace_branch, 100);
	EXPECT_GT(diagonal_branch, 100);
}

TEST(Matrix4x4, ValidAndSerialize)
{
	Matrix4x4 m = matrix4x4_identity();
	EXPECT_TRUE(math::valid(m));
	m.v[7] = NAN;
	EXPECT_FALSE(math::valid(m));

	Matrix4x4 n = rows({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
	math_test::RecordingArchive out;
	out & n;
	ASSERT_EQ(out.values.size(), 16u);
	for (unsigned i = 0; i < 16; ++i)
		EXPECT_EQ(out.values[i], float(i + 1));
	Matrix3x3 r3 = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
	math_test::RecordingArchive out3;
	out3 & r3;
	EXPECT_EQ(out3.values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
	EXPECT_EQ(r3 * matrix3x3_identity(), r3);
}

}  // namespace
}  // namespace kelvaron
