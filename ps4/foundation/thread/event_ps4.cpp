/*
 * Implements an event as a _signaled flag guarded by a mutex, with a condition variable to wake
 * the threads that wait on it. Without manual reset, a wait that finds the flag raised lowers it
 * again before leaving, so one set() lets one waiter through. An event can also pass its set() on
 * to one other event, which wait_for_either uses to sleep on two at once.
 */
#include "foundation/thread/event.h"

#include "foundation/error/error.h"
#include "platform/kernel/kernel.h"
#include "ps4/foundation/thread/sync_storage_ps4.h"

namespace kelvaron {

using namespace sync_storage_ps4;
using namespace platform::kernel;

Event::Event(bool manual_reset, bool initial_state, const char* debug_name)
    : _manual_reset(manual_reset), _signaled(false), _forward_event(nullptr), _debug_name(debug_name)
{
	int res = mutex_init(mutex(_mtx), MUTEX_NORMAL);
	KV_ASSERT(res == 0, "Condition variable mutex creation failed.");
	res = cond_init(condition(_handle));
	KV_ASSERT(res == 0, "Condition variable creation failed.");
	if (initial_state)
		set();
	else
		reset();
}

Event::~Event()
{
	CriticalSectionHolder hold(_forward_event_lock);
	mutex_lock(mutex(_mtx));
	int res = cond_destroy(condition(_handle));
	while (res == ERROR_EBUSY) {
		thread_yield();
		res = cond_destroy(condition(_handle));
	}
	mutex_unlock(mutex(_mtx));
	res = mutex_destroy(mutex(_mtx));
	KV_ASSERT(res == OK, "");
}

void Event::set()
{
	CriticalSectionHolder hold(_forward_event_lock);
	mutex_lock(mutex(_mtx));
	_signaled = true;
	if (_manual_reset)
		cond_broadcast(condition(_handle));
	else
		cond_signal(condition(_handle));
	mutex_unlock(mutex(_mtx));
	// The forward lock is still held here, so once set_forward_event(nullptr) returns, no set() is
	// still using the old target.
	if (_forward_event)
		_forward_event->set();
}

void Event::reset()
{
	mutex_lock(mutex(_mtx));
	_signaled = false;
	mutex_unlock(mutex(_mtx));
}

void Event::wait()
{
	mutex_lock(mutex(_mtx));
	// The flag is tested again after each wake-up, since a condition variable may wake without a
	// signal or another waiter may have taken it.
	while (!_signaled)
		cond_wait(condition(_handle), mutex(_mtx));
	if (!_manual_reset)
		_signaled = false;
	mutex_unlock(mutex(_mtx));
}

bool Event::wait(unsigned timeout_ms)
{
	mutex_lock(mutex(_mtx));
	// A timeout of 0 only polls. Otherwise milliseconds become microseconds in 64 bits, so 5000
	// gives 5000000.
	if (!_signaled && timeout_ms > 0)
		cond_timedwait(condition(_handle), mutex(_mtx), static_cast<uint64_t>(timeout_ms) * 1000u);
	bool result = _signaled;
	if (result && !_manual_reset)
		_signaled = false;
	mutex_unlock(mutex(_mtx));
	return result;
}

void Event::set_forward_event(Event* e)
{
	CriticalSectionHolder hold(_forward_event_lock);
	KV_ASSERT(!(e != nullptr && _forward_event != nullptr), "");
	_forward_event = e;
}

void wait_for_either(Event& e1, Event& e2)
{
	Event local(true, false, "wait_for_either");
	// Both forwards are in place before the flags are checked, so a set() that lands after the
	// check still wakes local.
	e1.set_forward_event(&local);
	e2.set_forward_event(&local);
	if (!e1.is_set() && !e2.is_set())
		local.wait();
	e1.set_forward_event(nullptr);
	e2.set_forward_event(nullptr);
}

namespace event {
void init_events(Allocator&) {}
void shutdown_events(Allocator&) {}
}  // namespace event

}  // namespace kelvaron
