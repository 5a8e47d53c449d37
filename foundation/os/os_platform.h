#pragma once
// The console's process calls as the error path and the command line use them;
// implemented for the console in ps4/foundation/os/.

namespace kelvaron::os_platform {

// True while a debugger is attached to the process.
bool debugger_attached();
// Stops in the attached debugger; without one the platform decides what happens.
void debug_break();
// Ends the process at once, without running static destructors, after flushing
// the standard streams.
[[noreturn]] void exit_process(int status);

}  // namespace kelvaron::os_platform
