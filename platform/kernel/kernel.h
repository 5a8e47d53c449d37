#pragma once
// Stand-in for the console kernel: direct memory, threads, mutexes and condition
// variables, time-stamp counter, sleeping and the debugger query, on Linux.
// Calls return the console's kind of status codes: 0 for success, 0x8002xxxx errors.

#include <cstddef>
#include <cstdint>

namespace platform::kernel {

constexpr int OK = 0;
constexpr int ERROR_EBUSY = static_cast<int>(0x80020010);
constexpr int ERROR_ENOMEM = static_cast<int>(0x8002000c);
constexpr int ERROR_EINVAL = static_cast<int>(0x80020016);
constexpr int ERROR_EAGAIN = static_cast<int>(0x80020023);
constexpr int ERROR_ETIMEDOUT = static_cast<int>(0x8002003c);
constexpr int ERROR_EPERM = static_cast<int>(0x80020001);
constexpr int ERROR_ESRCH = static_cast<int>(0x80020003);
constexpr int ERROR_EDEADLK = static_cast<int>(0x8002000b);

// Maps a Linux errno value to the console's code for the same meaning.
int error_from_errno(int err);

// Direct memory. An "offset" names a reserved range; mapping makes it usable.
// Memory types (how the GPU reaches the memory) are accepted and not told apart.
constexpr int WB_ONION = 0;
constexpr int WC_GARLIC = 3;
constexpr int PROT_CPU_READ = 0x01;
constexpr int PROT_CPU_WRITE = 0x02;
constexpr int PROT_GPU_READ = 0x10;
constexpr int PROT_GPU_WRITE = 0x20;
uint64_t get_direct_memory_size();
int allocate_direct_memory(int64_t search_start, int64_t search_end, size_t length, size_t alignment,
                           int memory_type, int64_t* physical_offset);
int map_direct_memory(void** address, size_t length, int protection, int flags, int64_t physical_offset,
                      size_t alignment);
int release_direct_memory(int64_t physical_offset, size_t length);
// Whether [address, address + size) lies in direct memory and, when it does,
// whether every byte of it is mapped now: the GPU reaches direct memory only
// where it is mapped.
enum DirectMemoryState { DIRECT_MEMORY_NONE, DIRECT_MEMORY_MAPPED, DIRECT_MEMORY_UNMAPPED };
DirectMemoryState direct_memory_state(const void* address, size_t size);
// Grows whenever direct memory is released or loses its write access: what
// was found mapped before a change may be unmapped after it.
uint64_t direct_memory_access_losses();
// Test hook: the next `count` direct-memory allocations fail with ERROR_ENOMEM.
void inject_direct_memory_failures(unsigned count);

// Time-stamp counter: ticks in nanoseconds here.
uint64_t read_tsc();
uint64_t get_tsc_frequency();
// Test hook: a manual counter for the calling thread only. While it is on,
// read_tsc on that thread answers a counter that starts at the real reading and
// moves only by advance_manual_tsc, so that timed code is stepped exactly; other
// threads keep the real counter, and their spin waits still end.
void set_manual_tsc(bool on);
bool manual_tsc();
// Moves the calling thread's manual counter on by ticks (nothing when it is off).
void advance_manual_tsc(uint64_t ticks);
// Makes every read of the calling thread's manual counter move it on by ticks
// after answering, so that two readings in a row tell apart; 0 (the default,
// and what turning the manual counter on or off restores) keeps it still.
void set_manual_tsc_step(uint64_t ticks);
int usleep(unsigned microseconds);

bool is_debugger_attached();
void debug_break();

// Ends the process at once after flushing the standard streams.
[[noreturn]] void exit_process(int status);

unsigned num_processors();

}  // namespace platform::kernel
