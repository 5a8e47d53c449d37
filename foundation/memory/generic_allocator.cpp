#include "foundation/memory/generic_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <cstring>

namespace kelvaron {

namespace generic_allocator_internal {

// At least the slot allocator's number of size classes.
constexpr unsigned MAX_CLASSES = 33;
// Blocks a thread keeps per class: as many as fill this many bytes, within
// the bounds below. A full class gives half back at once.
constexpr unsigned CACHE_BYTES_PER_CLASS = 16384;
constexpr unsigned MIN_CACHED = 8;
constexpr unsigned MAX_CACHED = 32;

unsigned cache_capacity(unsigned slot_size)
{
	unsigned n = CACHE_BYTES_PER_CLASS / slot_size;
	return n < MIN_CACHED ? MIN_CACHED : n > MAX_CACHED ? MAX_CACHED : n;
}

// A lock with nothing to construct or destroy, so that threads ending after
// the program's static objects have gone can still take it.
class SpinLock {
public:
	void lock()
	{
		while (_held.exchange(true, std::memory_order_acquire))
			while (_held.load(std::memory_order_relaxed))
				thread_platform::yield();
	}
	void unlock() { _held.store(false, std::memory_order_release); }

private:
	std::atomic<bool> _held{false};
};

// Guards every allocator's list of caches and every cache's binding. Taken
// before a cache's own lock, which is taken before an allocator's lock.
SpinLock caches_lock;

struct SpinLockHolder {
	explicit SpinLockHolder(SpinLock& l) : lock(l) { lock.lock(); }
	~SpinLockHolder() { lock.unlock(); }
	SpinLock& lock;
};

}  // namespace generic_allocator_internal

using namespace generic_allocator_internal;

// One per thread, with nothing to construct or destroy: usable at any time of
// the thread's life. Its owner takes `busy` around every use; a thread taking
// the blocks back for the allocator takes it too.
struct GenericAllocator::ThreadCache {
	std::atomic<GenericAllocator*> owner{nullptr};
	ThreadCache* prev = nullptr;
	ThreadCache* next = nullptr;
	std::atomic<bool> busy{false};
	// Sum of the slot sizes of the blocks held.
	std::atomic<size_t> bytes{0};
	// The thread has ended its cache: it binds no more.
	bool ended = false;
	unsigned count[MAX_CLASSES] = {};
	void* blocks[MAX_CLASSES][MAX_CACHED] = {};

	void enter()
	{
		while (busy.exchange(true, std::memory_order_acquire))
			while (busy.load(std::memory_order_relaxed))
				thread_platform::spin_pause();
	}
	void leave() { busy.store(false, std::memory_order_release); }
};

namespace generic_allocator_internal {

thread_local GenericAllocator::ThreadCache thread_cache;

// Gives the thread's blocks back when the thread ends.
struct ThreadEnd {
	bool armed = false;
	~ThreadEnd();
};
thread_local ThreadEnd thread_end;

}  // namespace generic_allocator_internal

struct GenericAllocator::Internal {
	// Under caches_lock.
	static void link(GenericAllocator& a, ThreadCache& c)
	{
		c.owner.store(&a, std::memory_order_relaxed);
		c.prev = nullptr;
		c.next = a._caches;
		if (a._caches)
			a._caches->prev = &c;
		a._caches = &c;
	}

	static void unlink(GenericAllocator& a, ThreadCache& c)
	{
		if (c.prev)
			c.prev->next = c.next;
		else
			a._caches = c.next;
		if (c.next)
			c.next->prev = c.prev;
		c.prev = c.next = nullptr;
		c.owner.store(nullptr, std::memory_order_relaxed);
	}

	// The calling thread's cache if it serves `a`, binding it when it serves
	// nothing yet; null when the thread must go through the lock.
	static ThreadCache* cache_for(GenericAllocator& a)
	{
		ThreadCache& c = thread_cache;
		GenericAllocator* o = c.owner.load(std::memory_order_relaxed);
		if (o == &a)
			return &c;
		if (o || c.ended || !a._thread_caches.load(std::memory_order_relaxed))
			return nullptr;
		// Registers the thread's end before the lock: registering may allocate.
		thread_end.armed = true;
		SpinLockHolder hold(caches_lock);
		if (c.ended || c.owner.load(std::memory_order_relaxed))
			return nullptr;
		link(a, c);
		return &c;
	}

