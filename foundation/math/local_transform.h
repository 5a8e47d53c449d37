#pragma once
// A pose kept as rotation, position and scale apart, so one part can change
// without disturbing the others; scene graphs store local poses this way.

#include "foundation/math/matrix3x3.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

struct LocalTransform {
	Matrix3x3 rot;
	Vector3 pos;
	Vector3 scale;
	float dummy;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & rot & pos & scale;
	}
};

inline void set_to_identity(LocalTransform& t)
{
	t.rot = matrix3x3_identity();
	t.pos = {0.0f, 0.0f, 0.0f};
	t.scale = {1.0f, 1.0f, 1.0f};
}

inline LocalTransform local_transform_identity()
{
	LocalTransform t;
	t.dummy = 0.0f;
	set_to_identity(t);
	return t;
}

inline LocalTransform local_transform(const Matrix3x3& rot, const Vector3& pos, const Vector3& scale)
{
	LocalTransform t;
	t.rot = rot;
	t.pos = pos;
	t.scale = scale;
	t.dummy = 0.0f;
	return t;
}
inline LocalTransform local_transform(const Matrix3x3& rot, const Vector3& pos)
{
	return local_transform(rot, pos, {1.0f, 1.0f, 1.0f});
}

// Splits a pose into its parts; an axis of length 0 leaves the rotation at identity.
LocalTransform local_transform(const Matrix4x4& m);

inline Matrix4x4 matrix4x4(const LocalTransform& t)
{
	Vector3 x = t.rot.x * t.scale.x, y = t.rot.y * t.scale.y, z = t.rot.z * t.scale.z;
	return {{x.x, x.y, x.z, 0.0f, y.x, y.y, y.z, 0.0f, z.x, z.y, z.z, 0.0f, t.pos.x, t.pos.y, t.pos.z, 1.0f}};
}

inline Vector3 transform(const LocalTransform& t, const Vector3& p)
{
	return t.pos + t.rot.x * (p.x * t.scale.x) + t.rot.y * (p.y * t.scale.y) + t.rot.z * (p.z * t.scale.z);
}

// a expressed in the frame of b: a child's local pose times its parent's pose.
LocalTransform operator*(const LocalTransform& a, const LocalTransform& b);
inline LocalTransform& operator*=(LocalTransform& a, const LocalTransform& b) { return a = a * b; }

// a expressed relative to b; a is left as it is.
LocalTransform relative(LocalTransform& a, const LocalTransform& b);

}  // namespace kelvaron
