#pragma once
// Counting semaphores on the platform's user-level semaphores; their waiting
// queues come from one global pool created at start-up.

#include "foundation/thread/thread_platform.h"

namespace kelvaron {

class Allocator;

class Semaphore {
public:
	explicit Semaphore(int unused = 0);
	~Semaphore();
	void add();
	void wait();
	bool poll();

	Semaphore(const Semaphore&) = delete;
	Semaphore& operator=(const Semaphore&) = delete;

private:
	thread_platform::SemaphoreStorage _handle;
};

void init_global_waiting_queue_resource_pool(Allocator& a);
void shutdown_global_waiting_queue_resource_pool(Allocator& a);

}  // namespace kelvaron
