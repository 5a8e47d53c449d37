#pragma once
// Collections of physics kit objects, written as the kit's deserialize takes
// them (little-endian): a 24-byte header ("KVPC", version 1, size of the
// whole collection, object, name and import counts), the object table (type,
// offset, size per object), the name table (object index, name), the import
// table (name), then the records in the order added. A reference in a record
// is an object index, collection_import(i) for the i-th import, or
// COLLECTION_NONE.

#include "tools/datagen/bytes.h"

#include <cfloat>
#include <vector>

namespace datagen {

constexpr uint32_t COLLECTION_NONE = 0xFFFFFFFF;
constexpr uint32_t collection_import(uint32_t import_index) { return 0x80000000u | import_index; }

// Object type ids of the records.
struct CollectionType {
	enum Enum : uint32_t {
		HEIGHT_FIELD = 1,
		CONVEX_MESH = 2,
		TRIANGLE_MESH = 3,
		CLOTH_FABRIC = 4,
		RIGID_DYNAMIC = 5,
		RIGID_STATIC = 6,
		SHAPE = 7,
		MATERIAL = 8,
		SPHERICAL_JOINT = 16,
	};
};

// A rotation (x, y, z, w) and a position.
struct CollectionPose {
	float qx = 0, qy = 0, qz = 0, qw = 1;
	float px = 0, py = 0, pz = 0;
};

class PhysicsCollectionWriter {
public:
	// Returns the object's index.
	uint32_t add(uint32_t type, const Bytes& record);
	void name(uint32_t object_index, uint32_t name);
	// Returns the reference to the imported name.
	uint32_t import(uint32_t name);
	Bytes finish() const;

private:
	struct Object {
		uint32_t type;
		Bytes record;
	};
	std::vector<Object> _objects;
	std::vector<std::pair<uint32_t, uint32_t>> _names;
	std::vector<uint32_t> _imports;
};

Bytes collection_material(float static_friction, float dynamic_friction, float restitution,
                          uint32_t friction_combine = 0, uint32_t restitution_combine = 0);

struct CollectionShape {
	// 0 sphere, 1 plane, 2 capsule, 3 box, 4 convex mesh, 5 triangle mesh, 6 height field.
	uint32_t geometry_type = 0;
	uint32_t geometry_flags = 0;
	uint32_t geometry = COLLECTION_NONE;
	float params[8] = {};
	CollectionPose local_pose;
	// Simulation, scene query and visualisation.
	uint32_t flags = 0x0B;
	uint32_t simulation_filter[4] = {};
	uint32_t query_filter[4] = {};
	std::vector<uint32_t> materials;
};
Bytes collection_shape(const CollectionShape& shape);

Bytes collection_actor(const CollectionPose& pose, float mass, uint32_t actor_flags, const std::vector<uint32_t>& shapes);

struct CollectionJoint {
	uint32_t actor0 = COLLECTION_NONE;
	uint32_t actor1 = COLLECTION_NONE;
	CollectionPose frame0, frame1;
	float break_force = FLT_MAX;
	float break_torque = FLT_MAX;
	// Visualisation.
	uint32_t flags = 0x10;
	bool cone = false;
	float y_angle = 0, z_angle = 0, contact_distance = 0;
};
Bytes collection_spherical_joint(const CollectionJoint& joint);

}  // namespace datagen
