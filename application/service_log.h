// One log line per application service as it starts and stops, so that a log
// shows the order in which the services come and go.
#pragma once

#include "foundation/error/log.h"

namespace kelvaron::service_log {

inline void started(const char* service) { logging::info("Application", "Started %s", service); }
inline void stopped(const char* service) { logging::info("Application", "Stopped %s", service); }

}  // namespace kelvaron::service_log
