#pragma once
// The rigid-body library's shapes for the kit's geometries, with margins that
// leave every surface where the geometry puts it, and the height-field shape
// the library lacks. Not part of the kit's interface.

#include "platform/physics/geometry.h"
#include "platform/physics/height_field.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <LinearMath/btTransform.h>

namespace platform::physics::detail {

inline btVector3 bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion bt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline btTransform bt(const Transform& t) { return btTransform(bt(t.q), bt(t.p)); }
inline Vec3 kit(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
inline Quat kit(const btQuaternion& q) { return Quat(q.x(), q.y(), q.z(), q.w()); }
inline Transform kit(const btTransform& t) { return Transform(kit(t.getOrigin()), kit(t.getRotation())); }

// A new shape of the library for a valid geometry, or null (reported as an
// invalid parameter) for one it cannot take: a triangle mesh scaled along
// turned axes. A sphere, box, capsule or plane is made in `room` (16-byte
// aligned, Shape::LIBRARY_ROOM bytes) when one is given; free_bullet_shape
// frees either kind.
btCollisionShape* make_bullet_shape(const Geometry& geometry, void* room = nullptr);
void free_bullet_shape(btCollisionShape* shape, const void* room);

// A height field scaled by its geometry, in sample space (rows along x,
// heights along y, columns along z). Its triangles carry their index as the
// library's triangle index, so that contacts and ray hits name them.
class HeightFieldCollisionShape final : public btConcaveShape {
public:
	HeightFieldCollisionShape(const HeightField& field, float row_scale, float height_scale, float column_scale);

	void getAabb(const btTransform& t, btVector3& aabb_min, btVector3& aabb_max) const override;
	void processAllTriangles(btTriangleCallback* callback, const btVector3& aabb_min,
	                         const btVector3& aabb_max) const override;
	void calculateLocalInertia(btScalar mass, btVector3& inertia) const override;
	void setLocalScaling(const btVector3& scaling) override { _scaling = scaling; }
	const btVector3& getLocalScaling() const override { return _scaling; }
	const char* getName() const override { return "KitHeightField"; }

	const HeightField& field() const { return _field; }
	// The row, height and column scales.
	const btVector3& scale() const { return _scale; }

private:
	const HeightField& _field;
	btVector3 _scale;
	btVector3 _scaling{1, 1, 1};
};

}  // namespace platform::physics::detail
