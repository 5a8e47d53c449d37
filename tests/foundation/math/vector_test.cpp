// Vector operations: a golden table per operation, the normalisation threshold,
// frames and validity.

#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"
#include "math_test_support.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace kelvaron {
namespace {

using math_test::near;

// Checks vectors of two, three and four floats, mostly with exact comparisons on values worked out
// by hand. A table of these rows covers the three-component operations, and separate tests deal
// with the normalisation threshold, axis frames, validity and serialization. Random directions are
// used for the frames, where properties such as right angles and unit length are checked within a
// tolerance.
struct Vector3Case {
	const char* name;
	Vector3 got;
	Vector3 expected;
};

TEST(Vector3, GoldenOperations)
{
	const Vector3 a = {1, 2, 3}, b = {4, -5, 6};
	// Chains the four compound operators in place. For x the steps are 1 + 4 = 5, times 2 = 10,
	// minus 1 = 9, over 3 = 3.
	Vector3 compound = a;
	compound += b;
	compound *= 2.0f;
	compound -= Vector3{1, 1, 1};
	compound /= 3.0f;
	// Edge cases sit among the plain rows: an index past 2 gives the zero vector, and a vector too
	// short to normalise gives zero rather than a division by a tiny length. The orthonormalize
	// row removes from {1, 1, 0} its part along {1, 0, 0}, leaving {0, 1, 0}.
	const Vector3Case cases[] = {
	    {"a+b", a + b, {5, -3, 9}},
	    {"a-b", a - b, {-3, 7, -3}},
	    {"-a", -a, {-1, -2, -3}},
	    {"a*2", a * 2.0f, {2, 4, 6}},
	    {"2*a", 2.0f * a, {2, 4, 6}},
	    {"a/2", a / 2.0f, {0.5f, 1, 1.5f}},
	    {"a*b", a * b, {4, -10, 18}},
	    {"a/b", a / b, {0.25f, -0.4f, 0.5f}},
	    {"compound", compound, {3, -7.0f / 3.0f, 17.0f / 3.0f}},
	    {"cross", cross(a, b), {27, 6, -13}},
	    {"cross x y", cross(Vector3{1, 0, 0}, Vector3{0, 1, 0}), {0, 0, 1}},
	    {"lerp", lerp(Vector3{0, 0, 0}, Vector3{2, 4, 8}, 0.25f), {0.5f, 1, 2}},
	    {"lerp 0", lerp(a, b, 0.0f), a},
	    {"lerp 1", lerp(a, b, 1.0f), b},
	    {"min", min(a, b), {1, -5, 3}},
	    {"max", max(a, b), {4, 2, 6}},
	    {"normalize", normalize(Vector3{3, 0, 4}), {0.6f, 0, 0.8f}},
	    {"normalize tiny", normalize(Vector3{0.00005f, 0, 0}), {0, 0, 0}},
	    {"normalize small", normalize(Vector3{0.0002f, 0, 0}), {1, 0, 0}},
	    {"base 0", vector3_base(0), {1, 0, 0}},
	    {"base 1", vector3_base(1), {0, 1, 0}},
	    {"base 2", vector3_base(2), {0, 0, 1}},
	    {"base 3", vector3_base(3), {0, 0, 0}},
	    {"orthonormalize", orthonormalize({1, 1, 0}, {1, 0, 0}), {0, 1, 0}},
	    {"clamp", math::clamp(Vector3{-2, 0.5f, 9}, Vector3{0, 0, 0}, Vector3{1, 1, 1}), {0, 0.5f, 1}},
	};
	for (const Vector3Case& c : cases)
		EXPECT_EQ(c.got, c.expected) << c.name;

	EXPECT_EQ(dot(a, b), 12.0f);
	EXPECT_EQ(length(Vector3{2, 3, 6}), 7.0f);
	EXPECT_EQ(norm(Vector3{2, 3, 6}), 7.0f);
	EXPECT_EQ(length_squared(Vector3{2, 3, 6}), 49.0f);
	EXPECT_EQ(distance(Vector3{1, 1, 1}, Vector3{3, 4, 7}), 7.0f);
	EXPECT_EQ(distance_squared(Vector3{1, 1, 1}, Vector3{3, 4, 7}), 49.0f);
	EXPECT_TRUE(is_zero(Vector3{0, -0.0f, 0}));
	// The test for zero is exact. Squaring 1e-30 underflows to 0 in a float, so a check based on
	// the squared length would wrongly report zero here.
	EXPECT_FALSE(is_zero(Vector3{0, 0, 1e-30f}));
	EXPECT_NE(a, b);
	EXPECT_TRUE(Vector3({1, 2, 3}) < Vector3({1, 2, 4}));
	// The first differing component decides, so x wins although y and z compare the other way.
	EXPECT_TRUE(Vector3({2, 0, 0}) > Vector3({1, 9, 9}));
	EXPECT_EQ(element(a, 2), 3.0f);
}

TEST(Vector3, NormalizeThresholdIsComparedInDoublePrecision)
{
	// The float 0.0001f lies below 0.0001, so a vector of exactly that length is
	// under the threshold.
	ASSERT_LT(static_cast<double>(0.0001f), 0.0001);
	EXPECT_EQ(normalize(Vector3{0.0001f, 0, 0}), (Vector3{0, 0, 0}));
	// The next float up is already above 0.0001, so these two neighbours enclose the threshold as
	// tightly as floats allow.
	float above = std::nextafter(0.0001f, 1.0f);
	EXPECT_EQ(normalize(Vector3{above, 0, 0}), (Vector3{1, 0, 0}));
}

TEST(Vector3, MakeAxesBuildsRightHandedFrames)
{
	struct Case {
		Vector3 x, y, z;
	};
	// The last row points x straight along z, a direction from which no sideways axis can be
	// derived by crossing with z; y is the fixed answer there.
	const Case cases[] = {
	    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
	    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
	    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
	};
	for (const Case& c : cases) {
		Vector3 y, z;
		make_axes(c.x, y, z);
		EXPECT_EQ(y, c.y);
		EXPECT_EQ(z, c.z);
	}
	math_test::RandomMath r(7);
	for (int i = 0; i < 200; ++i) {
		Vector3 x = normalize(r.vector(-1, 1));
		Vector3 y, z;
		make_axes(x, y, z);
		EXPECT_NEAR(dot(x, y), 0.0f, 1e-5f);
		EXPECT_NEAR(length(y), 1.0f, 1e-5f);
		// Zero tolerance: z has to be the very cross product of x and y.
		EXPECT_TRUE(near(cross(x, y), z, 0.0f));
		// This fixes the handedness as well, since a left-handed frame would give -x.
		EXPECT_TRUE(near(cross(y, z), x, 1e-5f));
	}
}

TEST(Vector3, MagnitudeAndDirection)
{
	MagnitudeAndDirection md = magnitude_and_direction({0, 3, 4});
	EXPECT_EQ(md.magnitude, 5.0f);
	EXPECT_EQ(md.direction, (Vector3{0, 0.6f, 0.8f}));
	// A zero vector has no direction, so it comes back as zero and not as NaN from 0 / 0.
	md = magnitude_and_direction({0, 0, 0});
	EXPECT_EQ(md.magnitude, 0.0f);
	EXPECT_EQ(md.direction, (Vector3{0, 0, 0}));
}

TEST(Vector3, ValidRejectsNanInfinityAndFltMax)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const struct {
		float f;
		bool valid;
	} cases[] = {
	    {0.0f, true},          {-1.5f, true},     {std::nextafter(FLT_MAX, 0.0f), true}, {-std::nextafter(FLT_MAX, 0.0f), true},
	    {FLT_MAX, false},      {-FLT_MAX, false}, {inf, false},                          {-inf, false},
	    {nan, false},
	};
	// FLT_MAX is finite yet rejected, so the largest accepted magnitude is the float just below
	// it. The value is placed in y, w and x in turn, because one bad component must spoil the
	// whole vector.
	for (const auto& c : cases) {
		EXPECT_EQ(math::valid(c.f), c.valid) << c.f;
		EXPECT_EQ(math::valid(Vector3{1, c.f, 2}), c.valid) << c.f;
		EXPECT_EQ(math::valid(Vector4{1, 2, 3, c.f}), c.valid) << c.f;
		EXPECT_EQ(math::valid(vector2(c.f, 0)), c.valid) << c.f;
	}
}

