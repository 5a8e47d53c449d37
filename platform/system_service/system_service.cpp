/*
 * Keeps the console settings in a map from id to value, filled with defaults on first use and
 * changed by tests. It also owns the injected failures that the event calls of this namespace take
 * through injected_failure. reset restores settings, failures and events together.
 */
#include "platform/system_service/system_service.h"

#include "platform/system_service/system_events.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <map>
#include <mutex>

namespace platform::system_service {

namespace system_service_internal {

using Params = std::map<int, int32_t, std::less<int>, SystemAllocator<std::pair<const int, int32_t>>>;

std::mutex _lock;
fault::InjectedFailure _failures;

Params defaults()
{
	return Params{{PARAM_ID_LANG, LANG_ENGLISH_US}, {PARAM_ID_DATE_FORMAT, 1}, {PARAM_ID_TIME_FORMAT, 1},
	              {PARAM_ID_TIME_ZONE, 0},         {PARAM_ID_SUMMERTIME, 0},  {PARAM_ID_ENTER_BUTTON_ASSIGN, 1}};
}

Params& params()
{
	static Params p = defaults();
	return p;
}

}  // namespace system_service_internal

using namespace system_service_internal;

int param_get_int(int param_id, int32_t* value)
{
	if (int r = _failures.take("param_get_int"))
		return r;
	if (!value)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_lock);
	// Uses find because operator[] would add an unknown id with value 0 and so make it look valid.
	auto it = params().find(param_id);
	if (it == params().end())
		return ERROR_PARAMETER;
	*value = it->second;
	return 0;
}

void set_param_int(int param_id, int32_t value)
{
	std::lock_guard<std::mutex> hold(_lock);
	params()[param_id] = value;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

int injected_failure(const char* call) { return _failures.take(call); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	// Replaces the whole map, so ids that a test added are gone too.
	params() = defaults();
	_failures.clear();
	// Takes the events' lock while _lock is held. Code that holds the events' lock must therefore
	// not call anything that takes _lock, or two threads could block each other.
	reset_events();
}

}  // namespace platform::system_service
