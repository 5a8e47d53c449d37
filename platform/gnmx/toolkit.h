#pragma once
// Stand-in for the SDK's sample toolkit: clears of colour and depth-stencil
// surfaces, synchronisation between the graphics and compute pipes, and the
// memory the toolkit asks for before it is initialised.

#include "platform/gnm/descriptors.h"
#include "platform/gnmx/gfx_context.h"

#include <cstdint>

namespace platform::gnmx::toolkit {

struct MemoryRequest {
	uint32_t m_size_in_bytes;
	uint32_t m_alignment;
	void* m_memory;
};
struct MemoryRequests {
	MemoryRequest m_garlic;
	MemoryRequest m_onion;
	void init();
};

// Adds what the toolkit needs; the caller allocates it and fills m_memory.
void add_to_memory_requests(MemoryRequests* requests);
// 0, or an error when a request was not fulfilled.
int initialize_with_memory_requests(const MemoryRequests* requests);
bool is_initialized();

namespace surface_util {
// Fills every slice of the target's view with the colour (r, g, b, a).
void clear_render_target(GfxContext& gfxc, const gnm::RenderTarget* target, const float color[4]);
// Fills every slice of the view's depth with `depth` and its stencil with `stencil`.
void clear_depth_stencil_target(GfxContext& gfxc, const gnm::DepthRenderTarget* target, float depth,
                                uint8_t stencil);
}  // namespace surface_util

void synchronize_graphics_to_compute(GfxContext& gfxc);
void synchronize_compute_to_graphics(GfxContext& gfxc);

}  // namespace platform::gnmx::toolkit
