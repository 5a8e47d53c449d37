/*
 * Turns faults signalled by the platform kernel into engine error reports. Installing registers
 * one callback that picks a message by the kind of fault, and uninstalling replaces it with null.
 * The raise functions go straight to the kernel to cause a fault on purpose, so they reach the
 * callback only while it is installed. Pure virtual calls take a separate route through the C++
 * runtime's hook and need no installation.
 */
#include "foundation/error/exception_handler.h"

#include "foundation/error/error.h"
#include "platform/kernel/exception.h"

namespace kelvaron::exception_handler {

namespace exception_handler_internal {

void on_exception(platform::kernel::ExceptionKind kind, const void* address)
{
	using namespace platform::kernel;
	switch (kind) {
	case EXCEPTION_ACCESS_VIOLATION:
		KV_ERROR("Unhandled exception: access violation at address %p", address);
		break;
	case EXCEPTION_INTEGER_DIVIDE:
		KV_ERROR("Unhandled exception: integer division by zero at address %p", address);
		break;
	case EXCEPTION_ALIGNMENT:
		KV_ERROR("Unhandled exception: misaligned data access at address %p", address);
		break;
	case EXCEPTION_FLOATING_POINT:
		KV_ERROR("Unhandled exception: floating-point fault at address %p", address);
		break;
	case EXCEPTION_ILLEGAL_INSTRUCTION:
		KV_ERROR("Unhandled exception: illegal instruction at address %p", address);
		break;
	// An abort is reported without the address, unlike the faults above.
	case EXCEPTION_ABORT:
		KV_ERROR("Unhandled exception: abort");
		break;
	}
}

}  // namespace exception_handler_internal

void install() { platform::kernel::set_exception_handler(&exception_handler_internal::on_exception); }

void uninstall() { platform::kernel::set_exception_handler(nullptr); }

void raise_access_violation() { platform::kernel::raise_access_violation(); }

void raise_integer_divide_error() { platform::kernel::raise_integer_divide_error(); }

void raise_alignment_fault(void* target) { platform::kernel::raise_alignment_fault(target); }

}  // namespace kelvaron::exception_handler

// The platform's handler for a call of a pure virtual function: an error
// report instead of the C++ library's bare abort.
extern "C" void __cxa_pure_virtual()
{
	KV_ERROR("Unhandled exception: pure virtual function call");
	// The runtime does not expect this hook to return, since there is no function body to continue
	// in, so the program stops after the report.
	kelvaron::panic_stop();
}
