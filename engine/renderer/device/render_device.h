#pragma once
// The abstract GPU device of the renderer. It owns what every platform shares:
// the handle allocator of render resources, the back-buffer stand-in, a pool of
// render contexts and the registry of render targets; and it turns the render
// contexts of a frame into one command list sorted by key. A platform back end
// derives from it for the display, presenting, resource contexts and executing
// packages.
//
// What a platform device does:
// - open: prepares the display, gives the back buffer a handle of type
//   BACK_BUFFER_WRAPPER from the handle allocator and registers it with
//   register_back_buffer.
// - new_resource_context: a RenderResourceContext on the device allocator with
//   Allocators {device, device, garlic pool, onion pool}, the device's handle
//   allocator and the device.
// - dispatch of resource contexts: for each in order, reads its packages in
//   stream order, creating the device object of each ALLOC_ package under its
//   handle and destroying that of each DEALLOC_ package.
// - dispatch of render contexts: prepare_command_list, then reads each
//   command's packages as the slice offset .. offset + size of its stream.
// - release_context: may keep a context until the GPU no longer reads its
//   stream, then hands it to the base release_context.

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device_settings.h"
#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class JobManager;
class RenderResourceContext;

class RenderDevice {
public:
	using Commands = Array<RenderContext::Command>;
	using SwapChainHandle = unsigned;
	// Released contexts kept with their buffers for reuse.
	static constexpr unsigned MAX_UNUSED_RENDER_CONTEXTS = 24;

	RenderDevice();
	virtual ~RenderDevice();

	virtual bool open(RenderDeviceSettings* settings) = 0;
	virtual void present(SwapChainHandle swap_chain) = 0;
	// Thread-safe: the oldest released context, or a new one.
	virtual RenderContext* new_context();
	// Thread-safe: resets the context and pools it, deleting the oldest pooled
	// one when the pool is full.
	virtual void release_context(RenderContext* rc);
	virtual void dispatch(unsigned n, RenderContext** contexts) = 0;
	virtual RenderResourceContext* new_resource_context() = 0;
	// Deletes the context, which returns the handles of its deallocations.
	virtual void release_resource_context(RenderResourceContext* rrc);
	virtual void dispatch(unsigned n, RenderResourceContext** contexts) = 0;

	// For the device's destruction: deletes every context it made.
	void destroy_render_contexts();
	// The parent allocator of contexts made from now on.
	void set_render_context_allocator(Allocator* allocator) { _render_context_allocator = allocator; }

	// Not locked: (un)registration goes through resource contexts, one thread
	// at a time. A dependent target is sized before it is added.
	void register_render_target(RenderTarget* rt);
	void unregister_render_target(RenderTarget* rt);
	void register_back_buffer(RenderTarget* rt) { register_render_target(rt); }
	void unregister_back_buffer(RenderTarget* rt) { unregister_render_target(rt); }
	// The target that stands for `rt` in a swap chain; here `rt` itself.
	RenderTarget* render_target(RenderTarget* rt, unsigned swap_chain_index) { return rt; }
	const RenderTarget* render_target(const RenderTarget* rt, unsigned swap_chain_index) const { return rt; }
	void set_active_swap_chain(unsigned) {}
	BackBufferWrapper* back_buffer() const { return _back_buffer; }
	Vector<RenderTarget*>& render_targets() { return _render_targets; }

	// The frame's command list: the commands of the n contexts in context and
	// recording order, sorted stably by key with a least-significant-byte radix
	// sort that skips the key bytes all commands share. `scratch` is working
	// storage; its contents mean nothing afterwards. With a job manager whose
	// threads a frame this large is worth sharing, each context's commands are
	// first put in key order where they are (a context sorted by its recorder
	// costs nothing here) and the contexts are merged on those threads, to the
	// same list.
	static void prepare_command_list(Commands& commands, Commands& scratch, unsigned n, RenderContext** contexts,
	                                 JobManager* jobs = nullptr);

	RenderDevice(const RenderDevice&) = delete;
	RenderDevice& operator=(const RenderDevice&) = delete;

protected:
	RenderResourceHandleAllocator* _handle_allocator;
	Allocator* _render_context_allocator;
	TraceAllocator _allocator;
	BackBufferWrapper* _back_buffer;
	Array<RenderContext*> _render_contexts;
	Deque<RenderContext*> _unused_render_contexts;
	CriticalSection _render_context_cs;
	Vector<RenderTarget*> _render_targets;
};

}  // namespace kelvaron
