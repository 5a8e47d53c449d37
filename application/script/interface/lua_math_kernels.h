#pragma once
// The math behind the Lua math modules where it differs from the foundation's
// general helpers: each kernel keeps one fixed order of single-precision
// operations, so scripts get the same bits on every build.

#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

namespace kelvaron::lua_math_kernels {

// The conjugate divided by the squared norm, taken as 1 when it is zero.
Quaternion inverse(const Quaternion& q);
// The straight blend the short way round, normalised; t is not clamped. A NaN
// dot product blends from a to b.
Quaternion lerp(const Quaternion& a, const Quaternion& b, float t);
// The spherical blend the short way round; close rotations (or a NaN dot
// product) take the normalised straight blend.
Quaternion slerp(const Quaternion& a, const Quaternion& b, float t);
// The rotation whose forward axis (row 1) points along dir with up as near to up
// as it can; a zero dir or up gives the identity.
Quaternion look(const Vector3& dir, const Vector3& up);

// The pose blend: translations lerped, rotations blended the short way round
// and normalised; the scale of neither pose survives.
Matrix4x4 lerp(const Matrix4x4& a, const Matrix4x4& b, float t);
// Whether the physics layer can take the pose: finite, and its axes, once of unit
// length, orthonormal enough to be a rotation.
bool is_valid_for_physics(const Matrix4x4& m);

}  // namespace kelvaron::lua_math_kernels
