// Hermite interpolation of unevenly timed keys.

#include "foundation/math/interpolation.h"
#include "math_test_support.h"

namespace kelvaron {
namespace {

using math_test::near;

// Feeds hand-computed keys to the Hermite interpolation and compares the results. Scalars travel
// in the first component of a vector, so one table covers the vector overload; quaternions are
// tested apart because their results must also have unit length. The last test covers the helpers
// that choose a quaternion's sign and normalise a result.
Vector3 x(float v) { return {v, 0, 0}; }

TEST(Interpolation, GoldenVectorCases)
{
	// The time asked for lies between t[1] and t[2]; the outer keys only shape the tangents.
	const struct {
		const char* name;
		float p[4];
		float t[4];
		float at;
		float expected;
	} cases[] = {
	    {"linear keys stay linear", {0, 1, 2, 3}, {0, 1, 2, 3}, 1.5f, 1.5f},
	    {"squares reproduce the parabola", {0, 1, 4, 9}, {0, 1, 2, 3}, 1.5f, 2.25f},
	    {"uneven times, linear data", {0, 1, 3, 4}, {0, 1, 3, 4}, 2.0f, 2.0f},
	    {"start of segment", {5, -2, 7, 1}, {0, 0.5f, 2, 9}, 0.5f, -2.0f},
	    {"end of segment", {5, -2, 7, 1}, {0, 0.5f, 2, 9}, 2.0f, 7.0f},
	    // Uniform Catmull-Rom tangents (p2 - p0)/2 = 1 and (p3 - p1)/2 = 3 at s = 0.25.
	    {"uniform tangents", {0, 0, 2, 6}, {0, 1, 2, 3}, 1.25f, 0.3125f},
	};
	for (const auto& c : cases) {
		Vector3 r = math::hermite_interpolate(x(c.p[0]), x(c.p[1]), x(c.p[2]), x(c.p[3]), c.t[0], c.t[1], c.t[2],
		                                      c.t[3], c.at);
		// Exact comparison works as the expected values are exact in binary. For the parabola the
		// tangents are 2 and 4, and halfway gives 0.5 + 0.25 + 2 - 0.5 = 2.25.
		EXPECT_EQ(r, x(c.expected)) << c.name;
	}
}

TEST(Interpolation, QuaternionsAreRenormalised)
{
	const Quaternion a = normalize(Quaternion{0, 0, 0.1f, 1});
	const Quaternion b = normalize(Quaternion{0, 0, 0.3f, 1});
	const Quaternion c = normalize(Quaternion{0, 0, 0.5f, 1});
	const Quaternion d = normalize(Quaternion{0, 0, 0.7f, 1});
	Quaternion unnormalised = Quaternion{0, 0, 0.3f, 1};
	// At the segment's start the result is the second key itself, whose length is about 1.044, so
	// normalisation must happen there too.
	EXPECT_EQ(math::hermite_interpolate(a, unnormalised, c, d, 0, 1, 2, 3, 1.0f), normalize(unnormalised));
	Quaternion mid = math::hermite_interpolate(a, b, c, d, 0, 1, 2, 3, 1.5f);
	EXPECT_NEAR(norm(mid), 1.0f, 1e-6f);
	EXPECT_GT(mid.z, b.z);
	EXPECT_LT(mid.z, c.z);
	// A zero quaternion has no direction to normalise; identity is the result instead of a
	// division by zero.
	const Quaternion zero = {0, 0, 0, 0};
	EXPECT_EQ(math::hermite_interpolate(zero, zero, zero, zero, 0, 1, 2, 3, 1.5f), quaternion_identity());
}

TEST(Interpolation, NormalizeRepresentation)
{
	const Quaternion a = {0, 0, 0, 1};
	Quaternion orthogonal = {1, 0, 0, 0};
	// The dot product is 0 here, and the sign is kept; the next one gives -0.8 and is negated.
	math::normalize_representation(a, orthogonal);
	EXPECT_EQ(orthogonal, (Quaternion{1, 0, 0, 0}));
	Quaternion opposite = {0.6f, 0, 0, -0.8f};
	math::normalize_representation(a, opposite);
	EXPECT_EQ(opposite, (Quaternion{-0.6f, 0, 0, 0.8f}));
	Quaternion same = {0.6f, 0, 0, 0.8f};
	math::normalize_representation(a, same);
	EXPECT_EQ(same, (Quaternion{0.6f, 0, 0, 0.8f}));

	Vector3 v = {3, 4, 0};
	// Vectors pass through unchanged, here with length 5.
	math::interpolation_normalize(v);
	EXPECT_EQ(v, (Vector3{3, 4, 0}));
	Quaternion q = {0, 0, 0, 3};
	math::interpolation_normalize(q);
	EXPECT_EQ(q, quaternion_identity());
}

}  // namespace
}  // namespace kelvaron
