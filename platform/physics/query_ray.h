#pragma once
// Rays against one shape's geometry, exactly: spheres, boxes, capsules, planes
// and hulls as solids, triangle meshes through their bounding-volume tree and
// height fields cell by cell along the ray. Shared by the scene's ray queries
// and shape_ext::raycast. Not part of the kit's interface.

#include "platform/physics/geometry.h"

#include <LinearMath/btTransform.h>

namespace platform::physics {
class Shape;
}

namespace platform::physics::detail {

// A ray from + t dir for t in [0, max_t], dir of unit length, with what the
// box tests need precomputed.
struct Ray {
	btVector3 from;
	btVector3 dir;
	btScalar max_t;

	Ray(const btVector3& f, const btVector3& d, btScalar m);
	// The part [t0, t1] of the ray inside the box [lo, hi], narrowing what t0
	// and t1 hold; false when nothing is left.
	bool clip(const btVector3& lo, const btVector3& hi, btScalar& t0, btScalar& t1) const;

	btVector3 inverse;
	bool parallel[3];
};

struct ShapeRayHit {
	btScalar t;
	// World space, facing the ray.
	btVector3 normal;
	uint32_t face_index;
};

// The nearest hit of the ray (world space) with the geometry placed at
// `shape_world`, at most max_t along it; false when there is none.
bool ray_geometry(const GeometryHolder& geometry, const btTransform& shape_world, const Ray& ray, ShapeRayHit& hit);

// The shape's pose in the world as the library holds it.
btTransform shape_world_transform(const Shape& shape);

}  // namespace platform::physics::detail
