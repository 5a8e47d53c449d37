#pragma once
// Stand-in for the console kernel's exception delivery: processor faults of
// the running program reach one handler, and the faults can be provoked on
// purpose for crash tests. On Linux the faults arrive as signals.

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

void set_exception_handler(ExceptionHandler handler);

// Faults on purpose.
void raise_access_violation();
void raise_integer_divide_error();
void raise_alignment_fault(void* target);

}  // namespace platform::kernel
