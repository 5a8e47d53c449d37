#pragma once
// A cooked triangle mesh. Its stream (after the header of cooked_data.h,
// magic "KVTM"):
//
//   u32 flags          bit 0: 16-bit indices, bit 1: a material per triangle;
//                      other bits 0
//   u32 vertex count   at least 3; at most 65536 with 16-bit indices
//   u32 triangle count at least 1
//   vertex count x 3 f32            positions, finite, within +-MAX_COOKED_COORDINATE
//   triangle count x 3 u16 or u32   vertex indices, each below the vertex count
//   triangle count x u16            materials (with bit 1 only)
//
// and the size field is exactly 24 + 12 v + (6 or 12) t (+ 2 t with materials).

#include "platform/physics/base.h"
#include "platform/physics/math.h"

class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;

namespace platform::physics {

class Physics;

struct TriangleMeshFlag {
	enum Enum : uint32_t { INDICES_16_BIT = 1, HAS_MATERIALS = 2 };
};

class TriangleMesh : public RefCounted {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::TRIANGLE_MESH; }

	uint32_t get_nb_vertices() const { return _num_vertices; }
	const Vec3* get_vertices() const { return _vertices; }
	uint32_t get_nb_triangles() const { return _num_triangles; }
	// Three indices per triangle, each 2 bytes when has_16bit_triangle_indices(), else 4.
	const void* get_triangles() const { return _indices; }
	bool has_16bit_triangle_indices() const { return _indices_16; }
	// The triangle's material, 0 for a mesh without materials or a triangle out of range.
	uint16_t get_triangle_material_index(uint32_t triangle) const;
	const Bounds3& get_local_bounds() const { return _bounds; }

	// Kit-internal: the mesh with its bounding-volume tree, shared by every shape of it.
	btBvhTriangleMeshShape* bullet_shape() const { return _shape; }

	explicit TriangleMesh(Physics& physics);
	~TriangleMesh() override;

protected:
	void on_last_reference() override;

private:
	friend class Physics;
	// Reads the stream (a CookedStatus); the mesh is unusable unless it is OK.
	int read(const void* data, size_t size);

	Physics& _physics;
	uint32_t _num_vertices = 0;
	uint32_t _num_triangles = 0;
	bool _indices_16 = false;
	Vec3* _vertices = nullptr;
	void* _indices = nullptr;
	uint16_t* _materials = nullptr;
	Bounds3 _bounds;
	btTriangleIndexVertexArray* _mesh_interface = nullptr;
	btBvhTriangleMeshShape* _shape = nullptr;
};

}  // namespace platform::physics
