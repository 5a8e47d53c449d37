/*
 * Builds the engine's semaphore on the ULT library, with one global pool supplying the waiting
 * queues. The pool must be initialized before the first Semaphore is constructed, and it has to
 * outlast the last one, because shutdown frees the memory it works in.
 */
#include "foundation/thread/semaphore.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "platform/ult/ult.h"
#include "ps4/foundation/thread/sync_storage_ps4.h"

namespace kelvaron {

namespace semaphore_ps4_internal {

// Doubles as the ready mark: it is null until init has created _pool and null again after
// shutdown, and the constructor asserts on it.
platform::ult::WaitingQueueResourcePool* _global_waiting_queue_resource_pool = nullptr;
platform::ult::WaitingQueueResourcePool _pool;
void* _work_area = nullptr;
}  // namespace semaphore_ps4_internal

using namespace semaphore_ps4_internal;
using namespace sync_storage_ps4;

Semaphore::Semaphore(int)
{
	KV_ASSERT(_global_waiting_queue_resource_pool, "");
	// The object is constructed in _handle here; the other methods reach it through semaphore(),
	// which relies on it already existing.
	int err = platform::ult::semaphore_create(construct_semaphore(_handle), "", 0, _global_waiting_queue_resource_pool);
	KV_ASSERT(err == 0, "%x", err);
}

Semaphore::~Semaphore()
{
	int err = platform::ult::semaphore_destroy(semaphore(_handle));
	KV_ASSERT(err == 0, "%x", err);
}

void Semaphore::add()
{
	int err = platform::ult::semaphore_release(semaphore(_handle), 1);
	KV_ASSERT(err == 0, "%x", err);
}

void Semaphore::wait()
{
	int err = platform::ult::semaphore_acquire(semaphore(_handle), 1);
	KV_ASSERT(err == 0, "%x", err);
}

bool Semaphore::poll()
{
	int err = platform::ult::semaphore_try_acquire(semaphore(_handle), 1);
	// Busy is the ordinary answer when no count can be taken, so it becomes false instead of an
	// assertion.
	if (err == platform::ult::ERROR_BUSY)
		return false;
	KV_ASSERT(err == 0, "%x", err);
	return true;
}

void init_global_waiting_queue_resource_pool(Allocator& a)
{
	// The 16 and 32 must match those in the create call below, or the work area would be sized for
	// a different pool.
	size_t size = platform::ult::waiting_queue_resource_pool_work_area_size(16, 32);
	void* work_area = a.allocate(size, 4);
	int err = platform::ult::waiting_queue_resource_pool_create(&_pool, "global waiting queue", 16, 32, work_area);
	KV_ASSERT(!err, "%i", err);
	KV_ASSERT(_global_waiting_queue_resource_pool == nullptr, "");
	_work_area = work_area;
	_global_waiting_queue_resource_pool = &_pool;
}

void shutdown_global_waiting_queue_resource_pool(Allocator& a)
{
	void* work_area = _work_area;
	KV_ASSERT(work_area, "");
	// The pool goes before its work area is freed, and the allocator passed in must be the one
	// init used.
	platform::ult::waiting_queue_resource_pool_destroy(&_pool);
	a.deallocate(work_area);
	_work_area = nullptr;
	KV_ASSERT(_global_waiting_queue_resource_pool, "");
	_global_waiting_queue_resource_pool = nullptr;
}

}  // namespace kelvaron
