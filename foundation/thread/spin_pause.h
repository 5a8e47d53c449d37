#pragma once
// The processor's hint for a thread spinning on a value another thread writes;
// implemented for the console in ps4/foundation/thread/.

namespace kelvaron::thread_platform {

// Lets the processor save power and yield the core's shared resources for a
// few cycles; returns at once.
void spin_pause();

}  // namespace kelvaron::thread_platform
