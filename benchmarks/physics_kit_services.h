#pragma once
// What a physics world benchmark needs to make worlds: a job manager on one
// worker thread, a line drawer and the physics SDK over them.

#include "benchmarks/benchmark_support.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"

namespace kelvaron::bench {

struct KitServices {
	KitServices()
	    : pool(1, *threading().manager, *threading().profiler), jobs(pool),
	      drawer(memory_globals::default_allocator(), false, 0.95f, IdString32()), sdk(jobs, PhysicsSDKSettings())
	{
	}
	static Threading& threading()
	{
		static Threading t;
		return t;
	}
	ThreadPool pool;
	JobManager jobs;
	LineObjectDrawer drawer;
	PhysicsSDK sdk;
};

}  // namespace kelvaron::bench
