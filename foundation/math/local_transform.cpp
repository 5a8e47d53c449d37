// Decomposition and composition of local transforms.

#include "foundation/math/local_transform.h"

namespace kelvaron {

LocalTransform local_transform(const Matrix4x4& m)
{
	LocalTransform t;
	t.dummy = 0.0f;
	t.rot = matrix3x3(m);
	t.scale = {length(t.rot.x), length(t.rot.y), length(t.rot.z)};
	// One collapsed axis drops the whole rotation, yet scale keeps the measured lengths, so (2, 0,
	// 1) still comes back as the scale.
	if (t.scale.x == 0.0f || t.scale.y == 0.0f || t.scale.z == 0.0f) {
		t.rot = matrix3x3_identity();
	} else {
		t.rot.x = t.rot.x / t.scale.x;
		t.rot.y = t.rot.y / t.scale.y;
		t.rot.z = t.rot.z / t.scale.z;
	}
	t.pos = translation(m);
	return t;
}

LocalTransform operator*(const LocalTransform& a, const LocalTransform& b)
{
	Matrix3x3 A = {a.rot.x * a.scale.x, a.rot.y * a.scale.y, a.rot.z * a.scale.z};
	Matrix3x3 B = {b.rot.x * b.scale.x, b.rot.y * b.scale.y, b.rot.z * b.scale.z};
	Matrix3x3 P = A * B;
	LocalTransform r;
	r.dummy = 0.0f;
	r.scale = {length(P.x), length(P.y), length(P.z)};
	r.rot = {P.x / r.scale.x, P.y / r.scale.y, P.z / r.scale.z};
	// a.pos takes b's scale, rotation and translation: (1, 0, 0) under scale 2, no rotation and
	// position (5, 0, 0) gives (7, 0, 0).
	r.pos = transform(b, a.pos);
	return r;
}

LocalTransform relative(LocalTransform& a, const LocalTransform& b)
{
	// Multiplying by b's inverse on the right undoes b last, so relative(a, b) * b leads back to a
	// when b is invertible.
	return local_transform(matrix4x4(a) * inverse(matrix4x4(b)));
}

}  // namespace kelvaron
