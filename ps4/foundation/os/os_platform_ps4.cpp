/*
 * Answers the engine's questions about debugger and process by forwarding each call unchanged to
 * the platform kernel layer.
 */
#include "foundation/os/os_platform.h"

#include "platform/kernel/kernel.h"

namespace kelvaron::os_platform {

bool debugger_attached() { return platform::kernel::is_debugger_attached(); }
void debug_break() { platform::kernel::debug_break(); }
void exit_process(int status) { platform::kernel::exit_process(status); }

}  // namespace kelvaron::os_platform
