// SIMD vectors and matrices: lanes, reductions, selection and transforms under
// the row-vector convention, checked against the scalar matrices.

#include "foundation/math/matrix4x4i.h"
#include "math_test_support.h"

#include <cmath>

namespace kelvaron {
namespace {

using math_test::near;

// Unpacks a SIMD vector into a plain Vector4, so that results can be compared lane by lane with
// readable values. The vector tests pass small hand-computed inputs through it, w lane included.
// The matrix test repeats its products and transforms with the scalar Matrix4x4 functions on
// random poses and accepts a small difference, since the two need not round alike.
Vector4 lanes(const Vector4I& a) { return {get_x(a), get_y(a), get_z(a), get_w(a)}; }

TEST(Vector4I, LanesAndArithmetic)
{
	// The three-argument form sets w to 0, which makes the vector a direction when it is
	// transformed.
	EXPECT_EQ(lanes(vector4i(1, 2, 3)), vector4(1, 2, 3, 0));
	EXPECT_EQ(lanes(vector4i(1, 2, 3, 4)), vector4(1, 2, 3, 4));
	EXPECT_EQ(lanes(vector4i(vector4(5, 6, 7, 8))), vector4(5, 6, 7, 8));
	EXPECT_EQ(lanes(vector4i_splat(2.5f)), vector4(2.5f, 2.5f, 2.5f, 2.5f));
	EXPECT_EQ(lanes(vector4i_zero()), vector4(0, 0, 0, 0));
	const Vector4I a = vector4i(1, 2, 3, 4), b = vector4i(4, 3, 2, 1);
	EXPECT_EQ(lanes(splat<2>(a)), vector4(3, 3, 3, 3));
	EXPECT_EQ(lanes(set_z(a, 9)), vector4(1, 2, 9, 4));
	EXPECT_EQ(lanes(set_w(a, 9)), vector4(1, 2, 3, 9));
	EXPECT_EQ(vector3(a), (Vector3{1, 2, 3}));
	EXPECT_EQ(lanes(negate(a)), vector4(-1, -2, -3, -4));
	EXPECT_EQ(lanes(add(a, b)), vector4(5, 5, 5, 5));
	EXPECT_EQ(lanes(subtract(a, b)), vector4(-3, -1, 1, 3));
	EXPECT_EQ(lanes(multiply(a, b)), vector4(4, 6, 6, 4));
	EXPECT_EQ(lanes(multiply(a, 2.0f)), vector4(2, 4, 6, 8));
	EXPECT_EQ(lanes(divide(a, b)), vector4(0.25f, 2.0f / 3.0f, 1.5f, 4));
	// The third argument is added to the product: lane y is 2 * 3 + 2 = 8.
	EXPECT_EQ(lanes(multiply_and_add(a, b, a)), vector4(5, 8, 9, 8));
	EXPECT_EQ(lanes(min(a, b)), vector4(1, 2, 2, 1));
	EXPECT_EQ(lanes(max(a, b)), vector4(4, 3, 3, 4));
	EXPECT_EQ(lanes(sqrt(vector4i(4, 9, 16, 25))), vector4(2, 3, 4, 5));
	EXPECT_EQ(lanes(lerp(vector4i(0, 0, 0, 0), vector4i(2, 4, 6, 8), 0.5f)), vector4(1, 2, 3, 4));
}

TEST(Vector4I, ReductionsIncludeTheWLane)
{
	// The sum 4 + 10 + 18 = 32 is repeated in every lane.
	EXPECT_EQ(lanes(dot(vector4i(1, 2, 3), vector4i(4, 5, 6))), vector4(32, 32, 32, 32));
	// The smallest value sits in w, so a vector built from three positive floats would yield its w
	// of 0 and not its smallest coordinate.
	EXPECT_EQ(min_component(vector4i(3, 1, 2, 0)), 0.0f);
	EXPECT_EQ(max_component(vector4i(3, 1, 2, 7)), 7.0f);
	EXPECT_EQ(min_component(vector4i(3, -1, 2, 0)), -1.0f);
	EXPECT_TRUE(any_gt(vector4i(0, 0, 0, 1), vector4i(0, 0, 0, 0)));
	EXPECT_FALSE(any_gt(vector4i(0, 0, 0, 0), vector4i(0, 0, 0, 0)));
	EXPECT_TRUE(any_lt(vector4i(0, -1, 0, 0), vector4i_zero()));
	EXPECT_FALSE(any_lt(vector4i_zero(), vector4i_zero()));
}

TEST(Vector4I, SelectAndGeometry)
{
	// Lane y equals the comparand on purpose: the strict comparisons take f there, and select_le
	// takes t.
	const Vector4I v = vector4i(1, 2, 3, 4), comp = vector4i(2, 2, 2, 2);
	const Vector4I t = vector4i(10, 20, 30, 40), f = vector4i(-1, -2, -3, -4);
	EXPECT_EQ(lanes(select_gt(v, comp, t, f)), vector4(-1, -2, 30, 40));
	EXPECT_EQ(lanes(select_lt(v, comp, t, f)), vector4(10, -2, -3, -4));
	EXPECT_EQ(lanes(select_le(v, comp, t, f)), vector4(10, 20, -3, -4));

	EXPECT_EQ(vector3(cross(vector4i(1, 2, 3), vector4i(4, -5, 6))), (Vector3{27, 6, -13}));
	EXPECT_EQ(get_w(cross(vector4i(1, 2, 3), vector4i(4, -5, 6))), 0.0f);
	// The w lanes differ by 5 but do not count: sqrt(4 + 9 + 36) = 7.
	EXPECT_EQ(get_x(distance(vector4i(1, 1, 1, 5), vector4i(3, 4, 7, 0))), 7.0f);

	const float estimate = get_x(invert_sqrt(vector4i_splat(4.0f)));
	// invert_sqrt is an estimate, so the test bounds its relative error at 1.5 * 2^-12, about
	// 0.00037, and does not ask for exactly 0.5.
	EXPECT_LE(std::fabs(estimate - 0.5f) / 0.5f, 1.5f * std::ldexp(1.0f, -12));
}

TEST(Matrix4x4I, TransformsAndProductsMatchTheScalarMatrices)
{
	Matrix4x4I m;
	set_to_translation_matrix(m, vector4i(5, 6, 7, 1));
	// w = 0: a direction ignores the translation.
	EXPECT_EQ(lanes(transform(m, vector4i(1, 0, 0))), vector4(1, 0, 0, 0));
	// With w = 1 the translation is added: x is 1 + 5 = 6.
	EXPECT_EQ(lanes(transform(m, vector4i(1, 0, 0, 1))), vector4(6, 6, 7, 1));
	EXPECT_EQ(lanes(translation(m)), vector4(5, 6, 7, 1));

	math_test::RandomMath r(31);
	for (int i = 0; i < 200; ++i) {
		Matrix4x4 a = r.pose(), b = r.pose();
		Vector3 p = r.vector(-5, 5);
		// The w of 1 is needed to match the scalar transform, which treats p as a point and
		// applies the translation.
		Vector4I pi = transform(matrix4x4i(a), vector4i(p.x, p.y, p.z, 1));
		EXPECT_TRUE(near(vector3(pi), transform(a, p), 1e-4f));
		Matrix4x4I ai = matrix4x4i(a);
		// multiply_with overwrites its first argument with the product, so ai must start as a
		// fresh copy of a in each round. The result applies a first and then b, as the scalar a *
		// b does.
		multiply_with(ai, matrix4x4i(b));
		EXPECT_TRUE(near(matrix4x4(ai), a * b, 1e-4f));
		EXPECT_TRUE(near(matrix4x4(multiply(matrix4x4i(a), matrix4x4i(b))), a * b, 1e-4f));
	}
	Matrix4x4I id, copy;
	set_to_identity_matrix(id);
	set(copy, id);
	EXPECT_EQ(matrix4x4(copy), matrix4x4_identity());
}

}  // namespace
}  // namespace kelvaron
