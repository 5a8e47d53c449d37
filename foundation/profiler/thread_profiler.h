#pragma once
// The per-thread recorder of profiler scopes: records without locks into its own
// buffer and hands the buffer to the profiler when the outermost scope closes.

#include "foundation/collection/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profiler_event.h"

#include <cstdint>

namespace kelvaron {

class Profiler;

class ThreadProfiler {
public:
	ThreadProfiler(Allocator& a, Profiler& profiler);

	// Opens a scope named name (the pointer is kept); stop closes the innermost
	// one. Only on the owning thread.
	void start(const char* name, int core_id);
	void stop(int core_id);
	// Closes every scope opened past `depth` (the depth before a scope was
	// opened), innermost first: a scope opened inside and left open (a
	// script's) cannot keep the outer one open.
	void stop_to(unsigned depth, int core_id);
	// stop, then start: the step that ends and the one that begins each read
	// the clock for themselves.
	void next(const char* name, int core_id);

	unsigned reference_count() const { return _reference_count; }
	// Scopes open now.
	unsigned stack_depth() const { return _stack.size(); }
	// The name of the innermost open scope, null when none is open.
	const char* top_name() const { return _stack.empty() ? nullptr : _stack.back().name; }
	void add_reference() { ++_reference_count; }
	unsigned remove_reference() { return --_reference_count; }

	ThreadProfiler(const ThreadProfiler&) = delete;
	ThreadProfiler& operator=(const ThreadProfiler&) = delete;

private:
	unsigned _reference_count;
	TraceAllocator _allocator;
	Profiler& _profiler;
	Array<ProfilerEvent> _buffer;
	Array<ProfilerEvent> _stack;
	ThreadHash _thread_hash;
};

namespace thread_profiler_internal {
// Read inline by thread_profiler(): every scope starts with it, on threads
// without a profiler too.
extern constinit thread_local ThreadProfiler* _thread_profiler;
}  // namespace thread_profiler_internal

namespace profiler {

// Every function works on the calling thread's profiler.
// Makes it on a, or adds a reference to the one the thread has.
void make_thread_profiler(Allocator& a, Profiler& profiler);
// Drops a reference; the last deletes it from a. The thread must have one.
void delete_thread_profiler(Allocator& a);
inline bool has_thread_profiler() { return thread_profiler_internal::_thread_profiler != nullptr; }
// Null when the thread has none.
inline ThreadProfiler* thread_profiler() { return thread_profiler_internal::_thread_profiler; }
// Detaches the thread's profiler and gives the thread a fresh one.
ThreadProfiler* save_thread_profiler(Allocator& a, Profiler& profiler);
// Deletes the current one and puts a saved one (not null) back.
void restore_thread_profiler(Allocator& a, ThreadProfiler* profiler);

}  // namespace profiler

}  // namespace kelvaron

// For callers outside the engine's namespaces: open and close a scope on the
// calling thread.
extern "C" void profiler_start_c(const char* s);
extern "C" void profiler_stop_c();
