// The render interface's console device: the console render device, its
// profiler frame hooks and its statistics.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "engine/renderer/resources/render_target.h"
#include "platform/gnm/descriptors.h"
#include "platform/gnm/gpu.h"
#include "ps4/gnm_render_device/gnm_render_device.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron {

void RenderInterface::make_device()
{
	_device = _allocator.make_new<GNMRenderDevice>(_job_manager);
	_device->set_profiler(_profiler);
}

void RenderInterface::destroy_device()
{
	_allocator.make_delete(_device);
	_device = nullptr;
}

RenderDevice* RenderInterface::device() const { return _device; }

void RenderInterface::device_profiler_begin_frame() { _device->profiler_begin_frame(); }

void RenderInterface::device_profiler_end_frame() { _device->profiler_end_frame(); }

void RenderInterface::copy_device_statistics()
{
	_gnm_statistics.frame_stats = _device->frame_statistics().frame_stats;
	_gnm_statistics.scoped_statistics.events = _device->frame_statistics().scoped_statistics.events;
	_gnm_memory_statistics = _device->memory_statistics();
}

void RenderInterface::device_back_buffer_size(uint32_t& width, uint32_t& height) const
{
	width = _device->back_buffer()->format.width;
	height = _device->back_buffer()->format.height;
}

// Once everything submitted has run, the display buffer the next flip shows
// holds the image just drawn; the GPU writes it to memory when asked.
void RenderInterface::device_read_back_buffer(void* destination, uint32_t size)
{
	const GNMResourceContext& context = _device->resource_context();
	const GNMDisplayBuffers& buffers = context.display_buffers;
	const void* source = buffers.n_buffers ? buffers.targets[context.back_buffer_flip].texture.get_base_address() : nullptr;
	platform::gnm::read_back_memory(source, size);
	if (source)
		memcpy(destination, source, size);
	else
		memset(destination, 0, size);
}

namespace render_interface_ps4_internal {

// The view of a depth-stencil target's first slice with 32-bit float depth
// and 8-bit stencil, the form depth targets are made in; null for any other.
const platform::gnm::DepthRenderTarget* readable_depth(GNMRenderDevice& device, const RenderTarget& target)
{
	GNMRenderTarget* rt = gnm_resources::lookup_render_target(device.resource_context(), target.render_resource_handle);
	if (!rt || rt->slices.empty())
		return nullptr;
	const platform::gnm::DepthRenderTarget& view = rt->slices[0].depth_stencil[0];
	if (view.get_z_format() != platform::gnm::Z_FORMAT_32_FLOAT || !view.get_z_read_address() || view.get_width() == 0 ||
	    view.get_height() == 0)
		return nullptr;
	return &view;
}

}  // namespace render_interface_ps4_internal

uint32_t RenderInterface::device_depth_size(const RenderTarget& target) const
{
	using namespace render_interface_ps4_internal;
	const platform::gnm::DepthRenderTarget* view = readable_depth(*_device, target);
	return view ? view->get_width() * view->get_height() * 4 : 0;
}

// Depth lives as 32-bit floats and stencil as bytes in planes of their own;
// the capture hands them on packed, as tools read a 24-bit depth buffer with
// 8 bits of stencil.
void RenderInterface::device_read_back_depth(const RenderTarget& target, void* destination, uint32_t size)
{
	using namespace render_interface_ps4_internal;
	namespace gnm = platform::gnm;
	const gnm::DepthRenderTarget* view = readable_depth(*_device, target);
	const uint32_t width = view ? view->get_width() : 0, height = view ? view->get_height() : 0;
	if (!view || size < width * height * 4) {
		memset(destination, 0, size);
		return;
	}
	const uint32_t z_pitch = view->get_pitch();
	const float* z = static_cast<const float*>(view->get_z_read_address());
	const uint8_t* stencil = static_cast<const uint8_t*>(view->get_stencil_read_address());
	const uint32_t stencil_pitch =
	    stencil ? gnm::surface_layout::mip(gnm::DATA_FORMAT_R8_UNORM, width, height, 1, 0).pitch : 0;
	gnm::read_back_memory(z, view->get_z_slice_size_in_bytes());
	if (stencil)
		gnm::read_back_memory(stencil, view->get_stencil_slice_size_in_bytes());
	uint32_t* out = static_cast<uint32_t*>(destination);
	for (uint32_t y = 0; y < height; ++y) {
		for (uint32_t x = 0; x < width; ++x) {
			const float d = z[size_t(y) * z_pitch + x];
			// NaN reads as the far plane.
			const float clamped = d >= 0.0f ? std::min(d, 1.0f) : (d < 0.0f ? 0.0f : 1.0f);
			const uint32_t d24 = static_cast<uint32_t>(std::lround(double(clamped) * 0xFFFFFF));
			const uint32_t s = stencil ? stencil[size_t(y) * stencil_pitch + x] : 0;
			out[size_t(y) * width + x] = d24 | s << 24;
		}
	}
}

}  // namespace kelvaron
