#pragma once
// A cooked convex hull: vertices, and polygons that index them with 8-bit
// indices and carry their planes. Its stream (after the header of
// cooked_data.h, magic "KVCX"):
//
//   u32 vertex count    4 to 256
//   u32 polygon count   4 to 65535
//   u32 index count     up to 65535
//   vertex count x 3 f32   positions, finite, within +-MAX_COOKED_COORDINATE
//   polygon count x { f32 normal x, y, z; f32 d; u16 vertex count; u16 index base }
//   index count x u8       vertex indices of the polygons
//
// The size field is exactly 24 + 12 v + 20 p + i. A plane holds the points x
// with normal . x + d = 0; its normal is of unit length and points out of the
// hull. Every polygon has at least 3 vertices, its indices inside the index
// buffer and below the vertex count, lies on its plane, and every vertex of the
// hull lies on or behind every plane (within 1e-3 of the hull's size).

#include "platform/physics/base.h"
#include "platform/physics/math.h"

namespace platform::physics {

class Physics;

struct HullPolygon {
	// normal x, y, z and d.
	float plane[4];
	uint16_t nb_verts;
	uint16_t index_base;
};

class ConvexMesh : public RefCounted {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::CONVEX_MESH; }

	uint32_t get_nb_vertices() const { return _num_vertices; }
	const Vec3* get_vertices() const { return _vertices; }
	uint32_t get_nb_polygons() const { return _num_polygons; }
	// False for an index past the polygons.
	bool get_polygon_data(uint32_t index, HullPolygon& polygon) const;
	const uint8_t* get_index_buffer() const { return _indices; }
	uint32_t get_nb_indices() const { return _num_indices; }
	// Mass, inertia about the centre of mass and the centre of mass of the hull
	// at density 1.
	void get_mass_information(float& mass, Mat33& local_inertia, Vec3& local_center_of_mass) const;
	const Bounds3& get_local_bounds() const { return _bounds; }

	// Volume, centre of mass and inertia about it (density 1) of the hull with
	// every vertex multiplied by `scale`.
	void compute_mass_properties(const Mat33& scale, float& volume, Vec3& center, Mat33& inertia) const;

	explicit ConvexMesh(Physics& physics);
	~ConvexMesh() override;

protected:
	void on_last_reference() override;

private:
	friend class Physics;
	// Reads the stream (a CookedStatus); the hull is unusable unless it is OK.
	int read(const void* data, size_t size);

	Physics& _physics;
	uint32_t _num_vertices = 0;
	uint32_t _num_polygons = 0;
	uint32_t _num_indices = 0;
	Vec3* _vertices = nullptr;
	HullPolygon* _polygons = nullptr;
	uint8_t* _indices = nullptr;
	Bounds3 _bounds;
	float _mass = 0;
	Mat33 _inertia;
	Vec3 _center;
};

}  // namespace platform::physics
