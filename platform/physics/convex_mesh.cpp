/*
 * Reads a cooked convex hull from a byte stream, checks that it really is convex, and derives its
 * bounds and mass properties. read() takes counts first, then allocates and copies, then validates
 * the geometry, and ends with compute_mass_properties(), which relies on the indices and planes
 * already checked. That method can also be called later with a scale. The mesh owns its three
 * arrays and frees them when the last reference goes.
 */
#include "platform/physics/convex_mesh.h"

#include "platform/physics/cooked_reader.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/physics.h"

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace convex_mesh_internal {

constexpr uint32_t MAX_HULL_VERTICES = 256;
constexpr uint32_t MAX_HULL_POLYGONS = 65535;
constexpr uint32_t MAX_HULL_INDICES = 65535;

// Adds the solid tetrahedron (0, a, b, c) to volume, first moment and second
// moment (covariance) sums; negative for a clockwise triangle seen from outside.
void add_tetrahedron(const Vec3& a, const Vec3& b, const Vec3& c, float& volume, Vec3& first, Mat33& second)
{
	// det is six times the signed volume. For the unit axes as a, b, c it is 1: volume grows by
	// 1/6 and first by 1/24 per axis, which is the volume times the centroid's 1/4.
	float det = a.dot(b.cross(c));
	volume += det / 6.0f;
	first += (a + b + c) * (det / 24.0f);
	// The covariance of the tetrahedron is det * A C0 A^T with A = [a b c] and
	// C0 = (1 + identity) / 120 for the unit tetrahedron.
	Mat33 m(a, b, c);
	Mat33 c0({2, 1, 1}, {1, 2, 1}, {1, 1, 2});
	second = second + m * c0 * m.get_transpose() * (det / 120.0f);
}

}  // namespace convex_mesh_internal

ConvexMesh::ConvexMesh(Physics& physics) : RefCounted(ConcreteType::CONVEX_MESH), _physics(physics) {}

ConvexMesh::~ConvexMesh()
{
	detail::deallocate(_vertices);
	detail::deallocate(_polygons);
	detail::deallocate(_indices);
}

void ConvexMesh::on_last_reference()
{
	// The kit must drop its pointer before the object is destroyed; nothing may touch the mesh
	// after the next line.
	_physics.forget(this);
	detail::destroy(this);
}

bool ConvexMesh::get_polygon_data(uint32_t index, HullPolygon& polygon) const
{
	if (index >= _num_polygons)
		return false;
	polygon = _polygons[index];
	return true;
}

void ConvexMesh::get_mass_information(float& mass, Mat33& local_inertia, Vec3& local_center_of_mass) const
{
	mass = _mass;
	local_inertia = _inertia;
	local_center_of_mass = _center;
}

// Sums signed tetrahedra from the origin to every surface triangle. The origin need not lie inside
// the hull, because the parts outside it cancel.
void ConvexMesh::compute_mass_properties(const Mat33& scale, float& volume, Vec3& center, Mat33& inertia) const
{
	volume = 0;
	Vec3 first;
	Mat33 second(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0));
	// The winding test below uses unscaled points and the unscaled normal, so a scale such as (-1,
	// 1, 1), with determinant -1, has to invert its answer.
	bool mirrored = scale.determinant() < 0;
	for (uint32_t p = 0; p < _num_polygons; ++p) {
		const HullPolygon& poly = _polygons[p];
		Vec3 normal(poly.plane[0], poly.plane[1], poly.plane[2]);
		const Vec3& u0 = _vertices[_indices[poly.index_base]];
		Vec3 v0 = scale * u0;
		// Splits the polygon into a fan around its first vertex: four vertices give triangles (0,
		// 1, 2) and (0, 2, 3).
		for (uint32_t i = 1; i + 1 < poly.nb_verts; ++i) {
			const Vec3& u1 = _vertices[_indices[poly.index_base + i]];
			const Vec3& u2 = _vertices[_indices[poly.index_base + i + 1]];
			// The polygon's order may run either way round: its plane says which
			// way is out, and a mirroring scale turns it over.
			bool outward = ((u1 - u0).cross(u2 - u0).dot(normal) >= 0) != mirrored;
			Vec3 v1 = scale * u1, v2 = scale * u2;
			if (outward)
				convex_mesh_internal::add_tetrahedron(v0, v1, v2, volume, first, second);
			else
				convex_mesh_internal::add_tetrahedron(v0, v2, v1, volume, first, second);
		}
	}
	// A hull flattened to zero volume gets its centre at the origin instead of a division by zero.
	center = volume > 0 ? first / volume : Vec3();
	// Second moment about the centre, then the inertia tensor trace(C) I - C.
	Mat33 about(second.column0 - center * (center.x * volume), second.column1 - center * (center.y * volume),
	            second.column2 - center * (center.z * volume));
	// For a unit cube about its centre each diagonal term of the second moment is 1/12, the trace
	// is 1/4, and the inertia is 1/4 - 1/12 = 1/6 per axis.
	float trace = about.column0.x + about.column1.y + about.column2.z;
	inertia = Mat33::diagonal(Vec3(trace, trace, trace)) + about * -1.0f;
}

