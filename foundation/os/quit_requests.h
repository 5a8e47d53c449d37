#pragma once
// Requests from outside the program to end it (the interrupt key or a
// terminate request where the system sends them). While they are caught, the
// first one waits for the application to quit in order; a second ends the
// process at once.

namespace kelvaron::quit_requests {

void catch_requests();
void release();
// True once a request came in while they were caught.
bool pending();

}  // namespace kelvaron::quit_requests
