#pragma once
// The geometry of decal projection and of the decal material query: boxes,
// triangle positions read out of a mesh geometry, the box-to-clip-space
// matrix, clipping a triangle to that box, and the decal vertices' tangent
// frames. Nothing here keeps state between calls.

#include "engine/geometry/mesh_geometry.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

namespace kelvaron {

namespace decal_geometry {

struct AABB {
	Vector3 min;
	Vector3 max;
};

// Grows the box to hold p, axis by axis.
void insert(AABB& box, const Vector3& p);
AABB triangle_aabb(const Vector3& a, const Vector3& b, const Vector3& c);
// Centre distance against half sizes on every axis: boxes that only touch
// overlap, and a NaN anywhere makes them not overlap.
bool overlaps(const AABB& a, const AABB& b);

// One decal vertex, as the drawers upload it. Three per triangle, shared by none.
struct Vertex {
	Vector3 p;
	Vector2 uv;
	Vector3 tangent;
	Vector3 binormal;
};
static_assert(sizeof(Vertex) == 44, "decal vertices are 44 bytes");

// A read-only view of a geometry's vertices and triangle indices. The geometry
// is taken as one interleaved vertex stream.
struct GeometryAccessor {
	explicit GeometryAccessor(const MeshGeometry* g);

	// Corner k (0..2) of triangle t, read at the given position offset.
	Vector3 position(unsigned t, unsigned k, unsigned position_offset) const;

	const MeshGeometry* _geometry;
	unsigned _stride;
	const char* _vdata;
	const unsigned short* _indices16;
	const unsigned int* _indices32;
};

// The byte offset of the position inside one vertex: the sizes of the channels
// before the first position channel. Without one: assertion "c!=n_channels".
unsigned position_offset(const MeshGeometry& g);

// The centres and half sizes of a geometry's triangle finder boxes and of its
// entries' triangle boxes, as overlaps computes them, kept with the geometry
// (MeshGeometry::TriangleBoxes, which gives the layout) and made on the first
// call for its finder; the geometry must have one. Main thread only.
const MeshGeometry::TriangleBoxes& triangle_boxes(const MeshGeometry& g, const GeometryAccessor& acc,
                                                  unsigned position_offset);

// Maps the projector-space box -ex/2 < x < ex/2, 0 < y < ey, -ez/2 < z < ez/2
// onto clip space: x and z span the decal image, y is depth.
Matrix4x4 calc_decal_projection(const Vector3& extents);

// (x*px + y*py) + (z*pz + w*pw), summed in that order.
float dot4(const Vector4& p, const Vector4& plane);
// Strictly in front: a point on the plane is outside.
bool inside(const Vector4& p, const Vector4& plane);
// The point of segment a-b on the plane, every component interpolated.
Vector4 intersection(const Vector4& a, const Vector4& b, const Vector4& plane);
// The six clip planes, in the order the triangles are cut by them.
const Vector4* clip_planes();

// Cuts the triangle of three points to the clip volume; `out` receives the
// pieces as a triangle list (its previous contents are dropped). Scratch space
// comes from out's allocator.
void clip_triangle(Array<Vector4>* out, const Vector4* triangle);

// The ray o + t d against a triangle, both faces counting: true with the
// distance t >= 0 on a hit. A ray nearly parallel to the triangle misses.
// Inline: the material query runs it for each triangle its boxes keep.
inline bool intersect_ray_triangle(const Vector3& o, const Vector3& d, const Vector3& p0, const Vector3& p1,
                                   const Vector3& p2, float* t)
{
	const Vector3 e1 = p1 - p0, e2 = p2 - p0;
	const Vector3 q = cross(d, e2);
	const float det = dot(e1, q);
	if (static_cast<double>(det) > -1e-6 && static_cast<double>(det) < 1e-6)
		return false;
	const float r = 1.0f / det;
	const Vector3 s = o - p0;
	const float u = dot(s, q) * r;
	if (u < 0.0f || u > 1.0f)
		return false;
	const Vector3 w = cross(s, e1);
	const float v = dot(d, w) * r;
	if (v < 0.0f || u + v > 1.0f)
		return false;
	const float distance = dot(e2, w) * r;
	if (distance < 0.0f)
		return false;
	*t = distance;
	return true;
}

// Fills tangent and binormal of 3 x `triangles` vertices from their positions
// and texture coordinates, each vertex from its own triangle.
void generate_tangent_space(Vertex* vertices, unsigned triangles);

}  // namespace decal_geometry

}  // namespace kelvaron
