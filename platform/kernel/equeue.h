#pragma once
// Stand-in for the console kernel's event queues: a queue collects the events
// that the libraries deliver to it (the GPU's end-of-pipe interrupts, for one),
// and a thread blocks on it until one arrives. Every delivered event is kept
// until it is taken out: two deliveries are two events.

#include <cstdint>

namespace platform::kernel {

struct EqueueObject;
using Equeue = EqueueObject*;

// What a library delivers: the event's id and filter as it was registered, a
// count, and the user data given at registration.
struct KernelEvent {
	uintptr_t ident;
	int16_t filter;
	uint16_t flags;
	uint32_t fflags;
	int64_t data;
	void* udata;
};

// The filter of the GPU's events.
constexpr int16_t EVFILT_GRAPHICS_CORE = -14;

int create_equeue(Equeue* eq, const char* name);
// Fails with ERROR_EBUSY while a thread waits on the queue.
int delete_equeue(Equeue eq);
// Blocks until at least one event is queued (at most *timeout_usec
// microseconds when timeout_usec is not null; then ERROR_ETIMEDOUT), then moves
// up to `num` events, oldest first, to `events` and their count to *out.
int wait_equeue(Equeue eq, KernelEvent* events, int num, int* out, const unsigned* timeout_usec);
// For the libraries built on the queues: queues one occurrence of an event and
// wakes a waiter.
int trigger_equeue_event(Equeue eq, uintptr_t ident, int16_t filter, void* udata);
// Events queued and not yet taken out.
int pending_equeue_events(Equeue eq);

}  // namespace platform::kernel
