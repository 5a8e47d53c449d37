#pragma once
// Hands out the numbers of the render-side object kinds, once, at start-up:
// render worlds key their object tables by them and state packages name them.

#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class JobManager;

class RenderObjectManager {
public:
	explicit RenderObjectManager(JobManager* job_manager);

	// Numbers the fifteen kinds 0 to 14 in their fixed order and stores each
	// number in its class's TYPE.
	void register_objects();
	// The next number; the name is not kept.
	uint32_t alloc_type(const char* name) { return _type++; }

	RenderObjectManager(const RenderObjectManager&) = delete;
	RenderObjectManager& operator=(const RenderObjectManager&) = delete;

private:
	TraceAllocator _allocator;
	uint32_t _type;
};

}  // namespace kelvaron
