// The render interface's console device: the console render device, its
// profiler frame hooks and its statistics.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "platform/gnm/gpu.h"
#include "ps4/gnm_render_device/gnm_render_device.h"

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

}  // namespace kelvaron