// Members are filled before the geometry is checked, so a failed read leaves partial data behind
// and the object must be discarded.
int ConvexMesh::read(const void* data, size_t size)
{
	using namespace convex_mesh_internal;
	detail::CookedReader in(data, size);
	if (CookedStatus::Enum s = in.header(CONVEX_MESH_MAGIC))
		return s;
	uint32_t nv, np, ni;
	if (!in.u32(nv) || !in.u32(np) || !in.u32(ni))
		return CookedStatus::TRUNCATED;
	// np is bounded before 3 * np is formed, so the product cannot overflow. The smallest hull
	// accepted is a tetrahedron: 4 vertices, 4 polygons, 12 indices.
	if (nv < 4 || nv > MAX_HULL_VERTICES || np < 4 || np > MAX_HULL_POLYGONS || ni < 3 * np || ni > MAX_HULL_INDICES)
		return CookedStatus::BAD_COUNT;
	// 24 is the 12-byte header plus three counts. A tetrahedron needs 24 + 48 + 80 + 12 = 164
	// bytes.
	uint64_t expected = 24 + uint64_t(nv) * 12 + uint64_t(np) * 20 + ni;
	if (expected != in.size())
		return CookedStatus::BAD_SIZE;

	_vertices = static_cast<Vec3*>(detail::allocate(sizeof(Vec3) * nv, "ConvexMesh vertices"));
	_polygons = static_cast<HullPolygon*>(detail::allocate(sizeof(HullPolygon) * np, "ConvexMesh polygons"));
	_indices = static_cast<uint8_t*>(detail::allocate(ni, "ConvexMesh indices"));
	if (!_vertices || !_polygons || !_indices)
		return CookedStatus::TRUNCATED;
	// The reads from here on ignore their results because the exact size was matched above.
	// Copying whole vertices relies on Vec3 being three packed floats.
	in.bytes(_vertices, sizeof(Vec3) * nv);
	for (uint32_t p = 0; p < np; ++p) {
		HullPolygon& poly = _polygons[p];
		for (float& f : poly.plane)
			in.f32(f);
		in.u16(poly.nb_verts);
		in.u16(poly.index_base);
	}
	in.bytes(_indices, ni);
	_num_vertices = nv;
	_num_polygons = np;
	_num_indices = ni;

	// Starting from a vertex rather than zero keeps the origin out of the bounds of a hull that
	// lies away from it.
	_bounds.minimum = _bounds.maximum = _vertices[0];
	for (uint32_t i = 0; i < nv; ++i) {
		if (!detail::cooked_position(_vertices[i]))
			return CookedStatus::BAD_VALUE;
		for (int k = 0; k < 3; ++k) {
			_bounds.minimum[k] = std::min(_bounds.minimum[k], _vertices[i][k]);
			_bounds.maximum[k] = std::max(_bounds.maximum[k], _vertices[i][k]);
		}
	}
	// The floor of 1 keeps the tolerance at 0.001 or more for small hulls; a hull reaching out to
	// 50 gets 0.05.
	float extent = 1;
	for (int k = 0; k < 3; ++k)
		extent = std::max({extent, std::fabs(_bounds.minimum[k]), std::fabs(_bounds.maximum[k])});
	const float tolerance = 1e-3f * extent;

	for (uint32_t p = 0; p < np; ++p) {
		const HullPolygon& poly = _polygons[p];
		Vec3 n(poly.plane[0], poly.plane[1], poly.plane[2]);
		if (!n.is_finite() || !std::isfinite(poly.plane[3]))
			return CookedStatus::BAD_VALUE;
		// With 12 indices, base 9 and 3 vertices fit exactly, while base 10 is refused.
		if (poly.nb_verts < 3 || uint32_t(poly.index_base) + poly.nb_verts > ni)
			return CookedStatus::BAD_POLYGON;
		// This must come before the plane tests, which use the indices to reach into _vertices.
		for (uint32_t i = 0; i < poly.nb_verts; ++i)
			if (_indices[poly.index_base + i] >= nv)
				return CookedStatus::BAD_INDEX;
		if (std::fabs(n.magnitude() - 1.0f) > 1e-3f)
			return CookedStatus::BAD_POLYGON;
		// The polygon's own vertices must lie on the plane, so distance counts on both sides. The
		// next loop limits just the outer side for all vertices, which is what makes the hull
		// convex.
		for (uint32_t i = 0; i < poly.nb_verts; ++i)
			if (std::fabs(n.dot(_vertices[_indices[poly.index_base + i]]) + poly.plane[3]) > tolerance)
				return CookedStatus::BAD_POLYGON;
		for (uint32_t i = 0; i < nv; ++i)
			if (n.dot(_vertices[i]) + poly.plane[3] > tolerance)
				return CookedStatus::BAD_POLYGON;
	}

	compute_mass_properties(Mat33(), _mass, _center, _inertia);
	// Written as a negation so that a NaN volume is refused along with a flat hull's zero.
	if (!(_mass > 0))
		return CookedStatus::BAD_POLYGON;
	return CookedStatus::OK;
}

ConvexMesh* Physics::create_convex_mesh(const void* data, size_t size, CookedStatus::Enum* status)
{
	return create_cooked("ConvexMesh", "Physics::create_convex_mesh", _convex_meshes, data, size, status);
}

}  // namespace platform::physics
