/*
 * Builds counting semaphores from an atomic count, with a pthread mutex and condition for threads
 * that must sleep. Acquire and release work on the count first and touch the mutex only when a
 * thread has to wait or be woken. The waiting-queue pool is a record of its arguments that
 * semaphore_create requires to be marked created.
 */
#include "platform/ult/ult.h"

namespace platform::ult {

size_t waiting_queue_resource_pool_work_area_size(unsigned num_threads, unsigned num_sync_objects)
{
	// For example, 3 threads and 5 objects need 64 * 8 = 512 bytes.
	return 64u * (num_threads + num_sync_objects);
}

int waiting_queue_resource_pool_create(WaitingQueueResourcePool* pool, const char*, unsigned num_threads,
                                       unsigned num_sync_objects, void* work_area)
{
	if (!pool || !work_area)
		return ERROR_INVALID;
	pool->num_threads = num_threads;
	pool->num_sync_objects = num_sync_objects;
	pool->work_area = work_area;
	pool->created = true;
	return 0;
}

int waiting_queue_resource_pool_destroy(WaitingQueueResourcePool* pool)
{
	if (!pool || !pool->created)
		return ERROR_INVALID;
	// Clears the mark alone: the work area is not freed, and a second destroy gets ERROR_INVALID.
	pool->created = false;
	return 0;
}

namespace {

// Takes all n units or none: a count of 5 with n = 3 becomes 2, and a further 3 is refused with
// the 2 left in place. A failed exchange loads the current count into c, so the loop tests again
// with a fresh value.
bool take(Semaphore* s, int32_t n)
{
	int32_t c = s->count.load(std::memory_order_seq_cst);
	while (c >= n)
		if (s->count.compare_exchange_weak(c, c - n, std::memory_order_acquire, std::memory_order_relaxed))
			return true;
	return false;
}

}  // namespace

int semaphore_create(Semaphore* s, const char*, int32_t initial, WaitingQueueResourcePool* pool)
{
	if (!s || !pool || !pool->created)
		return ERROR_INVALID;
	pthread_mutex_init(&s->mutex, nullptr);
	pthread_cond_init(&s->cond, nullptr);
	s->count.store(initial, std::memory_order_relaxed);
	s->max = 0x7fffffff;
	s->sleepers.store(0, std::memory_order_relaxed);
	s->pool = pool;
	return 0;
}

int semaphore_destroy(Semaphore* s)
{
	pthread_cond_destroy(&s->cond);
	pthread_mutex_destroy(&s->mutex);
	return 0;
}

// A sleeper registers before its last look at the count, and a release adds to
// the count before it looks for sleepers (both sequentially consistent): one
// of the two always sees the other, so no wake-up is lost.
int semaphore_release(Semaphore* s, int32_t n)
{
	s->count.fetch_add(n, std::memory_order_seq_cst);
	if (s->sleepers.load(std::memory_order_seq_cst) == 0)
		return 0;
	// A registered sleeper holds this mutex from its last look at the count until it waits, so the
	// signal cannot fall between the two and be missed.
	pthread_mutex_lock(&s->mutex);
	if (n == 1)
		pthread_cond_signal(&s->cond);
	else
		pthread_cond_broadcast(&s->cond);
	pthread_mutex_unlock(&s->mutex);
	return 0;
}

int semaphore_acquire(Semaphore* s, int32_t n)
{
	if (take(s, n))
		return 0;
	pthread_mutex_lock(&s->mutex);
	s->sleepers.fetch_add(1, std::memory_order_seq_cst);
	// A wake-up promises nothing, as it may be spurious or another thread may have taken the units
	// first, so the take is tried again. The wait gives up the mutex while asleep, which lets a
	// release get in.
	while (!take(s, n))
		pthread_cond_wait(&s->cond, &s->mutex);
	s->sleepers.fetch_sub(1, std::memory_order_relaxed);
	pthread_mutex_unlock(&s->mutex);
	return 0;
}

int semaphore_try_acquire(Semaphore* s, int32_t n) { return take(s, n) ? 0 : ERROR_BUSY; }

}  // namespace platform::ult
