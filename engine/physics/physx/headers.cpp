/*
 * Converts matrices, rotations and combine modes between the engine and the kit. Engine axis i
 * becomes kit column i, so no explicit transpose appears. The scale-tolerant conversions all pass
 * through rotation_without_scale and then safe_pxtransform, where validity is checked.
 */
#include "engine/physics/physx/headers.h"

#include "foundation/error/error.h"

namespace kelvaron {

px::Mat44 pxmat44(const Matrix4x4& m)
{
	// The fourth element of each engine row is carried over too, so the matrix is copied whole.
	const auto column = [&m](unsigned i) {
		const Vector3& a = axis(m, i);
		return px::Vec4(a.x, a.y, a.z, element(m, i, 3));
	};
	return px::Mat44(column(0), column(1), column(2), column(3));
}

px::Transform pxtransform(const Matrix4x4& m)
{
	const px::Mat33 rotation(pxvec3(axis(m, 0)), pxvec3(axis(m, 1)), pxvec3(axis(m, 2)));
	return px::Transform(pxvec3(translation(m)), px::quat_from_mat33(rotation));
}

Matrix4x4 matrix4x4(const px::Transform& t) { return matrix4x4(quaternion(t.q), vector3(t.p)); }

Matrix4x4 matrix4x4(const px::Mat33& m)
{
	Matrix4x4 r = matrix4x4_identity();
	axis(r, 0) = vector3(m.column0);
	axis(r, 1) = vector3(m.column1);
	axis(r, 2) = vector3(m.column2);
	return r;
}

px::CombineMode::Enum pxcombinemode(int mode)
{
	switch (mode) {
	case 0: return px::CombineMode::AVERAGE;
	case 1: return px::CombineMode::MIN;
	case 2: return px::CombineMode::MULTIPLY;
	case 3: return px::CombineMode::MAX;
	default:
		KV_ERROR("Unsupported material property combine mode.");
		return px::CombineMode::MAX;
	}
}

px::Transform safe_pxtransform_without_scale(const Matrix4x4& tm, IdString32 name)
{
	return safe_pxtransform_without_scale(tm, scale(tm), name);
}

px::Transform safe_pxtransform_without_scale(const Matrix4x4& tm, const Vector3& axis_lengths, IdString32 name)
{
	// The translation is taken unscaled; only the axes are divided by their lengths.
	return safe_pxtransform(translation(tm), rotation_without_scale(tm, axis_lengths), name);
}

px::Quat rotation_without_scale(const Matrix4x4& tm, const Vector3& axis_lengths)
{
	// The rotation is built straight from the scaled axes, without a copy of
	// the whole matrix: kinematic mirroring converts every actor's node every step.
	px::Mat33 rotation;
	// An axis (0, 0, 2) of length 2 is multiplied by 0.5. A NaN length fails all three
	// comparisons, takes the division and is left for the validity check in safe_pxtransform.
	if (!(axis_lengths.x < 1e-5f || axis_lengths.y < 1e-5f || axis_lengths.z < 1e-5f))
		rotation = px::Mat33(pxvec3(axis(tm, 0) * (1.0f / axis_lengths.x)), pxvec3(axis(tm, 1) * (1.0f / axis_lengths.y)),
		                     pxvec3(axis(tm, 2) * (1.0f / axis_lengths.z)));
	// Normalising removes the rounding error left by the divisions and the matrix conversion.
	return px::quat_from_mat33(rotation).get_normalized();
}

px::Transform safe_pxtransform(const Vector3& translation, const px::Quat& rotation, IdString32 name)
{
	const px::Transform t(pxvec3(translation), rotation);
	KV_ASSERT_TEXT(t.is_valid(), "tm.isValid()", "Matrix for #ID[%08x] is not valid", name.id());
	return t;
}

}  // namespace kelvaron
