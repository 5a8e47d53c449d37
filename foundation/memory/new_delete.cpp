// The global new and delete: the engine names an allocator for every byte, so
// using them while the program runs is reported. They still serve the request.

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>
#include <new>

std::atomic<bool> _assert_on_new_delete{false};
volatile bool escape_hold = false;

namespace kelvaron {

DisableNewDeleteAssertScope::DisableNewDeleteAssertScope() : _previous(_assert_on_new_delete)
{
	_assert_on_new_delete = false;
}

DisableNewDeleteAssertScope::~DisableNewDeleteAssertScope() { _assert_on_new_delete = _previous; }

}  // namespace kelvaron

namespace new_delete_internal {

void* checked_new(size_t size)
{
	if (_assert_on_new_delete.load(std::memory_order_relaxed))
		KV_ERROR("Don't use new!");
	void* p = malloc(size ? size : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void checked_delete(void* p)
{
	if (_assert_on_new_delete.load(std::memory_order_relaxed))
		KV_ERROR("Don't use delete!");
	free(p);
}

}  // namespace new_delete_internal

void* operator new(size_t size) { return new_delete_internal::checked_new(size); }
void* operator new[](size_t size) { return new_delete_internal::checked_new(size); }
void operator delete(void* p) noexcept { new_delete_internal::checked_delete(p); }
void operator delete[](void* p) noexcept { new_delete_internal::checked_delete(p); }
void operator delete(void* p, size_t) noexcept { new_delete_internal::checked_delete(p); }
void operator delete[](void* p, size_t) noexcept { new_delete_internal::checked_delete(p); }
// The nothrow forms must come from here too: a block from the library's own
// nothrow new would otherwise be freed by the delete above.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
	if (_assert_on_new_delete.load(std::memory_order_relaxed))
		KV_ERROR("Don't use new!");
	return malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { new_delete_internal::checked_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { new_delete_internal::checked_delete(p); }
