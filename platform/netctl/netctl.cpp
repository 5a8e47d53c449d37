/*
 * Holds a connection state and eight callback slots. set_state queues an event for each change,
 * and check_callback later delivers the queue on the thread that calls it. _lock guards the state,
 * slots and queue, but is released while callbacks run.
 */
#include "platform/netctl/netctl.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <mutex>

namespace platform::netctl {

namespace netctl_internal {

constexpr int MAX_CALLBACKS = 8;

struct Registration {
	Callback callback;
	void* arg;
};

std::mutex _lock;
fault::InjectedFailure _failures;
Registration _callbacks[MAX_CALLBACKS] = {};
int _state = STATE_IPOBTAINED;
SystemVector<int> _pending;

// Asked before a call looks at its arguments, so a failure set by a test wins over an argument
// error.
int injected(const char* call) { return _failures.take(call); }

int event_for(int state)
{
	switch (state) {
	case STATE_DISCONNECTED: return EVENT_TYPE_DISCONNECTED;
	case STATE_IPOBTAINED: return EVENT_TYPE_IPOBTAINED;
	default: return EVENT_TYPE_DISCONNECT_REQ_FINISHED;
	}
}

}  // namespace netctl_internal

using namespace netctl_internal;

int register_callback(Callback callback, void* arg, int* id)
{
	if (int r = injected("register_callback"))
		return r;
	if (!callback || !id)
		return ERROR_INVALID_ADDR;
	std::lock_guard<std::mutex> hold(_lock);
	for (int i = 0; i < MAX_CALLBACKS; ++i) {
		if (!_callbacks[i].callback) {
			// The id is the slot index, so it is reused after unregister_callback. The same
			// callback registered twice hears each event twice.
			_callbacks[i] = Registration{callback, arg};
			*id = i;
			return 0;
		}
	}
	return ERROR_CALLBACK_MAX;
}

int unregister_callback(int id)
{
	if (int r = injected("unregister_callback"))
		return r;
	if (id < 0 || id >= MAX_CALLBACKS)
		return ERROR_INVALID_ID;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_callbacks[id].callback)
		return ERROR_ID_NOT_FOUND;
	_callbacks[id] = Registration{};
	return 0;
}

int check_callback()
{
	if (int r = injected("check_callback"))
		return r;
	SystemVector<int> events;
	Registration callbacks[MAX_CALLBACKS];
	{
		std::lock_guard<std::mutex> hold(_lock);
		// Queue and slots are copied out together. A callback may thus register, unregister or
		// call set_state: the slots it changes count, and the event it causes is delivered, from
		// the next check on.
		events.swap(_pending);
		for (int i = 0; i < MAX_CALLBACKS; ++i)
			callbacks[i] = _callbacks[i];
	}
	// Outside the lock: a callback asks for the state.
	for (int e : events)
		for (const Registration& r : callbacks)
			if (r.callback)
				r.callback(e, r.arg);
	return 0;
}

int get_state(int* state)
{
	if (int r = injected("get_state"))
		return r;
	if (!state)
		return ERROR_INVALID_ADDR;
	std::lock_guard<std::mutex> hold(_lock);
	*state = _state;
	return 0;
}

void set_state(int state)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Setting the current state again queues nothing, while going away and back queues two events.
	if (state == _state)
		return;
	_state = state;
	_pending.push_back(event_for(state));
}

int registered_callbacks()
{
	std::lock_guard<std::mutex> hold(_lock);
	int n = 0;
	for (const Registration& r : _callbacks)
		n += r.callback ? 1 : 0;
	return n;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	for (Registration& r : _callbacks)
		r = Registration{};
	_state = STATE_IPOBTAINED;
	_pending.clear();
	_failures.clear();
}

}  // namespace platform::netctl
