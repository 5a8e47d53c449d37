#pragma once
// The console's mutexes, condition variables and semaphores kept in the opaque
// storage of the engine's own lock, event and semaphore classes.

#include "foundation/thread/thread_platform.h"
#include "platform/kernel/pthread.h"
#include "platform/ult/ult.h"

#include <new>
#include <type_traits>

namespace kelvaron::sync_storage_ps4 {

template <class Object, class Storage>
constexpr bool fits = sizeof(Object) <= sizeof(Storage) && alignof(Object) <= alignof(Storage);

static_assert(fits<platform::kernel::Mutex, thread_platform::MutexStorage>, "the console's mutex fits its storage");
static_assert(fits<platform::kernel::Cond, thread_platform::ConditionStorage>,
              "the console's condition variable fits its storage");
static_assert(fits<platform::ult::Semaphore, thread_platform::SemaphoreStorage>,
              "the console's semaphore fits its storage");
static_assert(std::is_trivially_destructible_v<platform::ult::Semaphore>, "nothing runs when a semaphore goes");

// Mutexes and condition variables are plain data that their init call fills in.
inline platform::kernel::Mutex* mutex(thread_platform::MutexStorage& storage)
{
	return reinterpret_cast<platform::kernel::Mutex*>(storage.bytes);
}

inline platform::kernel::Cond* condition(thread_platform::ConditionStorage& storage)
{
	return reinterpret_cast<platform::kernel::Cond*>(storage.bytes);
}

// A semaphore holds atomics: it is constructed in its storage before creation.
inline platform::ult::Semaphore* construct_semaphore(thread_platform::SemaphoreStorage& storage)
{
	return new (storage.bytes) platform::ult::Semaphore;
}

inline platform::ult::Semaphore* semaphore(thread_platform::SemaphoreStorage& storage)
{
	return std::launder(reinterpret_cast<platform::ult::Semaphore*>(storage.bytes));
}

}  // namespace kelvaron::sync_storage_ps4