	// Under the cache's own lock: gives `n` blocks of class `k` back.
	static void give_back(GenericAllocator& a, ThreadCache& c, int k, unsigned n)
	{
		CriticalSectionHolder hold(a._cs);
		size_t total = 0;
		for (unsigned i = 0; i < n; ++i)
			total += a._slot.deallocate(c.blocks[k][--c.count[k]]);
		a._size.store(a._size.load(std::memory_order_relaxed) - total, std::memory_order_relaxed);
		c.bytes.store(c.bytes.load(std::memory_order_relaxed) - total, std::memory_order_relaxed);
	}

	// Under the cache's own lock: takes up to `n` blocks of class `k`; false
	// when not even one could be had.
	static bool take(GenericAllocator& a, ThreadCache& c, int k, unsigned n)
	{
		// One byte less than the slot: the next smaller class is at least 4
		// bytes smaller, and the slot allocator serves sizes below its largest.
		unsigned request = a._slot_base.class_slot_size(k) - 1;
		CriticalSectionHolder hold(a._cs);
		size_t total = 0;
		for (unsigned i = 0; i < n; ++i) {
			AllocateResult r = a._slot.allocate_with_result(request, 1);
			if (!r.p)
				break;
			c.blocks[k][c.count[k]++] = r.p;
			total += r.size;
		}
		a._size.store(a._size.load(std::memory_order_relaxed) + total, std::memory_order_relaxed);
		c.bytes.store(c.bytes.load(std::memory_order_relaxed) + total, std::memory_order_relaxed);
		return c.count[k] > 0;
	}

