#pragma once
// The memory interface every subsystem allocates through, with typed creation
// and destruction and the owning pointers that remember their allocator.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace kelvaron {

template <class T>
class Vector;

// A block (null on failure) and the size its allocator counts for it: at least
// the request, or 0 from an allocator that does not count its blocks.
struct AllocateResult {
	void* p;
	size_t size;
};

// Builds an allocation result; the debug configuration fills the block with 0x66.
// Inline (defined below): every allocation of every allocator goes through it.
inline AllocateResult allocate_result(void* p, size_t size);

// Holds no lock of its own: whether an allocator may be shared between threads
// is a property of each (most take a thread_safe flag).
class Allocator {
public:
	// The alignment when a caller names none, and the one allocators ask of their
	// backing allocators for raw chunks.
	static constexpr unsigned DEFAULT_ALIGN = 4;

	// A named allocator is listed in the registry, which the memory tree walks
	// from any thread calling its virtual functions, only while it is whole: its
	// class (final, so that it is the one built last) calls register_named() at
	// the end of its constructor and unregister_named() at the start of its
	// destructor. Listed from this constructor, it would be reachable while its
	// own thread still builds or already destroys the derived part. Anonymous
	// allocators (temporary ones live in every scope) are never listed.
	explicit Allocator(const char* name) : _name(name) {}
	// Unlinks an allocator whose class forgot to; nothing when it is not listed.
	virtual ~Allocator() { unregister_named(); }

	// A block of at least size bytes aligned to align (non-zero), and its counted
	// size. The allocator that fails reports it through an assertion; if the
	// report returns, the block is null.
	virtual AllocateResult allocate_with_result(size_t size, unsigned align) = 0;
	// Releases a block of this allocator; returns the size counted for it, 0 for
	// null (always accepted). Allocators that free only all at once (arena,
	// linear, temporary) release nothing here.
	virtual size_t deallocate(void* p) = 0;
	// The counted size of a live block of this allocator: its usable size, which
	// may exceed the request; 0 where blocks are not counted.
	virtual size_t allocated_size(void* p) = 0;
	// The bytes this allocator holds now, in its own sense: the counted sizes of
	// its live blocks, or what it took from its backing allocator. The base says 0.
	virtual size_t total_allocated() { return 0; }
	// Appends the allocators this one draws from; nothing for a root, which draws
	// from the platform.
	virtual void backing_allocators(Vector<Allocator*>& out) {}

	// The block of allocate_with_result alone.
	void* allocate(size_t size, unsigned align = DEFAULT_ALIGN) { return allocate_with_result(size, align).p; }
	// Null for an anonymous allocator; the text is not copied and must outlive it.
	const char* name() const { return _name; }

	// A T built in a block of this allocator; null, with nothing built, when the
	// allocation fails.
	template <class T, class... Args>
	T* make_new(Args&&... args)
	{
		void* p = allocate(sizeof(T), alignof(T) < DEFAULT_ALIGN ? DEFAULT_ALIGN : alignof(T));
		if (!p)
			return nullptr;
		return new (p) T(std::forward<Args>(args)...);
	}

	// Destroys an object that make_new made on this allocator and frees its block;
	// null is ignored.
	template <class T>
	void make_delete(T* p)
	{
		if (!p)
			return;
		void* block = const_cast<void*>(dynamic_base(p));
		p->~T();
		deallocate(block);
	}

	Allocator(const Allocator&) = delete;
	Allocator& operator=(const Allocator&) = delete;

	// Registry links (the registry owns them).
	Allocator* _next = nullptr;
	Allocator* _prev = nullptr;

protected:
	// Lists a named allocator in the registry, when the registry exists; nothing
	// for an anonymous one.
	void register_named();
	// Unlinks it; nothing when it is not listed.
	void unregister_named();

private:
	template <class T>
	static const void* dynamic_base(T* p)
	{
		if constexpr (std::is_polymorphic_v<T>)
			return dynamic_cast<const void*>(p);
		else
			return p;
	}

	const char* _name;
};

// A shared owning pointer; the count lives on the allocator that made the object.
// The count is a plain integer: a pointer and its copies belong to one thread at
// a time.
template <class T>
class SharedPtr {
public:
	SharedPtr() : _p(nullptr), _allocator(nullptr), _counter(nullptr) {}
	// Owns p, which a made.
	SharedPtr(T* p, Allocator& a) : _p(p), _allocator(&a), _counter(a.make_new<unsigned>(1u)) {}
	// Refers to object without owning it: nothing is ever deleted.
	SharedPtr(T& object) : _p(&object), _allocator(nullptr), _counter(nullptr) {}
	SharedPtr(const SharedPtr& o) : _p(o._p), _allocator(o._allocator), _counter(o._counter)
	{
		if (_counter)
			++*_counter;
	}
	template <class U>
	SharedPtr(const SharedPtr<U>& o) : _p(o.get()), _allocator(o.allocator()), _counter(o.counter())
	{
		if (_counter)
			++*_counter;
	}
	SharedPtr& operator=(const SharedPtr& o)
	{
		if (this == &o)
			return *this;
		reset();
		_p = o._p;
		_allocator = o._allocator;
		_counter = o._counter;
		if (_counter)
			++*_counter;
		return *this;
	}
	~SharedPtr() { reset(); }

