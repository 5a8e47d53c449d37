// The global new and delete: the engine names an allocator for every byte, so
// an engine thread using them while the program runs is reported. They still
// serve the request.

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>
#include <new>

std::atomic<bool> _assert_on_new_delete{false};
volatile bool escape_hold = false;

namespace new_delete_internal {

// Threads the platform layer or a library started (a driver's, the physics
// kit's workers) are not the engine's: what they allocate is their own.
constinit thread_local bool _engine_thread = false;
// Cleared by a DisableNewDeleteAssertScope while it is open on this thread.
constinit thread_local bool _checked = true;

bool reported()
{
	return _engine_thread && _checked && _assert_on_new_delete.load(std::memory_order_relaxed);
}

void* checked_new(size_t size)
{
	if (reported())
		KV_ERROR("Don't use new!");
	void* p = malloc(size ? size : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void checked_delete(void* p)
{
	if (reported())
		KV_ERROR("Don't use delete!");
	free(p);
}

}  // namespace new_delete_internal

namespace kelvaron {

namespace new_delete_guard {

void mark_engine_thread() { new_delete_internal::_engine_thread = true; }

bool checked_here() { return new_delete_internal::reported(); }

}  // namespace new_delete_guard

DisableNewDeleteAssertScope::DisableNewDeleteAssertScope() : _previous(new_delete_internal::_checked)
{
	new_delete_internal::_checked = false;
}

DisableNewDeleteAssertScope::~DisableNewDeleteAssertScope() { new_delete_internal::_checked = _previous; }

}  // namespace kelvaron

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
	if (new_delete_internal::reported())
		KV_ERROR("Don't use new!");
	return malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { new_delete_internal::checked_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { new_delete_internal::checked_delete(p); }
