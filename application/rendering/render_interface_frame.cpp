// The frame and context operations of the render interface: the main-thread
// halves that post a frame's records and hand contexts over, and the render
// thread's halves.

#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

void RenderInterface::begin_frame() { post_message<int32_t>(BEGIN_FRAME, nullptr); }

void RenderInterface::end_frame() { post_message<int32_t>(END_FRAME, nullptr); }

void RenderInterface::present_frame(uint32_t swap_chain)
{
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
}

void RenderInterface::internal_present_frame(const PresentFrameMsg& msg)
{
	Profile p("RI::present_frame");
	device()->present(msg.handle);
	if (msg.handle != 0)
		return;
	CriticalSectionHolder hold(_statistics_cs);
	copy_device_statistics();
	_culling_stats.retrieve_counters(&_culling_counters);
	_culling_stats.reset();
}

// --- contexts ----------------------------------------------------------------

RenderResourceContext* RenderInterface::new_resource_context() { return device()->new_resource_context(); }

void RenderInterface::release_resource_context(RenderResourceContext& context)
{
	device()->release_resource_context(&context);
}

void RenderInterface::dispatch(uint32_t n, RenderResourceContext** contexts)
{
	ResourceContextsMsg msg{};
	KV_ASSERT_TEXT(n < ResourceContextsMsg::MAX_RESOURCE_CONTEXTS,
	               "n_contexts < ResourceContextsMsg::MAX_RESOURCE_CONTEXTS", "");
	if (n >= ResourceContextsMsg::MAX_RESOURCE_CONTEXTS)
		return;
	msg.n_contexts = n;
	for (uint32_t i = 0; i < n; ++i) {
		msg.rrcs[i] = contexts[i];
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
	for (uint32_t i = 0; i < msg.n_contexts; ++i)
		contexts[i]->write_protect(false);
}

RenderContext* RenderInterface::new_render_context() { return device()->new_context(); }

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
	for (uint32_t i = 0; i < msg.n_rcs; ++i)
		device()->release_context(msg.rcs[i]);
}

// --- the render configuration ------------------------------------------------

void RenderInterface::setup(IdString64 render_config, uint32_t)
{
	_settings_resource = render_config;
	load_viewport_templates();
}

void RenderInterface::shutdown()
{
	wait_until_idle();
	unload_viewport_templates();
	_settings_resource = IdString64();
}

// Shader libraries, render configurations, caps and settings are not held by
// this form yet: their words are known and change nothing.
bool RenderInterface::command(const char* a, const char* b, const char* c)
{
	if (strcmp(a, "set") == 0) {
		bool on = strcmp(c, "true") == 0;
		if (strcmp(b, "debug_draw_lights") == 0)
			_debug_draw.lights = on;
		else if (strcmp(b, "debug_draw_culling") == 0)
			_debug_draw.culling = on;
		else if (strcmp(b, "debug_draw_occluders") == 0)
			_debug_draw.occluders = on;
		else if (strcmp(b, "debug_draw_occludees") == 0)
			_debug_draw.occludees = on;
		return true;
	}
	for (const char* known : {"reload_shader_lib", "reload_config", "caps", "settings"})
		if (strcmp(a, known) == 0)
			return true;
	return false;
}

void RenderInterface::apply_user_settings(uint32_t swap_chain, DynamicConfigValue&)
{
	wait_until_idle();
	setup(_settings_resource, swap_chain);
	wait_until_idle();
}

void RenderInterface::back_buffer_size(uint32_t, uint32_t& width, uint32_t& height) const
{
	device_back_buffer_size(width, height);
}

// --- the functions of the resource and shader managers ------------------------

RenderResourceContext& render_interface::new_resource_context(void* user)
{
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

void render_interface::complete_resource_context(void* user, RenderResourceContext& context)
{
	dispatch_resource_context(user, context);
	release_resource_context(user, context);
}

}  // namespace kelvaron
