/*
 * Reports how much memory of each kind is needed, checks what the caller allocated, and records
 * clear and synchronisation packets through GfxContext. The order is MemoryRequests::init,
 * add_to_memory_requests, the caller's allocation, then initialize_with_memory_requests. The clear
 * and synchronisation functions do not look at the initialized flag.
 */
#include "platform/gnmx/toolkit.h"

#include "platform/kernel/kernel.h"

#include <atomic>
#include <cstring>

namespace platform::gnmx::toolkit {

namespace toolkit_internal {

// The console's toolkit keeps its utility shaders there; our clears are GPU
// packets and need none of it, but it is asked for and checked all the same.
constexpr uint32_t GARLIC_SIZE = 64 * 1024;
constexpr uint32_t ONION_SIZE = 16 * 1024;
constexpr uint32_t ALIGNMENT = 256;

std::atomic<bool> initialized{false};

}  // namespace toolkit_internal

using namespace toolkit_internal;

void MemoryRequests::init() { memset(this, 0, sizeof(*this)); }

void add_to_memory_requests(MemoryRequests* requests)
{
	// Sizes are added and alignments only raised, so one request can gather several users' needs,
	// but it must start zeroed. From zero this gives 65536 and 16384 bytes, both aligned to 256.
	requests->m_garlic.m_size_in_bytes += GARLIC_SIZE;
	if (requests->m_garlic.m_alignment < ALIGNMENT)
		requests->m_garlic.m_alignment = ALIGNMENT;
	requests->m_onion.m_size_in_bytes += ONION_SIZE;
	if (requests->m_onion.m_alignment < ALIGNMENT)
		requests->m_onion.m_alignment = ALIGNMENT;
}

int initialize_with_memory_requests(const MemoryRequests* requests)
{
	const MemoryRequest& g = requests->m_garlic;
	const MemoryRequest& o = requests->m_onion;
	// Larger blocks pass too. Null needs its own test, because address 0 would pass the alignment
	// check. A failure leaves the initialized flag as it was.
	if (g.m_size_in_bytes < GARLIC_SIZE || o.m_size_in_bytes < ONION_SIZE || !g.m_memory || !o.m_memory ||
	    reinterpret_cast<uintptr_t>(g.m_memory) % ALIGNMENT || reinterpret_cast<uintptr_t>(o.m_memory) % ALIGNMENT)
		return kernel::ERROR_EINVAL;
	initialized = true;
	return kernel::OK;
}

bool is_initialized() { return initialized.load(); }

void surface_util::clear_render_target(GfxContext& gfxc, const gnm::RenderTarget* target, const float color[4])
{
	if (uint32_t* p = gfxc.begin_packet(gnm::OP_CLEAR_RENDER_TARGET, 5 + gnm::words_of<gnm::RenderTarget>())) {
		for (int i = 0; i < 4; ++i)
			p[1 + i] = gnm::f32_bits(color[i]);
		memcpy(p + 5, target, sizeof(gnm::RenderTarget));
	}
}

void surface_util::clear_depth_stencil_target(GfxContext& gfxc, const gnm::DepthRenderTarget* target, float depth,
                                              uint8_t stencil)
{
	if (uint32_t* p = gfxc.begin_packet(gnm::OP_CLEAR_DEPTH_STENCIL, 4 + gnm::words_of<gnm::DepthRenderTarget>())) {
		// This word is 3 for a STENCIL_8 target and 1 otherwise; the stencil value is recorded in
		// both cases.
		p[1] = target->get_stencil_format() == gnm::STENCIL_8 ? 3 : 1;
		p[2] = gnm::f32_bits(depth);
		p[3] = stencil;
		memcpy(p + 4, target, sizeof(gnm::DepthRenderTarget));
	}
}

void synchronize_graphics_to_compute(GfxContext& gfxc) { gfxc.begin_packet(gnm::OP_SYNC_GRAPHICS_TO_COMPUTE, 1); }
void synchronize_compute_to_graphics(GfxContext& gfxc) { gfxc.begin_packet(gnm::OP_SYNC_COMPUTE_TO_GRAPHICS, 1); }

}  // namespace platform::gnmx::toolkit
