#pragma once
// The process-wide allocators: built once at start-up, handed out for the
// program's life, destroyed at the end.

namespace kelvaron {

class Allocator;
class AllocatorRegistry;
class PageAllocator;

namespace memory_globals {

void init();
void shutdown();
bool is_inited();

Allocator& default_allocator();
PageAllocator& page_allocator();
Allocator& debug_allocator();
Allocator& application_static_allocator();
AllocatorRegistry& allocator_registry();
bool has_allocator_registry();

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