TEST(Vector2And4, GoldenOperations)
{
	Vector2 a = vector2(1, 2), b = vector2(3, -4);
	EXPECT_EQ(a + b, vector2(4, -2));
	EXPECT_EQ(a - b, vector2(-2, 6));
	EXPECT_EQ(a * b, vector2(3, -8));
	EXPECT_EQ(a / 2.0f, vector2(0.5f, 1));
	EXPECT_EQ(dot(a, b), -5.0f);
	EXPECT_EQ(length(vector2(3, 4)), 5.0f);
	EXPECT_EQ(lerp(a, b, 0.5f), vector2(2, -1));
	EXPECT_EQ(min(a, b), vector2(1, -4));
	EXPECT_EQ(max(a, b), vector2(3, 2));
	// u and v name the same floats as x and y.
	a.u = 7;
	a.v = 8;
	EXPECT_EQ(a, vector2(7, 8));

	Vector4 c = vector4(1, 2, 3, 4), d = vector4(4, 3, 2, 1);
	EXPECT_EQ(c + d, vector4(5, 5, 5, 5));
	EXPECT_EQ(c - d, vector4(-3, -1, 1, 3));
	EXPECT_EQ(-c, vector4(-1, -2, -3, -4));
	EXPECT_EQ(c * d, vector4(4, 6, 6, 4));
	EXPECT_EQ(c * 0.5f, vector4(0.5f, 1, 1.5f, 2));
	EXPECT_EQ(dot(c, d), 20.0f);
	// The fourth component counts towards the length: sqrt(1 + 1 + 1 + 1) = 2.
	EXPECT_EQ(length(vector4(1, 1, 1, 1)), 2.0f);
	EXPECT_EQ(distance(c, c), 0.0f);
	EXPECT_EQ(lerp(c, d, 0.0f), c);
	EXPECT_EQ(lerp(c, d, 1.0f), d);
	EXPECT_EQ(min(c, d), vector4(1, 2, 2, 1));
	EXPECT_EQ(max(c, d), vector4(4, 3, 3, 4));
}

TEST(Vector3, SerializesComponentsInFieldOrder)
{
	Vector3 v = {1, 2, 3};
	math_test::RecordingArchive out;
	out & v;
	EXPECT_EQ(out.values, (std::vector<float>{1, 2, 3}));
	// The archive decides the direction: the same operator that recorded v now overwrites it,
	// which is why the replayed numbers differ from the old ones.
	math_test::ReplayArchive in{{4, 5, 6}};
	in & v;
	EXPECT_EQ(v, (Vector3{4, 5, 6}));
}

}  // namespace
}  // namespace kelvaron
