/*
 * Opens and closes scopes on the calling thread's profiler by remembering the stack depth from
 * before the scope and unwinding to it.
 */
#include "foundation/profiler/profile.h"

#include "foundation/profiler/thread_profiler.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

void Profile::open(ThreadProfiler& tp, const char* name)
{
	_depth = tp.stack_depth();
	tp.start(name, thread_platform::current_core());
	_open = true;
}

void Profile::close()
{
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop_to(_depth, thread_platform::current_core());
}

void StepProfile::step_on(ThreadProfiler& tp, const char* name)
{
	const int core = thread_platform::current_core();
	// The open step ends where the next begins, with whatever it left open.
	if (_stepping) {
		// With _depth 3 the open step sits at depth 4, so unwinding to 4 closes what it left open
		// but keeps the step itself for next to replace; close unwinds to 3.
		tp.stop_to(_depth + 1, core);
		tp.next(name, core);
	} else {
		_depth = tp.stack_depth();
		tp.start(name, core);
	}
	_stepping = true;
}

void StepProfile::close()
{
	_stepping = false;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop_to(_depth, thread_platform::current_core());
}

}  // namespace kelvaron
