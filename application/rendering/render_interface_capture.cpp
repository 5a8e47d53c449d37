// Frame capture on the render interface: the request on the main thread and
// the taps on the render thread.

#include "application/rendering/render_interface.h"

#include "application/world/render_world.h"
#include "engine/image/image_format.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/texture.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace render_interface_capture_internal {

// Stands in for held views that name no camera: made once, on first use.
RenderCamera& default_capture_camera()
{
	static RenderCamera camera(RenderWorld::default_camera_data(), matrix4x4_identity());
	return camera;
}

}  // namespace render_interface_capture_internal

using namespace render_interface_capture_internal;

// Spreads the scale * scale taps evenly inside one pixel and returns the shift in clip space,
// where the image is 2 units wide and high. With scale 2 and 1280x720, tap 1 is column 1, row 0:
// centre is 0.5, so ox = 0.0015625 * (0.5 - 1) / 2, a quarter pixel to the left, and oy is minus a
// quarter of py. Scale 1 gives no shift. Width, height and scale must not be zero.
void frame_capture::tap_offset(uint32_t tap, uint32_t scale, uint32_t width, uint32_t height, float* ox, float* oy)
{
	const float px = 2.0f / static_cast<float>(width);
	const float py = 2.0f / static_cast<float>(height);
	const float s = static_cast<float>(scale);
	const float x = static_cast<float>(tap % scale);
	const float y = static_cast<float>(tap / scale);
	// Half the index range, so that the offsets cancel out over all taps: 0.5 for scale 2, and 1
	// for scale 3, whose middle tap is unshifted.
	const float centre = (s - 1.0f) / 2.0f;
	*ox = px * (centre - x) / s;
	*oy = py * (y - centre) / s;
}

// Records the request and returns at once; begin_frame picks it up, end_frame posts it and the
// render thread runs it. The returned reference is to the shared result, whose completed flag
// turns true again when the last tap is done.
FrameCapture& RenderInterface::capture_frame(uint32_t swap_chain, uint32_t scale, TapRenderedFunction tap_rendered,
                                             void* user_data)
{
	FrameCaptureState& fc = *_frame_capture;
	const bool idle = !fc.active && !fc.start && fc.result.completed;
	KV_ASSERT_TEXT(idle, "!_frame_capture.active && !_frame_capture.start && _frame_capture.result.completed",
	               "Another frame capture is already in progress.");
	// A refused request hands back the running capture's result with its fields untouched.
	if (!idle)
		return fc.result;
	// Without a back buffer nothing has been changed yet, so completed stays true and a later
	// request can still succeed.
	const Texture* back_buffer = static_cast<const Texture*>(_global_resource_set->resource(IdString32("back_buffer")));
	if (!back_buffer)
		return fc.result;
	const ImageFormat& format = device()->render_target(static_cast<const RenderTarget*>(back_buffer), swap_chain)->format;
	fc.result.num_taps = scale * scale;
	fc.result.color_buffer_size = image_format::data_size(format, 0);
	fc.result.depth_buffer_size = 0;
	fc.result.stride = format.width;
	fc.result.completed = false;
	fc.result.id = global_random().next();
	fc.tap_rendered = tap_rendered;
	fc.user_data = user_data;
	fc.swap_chain = swap_chain;
	fc.scale = scale;
	// Set after all other fields, as this is the flag by which begin_frame takes the request up.
	fc.start = true;
	return fc.result;
}

void RenderInterface::render_captured_view(const RenderWorldMsg& msg, const Matrix4x4& shift)
{
	// A view without a camera handle uses the shared default camera, while a handle that resolves
	// to nothing skips the view.
	RenderCamera* camera = msg.camera == RenderStateObject::NOT_INITIALIZED
	                           ? &default_capture_camera()
	                           : static_cast<RenderCamera*>(msg.world->lookup_object(msg.camera));
	if (!camera)
		return;
	// The shift has to be on the camera before view parameters are built and the world is
	// rendered.
	camera->set_post_projection_transform(shift);
	device()->set_active_swap_chain(msg.sch);
	RenderWorld::RenderParams params = view_params(msg);
	params.optional_camera = camera;
	msg.world->render(params);
	// The camera outlives this call and may be the world's own, so a shift left behind would move
	// whatever it renders next.
	camera->set_post_projection_transform(matrix4x4_identity());
}

