/*
 * Builds events from a flag guarded by a mutex and a condition variable that wakes the threads
 * waiting for it. A second lock guards the forward pointer, and set() takes it before the mutex.
 * Waiting on two events borrows that forwarding: both pass their signal to one temporary event.
 */
#include "foundation/thread/event.h"

#include "foundation/error/error.h"
#include "platform/kernel/kernel.h"

namespace kelvaron {

using namespace platform::kernel;

Event::Event(bool manual_reset, bool initial_state, const char* debug_name)
    : _manual_reset(manual_reset), _signaled(false), _forward_event(nullptr), _debug_name(debug_name)
{
	int res = mutex_init(&_mtx, MUTEX_NORMAL);
	KV_ASSERT(res == 0, "Condition variable mutex creation failed.");
	res = cond_init(&_handle);
	KV_ASSERT(res == 0, "Condition variable creation failed.");
	if (initial_state)
		set();
	else
		reset();
}

Event::~Event()
{
	CriticalSectionHolder hold(_forward_event_lock);
	mutex_lock(&_mtx);
	int res = cond_destroy(&_handle);
	while (res == ERROR_EBUSY) {
		thread_yield();
		res = cond_destroy(&_handle);
	}
	mutex_unlock(&_mtx);
	res = mutex_destroy(&_mtx);
	KV_ASSERT(res == OK, "");
}

void Event::set()
{
	// Held until the forwarded set() returns, so set_forward_event(nullptr) cannot return while
	// this call still uses the forward event.
	CriticalSectionHolder hold(_forward_event_lock);
	mutex_lock(&_mtx);
	_signaled = true;
	if (_manual_reset)
		cond_broadcast(&_handle);
	else
		cond_signal(&_handle);
	mutex_unlock(&_mtx);
	if (_forward_event)
		_forward_event->set();
}

void Event::reset()
{
	mutex_lock(&_mtx);
	_signaled = false;
	mutex_unlock(&_mtx);
}

void Event::wait()
{
	mutex_lock(&_mtx);
	// A wake-up proves nothing: another waiter may already have cleared an auto-reset event.
	while (!_signaled)
		cond_wait(&_handle, &_mtx);
	if (!_manual_reset)
		_signaled = false;
	mutex_unlock(&_mtx);
}

bool Event::wait(unsigned timeout_ms)
{
	mutex_lock(&_mtx);
	// Widened before scaling: 5,000,000 ms gives 5,000,000,000, beyond 32 bits.
	if (!_signaled && timeout_ms > 0)
		cond_timedwait(&_handle, &_mtx, static_cast<uint64_t>(timeout_ms) * 1000u);
	bool result = _signaled;
	if (result && !_manual_reset)
		_signaled = false;
	mutex_unlock(&_mtx);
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
	e1.set_forward_event(&local);
	e2.set_forward_event(&local);
	// Checked after both forwards are in place, so a set() arriving between check and wait still
	// leaves local set.
	if (!e1.is_set() && !e2.is_set())
		local.wait();
	// Must precede the end of local's scope, since the events hold its address.
	e1.set_forward_event(nullptr);
	e2.set_forward_event(nullptr);
}

namespace event {
void init_events(Allocator&) {}
void shutdown_events(Allocator&) {}
}  // namespace event

}  // namespace kelvaron
