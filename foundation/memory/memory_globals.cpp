#include "foundation/memory/memory_globals.h"

#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/page_allocator.h"

#include <new>

namespace kelvaron {

namespace memory_globals_internal {

// The objects live in static storage: nothing here takes heap memory.
alignas(16) unsigned char _registry_storage[sizeof(AllocatorRegistry)];
alignas(16) unsigned char _page_storage[sizeof(PageAllocator)];
alignas(16) unsigned char _debug_storage[sizeof(SystemAllocator)];
alignas(16) unsigned char _system_storage[sizeof(SystemAllocator)];
alignas(16) unsigned char _application_static_storage[sizeof(SystemAllocator)];

AllocatorRegistry* _allocator_registry = nullptr;
PageAllocator* _page_allocator = nullptr;
SystemAllocator* _debug_allocator = nullptr;
SystemAllocator* _system_allocator = nullptr;
SystemAllocator* _application_static_allocator = nullptr;
Allocator* _default_allocator = nullptr;
bool _is_inited = false;

}  // namespace memory_globals_internal

using namespace memory_globals_internal;

namespace memory_globals {

void init()
{
	_allocator_registry = new (_registry_storage) AllocatorRegistry();
	_page_allocator = new (_page_storage) PageAllocator("page_allocator", true);
	_debug_allocator = new (_debug_storage) SystemAllocator("debug_allocator");
	_system_allocator = new (_system_storage) SystemAllocator("system_allocator");
	_application_static_allocator = new (_application_static_storage) SystemAllocator("application_static_allocator");
	_default_allocator = _system_allocator;
	_is_inited = true;
}

void shutdown()
{
	_default_allocator = nullptr;
	_application_static_allocator->~SystemAllocator();
	_application_static_allocator = nullptr;
	_system_allocator->~SystemAllocator();
	_system_allocator = nullptr;
	_page_allocator->~PageAllocator();
	_page_allocator = nullptr;
	_allocator_registry->~AllocatorRegistry();
	_allocator_registry = nullptr;
	// The debug allocator stays valid until the process ends.
	_is_inited = false;
}

bool is_inited() { return _is_inited; }
Allocator& default_allocator() { return *_default_allocator; }
PageAllocator& page_allocator() { return *_page_allocator; }
Allocator& debug_allocator() { return *_debug_allocator; }
Allocator& application_static_allocator() { return *_application_static_allocator; }
AllocatorRegistry& allocator_registry() { return *_allocator_registry; }
bool has_allocator_registry() { return _allocator_registry != nullptr; }

}  // namespace memory_globals

}  // namespace kelvaron
