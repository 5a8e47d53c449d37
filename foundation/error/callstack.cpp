#include "foundation/error/callstack.h"

#include "foundation/error/console_link.h"
#include "foundation/thread/thread_platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelvaron::callstack {

namespace callstack_internal {

constexpr unsigned MAX_DEPTH = 64;
constexpr uintptr_t END_MARKER = 0x43B8;

struct StackBounds {
	uintptr_t low;
	uintptr_t high;
};

StackBounds thread_stack_bounds()
{
	StackBounds b{0, UINTPTR_MAX};
	thread_platform::stack_range(&b.low, &b.high);
	return b;
}

// Empty when the thread has no fault stack.
StackBounds fault_stack_bounds()
{
	StackBounds b{0, 0};
	thread_platform::fault_stack_range(&b.low, &b.high);
	return b;
}

bool inside(uintptr_t fp, const StackBounds& b)
{
	return fp >= b.low && b.high - b.low >= 2 * sizeof(void*) && fp <= b.high - 2 * sizeof(void*);
}

// A frame is followed only while it lies inside this thread's stack, above the
// previous one and aligned: a corrupt chain ends the walk instead of faulting.
// A report made by the fault handler starts on the fault stack; its chain
// goes on into the thread's stack where the fault happened.
bool frame_ok(uintptr_t fp, uintptr_t previous, const StackBounds& thread, const StackBounds& fault)
{
	if (fp % sizeof(void*) != 0)
		return false;
	if (inside(fp, fault))
		return fp > previous && (previous == 0 || inside(previous, fault));
	return inside(fp, thread) && (fp > previous || inside(previous, fault));
}

}  // namespace callstack_internal

using namespace callstack_internal;

__attribute__((noinline)) unsigned call_stack(unsigned max_size, StackEntry* entries, unsigned skip_entries)
{
	if (max_size == 0)
		return 0;
	StackBounds bounds = thread_stack_bounds();
	StackBounds fault = fault_stack_bounds();
	uintptr_t fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
	uintptr_t previous = 0;
	for (unsigned i = 0; i < MAX_DEPTH; ++i) {
		uintptr_t address = 0;
		if (frame_ok(fp, previous, bounds, fault))
			address = reinterpret_cast<const uintptr_t*>(fp)[1];
		if (i >= skip_entries) {
			unsigned index = i - skip_entries;
			entries[index] = reinterpret_cast<StackEntry>(address);
			if (address == 0 || address == END_MARKER)
				return index;
			if (index == max_size - 1)
				return max_size;
		} else if (address == 0) {
			return 0;
		}
		previous = fp;
		fp = reinterpret_cast<const uintptr_t*>(fp)[0];
	}
	return MAX_DEPTH > skip_entries ? MAX_DEPTH - skip_entries : 0;
}

void print_stack(unsigned stack_size, const StackEntry* entries)
{
	fputs("Kelvaron engine callstack:\n", stdout);
	for (unsigned i = 0; i < stack_size; ++i)
		fprintf(stdout, "0x%016tx\n", reinterpret_cast<ptrdiff_t>(entries[i]));
	fflush(stdout);
	const console_link::Hooks* hooks = console_link::hooks();
	if (hooks && hooks->exists && hooks->exists() && hooks->send_call_stack)
		hooks->send_call_stack(stack_size, entries);
}

}  // namespace kelvaron::callstack
