#pragma once
// What tests count of a kit-backed physics world that the world itself does
// not: the calls a game world makes on it and the kit steps it starts, and
// its joints and scene-object instances read from its own lists.

#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_resource_manager.h"

namespace kelvaron::test {

// Counts from its making to its end; it must go before the world does.
class PhysicsCallCounts final : public PhysxPhysicsWorld::CallObserver {
public:
	explicit PhysicsCallCounts(PhysicsWorld& world) : _world(static_cast<PhysxPhysicsWorld&>(world))
	{
		_world.set_call_observer(this);
	}
	~PhysicsCallCounts() override { _world.set_call_observer(nullptr); }

	void updated(float dt) override
	{
		++updates;
		simulated_time += dt;
	}
	void flushed() override { ++flushes; }
	void queries_processed() override { ++query_passes; }
	void step_started(float) override { ++steps; }

	unsigned updates = 0;
	float simulated_time = 0.0f;
	unsigned flushes = 0;
	unsigned query_passes = 0;
	unsigned steps = 0;

	PhysicsCallCounts(const PhysicsCallCounts&) = delete;
	PhysicsCallCounts& operator=(const PhysicsCallCounts&) = delete;

private:
	PhysxPhysicsWorld& _world;
};

inline unsigned num_joints(PhysicsWorld& world)
{
	return static_cast<PhysxPhysicsWorld&>(world).joint_connectors().size();
}

inline unsigned num_scene_object_instances(PhysicsWorld& world)
{
	return static_cast<PhysxPhysicsWorld&>(world).resource_manager().num_retains();
}

}  // namespace kelvaron::test
