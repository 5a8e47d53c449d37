#include "platform/kernel/exception.h"

#include "platform/kernel/pthread.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::kernel {

namespace exception_internal {

ExceptionHandler _handler = nullptr;
const int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The report formats text, walks the call stack and talks to the console:
// far more than the signal minimum, and more again in sanitized builds.
constexpr size_t FAULT_STACK_SIZE = 512 * 1024;

struct FaultStack {
	void* memory = nullptr;
	stack_t previous = {};
};
thread_local FaultStack _fault_stack;

// The x86 alignment-check flag: with it set, a misaligned access faults.
constexpr uint64_t ALIGNMENT_CHECK_FLAG = 1ull << 18;

inline __attribute__((always_inline)) void clear_alignment_check()
{
	uint64_t flags;
	asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
	flags &= ~ALIGNMENT_CHECK_FLAG;
	asm volatile("pushq %0\n\tpopfq" : : "r"(flags) : "cc", "memory");
}

ExceptionKind kind_of(int signal, const siginfo_t* info)
{
	switch (signal) {
	case SIGFPE:
		return info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF ? EXCEPTION_INTEGER_DIVIDE
		                                                                   : EXCEPTION_FLOATING_POINT;
	case SIGBUS:
		return info->si_code == BUS_ADRALN ? EXCEPTION_ALIGNMENT : EXCEPTION_ACCESS_VIOLATION;
	case SIGILL:
		return EXCEPTION_ILLEGAL_INSTRUCTION;
	case SIGABRT:
		return EXCEPTION_ABORT;
	default:
		return EXCEPTION_ACCESS_VIOLATION;
	}
}

__attribute__((noinline)) void report_signal(int signal, siginfo_t* info)
{
	// A second fault while reporting the first ends the process the default way.
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = SIG_DFL;
	for (int s : SIGNALS)
		sigaction(s, &action, nullptr);
	if (_handler)
		_handler(kind_of(signal, info), info->si_addr);
	raise(signal);
}

// The alignment check may still be on when the signal arrives: nothing may
// touch memory before it is off, and AddressSanitizer's poisoning of a
// function's stack frame (misaligned stores into its shadow) would, so the
// entry has no frame of its own to poison.
__attribute__((no_sanitize("address"))) void on_signal(int signal, siginfo_t* info, void*)
{
	clear_alignment_check();
	report_signal(signal, info);
}

}  // namespace exception_internal

void set_exception_handler(ExceptionHandler handler)
{
	using namespace exception_internal;
	_handler = handler;
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	if (handler) {
		action.sa_sigaction = &on_signal;
		action.sa_flags = SA_SIGINFO | SA_ONSTACK;
		install_fault_stack();
	} else {
		action.sa_handler = SIG_DFL;
	}
	sigemptyset(&action.sa_mask);
	for (int s : SIGNALS)
		sigaction(s, &action, nullptr);
}

void install_fault_stack()
{
	using exception_internal::_fault_stack;
	if (_fault_stack.memory)
		return;
	void* memory = mmap(nullptr, exception_internal::FAULT_STACK_SIZE, PROT_READ | PROT_WRITE,
	                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
	if (memory == MAP_FAILED)
		return;
	stack_t stack = {};
	stack.ss_sp = memory;
	stack.ss_size = exception_internal::FAULT_STACK_SIZE;
	if (sigaltstack(&stack, &_fault_stack.previous) != 0) {
		munmap(memory, exception_internal::FAULT_STACK_SIZE);
		return;
	}
	_fault_stack.memory = memory;
	// The report walks the call stack within the thread's own stack; looked
	// up now, the handler finds it without allocating.
	void* own = nullptr;
	size_t own_size = 0;
	thread_get_stack(thread_self(), &own, &own_size);
}

bool fault_stack_range(void** address, size_t* size)
{
	if (!exception_internal::_fault_stack.memory)
		return false;
	*address = exception_internal::_fault_stack.memory;
	*size = exception_internal::FAULT_STACK_SIZE;
	return true;
}

void remove_fault_stack()
{
	using exception_internal::_fault_stack;
	if (!_fault_stack.memory)
		return;
	// Whatever the thread had before (a sanitizer's own stack) comes back.
	stack_t previous = _fault_stack.previous;
	if (previous.ss_sp == nullptr)
		previous.ss_flags = SS_DISABLE;
	sigaltstack(&previous, nullptr);
	munmap(_fault_stack.memory, exception_internal::FAULT_STACK_SIZE);
	_fault_stack = exception_internal::FaultStack();
}

void raise_access_violation()
{
	asm volatile("movl $0, (%0)" : : "r"(static_cast<uintptr_t>(0)) : "memory");
}

void raise_integer_divide_error()
{
	// In assembly, so that the compiler cannot fold or sanitize the division away.
	int zero = 0;
	asm volatile("movl $1, %%eax\n\tcltd\n\tidivl %0" : : "r"(zero) : "eax", "edx", "cc");
}

void raise_alignment_fault(void* target)
{
	char* misaligned = static_cast<char*>(target) + 1;
	uint64_t flags;
	asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
	asm volatile("pushq %0\n\tpopfq" : : "r"(flags | exception_internal::ALIGNMENT_CHECK_FLAG) : "cc", "memory");
	asm volatile("movl $0x12345678, (%0)" : : "r"(misaligned) : "memory");
	exception_internal::clear_alignment_check();
}

}  // namespace platform::kernel