	// Drops this reference and empties the pointer; the last owner deletes the
	// object and the count.
	void reset()
	{
		if (_counter) {
			--*_counter;
			if (*_counter == 0 && _p && _allocator) {
				_allocator->make_delete(_p);
				_allocator->make_delete(_counter);
			}
		}
		_p = nullptr;
		_allocator = nullptr;
		_counter = nullptr;
	}

	// Hands the object over without deleting it; this must be its only owner.
	T* detach();

	T* get() const { return _p; }
	T& operator*() const { return *_p; }
	T* operator->() const { return _p; }
	Allocator* allocator() const { return _allocator; }
	// Null for an empty or non-owning pointer.
	unsigned* counter() const { return _counter; }
	explicit operator bool() const { return _p != nullptr; }

private:
	T* _p;
	Allocator* _allocator;
	unsigned* _counter;
};

// A single owning pointer that deletes its object on the allocator that made it.
template <class T>
class AutoPtr {
public:
	AutoPtr() : _p(nullptr), _allocator(nullptr) {}
	AutoPtr(T* p, Allocator& a) : _p(p), _allocator(&a) {}
	~AutoPtr()
	{
		if (_p && _allocator)
			_allocator->make_delete(_p);
	}
	AutoPtr(const AutoPtr&) = delete;
	AutoPtr& operator=(const AutoPtr&) = delete;

	T& operator*() const { return *_p; }
	T* operator->() const { return _p; }
	T* get() const { return _p; }

private:
	T* _p;
	Allocator* _allocator;
};

// The platform's standard heap; blocks have its natural alignment.
class SystemAllocator final : public Allocator {
public:
	explicit SystemAllocator(const char* name);
	~SystemAllocator() override;
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
	size_t total_allocated() override { return _total; }

private:
	size_t _total;
};

// For objects that must never allocate: every use is an assertion.
class NoneAllocator final : public Allocator {
public:
	NoneAllocator();
	~NoneAllocator() override;
	AllocateResult allocate_with_result(size_t size, unsigned align) override;
	size_t deallocate(void* p) override;
	size_t allocated_size(void* p) override;
};

// Address arithmetic for the allocators. align is any non-zero value, not only
// a power of two: every computation divides.
namespace memory_utilities {

// The smallest multiple of align that is not below value.
inline uint32_t round_up_to(uint32_t value, uint32_t align) { return (value + align - 1) / align * align; }
inline uint64_t round_up_to(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }
// p % align.
inline unsigned bytes_from_aligned_address(const void* p, uintptr_t align)
{
	return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) % align);
}
// The bytes to add to p to reach the next multiple of align; 0 when aligned.
inline unsigned bytes_to_aligned_address(const void* p, uintptr_t align)
{
	unsigned from = bytes_from_aligned_address(p, align);
	return from ? static_cast<unsigned>(align - from) : 0;
}
inline void* round_up_to_aligned_address(void* p, uintptr_t align)
{
	return static_cast<char*>(p) + bytes_to_aligned_address(p, align);
}
inline void* round_down_to_aligned_address(void* p, uintptr_t align)
{
	return static_cast<char*>(p) - bytes_from_aligned_address(p, align);
}
inline bool is_aligned(const void* p, uintptr_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }
inline void* pointer_add(void* p, size_t bytes) { return static_cast<char*>(p) + bytes; }
inline const void* pointer_add(const void* p, size_t bytes) { return static_cast<const char*>(p) + bytes; }
inline void* pointer_sub(void* p, size_t bytes) { return static_cast<char*>(p) - bytes; }
inline const void* pointer_sub(const void* p, size_t bytes) { return static_cast<const char*>(p) - bytes; }
// The bytes at p seen as a T: allocators read and write their block headers so.
template <class T>
T& object_at_address(void* p)
{
	return *static_cast<T*>(p);
}
template <class T>
const T& object_at_address(const void* p)
{
	return *static_cast<const T*>(p);
}

}  // namespace memory_utilities

// realloc semantics on top of any allocator, for libraries that expect it.
namespace malloc_adapter {
// A new block when p is null; p itself when size equals oldsize; otherwise a new
// block holding the first min(oldsize, size) bytes, p freed; null, p kept, when
// that allocation fails. Size 0 is no special case.
void* realloc(Allocator& allocator, void* p, size_t oldsize, size_t size, unsigned align);
// The same with oldsize from allocator.allocated_size(p).
void* realloc(Allocator& allocator, void* p, size_t size, unsigned align);
}  // namespace malloc_adapter

}  // namespace kelvaron

#include "foundation/error/error.h"

namespace kelvaron {

namespace allocator_internal {
void fill_new_block(void* p, size_t size);
}

inline AllocateResult allocate_result(void* p, size_t size)
{
	if constexpr (debug_checks)
		allocator_internal::fill_new_block(p, size);
	return AllocateResult{p, size};
}

template <class T>
T* SharedPtr<T>::detach()
{
	KV_ASSERT(_counter, "");
	KV_ASSERT(*_counter == 1, "");
	T* p = _p;
	if (_allocator && _counter)
		_allocator->make_delete(_counter);
	_p = nullptr;
	_allocator = nullptr;
	_counter = nullptr;
	return p;
}

}  // namespace kelvaron
