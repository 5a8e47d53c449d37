/*
 * Turns a block of cooked bytes into a triangle mesh that Bullet can collide with. read checks the
 * header, counts and total size before it allocates, copies the arrays, then checks positions and
 * indices before Bullet sees them. The mesh owns the arrays, and the Bullet objects point into
 * them, which fixes the order of destruction.
 */
#include "platform/physics/triangle_mesh.h"

#include "platform/physics/cooked_reader.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/physics.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace triangle_mesh_internal {

constexpr uint32_t KNOWN_FLAGS = TriangleMeshFlag::INDICES_16_BIT | TriangleMeshFlag::HAS_MATERIALS;
// Keeps every size computation far from overflow; no mesh of a game comes near.
constexpr uint32_t MAX_ELEMENTS = 1u << 26;

}  // namespace triangle_mesh_internal

TriangleMesh::TriangleMesh(Physics& physics) : RefCounted(ConcreteType::TRIANGLE_MESH), _physics(physics) {}

TriangleMesh::~TriangleMesh()
{
	// The shape uses the mesh interface, which in turn points into the vertex and index arrays, so
	// they are taken down in that order.
	delete _shape;
	delete _mesh_interface;
	detail::deallocate(_vertices);
	detail::deallocate(_indices);
	detail::deallocate(_materials);
}

void TriangleMesh::on_last_reference()
{
	// Physics must drop its pointer to the mesh while the mesh still exists.
	_physics.forget(this);
	detail::destroy(this);
}

uint16_t TriangleMesh::get_triangle_material_index(uint32_t triangle) const
{
	// A mesh without a material table, or a triangle out of range, gives 0, the first material of
	// the shape.
	return _materials && triangle < _num_triangles ? _materials[triangle] : 0;
}

int TriangleMesh::read(const void* data, size_t size)
{
	using namespace triangle_mesh_internal;
	detail::CookedReader in(data, size);
	if (CookedStatus::Enum s = in.header(TRIANGLE_MESH_MAGIC))
		return s;
	uint32_t flags, nv, nt;
	if (!in.u32(flags) || !in.u32(nv) || !in.u32(nt))
		return CookedStatus::TRUNCATED;
	if (flags & ~KNOWN_FLAGS)
		return CookedStatus::BAD_VALUE;
	_indices_16 = flags & TriangleMeshFlag::INDICES_16_BIT;
	bool has_materials = flags & TriangleMeshFlag::HAS_MATERIALS;
	// A 16-bit index reaches at most 65535, so such a mesh can address no more than 65536
	// vertices.
	if (nv < 3 || nt < 1 || nv > MAX_ELEMENTS || nt > MAX_ELEMENTS || (_indices_16 && nv > 65536))
		return CookedStatus::BAD_COUNT;
	uint64_t index_bytes = uint64_t(nt) * 3 * (_indices_16 ? 2 : 4);
	// The size must match exactly. With 4 vertices, 2 triangles, 16-bit indices and materials it
	// is 24 + 48 + 12 + 4 = 88 bytes. The 64-bit sums cannot wrap.
	uint64_t expected = 24 + uint64_t(nv) * 12 + index_bytes + (has_materials ? uint64_t(nt) * 2 : 0);
	if (expected != in.size())
		return CookedStatus::BAD_SIZE;

	// The arrays are stored in members at once, so an error return further down leaves them to the
	// destructor.
	_vertices = static_cast<Vec3*>(detail::allocate(sizeof(Vec3) * nv, "TriangleMesh vertices"));
	_indices = detail::allocate(index_bytes, "TriangleMesh indices");
	if (has_materials)
		_materials = static_cast<uint16_t*>(detail::allocate(sizeof(uint16_t) * nt, "TriangleMesh materials"));
	if (!_vertices || !_indices || (has_materials && !_materials))
		return CookedStatus::TRUNCATED;
	in.bytes(_vertices, sizeof(Vec3) * nv);
	in.bytes(_indices, index_bytes);
	if (has_materials)
		in.bytes(_materials, sizeof(uint16_t) * nt);
	_num_vertices = nv;
	_num_triangles = nt;

	// Starting from the first vertex, not from zero, keeps the origin out of the bounds of a mesh
	// that lies away from it.
	_bounds.minimum = _bounds.maximum = _vertices[0];
	for (uint32_t i = 0; i < nv; ++i) {
		const Vec3& v = _vertices[i];
		if (!detail::cooked_position(v))
			return CookedStatus::BAD_VALUE;
		for (int k = 0; k < 3; ++k) {
			_bounds.minimum[k] = std::min(_bounds.minimum[k], v[k]);
			_bounds.maximum[k] = std::max(_bounds.maximum[k], v[k]);
		}
	}
	for (uint32_t i = 0; i < nt * 3; ++i) {
		uint32_t index = _indices_16 ? static_cast<const uint16_t*>(_indices)[i] : static_cast<const uint32_t*>(_indices)[i];
		// Bullet reads vertices by index without a range check, so a bad index has to be caught
		// here.
		if (index >= nv)
			return CookedStatus::BAD_INDEX;
	}

	btIndexedMesh part;
	part.m_numTriangles = int(nt);
	part.m_triangleIndexBase = static_cast<const unsigned char*>(_indices);
	part.m_triangleIndexStride = _indices_16 ? 6 : 12;
	part.m_indexType = _indices_16 ? PHY_SHORT : PHY_INTEGER;
	part.m_numVertices = int(nv);
	part.m_vertexBase = reinterpret_cast<const unsigned char*>(_vertices);
	part.m_vertexStride = sizeof(Vec3);
	part.m_vertexType = PHY_FLOAT;
	_mesh_interface = new btTriangleIndexVertexArray();
	// The index type is passed again because addIndexedMesh overwrites the part's own with this
	// argument, whose default is 32-bit.
	_mesh_interface->addIndexedMesh(part, part.m_indexType);
	// The constructor builds the bounding volume tree from the triangles, so the part must already
	// be in the interface.
	_shape = new btBvhTriangleMeshShape(_mesh_interface, true, true);
	return CookedStatus::OK;
}

TriangleMesh* Physics::create_triangle_mesh(const void* data, size_t size, CookedStatus::Enum* status)
{
	return create_cooked("TriangleMesh", "Physics::create_triangle_mesh", _triangle_meshes, data, size, status);
}

}  // namespace platform::physics
