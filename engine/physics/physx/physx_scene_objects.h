#pragma once
// The kit objects of an instantiated physics scene: the rigid actor of an
// actor entry and the joint of a free-joint entry, found in the instance's
// collection by the index the blob's tables give.

#include "engine/physics/physics_scene_data.h"

namespace platform::physics {
class Collection;
class Joint;
class RigidActor;
}  // namespace platform::physics

namespace kelvaron::physics_scene_objects {

platform::physics::Collection& collection(const Instance& instance);
// Null, after the fatal assertion, when the table names an object that is
// not there or not of the kind.
platform::physics::RigidActor* actor(const Instance& instance, unsigned actor_index);
platform::physics::Joint* free_joint(const Instance& instance, unsigned free_joint_index);

}  // namespace kelvaron::physics_scene_objects
