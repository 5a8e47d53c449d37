#pragma once
// Hands out render resource handles: type << 24 | a 24-bit index shared by all
// types, the most recently released index first. One per render device.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class RenderResourceHandleAllocator {
public:
	using Handle = RenderResource::Handle;
	// Indices in use at once cannot pass the 24 bits below the type byte.
	static constexpr unsigned MAX_INDICES = 1u << 24;

	explicit RenderResourceHandleAllocator(Allocator& allocator);

	// Thread-safe. More than MAX_INDICES live indices is a fatal error.
	Handle new_handle(unsigned type);
	// Thread-safe. Only resource contexts release, when they are reset, so an
	// index is reused only after the device has destroyed its object.
	void release_handle(Handle handle);

	RenderResourceHandleAllocator(const RenderResourceHandleAllocator&) = delete;
	RenderResourceHandleAllocator& operator=(const RenderResourceHandleAllocator&) = delete;

private:
	CriticalSection _cs;
	Vector<unsigned> _unused_handles;
	unsigned _current_handle;
};

}  // namespace kelvaron
