#pragma once
// Counting semaphores on the platform's user-level semaphores; their waiting
// queues come from one global pool created at start-up.

#include "foundation/thread/thread_platform.h"

namespace kelvaron {

class Allocator;

// Any thread may add and wait.
class Semaphore {
public:
	// Starts at 0, whatever the argument; the global pool must exist.
	explicit Semaphore(int unused = 0);
	~Semaphore();
	// Releases one unit: wakes one waiter or raises the count.
	void add();
	// Takes one unit, blocking while the count is 0.
	void wait();
	// Takes one unit if there is one; false at once otherwise.
	bool poll();

	Semaphore(const Semaphore&) = delete;
	Semaphore& operator=(const Semaphore&) = delete;

private:
	thread_platform::SemaphoreStorage _handle;
};

// The pool every semaphore is made on, once at start-up and at the end; the
// shutdown takes the allocator the pool was made with.
void init_global_waiting_queue_resource_pool(Allocator& a);
void shutdown_global_waiting_queue_resource_pool(Allocator& a);

}  // namespace kelvaron
