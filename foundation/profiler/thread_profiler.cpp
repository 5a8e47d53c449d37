/*
 * Records the opening and closing of scopes on one thread and passes them on in whole trees. start
 * pushes a record on both the buffer and the stack, stop pairs with the top of the stack, and the
 * buffer goes to the Profiler when the stack runs empty. The functions below manage the thread's
 * recorder by reference count, and the C entry points do nothing on a thread without one.
 */
#include "foundation/profiler/thread_profiler.h"

#include "foundation/error/error.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron {

namespace thread_profiler_internal {
// constinit guarantees there is no dynamic initialisation, so inline readers in other files need
// no check for it.
constinit thread_local ThreadProfiler* _thread_profiler = nullptr;
}

using namespace thread_profiler_internal;

// The thread hash is taken from the constructing thread, so construct it on the thread that will
// record.
ThreadProfiler::ThreadProfiler(Allocator& a, Profiler& profiler)
    : _reference_count(1), _allocator("thread_profiler", a, true), _profiler(profiler), _buffer(_allocator),
      _stack(_allocator), _thread_hash(thread_hash(ThreadManager::current_thread_id()))
{
}

// Every record carries two readings of the counter, the second taken right
// after the first: tools read both stamps of the stream.
void ThreadProfiler::start(const char* name, int core_id)
{
	ProfilerEvent e;
	e.type = ProfilerEvent::START;
	e.name = name;
	e.time = thread_platform::read_counter();
	e.rdtsc = thread_platform::read_counter();
	e.thread_hash = _thread_hash;
	e.core_id = core_id;
	_buffer.push_back(e);
	_stack.push_back(e);
}

void ThreadProfiler::stop(int core_id)
{
	// A close without an open scope has nothing to pair with; recording it would
	// read before the stack.
	if (_stack.empty())
		return;
	// Copying the opening record carries its name and thread hash over to the closing one.
	ProfilerEvent e = _stack.back();
	e.type = ProfilerEvent::STOP;
	e.time = thread_platform::read_counter();
	e.rdtsc = thread_platform::read_counter();
	e.core_id = core_id;
	_buffer.push_back(e);
	_stack.pop_back();
	// Opening A, then B, and closing both submits four records in one call: start A, start B, stop
	// B, stop A. Until A closes, the profiler sees none of them.
	if (_stack.empty()) {
		_profiler.submit(_buffer);
		_buffer.clear();
	}
}

void ThreadProfiler::stop_to(unsigned depth, int core_id)
{
	while (_stack.size() > depth)
		stop(core_id);
}

void ThreadProfiler::next(const char* name, int core_id)
{
	// If only one scope is open, this stop submits the buffer before the new scope starts.
	stop(core_id);
	start(name, core_id);
}

namespace profiler {

void make_thread_profiler(Allocator& a, Profiler& profiler)
{
	if (_thread_profiler) {
		_thread_profiler->add_reference();
		return;
	}
	_thread_profiler = a.make_new<ThreadProfiler>(a, profiler);
}

void delete_thread_profiler(Allocator& a)
{
	KV_ASSERT(has_thread_profiler(), "");
	if (!_thread_profiler)
		return;
	if (_thread_profiler->remove_reference() == 0) {
		a.make_delete(_thread_profiler);
		_thread_profiler = nullptr;
	}
}

ThreadProfiler* save_thread_profiler(Allocator& a, Profiler& profiler)
{
	KV_ASSERT(has_thread_profiler(), "");
	ThreadProfiler* saved = _thread_profiler;
	// Cleared first, or make_thread_profiler would only add a reference to the saved one.
	_thread_profiler = nullptr;
	make_thread_profiler(a, profiler);
	return saved;
}

void restore_thread_profiler(Allocator& a, ThreadProfiler* profiler)
{
	KV_ASSERT(profiler, "");
	if (!profiler)
		return;
	if (_thread_profiler)
		delete_thread_profiler(a);
	_thread_profiler = profiler;
}

}  // namespace profiler

}  // namespace kelvaron

extern "C" void profiler_start_c(const char* s)
{
	using namespace kelvaron;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->start(s, thread_platform::current_core());
}

extern "C" void profiler_stop_c()
{
	using namespace kelvaron;
	if (ThreadProfiler* tp = profiler::thread_profiler())
		tp->stop(thread_platform::current_core());
}
