// Quaternion operations: golden products, inverses, interpolation and the
// rotation of vectors.

#include "foundation/math/matrix3x3.h"
#include "foundation/math/quaternion.h"
#include "math_test_support.h"

#include <cmath>

namespace kelvaron {
namespace {

using math_test::near;
using math_test::same_rotation;

// Pins down quaternion arithmetic, with components listed in x, y, z, w order. A table compares
// exact results for the algebra. Later tests check rotation, angle and slerp results within
// tolerances, against rotation matrices or against quaternions built from an axis and an angle.
// Most of those build their rotations about this axis, which has length 1 because the axis-angle
// constructor uses the axis as given and a longer one would not yield a unit quaternion.
const Vector3 z_axis_unit = {0, 0, 1};

// The got value is computed while the table is being built, so the loop merely compares; name
// identifies the failing row.
struct QuaternionCase {
	const char* name;
	Quaternion got;
	Quaternion expected;
};

TEST(Quaternion, GoldenOperations)
{
	const Quaternion l = {1, 2, 3, 4}, r = {5, 6, 7, 8};
	// Worked product for the first row: w = 4*8 - (1*5 + 2*6 + 3*7) = -6 and x = 4*5 + 8*1 + (2*7
	// - 3*6) = 24. Zero input has fixed answers too: its inverse stays zero, while normalize
	// returns the identity.
	const QuaternionCase cases[] = {
	    {"hamilton", l * r, {24, 48, 48, -6}},
	    {"i*j=k", Quaternion{1, 0, 0, 0} * Quaternion{0, 1, 0, 0}, {0, 0, 1, 0}},
	    {"j*i=-k", Quaternion{0, 1, 0, 0} * Quaternion{1, 0, 0, 0}, {0, 0, -1, 0}},
	    {"sum", l + r, {6, 8, 10, 12}},
	    {"difference", r - l, {4, 4, 4, 4}},
	    {"scaled", l * 2.0f, {2, 4, 6, 8}},
	    {"divided", l / 2.0f, {0.5f, 1, 1.5f, 2}},
	    {"negated", -l, {-1, -2, -3, -4}},
	    {"conjugate", conjugate(l), {-1, -2, -3, 4}},
	    {"inverse", inverse(Quaternion{0, 0, 0, 2}), {0, 0, 0, 0.5f}},
	    {"inverse of zero", inverse(Quaternion{0, 0, 0, 0}), {0, 0, 0, 0}},
	    {"normalize", normalize(Quaternion{0, 0, 0, 2}), {0, 0, 0, 1}},
	    {"normalize of zero", normalize(Quaternion{0, 0, 0, 0}), {0, 0, 0, 1}},
	    {"lerp", lerp(Quaternion{0, 0, 0, 1}, Quaternion{0, 0, 1, 0}, 0.5f), {0, 0, 0.5f, 0.5f}},
	    // With a negative dot the path heads for -b and the result is negated.
	    {"lerp negative", lerp(Quaternion{0, 0, 0, 1}, Quaternion{0.5f, 0, 0, -0.5f}, 0.5f), {0.25f, 0, 0, -0.75f}},
	    {"identity", quaternion_identity(), {0, 0, 0, 1}},
	    {"axis angle", quaternion(Vector3{2, 0, 0}, 0.0f), {0, 0, 0, 1}},
	};
	for (const QuaternionCase& c : cases)
		EXPECT_EQ(c.got, c.expected) << c.name;

	EXPECT_EQ(dot(l, r), 70.0f);
	EXPECT_EQ(norm(Quaternion{1, 1, 1, 1}), 2.0f);
	EXPECT_TRUE(is_zero(Quaternion{0, 0, 0, 0}));
	EXPECT_FALSE(is_zero(quaternion_identity()));
	EXPECT_TRUE(near(inverse(l) * l, quaternion_identity(), 1e-6f));
	// The inverse is the conjugate over the squared norm, 1 + 4 + 9 + 16 = 30. Dividing by the
	// norm would pass for unit quaternions but fail here.
	EXPECT_TRUE(near(inverse(l), Quaternion{-1, -2, -3, 4} / 30.0f, 1e-7f));
	// The axis is not normalised.
	Quaternion q = quaternion(Vector3{2, 0, 0}, 3.14159265f);
	// Half of the angle is pi/2, whose sine is 1, so x carries the axis length 2 unchanged.
	EXPECT_NEAR(q.x, 2.0f, 1e-6f);
	EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

TEST(Quaternion, ProductAppliesRightHandSideFirst)
{
	Quaternion about_z = quaternion(z_axis_unit, 3.14159265f / 2);
	Quaternion about_x = quaternion(Vector3{1, 0, 0}, 3.14159265f / 2);
	// x rotated about x stays x, then about z becomes y.
	EXPECT_TRUE(near(rotate(about_z * about_x, {1, 0, 0}), {0, 1, 0}, 1e-6f));
	// y rotated about z becomes -x, then about x stays -x.
	EXPECT_TRUE(near(rotate(about_x * about_z, {0, 1, 0}), {-1, 0, 0}, 1e-6f));
}

TEST(Quaternion, RotateMatchesTheRotationMatrixAndScalesByTheSquaredNorm)
{
	math_test::RandomMath r(11);
	for (int i = 0; i < 200; ++i) {
		Quaternion q = r.unit_quaternion();
		Vector3 v = r.vector(-5, 5);
		EXPECT_TRUE(near(rotate(q, v), transform(matrix3x3(q), v), 1e-5f));
		// rotate does not normalise q, so doubling q multiplies the result by 2 squared, 4. The
		// matrix conversion removes the length, which is why the factor appears on that side.
		EXPECT_TRUE(near(rotate(q * 2.0f, v), transform(matrix3x3(q), v) * 4.0f, 1e-4f));
	}
	EXPECT_TRUE(near(rotate(quaternion(z_axis_unit, 3.14159265f / 2), {1, 0, 0}), {0, 1, 0}, 1e-6f));
}

TEST(Quaternion, DecomposeAngleAndScaleAngle)
{
	Vector3 axis;
	float theta;
	// The identity turns about no particular axis; x is the fixed answer, so callers still get a
	// unit axis with angle 0.
	decompose(quaternion_identity(), &axis, &theta);
	EXPECT_EQ(axis, (Vector3{1, 0, 0}));
	EXPECT_EQ(theta, 0.0f);

	decompose(quaternion(z_axis_unit, 1.0f), &axis, &theta);
	EXPECT_TRUE(near(axis, z_axis_unit, 1e-6f));
	EXPECT_NEAR(theta, 1.0f, 1e-6f);
	EXPECT_NEAR(angle(quaternion(Vector3{0, 1, 0}, 2.5f)), 2.5f, 1e-6f);

	EXPECT_TRUE(near(scale_angle(quaternion(z_axis_unit, 1.0f), 0.5f), quaternion(z_axis_unit, 0.5f), 1e-6f));
	// The zero tolerance demands an exact result: angle 0 times 3 is still 0.
	EXPECT_TRUE(near(scale_angle(quaternion_identity(), 3.0f), quaternion_identity(), 0.0f));
}

TEST(Quaternion, SlerpTakesTheNormalisedLinearPathForCloseRotations)
{
	const Quaternion a = quaternion_identity();
	// dot(a, b) is exactly 0.95.
	const float s = std::sqrt(1.0f - 0.95f * 0.95f);
	const Quaternion b = {s, 0, 0, 0.95f};
	// The comparisons below rely on landing exactly on the 0.95 limit, so rounding in s or b must
	// not shift the dot product.
	ASSERT_EQ(dot(a, b), 0.95f);
	for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
		EXPECT_EQ(slerp(a, b, t), nlerp(a, b, t)) << t;
	// The same for the negated form, which is the same rotation.
	for (float t : {0.0f, 0.3f, 1.0f})
		EXPECT_EQ(slerp(a, -b, t), nlerp(a, b, t)) << t;
}

TEST(Quaternion, SlerpFollowsTheArcForDistantRotations)
{
	const Quaternion a = quaternion_identity();
	const Quaternion b = quaternion(z_axis_unit, 1.0f);
	// The dot product is the cosine of half the rotation angle, cos(0.5) or about 0.878, which is
	// far enough below 0.95 to take the arc.
	ASSERT_LT(dot(a, b), 0.95f);
	EXPECT_TRUE(near(slerp(a, b, 0.5f), quaternion(z_axis_unit, 0.5f), 1e-6f));
	EXPECT_TRUE(near(slerp(a, b, 0.25f), quaternion(z_axis_unit, 0.25f), 1e-6f));
	// A negative dot interpolates towards -b.
	EXPECT_TRUE(near(slerp(a, -b, 0.5f), quaternion(z_axis_unit, 0.5f), 1e-6f));
	// The end point is b and not the -b passed in, since the path was switched to the other sign.
	EXPECT_TRUE(near(slerp(a, -b, 1.0f), b, 1e-6f));
}

TEST(Quaternion, SlerpEndPointsOnRandomPairs)
{
	math_test::RandomMath r(5);
	for (int i = 0; i < 500; ++i) {
		Quaternion a = r.unit_quaternion(), b = r.unit_quaternion();
		EXPECT_TRUE(near(slerp(a, b, 0.0f), a, 2e-6f));
		// When the random pair has a negative dot product the path ends at -b, so the end is
		// compared as a rotation, whereas the start must match a component by component.
		EXPECT_TRUE(same_rotation(slerp(a, b, 1.0f), b, 2e-6f));
		// The path stays on the unit sphere.
		EXPECT_NEAR(norm(slerp(a, b, 0.37f)), 1.0f, 1e-5f);
	}
}

TEST(Quaternion, SerializesComponentsInFieldOrder)
{
	Quaternion q = {1, 2, 3, 4};
	math_test::RecordingArchive out;
	out & q;
	EXPECT_EQ(out.values, (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kelvaron
