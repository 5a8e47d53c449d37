#pragma once
// Stepping the vehicle library's vehicles: start-up and shut-down, the axes
// the vehicles drive along, the suspension raycasts of a batch of vehicles,
// and their update over a step.

#include "platform/physics/vehicle_drive.h"

namespace platform::physics {

class BatchQuery;
class Physics;

// True once started; vehicles are stepped only between the two calls.
bool init_vehicle_sdk(Physics& physics);
void close_vehicle_sdk();
bool vehicle_sdk_is_initialised();

// The vehicles' up and forward axes (unit vectors at right angles); their
// right is forward x up. By default up (0, 1, 0), forward (0, 0, 1).
void vehicle_set_basis_vectors(const Vec3& up, const Vec3& forward);

// VELOCITY_CHANGE: an update changes the chassis's velocities at once;
// ACCELERATION: it adds forces and torques that the next step applies.
struct VehicleUpdateMode {
	enum Enum : uint32_t { VELOCITY_CHANGE = 0, ACCELERATION = 1 };
};
void vehicle_set_update_mode(VehicleUpdateMode::Enum mode);

// Queues one suspension ray per wheel of each vehicle in order (from the
// wheel at full compression along its travel direction, as far as full droop
// plus the wheel radius), runs the batch and hands each wheel its answer
// among results; wheels past nb_results are reported and get none (they are
// in the air). The batch's results buffer must be `results`.
void vehicle_suspension_raycasts(BatchQuery& batch, uint32_t nb_vehicles, VehicleWheels* const* vehicles,
                                 uint32_t nb_results, RaycastQueryResult* results);

// Steps each vehicle over dt from its last raycasts: suspension, tires with
// the friction of `pairs`, engine, clutch, gears and brakes; then sets each
// mapped wheel shape's local pose to the wheel's place, steer and spin.
// Vehicles without an actor in a scene are skipped.
void vehicle_updates(float dt, const Vec3& gravity, const VehicleDrivableSurfaceToTireFrictionPairs& pairs,
                     uint32_t nb_vehicles, VehicleWheels* const* vehicles);

}  // namespace platform::physics
