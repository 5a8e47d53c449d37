#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "foundation/error/error.h"

namespace kelvaron {

RenderInterface::RenderInterface(Application& application)
    : _application(application), _rendering(application.rendering_enabled()), _open(false), _in_frame(false),
      _frames(0), _next_fence(0)
{
}

RenderInterface::~RenderInterface() {}

void RenderInterface::open_renderer(const GNMRenderDeviceSettings& settings)
{
	_settings = settings;
	_open = true;
}

void RenderInterface::setup(IdString64 render_config, unsigned) { _render_config = render_config; }

void RenderInterface::shutdown()
{
	wait_until_idle();
	_render_config = IdString64();
}

void RenderInterface::begin_frame()
{
	KV_ASSERT(!_in_frame, "begin_frame() without end_frame()");
	_in_frame = true;
}

void RenderInterface::present_frame(unsigned) {}

void RenderInterface::end_frame()
{
	KV_ASSERT(_in_frame, "end_frame() without begin_frame()");
	_in_frame = false;
	++_frames;
}

int RenderInterface::create_fence() { return _next_fence++; }

// Nothing is queued for a render thread, so every fence has been passed.
void RenderInterface::wait_for_fence(int fence)
{
	KV_ASSERT(fence >= 0 && fence < _next_fence, "Unknown render fence %d", fence);
}

void RenderInterface::wait_until_idle() { wait_for_fence(create_fence()); }

void RenderInterface::apply_user_settings(unsigned swap_chain, DynamicConfigValue&)
{
	wait_until_idle();
	setup(_render_config, swap_chain);
	wait_until_idle();
}

void RenderInterface::back_buffer_size(unsigned, unsigned& width, unsigned& height) const
{
	width = _settings.width;
	height = _settings.height;
}

}  // namespace kelvaron
