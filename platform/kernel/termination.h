#pragma once
// Stand-in for the system asking the program to end: on Linux the interrupt key
// (SIGINT) and a terminate request (SIGTERM). Once caught, the first request is
// held for the program to act on; a second ends the process at once.

namespace platform::kernel {

void catch_termination_requests();
// Back to the system's default handling; a held request is forgotten.
void release_termination_requests();
bool termination_requested();

}  // namespace platform::kernel
