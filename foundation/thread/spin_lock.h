#pragma once
// A lock for sections of a few instructions: it spins (yielding the processor
// while another thread holds it) instead of sleeping. It has nothing to
// construct or destroy, so that threads ending after the program's static
// objects have gone can still take it.

#include "foundation/thread/thread_platform.h"

#include <atomic>

namespace kelvaron {

class SpinLock {
public:
	void lock()
	{
		while (_held.exchange(true, std::memory_order_acquire))
			while (_held.load(std::memory_order_relaxed))
				thread_platform::yield();
	}
	void unlock() { _held.store(false, std::memory_order_release); }

private:
	std::atomic<bool> _held{false};
};

// Holds the lock for its scope.
struct SpinLockHolder {
	explicit SpinLockHolder(SpinLock& l) : lock(l) { lock.lock(); }
	~SpinLockHolder() { lock.unlock(); }
	SpinLockHolder(const SpinLockHolder&) = delete;
	SpinLockHolder& operator=(const SpinLockHolder&) = delete;
	SpinLock& lock;
};

}  // namespace kelvaron
