/*
 * Hands out ids for a fixed table of four contexts, where slot i is known to callers as id i + 1.
 * One mutex guards both the table and the pending init failure.
 */
#include "platform/ssl/ssl.h"

#include <mutex>

namespace platform::ssl {

namespace ssl_internal {

constexpr unsigned CONTEXT_MAX = 4;
// The least a context needs for one secure connection's state.
constexpr size_t POOL_MIN = 16u << 10;

std::mutex _lock;
bool _used[CONTEXT_MAX] = {};
int _init_failure = 0;

}  // namespace ssl_internal

using namespace ssl_internal;

int init(size_t pool_size)
{
	std::lock_guard<std::mutex> hold(_lock);
	// The code is cleared as it is returned, so it fails a single init, and it takes no slot.
	if (int r = _init_failure) {
		_init_failure = 0;
		return r;
	}
	if (pool_size < POOL_MIN)
		return ERROR_INVALID_VALUE;
	// The lowest free slot wins: with ids 1 to 3 open, term(2) makes the next init return 2.
	for (unsigned i = 0; i < CONTEXT_MAX; ++i) {
		if (!_used[i]) {
			_used[i] = true;
			return static_cast<int>(i + 1);
		}
	}
	return ERROR_TOO_MANY_CONTEXTS;
}

int term(int id)
{
	std::lock_guard<std::mutex> hold(_lock);
	// The range test comes first, so the table is not read outside its bounds; ending an id twice
	// gives ERROR_NOT_FOUND.
	if (id < 1 || id > static_cast<int>(CONTEXT_MAX) || !_used[id - 1])
		return ERROR_NOT_FOUND;
	_used[id - 1] = false;
	return 0;
}

bool valid(int id)
{
	std::lock_guard<std::mutex> hold(_lock);
	return id >= 1 && id <= static_cast<int>(CONTEXT_MAX) && _used[id - 1];
}

unsigned open_contexts()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (bool u : _used)
		n += u ? 1 : 0;
	return n;
}

void inject_init_failure(int code)
{
	std::lock_guard<std::mutex> hold(_lock);
	_init_failure = code;
}

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	for (bool& u : _used)
		u = false;
	_init_failure = 0;
}

}  // namespace platform::ssl
