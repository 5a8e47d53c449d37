#pragma once
// Process-wide access to thread names for code without access to the application.

namespace kelvaron::threads {

// The calling thread's name, or "" when no thread manager is installed.
const char* name();

}  // namespace kelvaron::threads
