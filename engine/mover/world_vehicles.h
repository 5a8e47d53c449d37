#pragma once
// The vehicles of one physics world and what they share: the world's vehicles
// in order of making, the batch of their wheel rays (sized for their wheels
// when the last of them was made) and the friction table of drivable surfaces
// against tires, built from the world's own materials. The batch and the table
// go with the world's last vehicle, or with the world, so that one world's
// vehicles never ray another world's scene or read its materials.

#include "foundation/collection/map.h"
#include "foundation/math/matrix4x4.h"

namespace platform::physics {
class BatchQuery;
class Material;
class Scene;
class VehicleDrivableSurfaceToTireFrictionPairs;
struct RaycastHit;
struct RaycastQueryResult;
}  // namespace platform::physics

namespace kelvaron {

class LineObject;
struct MaterialProperties;
class Vehicle;

class WorldVehicles {
public:
	explicit WorldVehicles(Allocator& a) : _allocator(a) {}
	~WorldVehicles() { release(); }

	// Stepping (the physics world, before each substep's simulation): every
	// vehicle of `scene` with an actor that is not kinematic is smoothed,
	// raycast and updated.
	void update(float dt, platform::physics::Scene& scene);

	bool has_surface_tire_pairs() const { return _pairs != nullptr; }
	// The friction table, built from the world's materials of the drivable
	// surfaces.
	void setup_surface_tire_pairs(Map<MaterialProperties, platform::physics::Material*>& material_map);
	// Drops the batch and the table; the world calls it before its scene goes.
	void release();
	// Raycasts the batch has room for (0 without one).
	unsigned scene_query_size() const { return _num_queries; }

	// Every vehicle's actor shapes, in green.
	void debug_draw(LineObject& lines, const Matrix4x4& camera) const;

	WorldVehicles(const WorldVehicles&) = delete;
	WorldVehicles& operator=(const WorldVehicles&) = delete;

private:
	friend class Vehicle;
	void add(Vehicle& v);
	void remove(Vehicle& v);
	// After a vehicle was made in `scene`: a batch for all the wheels there.
	void size_queries(platform::physics::Scene& scene);
	void free_queries();
	void release_pairs();

	Allocator& _allocator;
	Vehicle* _first = nullptr;
	Vehicle* _last = nullptr;
	platform::physics::BatchQuery* _batch = nullptr;
	platform::physics::RaycastQueryResult* _results = nullptr;
	platform::physics::RaycastHit* _hits = nullptr;
	unsigned _num_queries = 0;
	platform::physics::VehicleDrivableSurfaceToTireFrictionPairs* _pairs = nullptr;
};

}  // namespace kelvaron
