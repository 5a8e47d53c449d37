#pragma once
// Manual- or auto-reset events with millisecond time-outs, able to forward their
// signal to one other event.

#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

class Allocator;

// Any thread may set and wait. A manual-reset event stays set until reset; an
// auto-reset one is cleared by the one wait that sees it set.
class Event {
public:
	// debug_name is kept as a pointer and may be null.
	Event(bool manual_reset, bool initial_state, const char* debug_name);
	~Event();

	// Sets the event, wakes every waiter (manual reset) or one, and sets the
	// forward event too.
	void set();
	// The forward event is not touched.
	void reset();
	void wait();
	// Waits once, at most timeout_ms; the state when the wait ends (a wake-up
	// without the event set gives false).
	bool wait(unsigned timeout_ms);
	// wait(0): on an auto-reset event a true answer consumes the signal.
	bool is_set() { return wait(0u); }
	// One forward event at most: setting another while one is set is an assertion;
	// null removes it. Chains must not form a cycle.
	void set_forward_event(Event* e);
	const char* debug_name() const { return _debug_name; }

	Event(const Event&) = delete;
	Event& operator=(const Event&) = delete;

private:
	thread_platform::ConditionStorage _handle;
	thread_platform::MutexStorage _mtx;
	bool _manual_reset;
	bool _signaled;
	Event* _forward_event;
	CriticalSection _forward_event_lock;
	const char* _debug_name;
};

// Returns once at least one of the two events has been set.
void wait_for_either(Event& e1, Event& e2);

// Nothing to set up on this platform.
namespace event {
void init_events(Allocator& a);
void shutdown_events(Allocator& a);
}  // namespace event

}  // namespace kelvaron
