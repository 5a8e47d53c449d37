#pragma once
// The console's thread and clock calls as the thread, timer and profiler code use
// them; implemented for the console in ps4/foundation/thread/.

#include <cstdint>

namespace kelvaron::thread_platform {

// Room for the platform's synchronisation objects inside the engine's own
// classes; the console's files check that their objects fit.
struct alignas(8) MutexStorage {
	unsigned char bytes[40];
};
struct alignas(8) ConditionStorage {
	unsigned char bytes[48];
};
struct alignas(8) SemaphoreStorage {
	unsigned char bytes[256];
};

using EntryPoint = void* (*)(void*);

// Starts a thread. An affinity mask of 0 leaves it unrestricted. The handle is
// written before the new thread can observe it. Returns 0 or the platform's code.
int create(uint64_t* handle, EntryPoint entry, void* argument, const char* name, uint64_t affinity_mask);
// Blocks until the thread has ended; 0 or the platform's code.
int join(uint64_t handle);
// The calling thread's handle.
uint64_t self();
// Writes the thread's processor mask; 0 or the platform's code.
int affinity(uint64_t handle, uint64_t* mask);
void yield();
void sleep_microseconds(unsigned microseconds);
// The processor the calling thread runs on now.
int current_core();
// The calling thread's stack, from its lowest address up to `high`; false, with
// nothing written, when the platform cannot tell.
bool stack_range(uintptr_t* low, uintptr_t* high);
// The stack the fault handler runs on for the calling thread, the same way.
bool fault_stack_range(uintptr_t* low, uintptr_t* high);

// The time-stamp counter and its ticks per second.
int64_t read_counter();
int64_t counter_frequency();

}  // namespace kelvaron::thread_platform
