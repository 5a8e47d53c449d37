#pragma once
// The kit scene of one physics world: gravity down the z axis, the engine's
// filter shader and filter callback, the service's CPU dispatcher and, when
// the world's settings ask for it, swept integration.

#include "engine/physics/physics_world_settings.h"
#include "engine/physics/physx/simulation_filter.h"
#include "platform/physics/scene.h"

namespace kelvaron {

class Allocator;
class PhysxSdk;

struct WorldScene {
	px::Scene* scene = nullptr;
	SimulationFilterCallback filter_callback;
};

namespace world_scene {

// Null when the kit refuses the scene (it reports why).
WorldScene* create(Allocator& a, PhysxSdk& sdk, const PhysicsWorldSettings& settings);
void destroy(Allocator& a, WorldScene* scene);

}  // namespace world_scene

}  // namespace kelvaron
