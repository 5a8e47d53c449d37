/*
 * Takes the index of a new handle from a stack of released ones or, when that is empty, from a
 * rising counter; one critical section guards both.
 */
#include "engine/renderer/resources/render_resource_handle_allocator.h"

#include "foundation/error/error.h"

namespace kelvaron {

RenderResourceHandleAllocator::RenderResourceHandleAllocator(Allocator& allocator)
    : _unused_handles(allocator), _current_handle(0)
{
}

RenderResourceHandleAllocator::Handle RenderResourceHandleAllocator::new_handle(unsigned type)
{
	CriticalSectionHolder hold(_cs);
	unsigned index;
	if (_unused_handles.size() > 0) {
		index = _unused_handles.back();
		_unused_handles.pop_back();
	} else {
		if (_current_handle >= MAX_INDICES) {
			KV_ASSERT(_current_handle < MAX_INDICES, "More than %u render resources at once", MAX_INDICES);
			// The index would spill into the type byte and name another resource.
			panic_stop();
		}
		index = _current_handle++;
	}
	// Type 7 with index 5 gives 0x07000005.
	return (index & 0xFFFFFFu) | (type << 24);
}

void RenderResourceHandleAllocator::release_handle(Handle handle)
{
	KV_ASSERT(handle != RenderResource::NOT_INITIALIZED, "");
	if (handle == RenderResource::NOT_INITIALIZED)
		return;
	CriticalSectionHolder hold(_cs);
	// The type byte is dropped, so an index released by a texture can next serve a shader.
	_unused_handles.push_back(handle & 0xFFFFFFu);
}

}  // namespace kelvaron
