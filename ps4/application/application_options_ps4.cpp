// The options' answers that depend on the console: a data compiler run under a
// debugger listens on its own port so that it does not clash with a normal one.

#include "application/application_options.h"
#include "platform/kernel/kernel.h"

namespace kelvaron {

int ApplicationOptions::compile_port() const { return platform::kernel::is_debugger_attached() ? 14037 : 14031; }

}  // namespace kelvaron
