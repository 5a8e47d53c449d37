#pragma once
// Stand-in for the physics kit's physics object: it makes scenes, actors,
// materials and the cooked objects, and counts what lives of each type so that
// its owner can check for leaks before it shuts down. One exists per
// foundation. Underneath, each scene is a world of the Bullet rigid-body
// library (single precision).

#include "platform/physics/base.h"
#include "platform/physics/cooked_data.h"
#include "platform/physics/foundation.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/math.h"

namespace platform::physics {

class ClothFabric;
class Collection;
class UserReferences;
class Constraint;
class ConvexMesh;
class HeightField;
class Material;
class PvdConnectionManager;
class RigidActor;
class RigidDynamic;
class RigidStatic;
class Scene;
class TriangleMesh;
class VisualDebugger;
struct HeightFieldDesc;
struct SceneDesc;

// The scales the kit's tolerances are given in: a typical object's length (m),
// mass (kg) and speed (m/s).
struct TolerancesScale {
	float length = 1;
	float mass = 1000;
	float speed = 10;
	bool is_valid() const { return length > 0 && mass > 0 && speed > 0; }
};

// Accepted and kept for the profiler's zones; nothing records into it.
class ProfileZoneManager {
public:
	void release();
};
ProfileZoneManager* create_profile_zone_manager(Foundation* foundation);

class Physics {
public:
	// Releases the scenes, actors and shared objects still alive.
	void release();
	Foundation& get_foundation() { return _foundation; }
	const TolerancesScale& get_tolerances_scale() const { return _scale; }

	// Null, reported as an invalid parameter, when the description is not valid.
	Scene* create_scene(const SceneDesc& desc);
	uint32_t get_nb_scenes() const { return _scenes.size(); }
	// Copies up to buffer_size scenes from the start-th on; returns how many.
	uint32_t get_scenes(Scene** buffer, uint32_t buffer_size, uint32_t start = 0) const;

	// Null, reported as an invalid parameter, for a pose that is not valid.
	RigidStatic* create_rigid_static(const Transform& pose);
	RigidDynamic* create_rigid_dynamic(const Transform& pose);

	Material* create_material(float static_friction, float dynamic_friction, float restitution);
	uint32_t get_nb_materials() const { return _materials.size(); }
	uint32_t get_materials(Material** buffer, uint32_t buffer_size, uint32_t start = 0) const;

	// Cooked objects from size bytes at data (formats in cooked_data.h); null
	// with the status when the stream is refused.
	TriangleMesh* create_triangle_mesh(const void* data, size_t size, CookedStatus::Enum* status = nullptr);
	ConvexMesh* create_convex_mesh(const void* data, size_t size, CookedStatus::Enum* status = nullptr);
	HeightField* create_height_field(const void* data, size_t size, CookedStatus::Enum* status = nullptr);
	// A height field from samples in memory; null when the description is not valid.
	HeightField* create_height_field(const HeightFieldDesc& desc);
	uint32_t get_nb_triangle_meshes() const { return _triangle_meshes.size(); }
	uint32_t get_nb_convex_meshes() const { return _convex_meshes.size(); }
	uint32_t get_nb_height_fields() const { return _height_fields.size(); }
	uint32_t get_nb_cloth_fabrics() const { return _cloth_fabrics.size(); }
	uint32_t get_triangle_meshes(TriangleMesh** buffer, uint32_t buffer_size, uint32_t start = 0) const;
	uint32_t get_convex_meshes(ConvexMesh** buffer, uint32_t buffer_size, uint32_t start = 0) const;
	uint32_t get_height_fields(HeightField** buffer, uint32_t buffer_size, uint32_t start = 0) const;

	// Test hook: cloth is not simulated here, but a fabric can be made so that
	// its owner's leak check for cloth can be driven.
	ClothFabric* create_cloth_fabric_for_test();

	// Collections (collection.h).
	Collection* create_collection();
	UserReferences* create_user_references();
	void release_user_references(UserReferences& references);
	// Adds the collection's actors that are in no scene to the scene.
	void add_collection(Collection& collection, Scene& scene);

	PvdConnectionManager* get_pvd_connection_manager();
	// The visual debugger; it has a connection once one was made.
	VisualDebugger* get_visual_debugger();

	// Kit-internal bookkeeping: objects made here tell when they go.
	void forget(Scene* s);
	void forget(Material* m);
	void forget(TriangleMesh* m);
	void forget(ConvexMesh* m);
	void forget(HeightField* h);
	void forget(ClothFabric* c);
	void forget(RigidActor* a);
	void remember(RigidActor* a);
	void forget(Constraint* c);
	void remember(Constraint* c);

	Physics(Foundation& foundation, const TolerancesScale& scale);
	~Physics();

private:
	// A cooked object read from the stream and counted in `made`; a refused
	// stream is reported as the call `call` and makes nothing.
	template <class Cooked>
	Cooked* create_cooked(const char* type_name, const char* call, detail::KitArray<Cooked*>& made, const void* data,
	                      size_t size, CookedStatus::Enum* status)
	{
		Cooked* object = detail::make<Cooked>(type_name, *this);
		if (!object)
			return nullptr;
		auto result = static_cast<CookedStatus::Enum>(object->read(data, size));
		if (status)
			*status = result;
		if (result != CookedStatus::OK) {
			KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "%s: %s", call, cooked_status_text(result));
			detail::destroy(object);
			return nullptr;
		}
		made.push_back(object);
		return object;
	}

	Foundation& _foundation;
	TolerancesScale _scale;
	detail::KitArray<Scene*> _scenes;
	detail::KitArray<Material*> _materials;
	detail::KitArray<TriangleMesh*> _triangle_meshes;
	detail::KitArray<ConvexMesh*> _convex_meshes;
	detail::KitArray<HeightField*> _height_fields;
	detail::KitArray<ClothFabric*> _cloth_fabrics;
	detail::KitArray<RigidActor*> _actors;
	detail::KitArray<Constraint*> _constraints;
	PvdConnectionManager* _pvd = nullptr;
	VisualDebugger* _visual_debugger = nullptr;
};

// Null when the version is not KIT_VERSION, the scale is not valid or a
// physics object already exists.
Physics* create_base_physics(uint32_t version, Foundation& foundation, const TolerancesScale& scale,
                             bool track_outstanding_allocations = false, ProfileZoneManager* profile_zones = nullptr);
// Height fields are always available here; kept for the kit's set-up order.
void register_height_fields(Physics& physics);
// The kit's extensions (rigid_body_ext.h, shape_ext, the visual debugger's
// connection) need no set-up here; kept for the kit's set-up order.
bool init_extensions(Physics& physics);
void close_extensions();

// A cloth fabric: bookkeeping only.
class ClothFabric : public Base {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::CLOTH_FABRIC; }
	void release() override;
	explicit ClothFabric(Physics& physics) : Base(ConcreteType::CLOTH_FABRIC), _physics(physics) {}

private:
	Physics& _physics;
};

}  // namespace platform::physics