	// Under caches_lock.
	static void flush(GenericAllocator& a, ThreadCache& c)
	{
		c.enter();
		for (int k = 0; k < static_cast<int>(MAX_CLASSES); ++k)
			if (c.count[k])
				give_back(a, c, k, c.count[k]);
		c.leave();
	}
};

namespace generic_allocator_internal {

ThreadEnd::~ThreadEnd()
{
	SpinLockHolder hold(caches_lock);
	GenericAllocator::ThreadCache& c = thread_cache;
	c.ended = true;
	if (GenericAllocator* a = c.owner.load(std::memory_order_relaxed)) {
		GenericAllocator::Internal::flush(*a, c);
		GenericAllocator::Internal::unlink(*a, c);
	}
}

}  // namespace generic_allocator_internal

// The three trace allocators are reached only through this allocator, under its
// own lock, so a lock of their own would be taken and released for nothing on
// every request.
GenericAllocator::GenericAllocator(const char* name, PageAllocator& page, HeapAllocator& heap, SlotAllocator& slot, bool thread_safe)
    : Allocator(name), _page_base(page), _page("generic_page", page, false), _heap_base(heap), _heap("generic_heap", heap, false),
      _slot_base(slot), _slot("generic_slot", slot, false), _vm_allocs(heap), _slot_chunks(heap), _size(0), _thread_safe(thread_safe),
      _thread_caches(false), _caches(nullptr)
{
	_slot_base.set_chunk_map(&_slot_chunks);
	register_named();
}

// The members go in reverse order: the set, then _slot, _heap and _page, each
// trace allocator reporting what is still live in it.
GenericAllocator::~GenericAllocator()
{
	unregister_named();
	SpinLockHolder hold(caches_lock);
	while (_caches) {
		ThreadCache& c = *_caches;
		Internal::flush(*this, c);
		Internal::unlink(*this, c);
	}
	OptionalCriticalSectionHolder lock(_cs, _thread_safe);
	_slot_base.set_chunk_map(nullptr);
}

void GenericAllocator::enable_thread_caches()
{
	if (_thread_safe)
		_thread_caches.store(true);
}

void GenericAllocator::flush_thread_caches()
{
	SpinLockHolder hold(caches_lock);
	for (ThreadCache* c = _caches; c; c = c->next)
		Internal::flush(*this, *c);
}

size_t GenericAllocator::cached_bytes()
{
	SpinLockHolder hold(caches_lock);
	size_t n = 0;
	for (ThreadCache* c = _caches; c; c = c->next)
		n += c->bytes.load(std::memory_order_relaxed);
	return n;
}

size_t GenericAllocator::total_allocated()
{
	size_t cached = cached_bytes();
	return _size.load(std::memory_order_relaxed) - cached;
}

Allocator& GenericAllocator::owner(size_t size)
{
	if (size < _slot_base.max_size())
		return _slot;
	size_t waste = _page_base.round_up_to_page_size(size) - size;
	if (waste < size / 10)
		return _page;
	return _heap;
}

Allocator& GenericAllocator::owner(void* p)
{
	if (_heap_base.owns(p))
		return _heap;
	if (_vm_allocs.has(p))
		return _page;
	return _slot;
}

AllocateResult GenericAllocator::allocate_with_result(size_t size, unsigned align)
{
	if (size < _slot_base.max_size() && _thread_caches.load(std::memory_order_relaxed)) {
		int k = _slot_base.size_class(size, align);
		ThreadCache* c = k >= 0 ? Internal::cache_for(*this) : nullptr;
		if (c) {
			c->enter();
			if (c->owner.load(std::memory_order_relaxed) == this) {
				unsigned slot_size = _slot_base.class_slot_size(k);
				if (c->count[k] == 0 && !Internal::take(*this, *c, k, cache_capacity(slot_size) / 2)) {
					c->leave();
					return AllocateResult{nullptr, 0};
				}
				void* p = c->blocks[k][--c->count[k]];
				c->bytes.store(c->bytes.load(std::memory_order_relaxed) - slot_size, std::memory_order_relaxed);
				c->leave();
				return allocate_result(p, slot_size);
			}
			c->leave();
		}
	}

	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(size);
	AllocateResult r = o.allocate_with_result(size, align);
	// A failed page request has been reported and holds nothing to remember.
	if (&o == &_page && r.p)
		_vm_allocs.insert(r.p);
	_size.store(_size.load(std::memory_order_relaxed) + r.size, std::memory_order_relaxed);
	return r;
}

size_t GenericAllocator::deallocate(void* p)
{
	if (!p)
		return 0;
	// Blocks of the slot allocator's chunks are known without the lock; heap
	// and page blocks never lie in one.
	if (_thread_caches.load(std::memory_order_relaxed) && _slot_chunks.contains(p)) {
		if (ThreadCache* c = Internal::cache_for(*this)) {
			int k = _slot_base.block_class(p);
			unsigned slot_size = _slot_base.class_slot_size(k);
			if constexpr (debug_checks)
				memset(p, 0x77, slot_size);
			c->enter();
			if (c->owner.load(std::memory_order_relaxed) == this) {
				unsigned capacity = cache_capacity(slot_size);
				if (c->count[k] == capacity)
					Internal::give_back(*this, *c, k, capacity / 2);
				c->blocks[k][c->count[k]++] = p;
				c->bytes.store(c->bytes.load(std::memory_order_relaxed) + slot_size, std::memory_order_relaxed);
				c->leave();
				return slot_size;
			}
			c->leave();
		}
	}

	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	Allocator& o = owner(p);
	size_t s = o.deallocate(p);
	_size.store(_size.load(std::memory_order_relaxed) - s, std::memory_order_relaxed);
	if (&o == &_page)
		_vm_allocs.erase(p);
	return s;
}

size_t GenericAllocator::allocated_size(void* p)
{
	OptionalCriticalSectionHolder hold(_cs, _thread_safe);
	return owner(p).allocated_size(p);
}

void GenericAllocator::backing_allocators(Vector<Allocator*>& out)
{
	flush_thread_caches();
	out.push_back(&_slot);
	out.push_back(&_heap);
	out.push_back(&_page);
}

}  // namespace kelvaron
