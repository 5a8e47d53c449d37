#pragma once
// Stand-in for the console kernel's exception delivery: processor faults of
// the running program reach one handler, and the faults can be provoked on
// purpose for crash tests. On Linux the faults arrive as signals.

#include <cstddef>

namespace platform::kernel {

enum ExceptionKind {
	EXCEPTION_ACCESS_VIOLATION = 0,
	EXCEPTION_INTEGER_DIVIDE = 1,
	EXCEPTION_ALIGNMENT = 2,
	EXCEPTION_FLOATING_POINT = 3,
	EXCEPTION_ILLEGAL_INSTRUCTION = 4,
	EXCEPTION_ABORT = 5,
};

// Runs on the faulting thread; address is the faulting data address where the
// kind has one. The handler is expected not to return.
using ExceptionHandler = void (*)(ExceptionKind kind, const void* address);

// The handler runs on a stack of its own (see install_fault_stack), so that a
// thread that ran out of stack is reported too.
void set_exception_handler(ExceptionHandler handler);

// Gives the calling thread the stack that the handler runs on, and takes it
// back. Threads made with thread_create have one while their entry runs;
// set_exception_handler gives one to the thread that calls it.
void install_fault_stack();
void remove_fault_stack();
// The calling thread's fault stack; false when it has none.
bool fault_stack_range(void** address, size_t* size);

// Faults on purpose.
void raise_access_violation();
void raise_integer_divide_error();
void raise_alignment_fault(void* target);

}  // namespace platform::kernel
