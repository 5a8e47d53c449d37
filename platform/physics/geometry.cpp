/*
 * Checks the dimensions of the shape geometries and copies any one of them by value. Geometry has
 * no virtual methods, so GeometryHolder and is_valid_geometry switch on the type tag and cast to
 * the matching struct; the tag set by each struct's constructor is what makes those casts correct.
 * A new geometry type needs a case in any, store and is_valid_geometry alike.
 */
#include "platform/physics/geometry.h"

namespace platform::physics {

namespace geometry_internal {

// Rejects NaN and infinity as well as zero and negative values.
bool positive(float v) { return std::isfinite(v) && v > 0; }

// A mirroring or flattening scale fails here, since every component has to be above zero.
bool valid_scale(const MeshScale& s)
{
	return positive(s.scale.x) && positive(s.scale.y) && positive(s.scale.z) && s.rotation.is_unit();
}

}  // namespace geometry_internal

using namespace geometry_internal;

bool SphereGeometry::is_valid() const { return get_type() == GeometryType::SPHERE && positive(radius); }

bool BoxGeometry::is_valid() const
{
	return get_type() == GeometryType::BOX && positive(half_extents.x) && positive(half_extents.y) &&
	       positive(half_extents.z);
}

bool CapsuleGeometry::is_valid() const
{
	// A half_height of 0 is accepted: the two cap centres coincide and the capsule has the form of
	// a sphere.
	return get_type() == GeometryType::CAPSULE && positive(radius) && std::isfinite(half_height) && half_height >= 0;
}

// With a quarter turn about z and a scale of (2, 1, 1), a vertex at (0, 1, 0) is turned onto the x
// axis, doubled there and turned back to (0, 2, 0), so the mesh stretches along its own y.
Mat33 MeshScale::to_mat33() const
{
	Mat33 r(rotation);
	return r.get_transpose() * Mat33::diagonal(scale) * r;
}

bool ConvexMeshGeometry::is_valid() const
{
	return get_type() == GeometryType::CONVEX_MESH && convex_mesh && valid_scale(scale);
}

bool TriangleMeshGeometry::is_valid() const
{
	return get_type() == GeometryType::TRIANGLE_MESH && triangle_mesh && valid_scale(scale);
}

bool HeightFieldGeometry::is_valid() const
{
	return get_type() == GeometryType::HEIGHT_FIELD && height_field && positive(height_scale) && positive(row_scale) &&
	       positive(column_scale);
}

const Geometry& GeometryHolder::any() const
{
	switch (_type) {
	case GeometryType::SPHERE: return _sphere;
	case GeometryType::BOX: return _box;
	case GeometryType::CAPSULE: return _capsule;
	case GeometryType::CONVEX_MESH: return _convex;
	case GeometryType::TRIANGLE_MESH: return _mesh;
	case GeometryType::HEIGHT_FIELD: return _height_field;
	// An empty holder also lands here and yields the plane, so callers tell the two apart by
	// get_type().
	default: return _plane;
	}
}

// Overwrites the member for the new type and leaves the others as they were. Mesh and height field
// pointers are copied as pointers, so the holder does not own what they refer to.
void GeometryHolder::store(const Geometry& g)
{
	_type = g.get_type();
	switch (_type) {
	case GeometryType::SPHERE: _sphere = static_cast<const SphereGeometry&>(g); break;
	case GeometryType::BOX: _box = static_cast<const BoxGeometry&>(g); break;
	case GeometryType::CAPSULE: _capsule = static_cast<const CapsuleGeometry&>(g); break;
	case GeometryType::PLANE: _plane = static_cast<const PlaneGeometry&>(g); break;
	case GeometryType::CONVEX_MESH: _convex = static_cast<const ConvexMeshGeometry&>(g); break;
	case GeometryType::TRIANGLE_MESH: _mesh = static_cast<const TriangleMeshGeometry&>(g); break;
	case GeometryType::HEIGHT_FIELD: _height_field = static_cast<const HeightFieldGeometry&>(g); break;
	// A tag outside the seven types is recorded as INVALID rather than kept.
	default: _type = GeometryType::INVALID; break;
	}
}

bool is_valid_geometry(const Geometry& g)
{
	switch (g.get_type()) {
	case GeometryType::SPHERE: return static_cast<const SphereGeometry&>(g).is_valid();
	case GeometryType::BOX: return static_cast<const BoxGeometry&>(g).is_valid();
	case GeometryType::CAPSULE: return static_cast<const CapsuleGeometry&>(g).is_valid();
	case GeometryType::PLANE: return true;
	case GeometryType::CONVEX_MESH: return static_cast<const ConvexMeshGeometry&>(g).is_valid();
	case GeometryType::TRIANGLE_MESH: return static_cast<const TriangleMeshGeometry&>(g).is_valid();
	case GeometryType::HEIGHT_FIELD: return static_cast<const HeightFieldGeometry&>(g).is_valid();
	default: return false;
	}
}

}  // namespace platform::physics
