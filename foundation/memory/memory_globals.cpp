#include "foundation/memory/memory_globals.h"

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "foundation/thread/critical_section.h"

#include <new>

namespace kelvaron {

namespace memory_globals_internal {

constexpr size_t STATIC_HEAP_SIZE = 131072;
constexpr size_t DEBUG_HEAP_SIZE = 52428800;

alignas(64) unsigned char _buffer[STATIC_HEAP_SIZE];
HeapAllocator* _static_heap = nullptr;
AllocatorRegistry* _allocator_registry = nullptr;
PageAllocator* _page_allocator = nullptr;
void* _debug_buffer = nullptr;
HeapAllocator* _debug_allocator = nullptr;
SystemAllocator* _system_allocator = nullptr;
SlotAllocator* _slot_allocator = nullptr;
HeapAllocator* _heap_allocator = nullptr;
ArenaAllocator* _application_static_allocator = nullptr;
GenericAllocator* _generic_allocator = nullptr;
Allocator* _default_allocator = nullptr;
// Made in place and never destroyed: a library's threads (a peer's task
// scheduler in a benchmark, a driver's) may end at the process's exit, after
// the static objects went, and give their pool back through these.
template <class T>
struct Lasting {
	alignas(T) unsigned char bytes[sizeof(T)];
	template <class... A>
	explicit Lasting(A&&... a)
	{
		new (bytes) T(static_cast<A&&>(a)...);
	}
	T& object() { return *reinterpret_cast<T*>(bytes); }
};
Lasting<Vector<TempPool*>> _lasting_thread_pools{NoAllocator()};
Vector<TempPool*>& _thread_pools = _lasting_thread_pools.object();
Lasting<CriticalSection> _lasting_thread_pools_cs;
CriticalSection& _thread_pools_cs = _lasting_thread_pools_cs.object();
constinit thread_local TempPool* _thread_pool = nullptr;
bool _is_inited = false;

// Gives the thread's temporary pool back when the thread ends: a program that
// starts threads for a while (a command thread per mod manager, per scan of a
// tool) would otherwise keep the pages of each.
struct PoolEnd {
	bool armed = false;
	~PoolEnd();
};
thread_local PoolEnd _pool_end;

template <class T>
void destroy(T*& p)
{
	_static_heap->make_delete(p);
	p = nullptr;
}

}  // namespace memory_globals_internal

using namespace memory_globals_internal;

namespace memory_globals {

void init()
{
	static_assert(sizeof(HeapAllocator) < STATIC_HEAP_SIZE / 2, "the static heap needs room for the objects it holds");
	_static_heap = new (_buffer) HeapAllocator(nullptr, _buffer + sizeof(HeapAllocator), STATIC_HEAP_SIZE - sizeof(HeapAllocator), true);
	_allocator_registry = _static_heap->make_new<AllocatorRegistry>();
	_page_allocator = _static_heap->make_new<PageAllocator>("page_allocator", true);

	_debug_buffer = page_allocator::allocate_debug_memory(DEBUG_HEAP_SIZE);
	if (_debug_buffer) {
		void* heap_memory = memory_utilities::pointer_add(_debug_buffer, sizeof(HeapAllocator));
		_debug_allocator = new (_debug_buffer) HeapAllocator("debug_allocator", heap_memory, DEBUG_HEAP_SIZE - sizeof(HeapAllocator), true);
	}

	_system_allocator = _static_heap->make_new<SystemAllocator>("system_allocator");
	_slot_allocator = _static_heap->make_new<SlotAllocator>("slot_allocator", *_page_allocator, true);
	_heap_allocator = _static_heap->make_new<HeapAllocator>("heap_allocator", *_page_allocator, size_t(0x200000), true, true);
	_application_static_allocator =
	    _static_heap->make_new<ArenaAllocator>("application_static_allocator", *_page_allocator, size_t(0x20000), true);
	_generic_allocator = _static_heap->make_new<GenericAllocator>("generic_allocator", *_page_allocator, *_heap_allocator, *_slot_allocator, true);
	_generic_allocator->enable_thread_caches();

	_default_allocator = _generic_allocator;
	_thread_pools.set_allocator(*_generic_allocator);
	_is_inited = true;
}

void shutdown()
{
	_thread_pool = nullptr;
	{
		CriticalSectionHolder hold(_thread_pools_cs);
		for (TempPool* pool : _thread_pools)
			_default_allocator->make_delete(pool);
		_thread_pools.clear();
		_thread_pools.set_capacity(0);
	}

	destroy(_generic_allocator);
	_default_allocator = nullptr;
	destroy(_application_static_allocator);
	destroy(_heap_allocator);
	destroy(_slot_allocator);
	destroy(_system_allocator);
	destroy(_page_allocator);
	destroy(_allocator_registry);

	_static_heap->~HeapAllocator();
	_static_heap = nullptr;
	// The debug allocator and its memory stay valid until the process ends.
	_is_inited = false;
}

bool is_inited() { return _is_inited; }
Allocator& default_allocator() { return *_default_allocator; }
PageAllocator& page_allocator() { return *_page_allocator; }
Allocator& debug_allocator() { return *_debug_allocator; }
ArenaAllocator& application_static_allocator() { return *_application_static_allocator; }
AllocatorRegistry& allocator_registry() { return *_allocator_registry; }
bool has_allocator_registry() { return _allocator_registry != nullptr; }

}  // namespace memory_globals

TempPool& memory_globals_internal::make_thread_pool()
{
	// Registers the thread's end before the lock: registering may allocate.
	_pool_end.armed = true;
	CriticalSectionHolder hold(_thread_pools_cs);
	size_t chunk_size = _page_allocator->page_size() > 4096 ? _page_allocator->page_size() : 4096;
	_thread_pool = _default_allocator->make_new<TempPool>(*_page_allocator, chunk_size, 1u);
	_thread_pools.push_back(_thread_pool);
	return *_thread_pool;
}

memory_globals_internal::PoolEnd::~PoolEnd()
{
	TempPool* pool = _thread_pool;
	_thread_pool = nullptr;
	if (!armed || !pool)
		return;
	CriticalSectionHolder hold(_thread_pools_cs);
	// A pool that shutdown already freed is no longer listed.
	for (unsigned i = 0; i < _thread_pools.size(); ++i) {
		if (_thread_pools[i] != pool)
			continue;
		_thread_pools[i] = _thread_pools[_thread_pools.size() - 1];
		_thread_pools.pop_back();
		_default_allocator->make_delete(pool);
		return;
	}
}

}  // namespace kelvaron
