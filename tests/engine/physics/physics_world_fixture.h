#pragma once
// A physics service and one kit-backed world on it, with the sample's physics
// templates as the global properties and an error-context stack, as the
// application has them.

#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/engine/physics/global_physics_properties.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/error_context_stack.h"

namespace kelvaron::test {

struct PhysicsSetup {
	explicit PhysicsSetup(const PhysicsWorldSettings& settings = PhysicsWorldSettings(),
	                      const PhysicsSDKSettings& sdk_settings = PhysicsSDKSettings())
	    : profiler(memory_globals::debug_allocator(), *threading.manager), pool(1, *threading.manager, profiler),
	      jobs(pool), drawer(memory_globals::default_allocator(), false, 0.95f, IdString32()), sdk(jobs, sdk_settings),
	      world(sdk.create_world(drawer, settings))
	{
	}
	~PhysicsSetup() { sdk.release_world(world); }

	PhysxPhysicsWorld& physx() { return *static_cast<PhysxPhysicsWorld*>(world); }

	ThreadingSetup threading;
	ScopedErrorContextStack error_context;
	GlobalPhysicsProperties properties;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	LineObjectDrawer drawer;
	PhysicsSDK sdk;
	PhysicsWorld* world;
};

}  // namespace kelvaron::test
