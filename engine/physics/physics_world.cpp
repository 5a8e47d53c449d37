#include "engine/physics/physics_world.h"

#include "foundation/memory/memory_globals.h"

namespace kelvaron {

PhysicsWorld::PhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, const PhysicsWorldSettings& settings)
    : _sdk(sdk), _allocator("physics_world", memory_globals::default_allocator(), true), _actors(_allocator),
      _movers(_allocator), _line_drawer(drawer), _debug_draw_camera_tm(matrix4x4_identity()), _events(_allocator),
      _settings(settings), _updates(0), _simulated_time(0.0f), _flushes(0), _query_passes(0)
{
}

PhysicsWorld::~PhysicsWorld() {}

void PhysicsWorld::update(float dt)
{
	++_updates;
	_simulated_time += dt;
}

void PhysicsWorld::process_queries() { ++_query_passes; }

void PhysicsWorld::mirror_non_colliding_kinematics() {}

void PhysicsWorld::visualize() {}

void PhysicsWorld::debug_draw(StateReflectionStream&) {}

void PhysicsWorld::flush() { ++_flushes; }

}  // namespace kelvaron
