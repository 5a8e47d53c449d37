/*
 * Keeps one current Foundation in an atomic pointer and routes memory, error reports and call
 * notices through it. create_foundation publishes the pointer and then hands the rigid-body
 * library a pair of allocation hooks; from then on the kit's own blocks and the library's come
 * from the same allocator callback. Foundation::release withdraws the pointer before it destroys
 * the object, and the hooks, which stay installed, fall back to the process heap.
 */
#include "platform/physics/foundation.h"

#include "platform/physics/kit_support.h"

#include <LinearMath/btAlignedAllocator.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace platform::physics {

namespace foundation_internal {

std::atomic<Foundation*> current{nullptr};
std::atomic<KitCallObserver> observer{nullptr};
std::atomic<void*> observer_user{nullptr};

// Every block the rigid-body library asks for carries a header saying where it
// came from, so that a block made before the foundation existed (or after it
// went) is still returned to the right place.
constexpr size_t BLOCK_HEADER = 16;
constexpr uint32_t FROM_MALLOC = 0x6d616c6c;
constexpr uint32_t FROM_CALLBACK = 0x6b697421;

// Asks for 16 bytes more than requested and returns the address just past them, which keeps the
// 16-byte alignment the allocator callback has to deliver.
void* library_allocate(size_t size)
{
	Foundation* f = current.load(std::memory_order_acquire);
	char* block;
	uint32_t source;
	if (f) {
		block = static_cast<char*>(f->get_allocator_callback().allocate(size + BLOCK_HEADER, "bullet", __FILE__, __LINE__));
		source = FROM_CALLBACK;
	} else {
		block = static_cast<char*>(malloc(size + BLOCK_HEADER));
		source = FROM_MALLOC;
	}
	if (!block)
		return nullptr;
	// The tag fills the first four bytes of the header; library_free reads it back to choose
	// between free and the callback.
	memcpy(block, &source, sizeof(source));
	return block + BLOCK_HEADER;
}

void library_free(void* ptr)
{
	if (!ptr)
		return;
	// Steps back over the header, so ptr must be an address that library_allocate returned.
	char* block = static_cast<char*>(ptr) - BLOCK_HEADER;
	uint32_t source;
	memcpy(&source, block, sizeof(source));
	if (source == FROM_MALLOC) {
		free(block);
		return;
	}
	// A block of a foundation that is gone cannot be returned: it is left alone.
	if (Foundation* f = current.load(std::memory_order_acquire))
		f->get_allocator_callback().deallocate(block);
}

}  // namespace foundation_internal

namespace detail {

Foundation* current_foundation() { return foundation_internal::current.load(std::memory_order_acquire); }

void set_current_foundation(Foundation* foundation)
{
	foundation_internal::current.store(foundation, std::memory_order_release);
}

// Returns null without a report when no foundation exists or size is 0; a refusal by the callback
// is reported first, so callers need only test for null.
void* allocate(size_t size, const char* type_name)
{
	Foundation* f = current_foundation();
	if (!f || size == 0)
		return nullptr;
	void* p = f->get_allocator_callback().allocate(size, type_name, __FILE__, __LINE__);
	if (!p)
		report(ErrorCode::OUT_OF_MEMORY, __FILE__, __LINE__, "allocating %zu bytes for %s failed", size, type_name);
	return p;
}

void deallocate(void* ptr)
{
	if (!ptr)
		return;
	if (Foundation* f = current_foundation())
		f->get_allocator_callback().deallocate(ptr);
}

void kit_call(const char* call)
{
	if (KitCallObserver o = foundation_internal::observer.load(std::memory_order_acquire))
		o(call, foundation_internal::observer_user.load(std::memory_order_acquire));
}

// Formats into a fixed buffer, cutting a message after 511 characters; without a foundation there
// is no callback to tell and the report is dropped.
void report(int code, const char* file, int line, const char* format, ...)
{
	Foundation* f = current_foundation();
	if (!f)
		return;
	char message[512];
	va_list args;
	va_start(args, format);
	vsnprintf(message, sizeof(message), format, args);
	va_end(args);
	f->get_error_callback().report_error(code, message, file, line);
}

}  // namespace detail

// Both refusals go straight to the errors argument, because detail::report would send them to the
// current foundation's callback, or nowhere if there is none.
Foundation* create_foundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errors)
{
	detail::kit_call("create_foundation");
	if (version != KIT_VERSION) {
		errors.report_error(ErrorCode::INVALID_PARAMETER, "create_foundation: the kit version does not match", __FILE__,
		                    __LINE__);
		return nullptr;
	}
	if (detail::current_foundation()) {
		errors.report_error(ErrorCode::INVALID_OPERATION, "create_foundation: a foundation already exists", __FILE__,
		                    __LINE__);
		return nullptr;
	}
	void* memory = allocator.allocate(sizeof(Foundation), "Foundation", __FILE__, __LINE__);
	if (!memory)
		return nullptr;
	Foundation* f = new (memory) Foundation(allocator, errors);
	detail::set_current_foundation(f);
	btAlignedAllocSetCustom(foundation_internal::library_allocate, foundation_internal::library_free);
	return f;
}

void Foundation::release()
{
	detail::kit_call("Foundation::release");
	// A refused release leaves the foundation current and usable, so it can be called again once
	// the count has dropped to zero.
	if (_num_physics) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "Foundation::release: physics objects still exist");
		return;
	}
	// The reference is taken out of the object now because deallocate runs after the destructor
	// has ended the member's life.
	AllocatorCallback& allocator = _allocator;
	// Blocks of the library made from now on come from the process heap again;
	// the header of each block remembers which is which.
	detail::set_current_foundation(nullptr);
	this->~Foundation();
	allocator.deallocate(this);
}

void observe_kit_calls_for_test(KitCallObserver observer, void* user)
{
	// The user pointer is stored before the observer, so a thread that loads the new observer in
	// kit_call also sees the user that belongs to it.
	foundation_internal::observer_user.store(user, std::memory_order_release);
	foundation_internal::observer.store(observer, std::memory_order_release);
}

void report_error_for_test(Foundation& foundation, int code, const char* message, const char* file, int line)
{
	foundation.get_error_callback().report_error(code, message, file, line);
}

}  // namespace platform::physics
