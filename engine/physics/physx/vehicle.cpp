#include "engine/physics/physx/vehicle.h"

#include <atomic>

namespace kelvaron {

namespace vehicle_internal {

std::atomic<unsigned> init_calls{0};
std::atomic<unsigned> close_calls{0};
std::atomic<platform::physics::Physics*> library_physics{nullptr};

}  // namespace vehicle_internal

void Vehicle::physx_init(platform::physics::Physics& physics)
{
	vehicle_internal::library_physics = &physics;
	++vehicle_internal::init_calls;
}

void Vehicle::physx_close()
{
	vehicle_internal::library_physics = nullptr;
	++vehicle_internal::close_calls;
}

unsigned Vehicle::physx_init_calls() { return vehicle_internal::init_calls; }
unsigned Vehicle::physx_close_calls() { return vehicle_internal::close_calls; }
platform::physics::Physics* Vehicle::physics() { return vehicle_internal::library_physics; }

void Vehicle::debug_draw(LineObject&, const Matrix4x4&) {}

}  // namespace kelvaron