// Finds the depth target a view ends up with, or null if there is none that can be read back next
// to the colour image. Null is an ordinary outcome: the capture then delivers colour alone.
const RenderTarget* RenderInterface::capture_depth_target(const RenderWorldMsg& msg, uint32_t width, uint32_t height)
{
	RenderViewport* viewport = msg.world ? static_cast<RenderViewport*>(msg.world->lookup_object(msg.viewport)) : nullptr;
	if (!viewport || !_layer_manager || !_global_resource_set)
		return nullptr;
	const IdString32 name = viewport->viewport_data().layer_config;
	if (!_layer_manager->layer_configs().has(name))
		return nullptr;
	const LayerConfiguration& config = _layer_manager->layer_config(name);
	// Walks from the last layer to the first, and the first layer that names a depth target
	// decides. If that target is unsuitable the search ends instead of falling back to an earlier
	// layer. The i-- > 0 form also copes with an empty list, despite the unsigned index.
	for (unsigned i = config.layers.size(); i-- > 0;) {
		const IdString32 depth = config.layers[i].depth_stencil_target;
		if (depth.empty())
			continue;
		// The viewport's own resources first, as its render finds them.
		RenderResourceSet& own = viewport->resource_set();
		RenderResource* r = own.has_resource(depth)                    ? own.resource(depth)
		                    : _global_resource_set->has_resource(depth) ? _global_resource_set->resource(depth)
		                                                                : nullptr;
		if (!r || !is_render_target(r))
			return nullptr;
		const RenderTarget* target = device()->render_target(static_cast<RenderTarget*>(r), msg.sch);
		// Depth has to have the size of the back buffer, so that a depth value and a colour pixel
		// at the same position belong together.
		if (!target || target->format.pixel_format != ImageFormat::PF_DEPTH_STENCIL ||
		    target->format.width != width || target->format.height != height)
			return nullptr;
		return target;
	}
	return nullptr;
}

void RenderInterface::internal_dispatch_frame_capture()
{
	Profile p("RI::dispatch_frame_capture");
	FrameCaptureState& fc = *_frame_capture;
	// end_frame clears both flags before it posts the message, and completed stays false until the
	// end of this function. Together that keeps a second request out while the taps are drawn.
	KV_ASSERT_TEXT(!fc.start && !fc.active && !fc.result.completed,
	               "!_frame_capture.start && !_frame_capture.active && !_frame_capture.result.completed", "");
	const uint32_t n = fc.commands.size();
	if (n > 0) {
		uint32_t width = 0, height = 0;
		device_back_buffer_size(width, height);
		RenderSettings* settings = render_globals::render_settings();
		RenderSettings::Variable* fxaa = settings ? settings->find(IdString32("fxaa_enabled")) : nullptr;
		// Touched when it is a bool and currently on, so that setting it back to true below
		// restores exactly what was there.
		const bool fxaa_switched = fxaa && fxaa->is_bool() && fxaa->to_bool();
		if (fxaa_switched)
			*fxaa = false;
		// One image's worth of memory, reused for each tap: the callback has to copy what it wants
		// to keep before it returns.
		Array<char> image(memory_globals::debug_allocator());
		image.resize(fc.result.color_buffer_size);
		// The first held view (newest first) that draws with a depth target:
		// the debug world's overlay, say, has none.
		const RenderTarget* depth_target = nullptr;
		for (uint32_t i = 0; i < n && !depth_target; ++i)
			depth_target = capture_depth_target(fc.commands[i], width, height);
		// A size of 0 means no depth, and the callback then receives a null depth pointer.
		fc.result.depth_buffer_size = depth_target ? device_depth_size(*depth_target) : 0;
		Array<char> depth(memory_globals::debug_allocator());
		depth.resize(fc.result.depth_buffer_size);
		for (uint32_t tap = 0; tap < fc.result.num_taps; ++tap) {
			float ox = 0.0f, oy = 0.0f;
			frame_capture::tap_offset(tap, fc.scale, width, height, &ox, &oy);
			Matrix4x4 shift = matrix4x4_identity();
			translation(shift) = Vector3{ox, oy, 0.0f};
			for (const RenderWorldMsg& msg : fc.commands)
				render_captured_view(msg, shift);
			// Read after all held views are drawn and before the present, while the back buffer
			// still holds this tap.
			device_read_back_buffer(image.begin(), image.size());
			if (fc.result.depth_buffer_size)
				device_read_back_depth(*depth_target, depth.begin(), depth.size());
			if (fc.tap_rendered)
				fc.tap_rendered(fc.result, tap, image.begin(), fc.result.depth_buffer_size ? depth.begin() : nullptr,
				                fc.user_data);
			// Called directly rather than posted, since this already runs on the render thread.
			internal_present_frame(PresentFrameMsg{fc.swap_chain});
		}
		if (fxaa_switched)
			*fxaa = true;
		// With the setting restored and no shift, this replaces the last tap's image on the swap
		// chain by a regular one.
		render_captured_view(fc.commands[0], matrix4x4_identity());
		internal_present_frame(PresentFrameMsg{fc.swap_chain});
	}
	// Also without a view to capture: the capture completes empty rather than
	// blocking every later one.
	fc.commands.resize(0);
	fc.start = false;
	fc.result.completed = true;
}

}  // namespace kelvaron
