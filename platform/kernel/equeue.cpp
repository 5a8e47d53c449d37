/*
 * Queues events under a per-queue mutex and puts threads to sleep until one arrives. A trigger
 * appends an event and wakes the waiters; a wait drains events from the front, up to the caller's
 * limit. The waiter count, guarded by the same mutex, makes deletion refuse while a thread is
 * blocked.
 */
#include "platform/kernel/equeue.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/system_allocator.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::kernel {

struct EqueueObject {
	SystemString name;
	std::mutex lock;
	std::condition_variable arrived;
	SystemDeque<KernelEvent> events;
	int waiters = 0;
};

int create_equeue(Equeue* eq, const char* name)
{
	if (eq == nullptr)
		return ERROR_EINVAL;
	*eq = system_new<EqueueObject>();
	(*eq)->name = name ? name : "";
	return OK;
}

int delete_equeue(Equeue eq)
{
	if (eq == nullptr)
		return ERROR_EINVAL;
	{
		std::lock_guard<std::mutex> hold(eq->lock);
		if (eq->waiters > 0)
			return ERROR_EBUSY;
	}
	system_delete(eq);
	return OK;
}

int wait_equeue(Equeue eq, KernelEvent* events, int num, int* out, const unsigned* timeout_usec)
{
	if (eq == nullptr || events == nullptr || num <= 0 || out == nullptr)
		return ERROR_EINVAL;
	std::unique_lock<std::mutex> hold(eq->lock);
	++eq->waiters;
	auto ready = [eq] { return !eq->events.empty(); };
	// The predicate is tested before sleeping too, so events already queued return at once, and a
	// spurious wakeup does not end the wait.
	if (timeout_usec)
		eq->arrived.wait_for(hold, std::chrono::microseconds(*timeout_usec), ready);
	else
		eq->arrived.wait(hold, ready);
	--eq->waiters;
	int n = 0;
	// With three events queued and num 2, one stays for the next call.
	while (n < num && !eq->events.empty()) {
		events[n++] = eq->events.front();
		eq->events.pop_front();
	}
	*out = n;
	return n > 0 ? OK : ERROR_ETIMEDOUT;
}

int trigger_equeue_event(Equeue eq, uintptr_t ident, int16_t filter, void* udata)
{
	if (eq == nullptr)
		return ERROR_EINVAL;
	{
		std::lock_guard<std::mutex> hold(eq->lock);
		eq->events.push_back(KernelEvent{ident, filter, 0, 0, 1, udata});
	}
	eq->arrived.notify_all();
	return OK;
}

int pending_equeue_events(Equeue eq)
{
	if (eq == nullptr)
		return 0;
	std::lock_guard<std::mutex> hold(eq->lock);
	return static_cast<int>(eq->events.size());
}

}  // namespace platform::kernel
