#pragma once
// Manual- or auto-reset events with millisecond time-outs, able to forward their
// signal to one other event.

#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

class Allocator;

class Event {
public:
	Event(bool manual_reset, bool initial_state, const char* debug_name);
	~Event();

	void set();
	void reset();
	void wait();
	bool wait(unsigned timeout_ms);
	bool is_set() { return wait(0u); }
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

namespace event {
void init_events(Allocator& a);
void shutdown_events(Allocator& a);
}  // namespace event

}  // namespace kelvaron
