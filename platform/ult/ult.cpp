#include "platform/ult/ult.h"

namespace platform::ult {

size_t waiting_queue_resource_pool_work_area_size(unsigned num_threads, unsigned num_sync_objects)
{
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
	pool->created = false;
	return 0;
}

int semaphore_create(Semaphore* s, const char*, int32_t initial, WaitingQueueResourcePool* pool)
{
	if (!s || !pool || !pool->created)
		return ERROR_INVALID;
	pthread_mutex_init(&s->mutex, nullptr);
	pthread_cond_init(&s->cond, nullptr);
	s->count = initial;
	s->max = 0x7fffffff;
	s->pool = pool;
	return 0;
}

int semaphore_destroy(Semaphore* s)
{
	pthread_cond_destroy(&s->cond);
	pthread_mutex_destroy(&s->mutex);
	return 0;
}

int semaphore_release(Semaphore* s, int32_t n)
{
	pthread_mutex_lock(&s->mutex);
	s->count += n;
	if (n == 1)
		pthread_cond_signal(&s->cond);
	else
		pthread_cond_broadcast(&s->cond);
	pthread_mutex_unlock(&s->mutex);
	return 0;
}

int semaphore_acquire(Semaphore* s, int32_t n)
{
	pthread_mutex_lock(&s->mutex);
	while (s->count < n)
		pthread_cond_wait(&s->cond, &s->mutex);
	s->count -= n;
	pthread_mutex_unlock(&s->mutex);
	return 0;
}

int semaphore_try_acquire(Semaphore* s, int32_t n)
{
	pthread_mutex_lock(&s->mutex);
	int r = ERROR_BUSY;
	if (s->count >= n) {
		s->count -= n;
		r = 0;
	}
	pthread_mutex_unlock(&s->mutex);
	return r;
}

}  // namespace platform::ult
