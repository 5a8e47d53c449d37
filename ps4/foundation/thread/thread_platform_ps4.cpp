/*
 * Carries the engine's thread, stack and clock calls to the platform kernel. Threads pass through
 * this interface as plain 64-bit numbers, which are cast back to the kernel's handle type on the
 * way in. The functions share no state, and failures return to the caller as codes or as false
 * instead of asserting.
 */
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include "platform/kernel/exception.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pthread.h"

namespace kelvaron::thread_platform {

namespace thread_platform_ps4_internal {
// The casts between handle and number lose nothing only while both have 64 bits; another handle
// size stops the build here.
static_assert(sizeof(platform::kernel::Thread) == sizeof(uint64_t), "a thread handle is 64 bits");

platform::kernel::Thread to_thread(uint64_t handle) { return static_cast<platform::kernel::Thread>(handle); }
}  // namespace thread_platform_ps4_internal

using namespace thread_platform_ps4_internal;

int create(uint64_t* handle, EntryPoint entry, void* argument, const char* name, uint64_t affinity_mask)
{
	platform::kernel::Thread t{};
	// The platform writes the handle into the caller's record before the thread
	// runs far enough to read it; the handle variable is the record's own field.
	int res = platform::kernel::thread_create(&t, entry, argument, name, affinity_mask, 0);
	*handle = res == 0 ? static_cast<uint64_t>(t) : 0;
	// After a failure the caller has both the nonzero code and a handle of 0.
	return res;
}

int join(uint64_t handle) { return platform::kernel::thread_join(to_thread(handle), nullptr); }
uint64_t self() { return static_cast<uint64_t>(platform::kernel::thread_self()); }

int affinity(uint64_t handle, uint64_t* mask)
{
	return platform::kernel::thread_get_affinity(to_thread(handle), mask);
}

void yield() { platform::kernel::thread_yield(); }
// The x86 pause instruction eases a busy loop without calling the scheduler, which is what yield()
// does.
void spin_pause() { __builtin_ia32_pause(); }
void sleep_microseconds(unsigned microseconds) { platform::kernel::usleep(microseconds); }

int current_core() { return platform::kernel::get_current_cpu(); }

// The reported address is taken as the lowest one and high is one past the end: 0x10000 bytes at
// 0x200000 give 0x200000 and 0x210000. On false neither output is written.
bool stack_range(uintptr_t* low, uintptr_t* high)
{
	void* address = nullptr;
	size_t size = 0;
	if (platform::kernel::thread_get_stack(platform::kernel::thread_self(), &address, &size) != 0 || !address)
		return false;
	*low = reinterpret_cast<uintptr_t>(address);
	*high = *low + size;
	return true;
}

bool fault_stack_range(uintptr_t* low, uintptr_t* high)
{
	void* address = nullptr;
	size_t size = 0;
	if (!platform::kernel::fault_stack_range(&address, &size))
		return false;
	*low = reinterpret_cast<uintptr_t>(address);
	*high = *low + size;
	return true;
}

int64_t read_counter() { return static_cast<int64_t>(platform::kernel::read_tsc()); }
// Dividing the difference of two read_counter() values by this gives seconds.
int64_t counter_frequency() { return static_cast<int64_t>(platform::kernel::get_tsc_frequency()); }

}  // namespace kelvaron::thread_platform
