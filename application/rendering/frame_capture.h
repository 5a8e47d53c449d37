#pragma once
// A frame capture: the next frame's views of one swap chain are held back and,
// at the end of that frame, rendered again once per sub-pixel shifted tap of a
// scale x scale grid, each tap handed to the caller's function, then once more
// unshifted. Callers poll `completed`.

#include "application/rendering/render_interface_messages.h"
#include "foundation/collection/array.h"

#include <cstdint>

namespace kelvaron {

struct FrameCapture {
	uint32_t num_taps = 0;           // scale x scale
	uint32_t color_buffer_size = 0;  // bytes of one back-buffer image
	uint32_t depth_buffer_size = 0;  // bytes of one tap's depth and stencil; 0 without
	uint32_t stride = 0;             // pixels per row of the back buffer
	bool completed = true;           // no capture outstanding
	uint32_t id = 0;
};

// Called on the render thread once per tap, in tap order, with
// color_buffer_size bytes of colour (stride pixels a row, the back buffer's
// format) and depth_buffer_size bytes of the depth and stencil the captured
// view ends with, one 32-bit word a pixel (depth as 24-bit fixed point in the
// low bits, stencil in the high 8), stride pixels a row. The depth pointer is
// null, and depth_buffer_size 0, when that view draws with no depth-stencil
// target of the back buffer's size.
using TapRenderedFunction = void (*)(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth,
                                     void* user_data);

struct FrameCaptureState {
	explicit FrameCaptureState(Allocator& a) : commands(a) {}

	FrameCapture result;
	// The views held back during the capture frame, newest first.
	Array<RenderWorldMsg> commands;
	uint32_t swap_chain = 0xFFFFFFFFu;
	uint32_t scale = 1;
	bool active = false;
	bool start = false;
	TapRenderedFunction tap_rendered = nullptr;
	void* user_data = nullptr;
};

namespace frame_capture {

// The projected-space shift of tap t of a scale x scale grid on a w x h back buffer.
void tap_offset(uint32_t tap, uint32_t scale, uint32_t width, uint32_t height, float* ox, float* oy);

}  // namespace frame_capture

}  // namespace kelvaron
