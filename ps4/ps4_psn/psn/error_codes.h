#pragma once
// Names of the result codes the console's online-service libraries and common
// dialogs fail with, so that a log line shows what a number means.

namespace kelvaron::psn {

// The code's name, or "UNKNOWN_ERROR" for any code not in the table (0 and
// positive values included). The text is static; callable from any thread.
const char* translate_error_code(int code);

}  // namespace kelvaron::psn
