#pragma once
// Routes the platform's processor faults (bad addresses, integer division by
// zero, misaligned access, pure virtual calls) into the error report, so that
// a crash ends like a failed assertion: message, call stack, crash callbacks.

namespace kelvaron::exception_handler {

// Process-wide; install once at start-up.
void install();
void uninstall();

// Provoke the faults on purpose, for the developer crash tests.
void raise_access_violation();
void raise_integer_divide_error();
void raise_alignment_fault(void* target);

}  // namespace kelvaron::exception_handler
