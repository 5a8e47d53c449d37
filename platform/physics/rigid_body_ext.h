#pragma once
// The kit's rigid-body extensions: mass and inertia from the shapes, and
// velocities and forces at points.

#include "platform/physics/rigid_body.h"

namespace platform::physics::rigid_body_ext {

// Mass, centre of mass and inertia from the body's simulation shapes at the
// given density (spheres, boxes, capsules and convex meshes have volume;
// planes, triangle meshes and height fields none). With mass_local_pose the
// centre of mass is put there instead. False, changing nothing, when no shape
// has volume or the density is not above 0.
bool update_mass_and_inertia(RigidBody& body, float density, const Vec3* mass_local_pose = nullptr);
// The same with the density that gives the body `mass`.
bool set_mass_and_update_inertia(RigidBody& body, float mass, const Vec3* mass_local_pose = nullptr);

// The velocity of the body's point at world position `position`.
Vec3 get_velocity_at_pos(const RigidBody& body, const Vec3& position);
// A force at a world position: the force at the centre of mass and its torque about it.
void add_force_at_pos(RigidBody& body, const Vec3& force, const Vec3& position,
                      ForceMode::Enum mode = ForceMode::FORCE, bool wakeup = true);

}  // namespace platform::physics::rigid_body_ext
