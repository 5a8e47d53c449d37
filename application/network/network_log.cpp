/*
 * Holds the one verbosity level that network_log() compares with, warnings until changed.
 */
#include "application/network/network_log.h"

namespace kelvaron {

int _network_log_level = NETWORK_LOG_WARNINGS;

}  // namespace kelvaron
