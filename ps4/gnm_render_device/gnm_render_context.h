#pragma once
// The translation of the device-independent render commands into GPU
// commands: the state of one command buffer (targets, viewports, the hashes of
// the state blocks and shaders last bound, so that equal ones are not bound
// again), resource updates, state, clears, draws, dispatches and markers.
// The functions that take the graphics context as a pointer accept null: then
// state is recorded in the context and nothing is written.

#include "engine/renderer/device/render_context.h"
#include "platform/gnm/render_state.h"
#include "platform/gnmx/gfx_context.h"
#include "ps4/gnm_render_device/gnm_performance.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"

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

	// The next draw binds every state block and shader again.
	void clear_recently_used_caches();
};

// What a render target wait slot holds: which outputs wrote the target.
constexpr uint32_t WAIT_TARGET_SLOT_CB0 = 0x40;
constexpr uint32_t WAIT_TARGET_SLOT_DB = 0x4000;
// The vertex buffers one draw binds at most.
constexpr uint32_t MAX_SIMULTANEOUS_VBS = 4;
constexpr uint32_t MAX_CONTEXTS_IN_FLIGHT = 16;

struct RenderJobPackage;

// Zeroes the record, then the scissor covers the whole target and the id is set.
void init_context(GNMRenderContext* context, uint32_t context_id);

namespace gnm_render_context {

// Executes the resource-update packages (types 0 to 9) of the commands into
// gfxc; the other packages are skipped.
void dispatch_resource_updates(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                               const RenderContext::Command* commands);
// Executes the state, clear, draw, map and marker packages of the commands.
void dispatch(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
              const RenderContext::Command* commands);

void render(platform::gnmx::GfxContext& gfxc, GNMRenderContext& ctx, const RenderJobPackage* package,
            uint64_t sort_key);
void bind_resources(platform::gnmx::GfxContext& gfxc, GNMRenderContext& ctx, platform::gnm::ShaderStage stage,
                    const GNMShaderLibrary& library, const GNMShaderPassData::ShaderProgram& program,
                    const ShaderResources* resources, const void* data);
// A render target read as a texture first waits for this context's writes to
// it, once per written slice and mip level.
const platform::gnm::Texture* lookup_texture(platform::gnmx::GfxContext& gfxc, GNMRenderContext& ctx,
                                             uint32_t handle);

void set_render_target(GNMRenderContext& ctx, GNMRenderTarget* target, const RenderContext::SurfaceInfo& surface);
void set_depth_stencil_target(GNMRenderContext& ctx, GNMRenderTarget* target,
                              const RenderContext::SurfaceInfo& surface);
void set_viewports(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                   const RenderContext::Viewport* viewports);
void set_scissor_rects(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t n,
                       const RenderContext::ScissorRect* rects);
void rebind_viewports(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx);
void rebind_scissor_rects(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx);
void bind_output_stage(platform::gnmx::GfxContext& gfxc, GNMRenderContext& ctx);
void set_alpha_to_mask(platform::gnmx::GfxContext& gfxc, const BlendStateBlock::AlphaToCoverage& a2c);
void clear(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx, uint32_t flags);
bool bound_for_rendering(const GNMRenderContext& ctx, const GNMRenderTarget* target);

}  // namespace gnm_render_context

}  // namespace kelvaron
