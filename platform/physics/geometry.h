#pragma once
// The seven shape geometries of the kit. Lengths are metres in the shape's own
// frame: a capsule and a plane lie along their local x axis (the plane's
// normal is +x and it passes through the origin, solid behind it); a height
// field's samples span local x (rows) and z (columns) with heights along y.

#include "platform/physics/math.h"

namespace platform::physics {

class ConvexMesh;
class TriangleMesh;
class HeightField;

struct GeometryType {
	enum Enum : int {
		SPHERE = 0,
		PLANE = 1,
		CAPSULE = 2,
		BOX = 3,
		CONVEX_MESH = 4,
		TRIANGLE_MESH = 5,
		HEIGHT_FIELD = 6,
		GEOMETRY_COUNT = 7,
		INVALID = -1,
	};
};

class Geometry {
public:
	GeometryType::Enum get_type() const { return _type; }

protected:
	explicit Geometry(GeometryType::Enum type) : _type(type) {}

private:
	GeometryType::Enum _type;
};

struct SphereGeometry : Geometry {
	float radius;
	explicit SphereGeometry(float r = 0) : Geometry(GeometryType::SPHERE), radius(r) {}
	bool is_valid() const;
};

struct BoxGeometry : Geometry {
	Vec3 half_extents;
	explicit BoxGeometry(const Vec3& h = Vec3()) : Geometry(GeometryType::BOX), half_extents(h) {}
	BoxGeometry(float hx, float hy, float hz) : BoxGeometry(Vec3(hx, hy, hz)) {}
	bool is_valid() const;
};

struct CapsuleGeometry : Geometry {
	float radius;
	// Half the length of the cylinder between the two cap centres.
	float half_height;
	CapsuleGeometry(float r = 0, float hh = 0) : Geometry(GeometryType::CAPSULE), radius(r), half_height(hh) {}
	bool is_valid() const;
};

struct PlaneGeometry : Geometry {
	PlaneGeometry() : Geometry(GeometryType::PLANE) {}
	bool is_valid() const { return true; }
};

// Scale of a cooked mesh along the axes of `rotation`: the mesh's vertices are
// turned by rotation, scaled, and turned back.
struct MeshScale {
	Vec3 scale{1, 1, 1};
	Quat rotation;

	MeshScale() = default;
	MeshScale(const Vec3& s, const Quat& r) : scale(s), rotation(r) {}
	explicit MeshScale(float s) : scale(s, s, s) {}
	bool is_identity() const { return scale == Vec3(1, 1, 1) && rotation.is_identity(); }
	// rotation^T * diag(scale) * rotation.
	Mat33 to_mat33() const;
};

struct MeshGeometryFlag {
	enum Enum : uint8_t { DOUBLE_SIDED = 1 };
};
using MeshGeometryFlags = uint8_t;

struct ConvexMeshGeometry : Geometry {
	MeshScale scale;
	ConvexMesh* convex_mesh;
	explicit ConvexMeshGeometry(ConvexMesh* mesh = nullptr, const MeshScale& s = MeshScale())
	    : Geometry(GeometryType::CONVEX_MESH), scale(s), convex_mesh(mesh)
	{
	}
	bool is_valid() const;
};

struct TriangleMeshGeometry : Geometry {
	MeshScale scale;
	MeshGeometryFlags mesh_flags;
	TriangleMesh* triangle_mesh;
	explicit TriangleMeshGeometry(TriangleMesh* mesh = nullptr, const MeshScale& s = MeshScale(),
	                              MeshGeometryFlags flags = 0)
	    : Geometry(GeometryType::TRIANGLE_MESH), scale(s), mesh_flags(flags), triangle_mesh(mesh)
	{
	}
	bool is_valid() const;
};

struct HeightFieldGeometry : Geometry {
	HeightField* height_field;
	float height_scale;
	float row_scale;
	float column_scale;
	MeshGeometryFlags height_field_flags;
	explicit HeightFieldGeometry(HeightField* field = nullptr, MeshGeometryFlags flags = 0, float height = 1,
	                             float row = 1, float column = 1)
	    : Geometry(GeometryType::HEIGHT_FIELD), height_field(field), height_scale(height), row_scale(row),
	      column_scale(column), height_field_flags(flags)
	{
	}
	bool is_valid() const;
};

// Any one geometry, by value.
class GeometryHolder {
public:
	GeometryHolder() = default;
	explicit GeometryHolder(const Geometry& g) { store(g); }

	GeometryType::Enum get_type() const { return _type; }
	const Geometry& any() const;
	const SphereGeometry& sphere() const { return _sphere; }
	const BoxGeometry& box() const { return _box; }
	const CapsuleGeometry& capsule() const { return _capsule; }
	const PlaneGeometry& plane() const { return _plane; }
	const ConvexMeshGeometry& convex_mesh() const { return _convex; }
	const TriangleMeshGeometry& triangle_mesh() const { return _mesh; }
	const HeightFieldGeometry& height_field() const { return _height_field; }

	void store(const Geometry& g);

private:
	GeometryType::Enum _type = GeometryType::INVALID;
	SphereGeometry _sphere;
	BoxGeometry _box;
	CapsuleGeometry _capsule;
	PlaneGeometry _plane;
	ConvexMeshGeometry _convex;
	TriangleMeshGeometry _mesh;
	HeightFieldGeometry _height_field;
};

// True for a geometry of a known type whose own is_valid() holds.
bool is_valid_geometry(const Geometry& g);

}  // namespace platform::physics
