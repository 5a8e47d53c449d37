// The frame and context operations of the render interface: the main-thread
// halves that post a frame's records and hand contexts over, and the render
// thread's halves.

#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

// A capture starts at a frame boundary: a request made in the middle of a frame stays pending in
// start until the next call here.
void RenderInterface::begin_frame()
{
	if (_frame_capture->start)
		_frame_capture->active = true;
	post_message<int32_t>(BEGIN_FRAME, nullptr);
}

void RenderInterface::end_frame()
{
	_world_renders = 0;
	_user_settings_applied = false;
	// The flags are cleared before the message goes out, because the render thread asserts that
	// both are off. The message goes ahead of END_FRAME, so the taps still belong to the frame
	// being closed.
	if (_frame_capture->active) {
		_frame_capture->start = false;
		_frame_capture->active = false;
		post_message<int32_t>(DISPATCH_FRAME_CAPTURE, nullptr);
	}
	post_message<int32_t>(END_FRAME, nullptr);
}

void RenderInterface::present_frame(uint32_t swap_chain)
{
	// The captured swap chain shows the capture's images instead.
	if (_frame_capture->active && swap_chain == _frame_capture->swap_chain)
		return;
	PresentFrameMsg msg{swap_chain};
	post_message(PRESENT_FRAME, &msg);
}

void RenderInterface::internal_begin_frame()
{
	Profile p("RI::begin_frame");
	device_profiler_begin_frame();
}

void RenderInterface::internal_end_frame()
{
	Profile p("RI::end_frame");
	device_profiler_end_frame();
	// The render thread walks the world list here while other threads may want to change it, so
	// the lock is held for the whole loop.
	CriticalSectionHolder hold(_worlds_cs);
	for (WorldEntry& e : _worlds) {
		e.render_world->flush_guis();
		e.render_world->update_last_world_matrices();
	}
}

void RenderInterface::internal_present_frame(const PresentFrameMsg& msg)
{
	Profile p("RI::present_frame");
	device()->present(msg.handle);
	// Statistics are gathered on presents of swap chain 0 alone; otherwise a frame shown on
	// several swap chains would split its counters over several copies.
	if (msg.handle != 0)
		return;
	CriticalSectionHolder hold(_statistics_cs);
	copy_device_statistics();
	// Read before the reset, so the counters cover what was culled since the previous present of
	// swap chain 0.
	_culling_stats.retrieve_counters(&_culling_counters);
	_culling_stats.reset();
}

// --- contexts ----------------------------------------------------------------

RenderResourceContext* RenderInterface::new_resource_context() { return device()->new_resource_context(); }

// A context handed to the render thread is read there until the thread lifts
// its write protection: a caller on another thread that releases it right after
// dispatching (the resource and shader managers' "complete") waits for that,
// instead of freeing what the render thread is about to read.
void RenderInterface::release_resource_context(RenderResourceContext& context)
{
	// On the render thread itself the wait is skipped: that thread is the one that lifts the
	// protection, so it would be waiting for itself.
	if (ThreadManager::current_thread_id() != _render_thread_id)
		context.wait();
	device()->release_resource_context(&context);
}

// Hands a batch of contexts to the render thread. The pointers are copied into the message, so the
// array may go away after the call, but the contexts have to live until internal_dispatch has
// finished with them.
void RenderInterface::dispatch(uint32_t n, RenderResourceContext** contexts)
{
	ResourceContextsMsg msg{};
	KV_ASSERT_TEXT(n < ResourceContextsMsg::MAX_RESOURCE_CONTEXTS,
	               "n_contexts < ResourceContextsMsg::MAX_RESOURCE_CONTEXTS", "");
	// A refused batch returns before any context is write-protected, so releasing those contexts
	// later has nothing to wait for.
	if (n >= ResourceContextsMsg::MAX_RESOURCE_CONTEXTS)
		return;
	msg.n_contexts = n;
	for (uint32_t i = 0; i < n; ++i) {
		msg.rrcs[i] = contexts[i];
		// Has to happen before the message is posted. Done afterwards, it could protect a context
		// the render thread had already finished with, and release_resource_context would wait for
		// a lift that never comes.
		contexts[i]->write_protect(true);
	}
	post_message(DISPATCH_RESOURCE_CONTEXTS, &msg);
}

