#include "application/application_options.h"

#include "foundation/error/log.h"

#include <cstdlib>
#include <cstring>

namespace kelvaron {

ApplicationOptions::ApplicationOptions(Vector<DynamicString>& args)
    : _request_version(false), _hold(false), _console_wait_time_after_error(2.0f)
{
	for (unsigned i = 0; i < args.size(); ++i) {
		const char* a = args[i].c_str();
		if (strcmp(a, "-version") == 0) {
			_request_version = true;
		} else if (strcmp(a, "-hold") == 0) {
			_hold = true;
		} else if (strcmp(a, "-wait-after-error") == 0) {
			if (i + 1 >= args.size()) {
				logging::error("Application", "Option %s needs a value", a);
				continue;
			}
			_console_wait_time_after_error = static_cast<float>(strtod(args[++i].c_str(), nullptr));
		}
	}
}

}  // namespace kelvaron
