#pragma once
// The process-wide allocators: built once at start-up, handed out for the
// program's life, destroyed at the end; and each thread's temporary pool.

#include "foundation/memory/arena_allocator.h"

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

void init();
void shutdown();
bool is_inited();

Allocator& default_allocator();
PageAllocator& page_allocator();
Allocator& debug_allocator();
ArenaAllocator& application_static_allocator();
AllocatorRegistry& allocator_registry();
bool has_allocator_registry();
// The calling thread's temporary pool, made on first use; every pool lives until shutdown.
inline TempPool& thread_pool()
{
	if (TempPool* pool = memory_globals_internal::_thread_pool)
		return *pool;
	return memory_globals_internal::make_thread_pool();
}

}  // namespace memory_globals

// Switches the new/delete assertion off for its lifetime (scopes nest).
class DisableNewDeleteAssertScope {
public:
	DisableNewDeleteAssertScope();
	~DisableNewDeleteAssertScope();

private:
	bool _previous;
};

}  // namespace kelvaron

// While true, the global new and delete operators report an assertion.
extern bool _assert_on_new_delete;
// A "-hold" start waits until a debugger sets this.
extern volatile bool escape_hold;
