/*
 * Hands out the build's identifying string, which the build can set through a macro.
 */
#include "application/application.h"

#ifndef KV_BUILD_IDENTIFIER
#define KV_BUILD_IDENTIFIER "000000000000"
#endif

namespace kelvaron {

const char* Application::build_identifier() { return KV_BUILD_IDENTIFIER; }

}  // namespace kelvaron
