/*
 * Creates physics worlds from a single allocator and gives them back to it, counting those alive.
 */
#include "engine/physics/physics_sdk.h"

#include "engine/physics/physics_world.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

PhysicsSDK::PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings)
    : _job_manager(job_manager), _settings(settings),
      _allocator("physics", memory_globals::default_allocator(), true), _num_worlds(0)
{
}

PhysicsSDK::~PhysicsSDK() {}

PhysicsWorld* PhysicsSDK::create_world(LineObjectDrawer& drawer, const PhysicsWorldSettings& settings)
{
	++_num_worlds;
	return _allocator.make_new<PhysicsWorld>(*this, drawer, settings);
}

// The world must come from create_world(), since the same allocator frees it; null is accepted and
// leaves the count unchanged.
void PhysicsSDK::release_world(PhysicsWorld* world)
{
	if (!world)
		return;
	--_num_worlds;
	_allocator.make_delete(world);
}

}  // namespace kelvaron
