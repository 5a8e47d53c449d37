/*
 * Holds one process-wide pointer, which the setter overwrites and the getter returns as it is,
 * null included.
 */
#include "application/application_globals.h"

namespace kelvaron::application_globals {

namespace application_globals_internal {
Application* _application = nullptr;
}

void set_application(Application* application) { application_globals_internal::_application = application; }
Application* application() { return application_globals_internal::_application; }

}  // namespace kelvaron::application_globals
