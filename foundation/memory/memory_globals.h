#pragma once
// The process-wide allocators: built once at start-up, handed out for the
// program's life, destroyed at the end; and each thread's temporary pool.

#include "foundation/memory/arena_allocator.h"

#include <atomic>

namespace kelvaron {

class Allocator;
class AllocatorRegistry;
class PageAllocator;
class TempPool;

namespace memory_globals_internal {
// Read inline by thread_pool(): every temporary scope starts with it.
extern constinit thread_local TempPool* _thread_pool;
TempPool& make_thread_pool();
}  // namespace memory_globals_internal

namespace memory_globals {

// Builds every process-wide allocator: the first thing the program does, on the
// main thread before any other thread exists.
void init();
// Destroys them in reverse order, after every other thread has ended; each one
// still holding memory reports it. The debug allocator stays to the end.
void shutdown();
// True from the end of init to the end of shutdown.
bool is_inited();

// The allocator for everyone without a better one (the generic allocator). All
// of these are thread-safe and valid between init and shutdown.
Allocator& default_allocator();
PageAllocator& page_allocator();
// For error contexts and development services: a fixed 50 MiB heap.
Allocator& debug_allocator();
// For objects that live as long as the application; freed only at shutdown.
ArenaAllocator& application_static_allocator();
AllocatorRegistry& allocator_registry();
// False before init and after shutdown.
bool has_allocator_registry();
// The calling thread's temporary pool, made on first use; it lives until the
// thread ends (or shutdown, whichever comes first).
inline TempPool& thread_pool()
{
	if (TempPool* pool = memory_globals_internal::_thread_pool)
		return *pool;
	return memory_globals_internal::make_thread_pool();
}

}  // namespace memory_globals

namespace new_delete_guard {

// Makes the calling thread one of the engine's: while the program runs its
// uses of the global new and delete are reported. Threads that the platform
// layer or its libraries start stay unmarked, so a driver or the physics
// kit's workers allocate as they please.
void mark_engine_thread();
// Whether a use of the global new on the calling thread would be reported now.
bool checked_here();

}  // namespace new_delete_guard

// Switches the new/delete assertion off on the calling thread for its
// lifetime (scopes nest); the other threads stay checked.
class DisableNewDeleteAssertScope {
public:
	DisableNewDeleteAssertScope();
	~DisableNewDeleteAssertScope();

private:
	bool _previous;
};

}  // namespace kelvaron

// While true, the global new and delete operators report an assertion on the
// engine's threads. Every thread reads it on each new and delete, and a report
// on any thread clears it.
extern std::atomic<bool> _assert_on_new_delete;
// A "-hold" start waits until a debugger sets this.
extern volatile bool escape_hold;
