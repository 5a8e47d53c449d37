#pragma once
// Stand-in for the console's user-level semaphores and their waiting-queue pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace platform::ult {

constexpr int ERROR_BUSY = static_cast<int>(0x80810008);
constexpr int ERROR_INVALID = static_cast<int>(0x80810001);

struct WaitingQueueResourcePool {
	unsigned num_threads;
	unsigned num_sync_objects;
	void* work_area;
	bool created;
};

size_t waiting_queue_resource_pool_work_area_size(unsigned num_threads, unsigned num_sync_objects);
int waiting_queue_resource_pool_create(WaitingQueueResourcePool* pool, const char* name, unsigned num_threads,
                                       unsigned num_sync_objects, void* work_area);
int waiting_queue_resource_pool_destroy(WaitingQueueResourcePool* pool);

// 256 bytes, alignment 8, like the console's object. The count is taken and
// given without the mutex; the mutex and condition only serve sleepers, whose
// number tells a release whether anyone needs waking.
struct alignas(8) Semaphore {
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	std::atomic<int32_t> count;
	int32_t max;
	WaitingQueueResourcePool* pool;
	std::atomic<int32_t> sleepers;
	char pad[256 - sizeof(pthread_mutex_t) - sizeof(pthread_cond_t) - 12 - sizeof(void*)];
};
static_assert(sizeof(Semaphore) == 256, "semaphore object is 256 bytes");

int semaphore_create(Semaphore* s, const char* name, int32_t initial, WaitingQueueResourcePool* pool);
int semaphore_destroy(Semaphore* s);
int semaphore_release(Semaphore* s, int32_t n);
int semaphore_acquire(Semaphore* s, int32_t n);
int semaphore_try_acquire(Semaphore* s, int32_t n);

}  // namespace platform::ult
