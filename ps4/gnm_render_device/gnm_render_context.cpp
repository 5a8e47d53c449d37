/*
 * Walks the packages of sorted render commands and turns them into GPU commands for one command
 * buffer. Setting a target only records it and raises a flag; bind_output_stage later writes the
 * recorded targets, then applies viewports and scissor again, because these are kept as fractions
 * of the target's size. Resource uploads have a pass of their own, while map updates are handled
 * in both passes. With a null graphics context the walk still keeps the recorded state, the mapped
 * buffers and the marker statistics up to date.
 */
#include "ps4/gnm_render_device/gnm_render_context.h"

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/gnmx/toolkit.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include <cstring>

namespace kelvaron {

// Zero is also what init_context leaves in the hashes, so afterwards the context looks as if
// nothing had been bound yet.
void GNMRenderContext::clear_recently_used_caches()
{
	rs_hash = 0;
	dss_hash = 0;
	blend_hash = 0;
	for (uint64_t& h : shader_hash)
		h = 0;
}

void init_context(GNMRenderContext* context, uint32_t context_id)
{
	// Wipes the pointers too, so resources and scoped_statistics have to be set after this call.
	// Both bind flags become false: until a target is set, bind_output_stage writes no targets.
	memset(static_cast<void*>(context), 0, sizeof(GNMRenderContext));
	// Scissors are fractions of the target, so 0, 0, 1, 1 covers it at any resolution.
	context->scissor_rect = RenderContext::ScissorRect{0.0f, 0.0f, 1.0f, 1.0f};
	context->context_id = context_id;
}

namespace gnm_render_context_internal {

uint8_t* at(void* payload, uint32_t offset) { return static_cast<uint8_t*>(payload) + offset; }

namespace gnm = platform::gnm;
namespace gnmx = platform::gnmx;

// Points the accessor's dynamic buffer at the bytes the package carries.
void map_update(GNMResourceAccessor& accessor, unsigned type, void* payload)
{
	// The cast relies on each of these messages starting with its RenderResource. The offset below
	// counts from the start of the payload, and a type other than vertex or index buffer is read
	// as a raw buffer update.
	const RenderResource* resource = static_cast<const RenderResource*>(payload);
	unsigned offset = type == RenderContext::MAP_UPDATE_VERTEX_BUFFER
	                      ? static_cast<RenderContext::MapVertexBufferUpdate*>(payload)->data_offset
	                  : type == RenderContext::MAP_UPDATE_INDEX_BUFFER
	                      ? static_cast<RenderContext::MapIndexBufferUpdate*>(payload)->data_offset
	                      : static_cast<RenderContext::MapRawBufferUpdate*>(payload)->data_offset;
	gnm_resources::update_dynamic(accessor, resource, at(payload, offset));
}

// The size of what is drawn to: the colour target of slot 0, else the depth target.
GNMRenderContext::Resolution output_resolution(const GNMRenderContext& ctx)
{
	// Only slot 0 is looked at: with a colour target in slot 1 alone, the depth target's size
	// counts. With neither bound, the size is that of the unbound depth target, 0 x 0.
	return ctx.render_targets[0] ? ctx.render_target_resolution : ctx.depth_stencil_resolution;
}

GNMRenderTarget* resolve_target(GNMRenderContext& ctx, const RenderTarget* target)
{
	// A null target is a valid request that unbinds the slot, so it is passed on as null.
	if (!target)
		return nullptr;
	return gnm_resources::lookup_render_target(*ctx.resources->context, target->render_resource_handle);
}

void marker(gnmx::GfxContext* gfxc, GNMRenderContext& ctx, const RenderContext::MarkerMessage& m)
{
	bool push = m.operation == RenderContext::MarkerMessage::PUSH;
	if (gfxc) {
		if (push)
			gfxc->push_marker(m.name);
		else
			gfxc->pop_marker();
	}
	// Runs without a graphics context as well. The name goes with the pop too, since
	// GNMScopedStatistics::scope pairs starts and stops by name.
	if (ctx.scoped_statistics)
		ctx.scoped_statistics->add(m.name, ctx.statistics, push ? GNMStatisticsEvent::START : GNMStatisticsEvent::STOP);
}

// The whole chain of every layer of a colour target; writes to it wait for
// what drew into it before.
void generate_mips(gnmx::GfxContext& gfxc, GNMRenderContext& ctx, uint32_t handle)
{
	GNMRenderTarget* target = gnm_resources::lookup_render_target(*ctx.resources->context, handle);
	// Depth targets have no colour view to work on, and slices[0] is read next, so an empty target
	// must stop here.
	if (!target || target->type != GNMRenderTarget::RENDER_TARGET || target->slices.empty())
		return;
	// Works on a copy: the slice's own view must keep its array range for later binds. For six
	// slices the copy covers 0 to 5.
	gnm::RenderTarget whole = target->slices[0].render_target[0];
	whole.set_array_view(0, whole.get_num_slices() - 1);
	gfxc.generate_mips(&whole);
}

}  // namespace gnm_render_context_internal

using namespace gnm_render_context_internal;

void gnm_render_context::dispatch_resource_updates(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx,
                                                   uint32_t n, const RenderContext::Command* commands)
{
	GNMResourceAccessor& accessor = *ctx.resources;
	GNMResourceContext& context = *accessor.context;
	for (uint32_t i = 0; i < n; ++i) {
		const RenderContext::Command& command = commands[i];
		// The stream may hold packages of other commands; the sub-stream limits the walk to this
		// command's own range.
		RenderPackageSubStream stream(*command.rps, command.offset, command.size);
		RenderPackageStream::MessageHeader* header;
		void* payload;
		while (stream.get_message(&header, &payload)) {
			const RenderResource* resource = static_cast<const RenderResource*>(payload);
			bool to_gpu = gfxc != nullptr;
			switch (header->type) {
			// Vertex and index updates carry a pointer to their data, which must still be valid
			// when this runs. Raw and constant buffer updates carry the data inside the package,
			// at an offset.
			case RenderContext::UPDATE_VERTEX_BUFFER:
				if (to_gpu)
					gnm_resources::update(context, resource,
					                      static_cast<uint8_t*>(static_cast<RenderContext::VertexBufferUpdate*>(payload)->data),
					                      *gfxc, true);
				break;
			case RenderContext::UPDATE_INDEX_BUFFER:
				if (to_gpu)
					gnm_resources::update(context, resource,
					                      static_cast<uint8_t*>(static_cast<RenderContext::IndexBufferUpdate*>(payload)->data),
					                      *gfxc, true);
				break;
			case RenderContext::UPDATE_VERTEX_DECLARATION:
				if (to_gpu)
					gnm_resources::update(context, resource, nullptr, *gfxc, false);
				break;
			case RenderContext::UPDATE_TEXTURE: {
				if (!to_gpu)
					break;
				auto* m = static_cast<RenderContext::TextureImageUpdate*>(payload);
				// The stack buffer spares a pool allocation when the surface list is short.
				TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
				Array<void*> surfaces(ta);
				surfaces.resize(m->n_surfaces);
				for (unsigned s = 0; s < m->n_surfaces; ++s)
					surfaces[s] = const_cast<void*>(RenderContext::surface(m, s));
				// What is passed is the address of the Array object itself, not of its first
				// element, so the receiver has to cast it back to an array of pointers.
				gnm_resources::update(context, resource, reinterpret_cast<uint8_t*>(&surfaces), *gfxc, false);
				break;
			}
			case RenderContext::UPDATE_RAW_BUFFER: {
				auto* m = static_cast<RenderContext::RawBufferUpdate*>(payload);
				if (to_gpu)
					gnm_resources::update(context, resource, at(payload, m->data_offset), *gfxc, false);
				break;
			}
			case RenderContext::UPDATE_CONSTANT_BUFFER: {
				auto* m = static_cast<RenderContext::ConstantBufferUpdate*>(payload);
				if (to_gpu)
					gnm_resources::update(context, resource, at(payload, m->data_offset), *gfxc, false);
				break;
			}
			// No check of to_gpu here: mapping works through the accessor and needs no graphics
			// context.
			case RenderContext::MAP_UPDATE_VERTEX_BUFFER:
			case RenderContext::MAP_UPDATE_INDEX_BUFFER:
			case RenderContext::MAP_UPDATE_RAW_BUFFER: map_update(accessor, header->type, payload); break;
			default: break;
			}
		}
	}
}

// Packages take effect in the order they are met, so state must come before the draws that use it.
// The upload types fall through to the default case and are left to dispatch_resource_updates.
void gnm_render_context::dispatch(gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                                  const RenderContext::Command* commands)
{
	GNMResourceAccessor& accessor = *ctx.resources;
	for (uint32_t i = 0; i < n; ++i) {
		const RenderContext::Command& command = commands[i];
		RenderPackageSubStream stream(*command.rps, command.offset, command.size);
		RenderPackageStream::MessageHeader* header;
		void* payload;
		while (stream.get_message(&header, &payload)) {
			switch (header->type) {
			// Handled here as well so that a buffer mapped again between two draws has its new
			// contents for the second one.
			case RenderContext::MAP_UPDATE_VERTEX_BUFFER:
			case RenderContext::MAP_UPDATE_INDEX_BUFFER:
			case RenderContext::MAP_UPDATE_RAW_BUFFER: map_update(accessor, header->type, payload); break;
			case RenderContext::SET_RENDER_TARGET: {
				auto* m = static_cast<RenderContext::SetRenderTargetMessage*>(payload);
				// Takes no graphics context: the target is only recorded and reaches the GPU
				// through bind_output_stage.
				set_render_target(ctx, resolve_target(ctx, m->target), m->surface_info);
				break;
			}
			case RenderContext::SET_DEPTH_STENCIL_TARGET: {
				auto* m = static_cast<RenderContext::SetDepthStencilTargetMessage*>(payload);
				set_depth_stencil_target(ctx, resolve_target(ctx, m->target), m->surface_info);
				break;
			}
			case RenderContext::SET_VIEWPORTS: {
				auto* m = static_cast<RenderContext::SetViewportsMessage*>(payload);
				// The viewport array lies inside the package, at an offset from the payload's
				// start; the scissor rectangles below are found the same way.
				set_viewports(gfxc, ctx, m->n_viewports,
				              reinterpret_cast<const RenderContext::Viewport*>(at(payload, m->viewports_offset)));
				break;
			}
			case RenderContext::SET_SCISSOR_RECTS: {
				auto* m = static_cast<RenderContext::SetScissorRectsMessage*>(payload);
				set_scissor_rects(gfxc, ctx, m->n_scissor_rects,
				                  reinterpret_cast<const RenderContext::ScissorRect*>(at(payload, m->scissor_rects_offset)));
				break;
			}
			case RenderContext::CLEAR: clear(gfxc, ctx, static_cast<RenderContext::ClearMessage*>(payload)->flags); break;
			case RenderContext::RENDER:
				if (gfxc)
					render(*gfxc, ctx, static_cast<const RenderJobPackage*>(payload), command.sort_key);
				break;
			case RenderContext::MARKER: marker(gfxc, ctx, *static_cast<RenderContext::MarkerMessage*>(payload)); break;
			case RenderContext::GENERATE_MIPS:
				if (gfxc)
					generate_mips(*gfxc, ctx, static_cast<RenderContext::GenerateMips*>(payload)->target);
				break;
			default: break;
			}
		}
	}
}

void gnm_render_context::set_render_target(GNMRenderContext& ctx, GNMRenderTarget* target,
                                           const RenderContext::SurfaceInfo& surface)
{
	uint32_t slot = surface.array_index;
	KV_ASSERT(slot < GNMRenderContext::MAX_RENDER_TARGETS, "Render target slot %u, at most %u slots", slot,
	          GNMRenderContext::MAX_RENDER_TARGETS);
	// Repeats the asserted condition so that a bad slot can never index past the arrays, even if
	// the assert lets execution go on.
	if (slot >= GNMRenderContext::MAX_RENDER_TARGETS)
		return;
	if (target) {
		KV_ASSERT(surface.slice < target->slices.size(), "The render target doesn't have %d slices, it's of size %d",
		          surface.slice + 1, target->slices.size());
		KV_ASSERT(surface.mip_level < target->mip_count, "The render target doesn't have %d mip levels, it's of size %d",
		          surface.mip_level + 1, target->mip_count);
		if (surface.slice >= target->slices.size() || surface.mip_level >= target->mip_count)
			return;
	}
	// Binding the same slice and level again leaves the flag down, which spares bind_output_stage
	// from writing all slots anew.
	if (ctx.render_targets[slot] == target && ctx.render_targets_slice[slot] == surface.slice &&
	    ctx.render_targets_mip_level[slot] == surface.mip_level)
		return;
	if (slot == 0) {
		ctx.render_target_resolution = GNMRenderContext::Resolution{0, 0};
		if (target) {
			const gnm::RenderTarget& level0 = target->slices[surface.slice].render_target[0];
			// Each mip level halves the size: a 1920 x 1080 target bound at level 2 gives 480 x
			// 270.
			ctx.render_target_resolution = GNMRenderContext::Resolution{level0.get_width() >> surface.mip_level,
			                                                            level0.get_height() >> surface.mip_level};
		}
	}
	// Marks which output writes this slice and level, for the wait before it is read as a texture.
	// Slot 3 gives 0x40 << 3 = 0x200; slot 7 gives 0x2000, still below the depth bit 0x4000.
	// Contexts with an id past MAX_CONTEXTS have no entry and leave no mark.
	if (target && ctx.context_id < GNMRenderTarget::MAX_CONTEXTS)
		target->wait_target_slots[surface.slice].slots[surface.mip_level][ctx.context_id] = WAIT_TARGET_SLOT_CB0 << slot;
	ctx.render_targets[slot] = target;
	ctx.render_targets_slice[slot] = surface.slice;
	ctx.render_targets_mip_level[slot] = surface.mip_level;
	ctx.bind_render_targets = true;
}

void gnm_render_context::set_depth_stencil_target(GNMRenderContext& ctx, GNMRenderTarget* target,
                                                  const RenderContext::SurfaceInfo& surface)
{
	// A slice or level out of range keeps the previous depth target bound. A null target skips the
	// check and unbinds.
	if (target && (surface.slice >= target->slices.size() || surface.mip_level >= target->mip_count)) {
		KV_ERROR("The depth target doesn't have slice %u and mip level %u", surface.slice, surface.mip_level);
		return;
	}
	if (ctx.depth_stencil_target == target && ctx.depth_stencil_target_slice == surface.slice &&
	    ctx.depth_stencil_target_mip_level == surface.mip_level)
		return;
	ctx.depth_stencil_resolution = GNMRenderContext::Resolution{0, 0};
	if (target) {
		const gnm::DepthRenderTarget& view = target->slices[surface.slice].depth_stencil[0];
		ctx.depth_stencil_resolution = GNMRenderContext::Resolution{view.get_width(), view.get_height()};
		if (ctx.context_id < GNMRenderTarget::MAX_CONTEXTS)
			target->wait_target_slots[surface.slice].slots[surface.mip_level][ctx.context_id] = WAIT_TARGET_SLOT_DB;
	}
	ctx.depth_stencil_target = target;
	ctx.depth_stencil_target_slice = surface.slice;
	ctx.depth_stencil_target_mip_level = surface.mip_level;
	ctx.bind_depth_stencil_target = true;
}

void gnm_render_context::bind_output_stage(gnmx::GfxContext& gfxc, GNMRenderContext& ctx)
{
	if (ctx.bind_render_targets) {
		// One flag stands for all slots, so all eight are written; null clears a slot whose target
		// was removed.
		for (uint32_t i = 0; i < GNMRenderContext::MAX_RENDER_TARGETS; ++i) {
			GNMRenderTarget* t = ctx.render_targets[i];
			gfxc.set_render_target(i, t ? &t->slices[ctx.render_targets_slice[i]].render_target[ctx.render_targets_mip_level[i]]
			                            : nullptr);
		}
		ctx.bind_render_targets = false;
	}
	if (ctx.bind_depth_stencil_target) {
		GNMRenderTarget* t = ctx.depth_stencil_target;
		gfxc.set_depth_render_target(
		    t ? &t->slices[ctx.depth_stencil_target_slice].depth_stencil[ctx.depth_stencil_target_mip_level] : nullptr);
		ctx.bind_depth_stencil_target = false;
	}
	// Full-target defaults come first and the recorded viewports and scissor after them, since
	// those must win. For 1920 x 1080 the scale is 960, -540 and the offset 960, 540. The negative
	// y scale puts clip-space y = 1 at row 0.
	GNMRenderContext::Resolution r = output_resolution(ctx);
	gfxc.set_screen_scissor(0, 0, r.width, r.height);
	const float scale[3] = {r.width * 0.5f, -(r.height * 0.5f), 0.5f};
	const float offset[3] = {r.width * 0.5f, r.height * 0.5f, 0.5f};
	gfxc.set_viewport(0, 0.0f, 1.0f, scale, offset);
	rebind_viewports(&gfxc, ctx);
	rebind_scissor_rects(&gfxc, ctx);
}

void gnm_render_context::set_viewports(gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                                       const RenderContext::Viewport* viewports)
{
	KV_ASSERT(n <= GNMRenderContext::MAX_VIEWPORTS, "%u viewports, at most %u", n, GNMRenderContext::MAX_VIEWPORTS);
	if (n > GNMRenderContext::MAX_VIEWPORTS)
		n = GNMRenderContext::MAX_VIEWPORTS;
	GNMRenderContext::Resolution r = output_resolution(ctx);
	float W = static_cast<float>(r.width), H = static_cast<float>(r.height);
	for (uint32_t i = 0; i < n; ++i) {
		const RenderContext::Viewport& v = viewports[i];
		// rebind_viewports passes the context's own array, in which case there is nothing to copy.
		if (&ctx.viewports[i] != &v)
			ctx.viewports[i] = v;
		if (!gfxc)
			continue;
		// Fractions become whole pixels here. On a target 1920 wide, x = 0.25 and width = 0.5 give
		// x0 = 480 and w = 960, so scale 480 and offset 960: clip-space -1 lands on pixel 480 and
		// +1 on 1440.
		int x0 = static_cast<int>(v.x * W), y0 = static_cast<int>(v.y * H);
		int w = static_cast<int>(v.width * W), h = static_cast<int>(v.height * H);
		const float scale[3] = {w / 2.0f, -h / 2.0f, 1.0f};
		const float offset[3] = {x0 + w / 2.0f, y0 + h / 2.0f, 0.0f};
		gfxc->set_viewport(i, v.min_depth, v.max_depth, scale, offset);
		// Goes through int because converting a negative float straight to unsigned is undefined.
		// A viewport that starts left of or above the target is cut at 0.
		auto clamp0 = [](float f) { int i = static_cast<int>(f); return static_cast<uint32_t>(i < 0 ? 0 : i); };
		gfxc->set_viewport_scissor(i, clamp0(v.x * W), clamp0(v.y * H), clamp0((v.x + v.width) * W),
		                           clamp0((v.y + v.height) * H), gnmx::WINDOW_OFFSET_DISABLE);
	}
	// Stores the clamped count, also without a graphics context, so that a later rebind has the
	// viewports to apply. A count of zero makes rebind_viewports do nothing.
	ctx.n_bound_viewports = n;
}

void gnm_render_context::set_scissor_rects(gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                                           const RenderContext::ScissorRect* rects)
{
	KV_ASSERT(n == 1, "n_scissor_rects == 1");
	if (n != 1)
		return;
	// Recorded as fractions before the null check, so that bind_output_stage can scale it to
	// whichever target is bound by then.
	ctx.scissor_rect = rects[0];
	if (!gfxc)
		return;
	GNMRenderContext::Resolution r = output_resolution(ctx);
	float W = static_cast<float>(r.width), H = static_cast<float>(r.height);
	const RenderContext::ScissorRect& s = ctx.scissor_rect;
	auto clamp0 = [](float f) { int i = static_cast<int>(f); return static_cast<uint32_t>(i < 0 ? 0 : i); };
	// The last two arguments are the right and bottom edges, not a size: x = 0.5 and width = 0.5
	// on a target 1920 wide give 960 to 1920. This replaces the full-target scissor that
	// bind_output_stage has just set.
	gfxc->set_screen_scissor(clamp0(s.x * W), clamp0(s.y * H), clamp0((s.x + s.width) * W),
	                         clamp0((s.y + s.height) * H));
}

void gnm_render_context::rebind_viewports(gnmx::GfxContext* gfxc, GNMRenderContext& ctx)
{
	if (ctx.n_bound_viewports)
		set_viewports(gfxc, ctx, ctx.n_bound_viewports, ctx.viewports);
}

void gnm_render_context::rebind_scissor_rects(gnmx::GfxContext* gfxc, GNMRenderContext& ctx)
{
	// Needs no check for a missing rectangle, unlike the viewports, because init_context already
	// records one that covers the whole target.
	RenderContext::ScissorRect s = ctx.scissor_rect;
	set_scissor_rects(gfxc, ctx, 1, &s);
}

void gnm_render_context::set_alpha_to_mask(gnmx::GfxContext& gfxc, const BlendStateBlock::AlphaToCoverage& a2c)
{
	// Packs enable into bit 0, round into bit 1 and the four offsets into two bits each from bit 2
	// up. The masks keep a value that is too large out of its neighbour's bits. Enable 1, round 0
	// and all offsets 2 give 1 + 8 + 32 + 128 + 512 = 0x2A9.
	uint32_t reg = (a2c.enable & 1) | ((a2c.round & 1) << 1) | ((a2c.pixel_offset00 & 3) << 2) |
	               ((a2c.pixel_offset01 & 3) << 4) | ((a2c.pixel_offset10 & 3) << 6) | ((a2c.pixel_offset11 & 3) << 8);
	gfxc.set_alpha_to_mask_control(gnm::AlphaToMaskControl{reg});
}

// Reads the recorded targets directly, so it also works while bind_output_stage still has them to
// write.
void gnm_render_context::clear(gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t flags)
{
	if (!gfxc)
		return;
	namespace toolkit = gnmx::toolkit;
	if (flags & RenderContext::CLEAR_SURFACE) {
		for (uint32_t i = 0; i < GNMRenderContext::MAX_RENDER_TARGETS; ++i) {
			GNMRenderTarget* t = ctx.render_targets[i];
			if (!t)
				continue;
			// Earlier draws into the target have to finish first, or they could land on top of the
			// cleared pixels.
			toolkit::synchronize_graphics_to_compute(*gfxc);
			const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
			toolkit::surface_util::clear_render_target(
			    *gfxc, &t->slices[ctx.render_targets_slice[i]].render_target[ctx.render_targets_mip_level[i]], black);
			// The toolkit's clear may have bound shaders and state of its own, so the hashes no
			// longer describe what is bound and the next draw must not trust them.
			ctx.clear_recently_used_caches();
		}
	}
	if ((flags & RenderContext::CLEAR_DEPTH) && ctx.depth_stencil_target) {
		const gnm::DepthRenderTarget& view =
		    ctx.depth_stencil_target->slices[ctx.depth_stencil_target_slice].depth_stencil[ctx.depth_stencil_target_mip_level];
		// Opens the scissor of viewport 0 to the whole view; a smaller viewport set earlier would
		// otherwise cut the clear short. The recorded viewports are untouched, so rebind_viewports
		// can bring them back.
		gfxc->set_viewport_scissor(0, 0, 0, view.get_width(), view.get_height(), gnmx::WINDOW_OFFSET_DISABLE);
		toolkit::surface_util::clear_depth_stencil_target(*gfxc, &view, 1.0f, 0);
		ctx.clear_recently_used_caches();
	}
}

// Compares targets only, not slices or mip levels: a target counts as bound even when another of
// its slices is the one being drawn to. The target's type decides whether the depth target or the
// colour slots are searched.
bool gnm_render_context::bound_for_rendering(const GNMRenderContext& ctx, const GNMRenderTarget* target)
{
	if (!target)
		return false;
	if (target->type == GNMRenderTarget::DEPTH_STENCIL_TARGET)
		return ctx.depth_stencil_target == target;
	for (const GNMRenderTarget* t : ctx.render_targets)
		if (t == target)
			return true;
	return false;
}

}  // namespace kelvaron
