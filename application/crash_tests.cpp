#include "application/crash_tests.h"

#include "foundation/error/error.h"
#include "foundation/error/exception_handler.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"

#include <string.h>

namespace kelvaron {

namespace crash_tests_internal {

class PureBase {
public:
	virtual ~PureBase();
	virtual int func() = 0;
};

class Pure : public PureBase {
public:
	int func() override { return 0; }
};

// Out of line, so that the call goes through the object's table of virtual
// functions, which during ~PureBase is the base class's own.
__attribute__((noinline)) int call_func(PureBase* p) { return p->func(); }

PureBase::~PureBase() { call_func(this); }

// Writable, so that the misaligned write faults for its alignment and not for
// the page's protection, which the processor would report first.
alignas(8) char alignment_target[16];

}  // namespace crash_tests_internal

using namespace crash_tests_internal;

void crash_div_by_0() { exception_handler::raise_integer_divide_error(); }

void crash_fpu()
{
	volatile float zero = 0.0f;
	float result = 1.0f / zero;
	logging::info("Application", "%f", result);
}

void crash_purecall()
{
	Pure pure;
	(void)pure;
}

namespace crash_tests {

bool crash(ConstString name)
{
	const char* n = name.c_str() ? name.c_str() : "";
	if (strcmp(n, "assert") == 0) {
		logging::info("Application", "Testing assert crash");
		KV_ASSERT_TEXT(false, "false", "Crash test");
	} else if (strcmp(n, "error") == 0) {
		logging::info("Application", "Testing error crash");
		KV_ERROR("Crash test");
	} else if (strcmp(n, "div_by_0") == 0) {
		logging::info("Application", "Testing division by zero crash");
		crash_div_by_0();
	} else if (strcmp(n, "access_violation") == 0) {
		logging::info("Application", "Testing access violation crash");
		exception_handler::raise_access_violation();
	} else if (strcmp(n, "alignment") == 0) {
		logging::info("Application", "Testing alignment crash");
		exception_handler::raise_alignment_fault(alignment_target);
	} else if (strcmp(n, "out_of_memory") == 0) {
		logging::info("Application", "Testing out of memory crash");
		Allocator& a = memory_globals::default_allocator();
		for (;;) {
			if (!a.allocate(100000, 4))
				break;
		}
	} else if (strcmp(n, "purecall") == 0) {
		logging::info("Application", "Testing purecall crash");
		crash_purecall();
	} else if (strcmp(n, "fpu") == 0) {
		logging::info("Application", "Testing fpu crash");
		crash_fpu();
	} else {
		return false;
	}
	return true;
}

}  // namespace crash_tests

}  // namespace kelvaron