void RenderInterface::internal_dispatch(const ResourceContextsMsg& msg)
{
	RenderResourceContext* contexts[ResourceContextsMsg::MAX_RESOURCE_CONTEXTS];
	for (uint32_t i = 0; i < msg.n_contexts; ++i)
		contexts[i] = msg.rrcs[i];
	device()->dispatch(msg.n_contexts, contexts);
	// Lifted after the device has consumed the contexts, since this is the signal that lets a
	// waiting release_resource_context go on and free them.
	for (uint32_t i = 0; i < msg.n_contexts; ++i)
		contexts[i]->write_protect(false);
}

RenderContext* RenderInterface::new_render_context() { return device()->new_context(); }

// Render contexts carry no write protection, unlike resource contexts. Their lifetime rests on
// message order instead: the caller posts the release after the dispatch and does not touch the
// context in between.
void RenderInterface::dispatch(RenderContext& context)
{
	RenderContextsMsg msg{};
	msg.rcs[0] = &context;
	msg.n_rcs = 1;
	post_message(DISPATCH_RENDER_CONTEXTS, &msg);
}

void RenderInterface::dispatch(uint32_t n, RenderContext** contexts)
{
	KV_ASSERT_TEXT(n < RenderContextsMsg::MAX_RENDER_CONTEXTS, "n_contexts < RenderContextsMsg::MAX_RENDER_CONTEXTS",
	               "");
	if (n >= RenderContextsMsg::MAX_RENDER_CONTEXTS)
		return;
	RenderContextsMsg msg{};
	for (uint32_t i = 0; i < n; ++i)
		msg.rcs[i] = contexts[i];
	msg.n_rcs = n;
	post_message(DISPATCH_RENDER_CONTEXTS, &msg);
}

// Posts the release instead of freeing here, so that it queues up behind a dispatch of the same
// context and the caller need not wait.
void RenderInterface::release_render_context(RenderContext& context)
{
	RenderContextsMsg msg{};
	msg.rcs[0] = &context;
	msg.n_rcs = 1;
	post_message(RELEASE_RENDER_CONTEXTS, &msg);
}

void RenderInterface::internal_dispatch_render_contexts(const RenderContextsMsg& msg)
{
	RenderContext* contexts[RenderContextsMsg::MAX_RENDER_CONTEXTS];
	for (uint32_t i = 0; i < msg.n_rcs; ++i)
		contexts[i] = msg.rcs[i];
	device()->dispatch(msg.n_rcs, contexts);
}

void RenderInterface::internal_release_render_contexts(const RenderContextsMsg& msg)
{
	// One call for each context, already on the render thread, so the device is used directly.
	for (uint32_t i = 0; i < msg.n_rcs; ++i)
		device()->release_context(msg.rcs[i]);
}

// The swap chain argument is ignored: the size is the same whichever one is asked for.
void RenderInterface::back_buffer_size(uint32_t, uint32_t& width, uint32_t& height) const
{
	device_back_buffer_size(width, height);
}

// --- the functions of the resource and shader managers ------------------------

RenderResourceContext& render_interface::new_resource_context(void* user)
{
	// The user pointer of these functions must be the RenderInterface itself; the cast does not
	// check it.
	return *static_cast<RenderInterface*>(user)->new_resource_context();
}

void render_interface::dispatch_resource_context(void* user, RenderResourceContext& context)
{
	static_cast<RenderInterface*>(user)->dispatch(context);
}

void render_interface::release_resource_context(void* user, RenderResourceContext& context)
{
	static_cast<RenderInterface*>(user)->release_resource_context(context);
}

// Dispatch and release in one step. Off the render thread, the release waits until the context has
// been handled, so the work has been passed to the device when this returns.
void render_interface::complete_resource_context(void* user, RenderResourceContext& context)
{
	dispatch_resource_context(user, context);
	release_resource_context(user, context);
}

}  // namespace kelvaron
