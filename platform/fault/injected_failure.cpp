/*
 * Holds at most one armed failure under a mutex: set arms it, and the take whose name matches
 * hands it out and disarms it.
 */
#include "platform/fault/injected_failure.h"

#include <cstring>

namespace platform::fault {

void InjectedFailure::set(const char* call, int code)
{
	std::lock_guard<std::mutex> hold(_lock);
	strncpy(_call, call, sizeof(_call) - 1);
	_call[sizeof(_call) - 1] = 0;
	_code = code;
}

void InjectedFailure::clear()
{
	std::lock_guard<std::mutex> hold(_lock);
	_code = 0;
	_call[0] = 0;
}

int InjectedFailure::take(const char* call)
{
	std::lock_guard<std::mutex> hold(_lock);
	// A call of another name leaves the failure armed.
	if (_code == 0 || strcmp(_call, call) != 0)
		return 0;
	int code = _code;
	_code = 0;
	_call[0] = 0;
	return code;
}

}  // namespace platform::fault
