#include "foundation/profiler/profile.h"

#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

Profile::Profile(const char* name) : _open(false)
{
	if (ThreadProfiler* tp = profiler::thread_profiler()) {
		tp->start(name, thread_platform::current_core());
		_open = true;
	}
}

Profile::~Profile()
{
	if (!_open)
		return;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop(thread_platform::current_core());
}

void StepProfile::step(const char* name)
{
	ThreadProfiler* tp = profiler::thread_profiler();
	if (!tp) {
		_stepping = false;
		return;
	}
	// The open step ends where the next begins.
	if (_stepping)
		tp->next(name, thread_platform::current_core());
	else
		tp->start(name, thread_platform::current_core());
	_stepping = true;
}

void StepProfile::end_step()
{
	if (!_stepping)
		return;
	_stepping = false;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop(thread_platform::current_core());
}

}  // namespace kelvaron
