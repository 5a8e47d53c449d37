/*
 * Checks the conversions between engine and physics types: matrices, transforms, quaternions,
 * vectors and the numbers of combine modes. The tests build engine matrices from an axis, an angle
 * and a position, convert them, and compare the result with hand-worked values or with a plain
 * conversion of the unscaled matrix. Input that must end the process is run in death tests.
 */
#include "engine/physics/physx/headers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvaron;

namespace {

Matrix4x4 rotated(const Vector3& axis, float angle, const Vector3& p)
{
	return matrix4x4(quaternion(axis, angle), p);
}

void expect_near(const px::Transform& expected, const px::Transform& actual)
{
	EXPECT_NEAR(expected.p.x, actual.p.x, 1e-5f);
	EXPECT_NEAR(expected.p.y, actual.p.y, 1e-5f);
	EXPECT_NEAR(expected.p.z, actual.p.z, 1e-5f);
	// q and -q are one rotation.
	const float dot = expected.q.x * actual.q.x + expected.q.y * actual.q.y + expected.q.z * actual.q.z +
	                  expected.q.w * actual.q.w;
	// For unit quaternions the dot product is the cosine of half the angle between the rotations,
	// so this tolerance lets through a difference of roughly 0.009 radians.
	EXPECT_NEAR(1.0f, std::fabs(dot), 1e-5f);
}

}  // namespace

TEST(PhysxConversions, matrices_and_transforms_agree_on_axes_and_translation)
{
	const Matrix4x4 m = rotated(Vector3{0, 0, 1}, 0.5f * 3.14159265f, Vector3{1, 2, 3});
	// The engine's x axis (its first row) turns into y: the kit's first column.
	const px::Mat44 k = pxmat44(m);
	EXPECT_NEAR(0.0f, k.column0.x, 1e-6f);
	EXPECT_NEAR(1.0f, k.column0.y, 1e-6f);
	EXPECT_EQ(px::Vec4(1, 2, 3, 1), k.column3);
	EXPECT_EQ(0.0f, k.column0.w);

	const px::Transform t = pxtransform(m);
	EXPECT_EQ(px::Vec3(1, 2, 3), t.p);
	const px::Vec3 x = t.rotate(px::Vec3(1, 0, 0));
	EXPECT_NEAR(0.0f, x.x, 1e-6f);
	EXPECT_NEAR(1.0f, x.y, 1e-6f);
	const Matrix4x4 back = matrix4x4(t);
	for (unsigned i = 0; i < 16; ++i)
		EXPECT_NEAR(m.v[i], back.v[i], 1e-6f) << i;

	// The same quarter turn about z, written as columns. Each column must come back as an engine
	// axis row, with zero translation and 1 in the last corner.
	const px::Mat33 columns(px::Vec3(0, 1, 0), px::Vec3(-1, 0, 0), px::Vec3(0, 0, 1));
	const Matrix4x4 from_columns = matrix4x4(columns);
	EXPECT_EQ((Vector3{0, 1, 0}), x_axis(from_columns));
	EXPECT_EQ((Vector3{-1, 0, 0}), y_axis(from_columns));
	EXPECT_EQ((Vector3{0, 0, 0}), translation(from_columns));
	EXPECT_EQ(1.0f, element(from_columns, 3, 3));

	const Quaternion q = quaternion(Vector3{1, 0, 0}, 0.25f);
	EXPECT_EQ(q.x, pxquat(q).x);
	EXPECT_EQ(q.w, quaternion(pxquat(q)).w);
	EXPECT_EQ(px::Vec3(4, 5, 6), pxvec3(vector3(px::Vec3(4, 5, 6))));
}

TEST(PhysxConversions, transforms_without_scale_drop_scale_and_degenerate_axes)
{
	const IdString32 name("crate");
	// Dividing by the square root of 2 gives the diagonal axis unit length.
	const Matrix4x4 plain = rotated(Vector3{1, 1, 0} * (1.0f / std::sqrt(2.0f)), 0.7f, Vector3{5, -1, 2});
	const px::Transform expected = pxtransform(plain);
	expect_near(expected, safe_pxtransform_without_scale(plain, name));

	Matrix4x4 scaled = plain;
	// Only the three axes are scaled; the translation stays, so the expected transform is
	// unchanged.
	for (unsigned i = 0; i < 3; ++i)
		axis(scaled, i) = axis(scaled, i) * 3.0f;
	expect_near(expected, safe_pxtransform_without_scale(scaled, name));

	Matrix4x4 squashed = plain;
	// One zero-length axis is enough to lose the whole rotation: the result is the identity, yet
	// the position 5, -1, 2 is kept.
	for (unsigned i = 0; i < 3; ++i)
		axis(squashed, i) = axis(squashed, i) * (i == 1 ? 0.0f : 2.0f);
	const px::Transform identity_there = safe_pxtransform_without_scale(squashed, name);
	expect_near(px::Transform(px::Vec3(5, -1, 2)), identity_there);
	EXPECT_EQ(px::Quat(), identity_there.q);

	Matrix4x4 broken = plain;
	translation(broken).x = std::numeric_limits<float>::infinity();
	char expected_message[64];
	// The death test matches this text as a regular expression, hence the escaped parentheses and
	// brackets.
	snprintf(expected_message, sizeof(expected_message), "Assertion failed: tm.isValid\\(\\)\n\nMatrix for #ID\\[%08x\\] is not valid",
	         static_cast<unsigned>(name.id()));
	EXPECT_EXIT(safe_pxtransform_without_scale(broken, name), testing::ExitedWithCode(1), expected_message);
}

TEST(PhysxConversions, combine_modes_map_by_number_and_others_are_fatal)
{
	EXPECT_EQ(px::CombineMode::AVERAGE, pxcombinemode(0));
	EXPECT_EQ(px::CombineMode::MIN, pxcombinemode(1));
	EXPECT_EQ(px::CombineMode::MULTIPLY, pxcombinemode(2));
	EXPECT_EQ(px::CombineMode::MAX, pxcombinemode(3));
	// 4 and -1 lie just outside the accepted range 0 to 3.
	EXPECT_EXIT(pxcombinemode(4), testing::ExitedWithCode(1), "Unsupported material property combine mode.");
	EXPECT_EXIT(pxcombinemode(-1), testing::ExitedWithCode(1), "Unsupported material property combine mode.");
}
