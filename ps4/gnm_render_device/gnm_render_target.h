#pragma once
// The GPU records of render targets (colour targets with layers and mip
// levels, depth-stencil targets with one level) and of the three display
// buffers behind the back buffer.

#include "foundation/collection/array.h"
#include "platform/gnm/descriptors.h"

#include <cstdint>

namespace kelvaron {

struct GNMRenderTarget {
	enum Type : uint32_t { RENDER_TARGET = 0, DEPTH_STENCIL_TARGET = 1 };
	static constexpr uint32_t MAX_MIP_LEVELS = 14;
	// One wait slot per command-buffer chunk of a parallel dispatch.
	static constexpr uint32_t MAX_CONTEXTS = 16;

	// One view per mip level of one layer.
	union MipViews {
		platform::gnm::RenderTarget render_target[MAX_MIP_LEVELS];
		platform::gnm::DepthRenderTarget depth_stencil[MAX_MIP_LEVELS];
	};
	// What each chunk last wrote to each mip level of one layer; command
	// translation keeps them.
	struct WaitSlots {
		uint32_t slots[MAX_MIP_LEVELS][MAX_CONTEXTS];
	};
	static_assert(sizeof(WaitSlots) == 896);

	explicit GNMRenderTarget(Allocator& a) : slices(a), wait_target_slots(a), mip_count(0), texture(), type(RENDER_TARGET)
	{
	}
	GNMRenderTarget(const GNMRenderTarget&) = default;
	GNMRenderTarget& operator=(const GNMRenderTarget&) = default;

	Array<MipViews> slices;  // one per layer
	Array<WaitSlots> wait_target_slots;
	uint32_t mip_count;
	platform::gnm::Texture texture;  // the whole surface, for sampling
	Type type;
};

struct GNMDisplayBuffers {
	static constexpr uint32_t MAX_BUFFERS = 3;
	explicit GNMDisplayBuffers(Allocator& a) : targets{GNMRenderTarget(a), GNMRenderTarget(a), GNMRenderTarget(a)}, n_buffers(0)
	{
	}
	GNMRenderTarget targets[MAX_BUFFERS];
	uint32_t n_buffers;  // 3 once created
};

}  // namespace kelvaron
