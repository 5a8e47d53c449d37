#pragma once
// The application's threading set-up for tests: the "thread" allocator, a thread
// manager for the test's main thread, installed process-wide.

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/allocator.h"
#include "foundation/thread/threads.h"

namespace kelvaron::test {

class ThreadingSetup {
public:
	ThreadingSetup()
	{
		thread_globals::init();
		manager = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(manager);
	}
	~ThreadingSetup()
	{
		threads::set_thread_manager(nullptr);
		memory_globals::application_static_allocator().make_delete(manager);
		thread_globals::shutdown();
	}
	ThreadingSetup(const ThreadingSetup&) = delete;
	ThreadingSetup& operator=(const ThreadingSetup&) = delete;

	ThreadManager* manager;
};

}  // namespace kelvaron::test
