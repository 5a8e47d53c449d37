#pragma once
// The physics kit as the engine's physics implementation sees it, and the
// conversions between the engine's math types and the kit's. Engine matrices
// hold their axes as rows and the translation last; the kit's matrices hold
// them as columns.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"
#include "platform/physics/material.h"
#include "platform/physics/math.h"

namespace kelvaron {

namespace px = platform::physics;

inline px::Vec3 pxvec3(const Vector3& v) { return px::Vec3(v.x, v.y, v.z); }
inline Vector3 vector3(const px::Vec3& v) { return Vector3{v.x, v.y, v.z}; }
inline px::Quat pxquat(const Quaternion& q) { return px::Quat(q.x, q.y, q.z, q.w); }
inline Quaternion quaternion(const px::Quat& q) { return Quaternion{q.x, q.y, q.z, q.w}; }

// Columns 0 to 3: the x, y and z axes and the translation.
px::Mat44 pxmat44(const Matrix4x4& m);
// The axes must already be of unit length.
px::Transform pxtransform(const Matrix4x4& m);
inline px::Transform pxtransform(const Vector3& p, const Quaternion& q) { return px::Transform(pxvec3(p), pxquat(q)); }
Matrix4x4 matrix4x4(const px::Transform& t);
// Identity with its axes replaced by the kit matrix's columns 0, 1 and 2.
Matrix4x4 matrix4x4(const px::Mat33& m);

// The engine's combine modes 0 to 3 (AVERAGE, MIN, MULTIPLY, MAX) are the
// kit's of the same number; any other is fatal, and MAX where the error
// strategy goes on.
px::CombineMode::Enum pxcombinemode(int mode);

// The rigid transform of a matrix that may carry scale: the axes are
// normalised, or replaced by the identity's when any is shorter than 1e-5 (the
// translation stays). A matrix that still gives no valid transform is fatal,
// naming the owner.
px::Transform safe_pxtransform_without_scale(const Matrix4x4& tm, IdString32 name);
// The same for a caller that has the lengths of the axes (scale(tm)) already.
px::Transform safe_pxtransform_without_scale(const Matrix4x4& tm, const Vector3& axis_lengths, IdString32 name);
// Its two halves, for a caller that keeps the rotation while the axes stay
// the same: the normalised rotation of the axes, and the transform of a
// translation and such a rotation (fatal as above when not valid).
px::Quat rotation_without_scale(const Matrix4x4& tm, const Vector3& axis_lengths);
px::Transform safe_pxtransform(const Vector3& translation, const px::Quat& rotation, IdString32 name);

}  // namespace kelvaron
