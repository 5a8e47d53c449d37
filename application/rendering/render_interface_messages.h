#pragma once
// The records that cross from the calling threads to the render thread in the
// render interface's ring: a header {type, size} followed by the payload.
// They are in-memory records of one process; pointers are plain addresses and
// what they point to belongs to the poster until the record is handled.

#include <cstdint>

namespace kelvaron {

class Event;
class RenderContext;
class RenderResourceContext;
struct RenderDeviceSettings;

struct RenderMessage {
	uint32_t type;
	uint32_t size;  // of the whole record, header included
};

struct RenderDeviceSettingsMsg {
	RenderDeviceSettings* settings;
};

struct PresentFrameMsg {
	uint32_t handle;  // swap chain
};

struct ResourceContextsMsg {
	static constexpr uint32_t MAX_RESOURCE_CONTEXTS = 8;
	RenderResourceContext* rrcs[MAX_RESOURCE_CONTEXTS];
	uint32_t n_contexts;
};

struct RenderContextsMsg {
	static constexpr uint32_t MAX_RENDER_CONTEXTS = 8;
	RenderContext* rcs[MAX_RENDER_CONTEXTS];
	uint32_t n_rcs;
};

}  // namespace kelvaron
