#pragma once
// How the online services report a failed platform call: one error line in
// system "SCE_CHECK_ERROR" naming the call, the code and its name. Nothing is
// retried; the caller decides what a failure ends.

namespace kelvaron::psn {

// True when result is not negative; otherwise logs the failure of `function`
// and answers false.
bool check_error(const char* function, int result);
void log_error(const char* function, int result);

}  // namespace kelvaron::psn
