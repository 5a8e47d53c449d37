/*
 * Keeps a world's vehicles in a linked list threaded through the vehicles themselves and steps
 * them together: one batch of wheel raycasts, then one kit update that reads a shared friction
 * table. size_queries builds the batch with its result arrays and setup_surface_tire_pairs fills
 * the table; update builds neither, so both have to run before it for vehicles to drive. The list
 * does not own the vehicles, but the batch and the table are released once it empties.
 */
#include "engine/mover/world_vehicles.h"

#include "engine/mover/vehicle.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/debug_draw_shapes.h"
#include "engine/physics/physx/headers.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/batch_query.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/vehicle_update.h"

#include <new>

namespace kelvaron {

namespace world_vehicles_internal {

const px::Vec3 GRAVITY(0.0f, 0.0f, -9.82f);

}  // namespace world_vehicles_internal

using namespace world_vehicles_internal;

void WorldVehicles::add(Vehicle& v)
{
	// Appends at the tail, so the walks below visit vehicles in the order they were added.
	v._world = this;
	v._previous = _last;
	if (_last)
		_last->_next = &v;
	else
		_first = &v;
	_last = &v;
}

void WorldVehicles::remove(Vehicle& v)
{
	// Each side either relinks the neighbour or moves that end of the list. With A, B, C, removing
	// A makes B the first, and removing B joins A to C.
	if (v._previous)
		v._previous->_next = v._next;
	else
		_first = v._next;
	if (v._next)
		v._next->_previous = v._previous;
	else
		_last = v._previous;
	v._world = nullptr;
	v._previous = v._next = nullptr;
	// The batch and the table go with the last vehicle; the next vehicle made
	// here builds them again.
	if (!_first)
		release();
}

void WorldVehicles::free_queries()
{
	// The batch was created over the two arrays, so it goes before their memory does.
	if (_batch)
		_batch->release();
	_batch = nullptr;
	_allocator.deallocate(_results);
	_allocator.deallocate(_hits);
	_results = nullptr;
	_hits = nullptr;
	_num_queries = 0;
}

void WorldVehicles::release_pairs()
{
	if (_pairs)
		_pairs->release();
	_pairs = nullptr;
}

void WorldVehicles::release()
{
	DisableNewDeleteAssertScope kit_allocations;
	free_queries();
	release_pairs();
}

// The previous batch goes: one batch per world at a time.
void WorldVehicles::size_queries(px::Scene& scene)
{
	// Wheels are counted only for actors in this scene: vehicles of 4 and 6 wheels give n = 10,
	// one result and one hit per wheel.
	unsigned n = 0;
	for (const Vehicle* v = _first; v; v = v->_next)
		if (v->px_actor() && v->px_actor()->get_scene() == &scene)
			n += v->num_wheels();
	free_queries();
	// Without a wheel the batch stays null and the query count zero.
	if (n == 0)
		return;
	_results = static_cast<px::RaycastQueryResult*>(_allocator.allocate(sizeof(px::RaycastQueryResult) * n, 4));
	_hits = static_cast<px::RaycastHit*>(_allocator.allocate(sizeof(px::RaycastHit) * n, 4));
	// The allocator hands back raw memory, so each element is constructed in place before the
	// batch gets the arrays.
	for (unsigned i = 0; i < n; ++i) {
		new (&_results[i]) px::RaycastQueryResult();
		new (&_hits[i]) px::RaycastHit();
	}
	_num_queries = n;
	_batch = Vehicle::create_wheel_ray_batch(scene, _results, _hits, n);
}

void WorldVehicles::update(float dt, px::Scene& scene)
{
	if (!_first)
		return;
	DisableNewDeleteAssertScope kit_allocations;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<px::VehicleWheels*> drives(ta);
	for (Vehicle* v = _first; v; v = v->_next) {
		px::VehicleDrive* drive = v->pxvehicledrive_or_null();
		// Vehicles with no drive, no actor or an actor in another scene sit out this step.
		if (!drive || !v->_px_actor || v->_px_actor->get_scene() != &scene)
			continue;
		// A kinematic actor follows its targets and ignores forces, so tire and suspension forces
		// could not move it.
		if (v->_px_actor->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC)
			continue;
		// Each vehicle's own update runs before the shared raycasts and kit update below.
		v->update(dt);
		drives.push_back(drive);
	}
	if (drives.empty())
		return;
	KV_ASSERT(_batch, "_scene_query is nullptr");
	if (!_batch)
		return;
	px::vehicle_suspension_raycasts(*_batch, drives.size(), drives.begin(), _num_queries, _results);
	// With no friction table the rays are still cast, but the kit does not advance the vehicles.
	if (_pairs)
		px::vehicle_updates(dt, GRAVITY, *_pairs, drives.size(), drives.begin());
}

void WorldVehicles::setup_surface_tire_pairs(Map<MaterialProperties, px::Material*>& material_map)
{
	// An empty map returns before the release below, so a table built earlier stays in use.
	if (material_map.empty())
		return;
	DisableNewDeleteAssertScope kit_allocations;
	const PhysicsProperties& properties = physics_properties::global();
	const unsigned num_surfaces = properties.num_drivable_surfaces();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<const px::Material*> materials(ta);
	Array<uint32_t> surface_types(ta);
	for (unsigned s = 0; s < num_surfaces; ++s) {
		const MaterialProperties& m = properties.material_properties(properties.get_drivable_surface_name(s));
		auto it = material_map.find(m);
		if (it == material_map.end() || !it->second)
			continue;
		materials.push_back(it->second);
		surface_types.push_back(s);
	}
	// The old table goes before the checks that can return early, so those exits leave no table
	// rather than a stale one.
	release_pairs();
	// A table of no tire or no surface would be empty: the vehicles then stand.
	if (properties.num_tire_types() == 0 || materials.empty())
		return;
	_pairs = px::VehicleDrivableSurfaceToTireFrictionPairs::allocate(properties.num_tire_types(), materials.size());
	if (!_pairs)
		return;
	_pairs->setup(properties.num_tire_types(), materials.size(), materials.begin(), surface_types.begin());
	for (unsigned i = 0; i < surface_types.size(); ++i) {
		const uint32_t s = surface_types[i];
		for (unsigned t = 0; t < properties.num_tire_types(); ++t) {
			const Vector<float>& frictions = properties.tire_surface_frictions(properties.get_tire_type_name(t));
			KV_ASSERT(frictions.size() == num_surfaces, "num frictions not equal to num drivable surfaces");
			if (s < frictions.size())
				_pairs->set_type_pair_friction(s, t, frictions[s]);
		}
	}
}

void WorldVehicles::debug_draw(LineObject& lines, const Matrix4x4& camera) const
{
	for (const Vehicle* v = _first; v; v = v->_next) {
		KV_ASSERT(v->_px_actor != nullptr, "px_actor is nullptr");
		if (!v->_px_actor)
			continue;
		px::Shape* shapes[Vehicle::MAX_SHAPES];
		// The kit writes at most MAX_SHAPES pointers and returns how many, so further shapes of an
		// actor are not drawn.
		const unsigned n = v->_px_actor->get_shapes(shapes, Vehicle::MAX_SHAPES, 0);
		for (unsigned i = 0; i < n; ++i)
			debug_draw_shape(*shapes[i], 0xFF00FF00u, lines, camera);
	}
}

}  // namespace kelvaron
