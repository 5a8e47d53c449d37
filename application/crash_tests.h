#pragma once
// Developer crash tests: provoke a named kind of failure so that the crash
// handling (assertion report, error strategy, call stack, crash callbacks) can
// be tried from the console.

#include "foundation/collection/const_string.h"

namespace kelvaron {

namespace crash_tests {

// False for a name that is no test; true when the test returns at all.
bool crash(ConstString name);

}  // namespace crash_tests

void crash_div_by_0();
void crash_fpu();
void crash_purecall();

}  // namespace kelvaron
