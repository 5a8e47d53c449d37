#pragma once
// A job manager over a pool of its own workers, with the threading set-up and
// the profiler they need, for tests that run jobs.

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tests/foundation/thread/threading_setup.h"

namespace kelvaron::test {

struct Jobs {
	explicit Jobs(unsigned workers)
	    : profiler(memory_globals::debug_allocator(), *threading.manager), pool(workers, *threading.manager, profiler),
	      jobs(pool)
	{
	}
	ThreadingSetup threading;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
};

}  // namespace kelvaron::test
