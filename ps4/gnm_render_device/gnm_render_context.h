#pragma once
// The translation state of one command buffer, and the translation of the
// frame's resource updates into GPU copies. The translation of state, clears,
// draws and markers comes with the draw translation.

#include "engine/renderer/device/render_context.h"
#include "ps4/gnm_render_device/gnm_performance.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"

namespace kelvaron {

struct GNMRenderContext {
	struct Resolution {
		uint32_t width;
		uint32_t height;
	};
	static constexpr unsigned MAX_RENDER_TARGETS = 8;
	static constexpr unsigned MAX_VIEWPORTS = 16;
	enum Stage : unsigned { VS = 0, HS = 1, LS = 2, GS = 3, PS = 4, CS = 5, NUM_STAGES = 6 };

	Resolution render_target_resolution;
	Resolution depth_stencil_resolution;
	GNMRenderTarget* render_targets[MAX_RENDER_TARGETS];
	uint32_t render_targets_slice[MAX_RENDER_TARGETS];
	uint32_t render_targets_mip_level[MAX_RENDER_TARGETS];
	bool bind_render_targets;
	GNMRenderTarget* depth_stencil_target;
	uint32_t depth_stencil_target_slice;
	uint32_t depth_stencil_target_mip_level;
	bool bind_depth_stencil_target;
	RenderContext::Viewport viewports[MAX_VIEWPORTS];
	uint32_t n_bound_viewports;
	RenderContext::ScissorRect scissor_rect;
	uint32_t context_id;
	GNMResourceAccessor* resources;
	GNMStatistics statistics;
	GNMScopedStatistics* scoped_statistics;
	Array<GNMProfiler::Event>* profiler_events;
	uint64_t* timestamps;
	uint32_t max_timestamps;
	uint64_t rs_hash;
	uint64_t dss_hash;
	uint64_t blend_hash;
	uint64_t shader_hash[NUM_STAGES];
};

// Zeroes the record, then the scissor covers the whole target and the id is set.
void init_context(GNMRenderContext* context, uint32_t context_id);

namespace gnm_render_context {

// Executes the resource-update packages (types 0 to 9) of the commands into
// gfxc; the other packages are skipped.
void dispatch_resource_updates(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                               const RenderContext::Command* commands);

}  // namespace gnm_render_context

}  // namespace kelvaron
