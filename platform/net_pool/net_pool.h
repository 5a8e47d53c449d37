#pragma once
// Stand-in for the console's network memory pools: a named budget of bytes
// the network libraries draw their bookkeeping from. Here a pool is only the
// budget; its holders count what they take and give back. Calls may come from
// any thread.

#include <cstddef>

namespace platform::net_pool {

constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80410116u);
constexpr int ERROR_TOO_MANY_POOLS = static_cast<int>(0x80410124u);
constexpr int ERROR_NOT_FOUND = static_cast<int>(0x80410125u);
constexpr int ERROR_NO_MEMORY = static_cast<int>(0x80410123u);

// A pool id (1 and up) or an error.
int create(const char* name, int size, int flags);
int destroy(int id);
// Takes bytes of the pool's budget: 0, or ERROR_NO_MEMORY when they do not fit.
int take(int id, size_t bytes);
void give_back(int id, size_t bytes);

// Test hooks.
unsigned open_pools();
// The next create returns `code`.
void inject_create_failure(int code);
void reset();

}  // namespace platform::net_pool
