#pragma once
// A shape of a rigid actor: a geometry at a local pose with its materials,
// flags and two filter data: the simulation filter data the scene's filter
// shader reads, and the query filter data of scene queries. A shape is a
// simulation shape, a trigger shape or neither; triangle meshes and height
// fields cannot be triggers, and give a body no mass.

#include "platform/physics/base.h"
#include "platform/physics/filtering.h"
#include "platform/physics/geometry.h"
#include "platform/physics/kit_support.h"

class btCollisionShape;

namespace platform::physics {

class Material;
class RigidActor;

struct ShapeFlag {
	enum Enum : uint8_t {
		SIMULATION_SHAPE = 0x1,
		SCENE_QUERY_SHAPE = 0x2,
		TRIGGER_SHAPE = 0x4,
		VISUALIZATION = 0x8,
		USE_SWEPT_BOUNDS = 0x10,
	};
};
using ShapeFlags = uint8_t;

class Shape : public Base {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::SHAPE; }

	// Detaches the shape from its actor and destroys it.
	void release() override;
	RigidActor& get_actor() const { return _actor; }

	GeometryType::Enum get_geometry_type() const { return _geometry.get_type(); }
	const GeometryHolder& get_geometry() const { return _geometry; }
	bool get_sphere_geometry(SphereGeometry& g) const;
	bool get_box_geometry(BoxGeometry& g) const;
	bool get_capsule_geometry(CapsuleGeometry& g) const;
	bool get_plane_geometry(PlaneGeometry& g) const;
	bool get_convex_mesh_geometry(ConvexMeshGeometry& g) const;
	bool get_triangle_mesh_geometry(TriangleMeshGeometry& g) const;
	bool get_height_field_geometry(HeightFieldGeometry& g) const;
	// A valid geometry of the shape's own type; anything else is reported as an
	// invalid parameter and not applied.
	void set_geometry(const Geometry& geometry);

	Transform get_local_pose() const { return _local_pose; }
	void set_local_pose(const Transform& pose);

	void set_simulation_filter_data(const FilterData& data);
	FilterData get_simulation_filter_data() const { return _simulation_filter; }
	void set_query_filter_data(const FilterData& data);
	FilterData get_query_filter_data() const { return _query_filter; }

	// Meshes and height fields index these by their triangles' materials.
	void set_materials(Material* const* materials, uint16_t count);
	uint16_t get_nb_materials() const { return uint16_t(_materials.size()); }
	uint16_t get_materials(Material** buffer, uint16_t buffer_size) const;
	// The material of a mesh or height-field triangle (the first for others).
	Material* get_material_from_internal_face_index(uint32_t face_index) const;

	void set_flag(ShapeFlag::Enum flag, bool value);
	void set_flags(ShapeFlags flags);
	ShapeFlags get_flags() const { return _flags; }

	void* user_data = nullptr;

	// Kit-internal.
	btCollisionShape& bullet_shape() const { return *_bullet; }
	uint32_t child_index() const { return _child_index; }
	void set_child_index(uint32_t i) { _child_index = i; }
	// Counts every change of flags or simulation filter data, so that pairs of
	// the shape are filtered again.
	uint32_t filter_stamp() const { return _filter_stamp; }
	// Its material for a contact on face_index, per the shape's material table.
	const Material& contact_material(uint32_t face_index) const;
	// Takes a height field's new samples into the actor's bounds.
	void refresh_bounds();

	// create_shape makes shapes, and drops one whose geometry the library could
	// not take (has_library_shape() false).
	Shape(RigidActor& actor, const Geometry& geometry, Material* const* materials, uint16_t count,
	      const Transform& local_pose);
	~Shape() override;
	bool has_library_shape() const { return _bullet != nullptr; }

	// Room for the library's shape of a primitive: a shape and its library
	// shape are then one block.
	static constexpr size_t LIBRARY_ROOM = 112;

private:
	bool flags_allowed(ShapeFlags flags) const;
	void take_geometry_references();
	void drop_geometry_references();

	RigidActor& _actor;
	GeometryHolder _geometry;
	btCollisionShape* _bullet;
	Transform _local_pose;
	FilterData _simulation_filter;
	FilterData _query_filter;
	detail::KitSmallArray<Material*, 1> _materials;
	ShapeFlags _flags = ShapeFlag::SIMULATION_SHAPE | ShapeFlag::SCENE_QUERY_SHAPE | ShapeFlag::VISUALIZATION;
	uint32_t _child_index = 0;
	uint32_t _filter_stamp = 0;
	alignas(16) unsigned char _library_room[LIBRARY_ROOM];
};

}  // namespace platform::physics
