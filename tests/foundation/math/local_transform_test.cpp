// Local transforms and oriented boxes: decomposition, composition, relative
// poses and box growth.

#include "foundation/math/local_transform.h"
#include "foundation/math/oobb.h"
#include "math_test_support.h"

namespace kelvaron {
namespace {

using math_test::near;

// Checks that a transform kept as rotation, position and scale behaves like the matrix it stands
// for, and that oriented boxes grow and report corners in their own frame. Exact cases with small
// integers fix the layout; random poses then test round trips, composition and its inverse within
// a tolerance. Vectors are rows, so in a product the left operand is applied first. The comparison
// here reduces to a plain bool, so a failing random case is identified by its index.
bool near(const LocalTransform& a, const LocalTransform& b, float eps)
{
	return near(a.rot.x, b.rot.x, eps) && near(a.rot.y, b.rot.y, eps) && near(a.rot.z, b.rot.z, eps) &&
	       near(a.pos, b.pos, eps) && near(a.scale, b.scale, eps);
}

LocalTransform random_transform(math_test::RandomMath& r, bool uniform_scale)
{
	// Drawn even when the scale is not uniform, so it always advances the generator. Both ranges
	// stay away from zero, which lets the rotation be recovered from the scaled axes.
	float s = r.uniform(0.5f, 2.0f);
	Vector3 scale = uniform_scale ? Vector3{s, s, s} : r.vector(0.5f, 2.0f);
	return local_transform(matrix3x3(r.unit_quaternion()), r.vector(-10, 10), scale);
}

TEST(LocalTransform, GoldenConversions)
{
	LocalTransform id = local_transform_identity();
	EXPECT_EQ(id.rot, matrix3x3_identity());
	EXPECT_EQ(id.pos, (Vector3{0, 0, 0}));
	EXPECT_EQ(id.scale, (Vector3{1, 1, 1}));
	EXPECT_EQ(matrix4x4(id), matrix4x4_identity());

	Matrix3x3 turn = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
	LocalTransform t = local_transform(turn, {1, 2, 3}, {2, 3, 4});
	Matrix4x4 m = matrix4x4(t);
	// Each rotation row is multiplied by its own scale: (0, 1, 0) by 2, (-1, 0, 0) by 3 and (0, 0,
	// 1) by 4. The position fills the last row.
	const Matrix4x4 expected = {{0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}};
	EXPECT_EQ(m, expected);
	LocalTransform back = local_transform(m);
	EXPECT_EQ(back.rot, turn);
	EXPECT_EQ(back.pos, (Vector3{1, 2, 3}));
	EXPECT_EQ(back.scale, (Vector3{2, 3, 4}));
	EXPECT_EQ(local_transform(turn, {1, 2, 3}).scale, (Vector3{1, 1, 1}));

	// A collapsed first row: identity rotation, the zero scale kept.
	Matrix4x4 flat = {{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 7, 8, 9, 1}};
	LocalTransform f = local_transform(flat);
	EXPECT_EQ(f.rot, matrix3x3_identity());
	EXPECT_EQ(f.scale, (Vector3{0, 2, 3}));
	EXPECT_EQ(f.pos, (Vector3{7, 8, 9}));

	EXPECT_EQ(transform(id, {4, 5, 6}), (Vector3{4, 5, 6}));
	EXPECT_EQ(transform(t, {0, 0, 0}), t.pos);
	// Both sides are (0, 2, 0) + (-3, 0, 0) + (0, 0, 4) + (1, 2, 3) = (-2, 4, 7).
	EXPECT_EQ(transform(t, {1, 1, 1}), transform(m, {1, 1, 1}));
}

TEST(LocalTransform, RandomRoundTrips)
{
	math_test::RandomMath r(23);
	for (int i = 0; i < 300; ++i) {
		LocalTransform a = random_transform(r, false);
		EXPECT_TRUE(near(local_transform(matrix4x4(a)), a, 2e-6f)) << i;
		Vector3 p = r.vector(-5, 5);
		EXPECT_TRUE(near(transform(a, p), transform(matrix4x4(a), p), 1e-5f)) << i;

		// Composition matches the matrix product whenever the product has no shear.
		LocalTransform child = random_transform(r, false);
		// The parent acts after the child's rotation, so an uneven scale here could shear the
		// axes, which a rotation and three scales cannot express.
		LocalTransform parent = random_transform(r, true);
		LocalTransform composed = child * parent;
		EXPECT_TRUE(near(composed, local_transform(matrix4x4(child) * matrix4x4(parent)), 1e-4f)) << i;
		LocalTransform accumulated = child;
		accumulated *= parent;
		// A tolerance of zero demands that both operators agree exactly.
		EXPECT_TRUE(near(accumulated, composed, 0.0f));

		// relative(c * b, b) gives c back.
		EXPECT_TRUE(near(relative(composed, parent), child, 2e-4f)) << i;
	}
}

TEST(LocalTransform, SerializesRotationPositionScaleButNotDummy)
{
	// The rows are no rotation; the numbers 1 to 15 just show the order in which fields are
	// written.
	LocalTransform t = local_transform({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {10, 11, 12}, {13, 14, 15});
	t.dummy = 99;
	math_test::RecordingArchive out;
	out & t;
	EXPECT_EQ(out.values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(OOBB, EmptyBoxesAndExtension)
{
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {10, 0, 0});
	OOBB e = oobb(tm);
	EXPECT_TRUE(empty(e));
	// Equal bounds make a point, which is not empty; one axis with min above max is enough to be
	// empty, as y is in the next check.
	EXPECT_FALSE(empty(oobb(tm, {1, 1, 1}, {1, 1, 1})));
	EXPECT_TRUE(empty(oobb(tm, {0, 2, 0}, {1, 1, 1})));

	// The first point becomes both bounds. The box's own translation of 10 is not applied, since
	// the matrix argument alone leads into its frame.
	OOBB one = extend(e, matrix4x4_identity(), Vector3{1, 2, 3});
	EXPECT_EQ(one.min, (Vector3{1, 2, 3}));
	EXPECT_EQ(one.max, (Vector3{1, 2, 3}));
	EXPECT_EQ(one.tm, tm);

	OOBB box = oobb(tm, {-1, -1, -1}, {1, 1, 1});
	OOBB same = extend(box, matrix4x4_identity(), Vector3{0.5f, 0, -0.5f});
	EXPECT_EQ(same.min, box.min);
	EXPECT_EQ(same.max, box.max);
	// The point goes through m into the box's frame.
	Matrix4x4 shift = matrix4x4_identity();
	set_translation(shift, {0, 0, 5});
	// The origin lands at (0, 0, 5), so only the upper z bound moves, from 1 to 5.
	OOBB grown = extend(box, shift, Vector3{0, 0, 0});
	EXPECT_EQ(grown.max, (Vector3{1, 1, 5}));
	EXPECT_EQ(grown.min, (Vector3{-1, -1, -1}));
}

TEST(OOBB, CornersTransformAndCenter)
{
	Matrix4x4 tm = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}};
	OOBB b = oobb(tm, {1, 2, 3}, {3, 6, 9});
	EXPECT_EQ(corner(b, 0), transform(tm, {1, 2, 3}));
	EXPECT_EQ(corner(b, 7), transform(tm, {3, 6, 9}));
	// The index bits choose max over min: bit 0 for x, bit 1 for y, bit 2 for z. Corner 6 is
	// binary 110, giving (1, 6, 9).
	EXPECT_EQ(corner(b, 1), transform(tm, {3, 2, 3}));
	EXPECT_EQ(corner(b, 6), transform(tm, {1, 6, 9}));
	// Coordinates here are fractions of the box. The middle is (2, 4, 6) in its frame and (1, 8,
	// 13) after tm.
	EXPECT_EQ(transform(b, {0.5f, 0.5f, 0.5f}), translation(center(b).tm));
	OOBB c = center(b);
	EXPECT_EQ(c.max, (Vector3{1, 2, 3}));
	EXPECT_EQ(c.min, (Vector3{-1, -2, -3}));
	EXPECT_EQ(x_axis(c.tm), x_axis(tm));

	// Extending an empty box in b's own frame by b gives b's bounds back.
	OOBB e = extend(oobb(tm), orthogonal_translation_inverse(tm), b);
	EXPECT_TRUE(near(e.min, b.min, 1e-6f));
	EXPECT_TRUE(near(e.max, b.max, 1e-6f));
}

}  // namespace
}  // namespace kelvaron
