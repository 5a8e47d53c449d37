/*
 * Keeps up to 16 byte budgets in a fixed table, all under one lock. create claims a free slot,
 * take and give_back move its count, and destroy frees the slot for the next create, so ids are
 * reused.
 */
#include "platform/net_pool/net_pool.h"

#include <mutex>

namespace platform::net_pool {

namespace net_pool_internal {

constexpr unsigned POOL_MAX = 16;

// taken stays at or below size, so size - taken cannot wrap.
struct Pool {
	bool used = false;
	size_t size = 0;
	size_t taken = 0;
};

std::mutex _lock;
Pool _pools[POOL_MAX];
int _create_failure = 0;

// The caller holds _lock, also while it uses the pointer. Ids are slot index plus one: id 1 is
// slot 0, and 0 is no pool.
Pool* find_locked(int id)
{
	if (id < 1 || id > static_cast<int>(POOL_MAX) || !_pools[id - 1].used)
		return nullptr;
	return &_pools[id - 1];
}

}  // namespace net_pool_internal

using namespace net_pool_internal;

int create(const char* name, int size, int)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Comes before the argument checks and fires once.
	if (int r = _create_failure) {
		_create_failure = 0;
		return r;
	}
	if (!name || size <= 0)
		return ERROR_INVALID_ARGUMENT;
	for (unsigned i = 0; i < POOL_MAX; ++i) {
		if (!_pools[i].used) {
			_pools[i] = Pool{true, static_cast<size_t>(size), 0};
			return static_cast<int>(i + 1);
		}
	}
	return ERROR_TOO_MANY_POOLS;
}

int destroy(int id)
{
	std::lock_guard<std::mutex> hold(_lock);
	Pool* p = find_locked(id);
	if (!p)
		return ERROR_NOT_FOUND;
	*p = Pool{};
	return 0;
}

int take(int id, size_t bytes)
{
	std::lock_guard<std::mutex> hold(_lock);
	Pool* p = find_locked(id);
	if (!p)
		return ERROR_NOT_FOUND;
	// With 60 of 100 taken, 40 fit and 41 do not.
	if (bytes > p->size - p->taken)
		return ERROR_NO_MEMORY;
	p->taken += bytes;
	return 0;
}

void give_back(int id, size_t bytes)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (Pool* p = find_locked(id))
		p->taken = bytes > p->taken ? 0 : p->taken - bytes;
}

unsigned open_pools()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (const Pool& p : _pools)
		n += p.used ? 1 : 0;
	return n;
}

void inject_create_failure(int code)
{
	std::lock_guard<std::mutex> hold(_lock);
	_create_failure = code;
}

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	for (Pool& p : _pools)
		p = Pool{};
	_create_failure = 0;
}

}  // namespace platform::net_pool
