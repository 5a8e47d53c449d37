#pragma once
// The runtime's command-line options.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class ApplicationOptions {
public:
	explicit ApplicationOptions(Vector<DynamicString>& args);

	bool request_version() const { return _request_version; }
	bool hold() const { return _hold; }
	float console_wait_time_after_error() const { return _console_wait_time_after_error; }

private:
	bool _request_version;
	bool _hold;
	float _console_wait_time_after_error;
};

}  // namespace kelvaron
