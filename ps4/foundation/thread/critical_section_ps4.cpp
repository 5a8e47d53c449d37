#include "foundation/thread/critical_section.h"

#include "foundation/error/error.h"
#include "platform/kernel/kernel.h"
#include "ps4/foundation/thread/sync_storage_ps4.h"

namespace kelvaron {

using namespace sync_storage_ps4;
using namespace platform::kernel;

CriticalSection::CriticalSection()
{
	int res = mutex_init(mutex(_mutex), MUTEX_RECURSIVE);
	KV_ASSERT(res == 0, "Mutex creation failed: %i", res);
}

CriticalSection::~CriticalSection()
{
	// Destroying a locked mutex answers busy; the console retries until it is free.
	// A crashed report keeps its lock for ever, so the retry is bounded here.
	int res = mutex_destroy(mutex(_mutex));
	for (int tries = 0; res == ERROR_EBUSY && tries < 1000; ++tries) {
		thread_yield();
		res = mutex_destroy(mutex(_mutex));
	}
	if (res == ERROR_EBUSY)
		return;
	KV_ASSERT(res == 0, "Mutex destruction failed: %i", res);
}

void CriticalSection::enter()
{
	int res = mutex_lock(mutex(_mutex));
	KV_ASSERT(res == 0, "Mutex lock failed: %i", res);
}

void CriticalSection::leave()
{
	int res = mutex_unlock(mutex(_mutex));
	KV_ASSERT(res == 0, "Mutex unlock failed: %i", res);
}

bool CriticalSection::try_to_enter()
{
	int res = mutex_trylock(mutex(_mutex));
	if (res == ERROR_EBUSY)
		return false;
	KV_ASSERT(res == 0, "Mutex trylock failed: %i", res);
	return true;
}

}  // namespace kelvaron
