#include "foundation/profiler/profile.h"

#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

void Profile::open(ThreadProfiler& tp, const char* name)
{
	tp.start(name, thread_platform::current_core());
	_open = true;
}

void Profile::close()
{
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop(thread_platform::current_core());
}

void StepProfile::step_on(ThreadProfiler& tp, const char* name)
{
	// The open step ends where the next begins.
	if (_stepping)
		tp.next(name, thread_platform::current_core());
	else
		tp.start(name, thread_platform::current_core());
	_stepping = true;
}

void StepProfile::close()
{
	_stepping = false;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop(thread_platform::current_core());
}

}  // namespace kelvaron
