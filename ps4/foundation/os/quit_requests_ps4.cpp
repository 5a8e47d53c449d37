// The system's requests to end the program, through the kernel stand-in.

#include "foundation/os/quit_requests.h"
#include "platform/kernel/termination.h"

namespace kelvaron::quit_requests {

void catch_requests() { platform::kernel::catch_termination_requests(); }
void release() { platform::kernel::release_termination_requests(); }
bool pending() { return platform::kernel::termination_requested(); }

}  // namespace kelvaron::quit_requests
