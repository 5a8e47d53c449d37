#pragma once
// The console's thread and clock calls as the thread, timer and profiler code use
// them; implemented for the console in ps4/foundation/thread/.

#include <cstdint>

namespace kelvaron::thread_platform {

using EntryPoint = void* (*)(void*);

// Starts a thread. An affinity mask of 0 leaves it unrestricted. The handle is
// written before the new thread can observe it. Returns 0 or the platform's code.
int create(uint64_t* handle, EntryPoint entry, void* argument, const char* name, uint64_t affinity_mask);
int join(uint64_t handle);
uint64_t self();
int affinity(uint64_t handle, uint64_t* mask);
void yield();
void sleep_microseconds(unsigned microseconds);
// The processor the calling thread runs on now.
int current_core();

// The time-stamp counter and its ticks per second.
int64_t read_counter();
int64_t counter_frequency();

}  // namespace kelvaron::thread_platform
