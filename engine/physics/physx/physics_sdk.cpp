#include "engine/physics/physx/physics_sdk.h"

#include "engine/physics/physics_world.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

PhysicsSDK::PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings)
    : _job_manager(job_manager), _settings(settings),
      _allocator("physics", memory_globals::default_allocator(), true), _num_worlds(0), _num_meshes(0)
{
}

PhysicsSDK::~PhysicsSDK() {}

PhysicsWorld* PhysicsSDK::create_world(LineObjectDrawer& drawer, const PhysicsWorldSettings& settings)
{
	++_num_worlds;
	return _allocator.make_new<PhysicsWorld>(*this, drawer, settings);
}

void PhysicsSDK::release_world(PhysicsWorld* world)
{
	if (!world)
		return;
	--_num_worlds;
	_allocator.make_delete(world);
}

PhysicsMesh* PhysicsSDK::create_mesh(const void*, unsigned size)
{
	++_num_meshes;
	return _allocator.make_new<PhysicsMesh>(PhysicsMesh{size, false});
}

PhysicsMesh* PhysicsSDK::create_convex(const void*, unsigned size)
{
	++_num_meshes;
	return _allocator.make_new<PhysicsMesh>(PhysicsMesh{size, true});
}

void PhysicsSDK::release_mesh(PhysicsMesh* mesh)
{
	if (!mesh)
		return;
	--_num_meshes;
	_allocator.make_delete(mesh);
}

void PhysicsSDK::release_convex(PhysicsMesh* mesh)
{
	release_mesh(mesh);
}

}  // namespace kelvaron
