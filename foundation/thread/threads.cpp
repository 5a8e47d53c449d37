#include "foundation/thread/threads.h"

namespace kelvaron::threads {

const char* name() { return ""; }

}  // namespace kelvaron::threads
