/*
 * Creates, finds, clears and frees the GPU surfaces that the renderer draws into. Creation
 * allocates one block for a colour surface, or two for depth and stencil, and then cuts one view
 * per layer and mip level out of it. Clearing loops over those views and deletion reads the block
 * addresses from the first one, so that view must keep pointing at the start of the allocation.
 * lookup_render_target turns handles into records; for the back buffer it follows the index that
 * flip_back_buffer advances.
 */
#include "ps4/gnm_render_device/gnm_render_target.h"

#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/error/error.h"
#include "platform/gnmx/gfx_context.h"
#include "platform/gnmx/toolkit.h"
#include "platform/gpu_address/gpu_address.h"
#include "ps4/gnm_render_device/gnm_format.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include <cstring>

namespace kelvaron {

namespace gnm = platform::gnm;
namespace gpu_address = platform::gpu_address;

namespace gnm_render_target_internal {

void zero_wait_slots(GNMRenderTarget::WaitSlots& w) { memset(&w, 0, sizeof(w)); }

// Gives the record one set of views and one set of wait slots per layer. Both are zeroed in full,
// so levels at or above mip_count hold zeros, and a record reused for another target starts
// without the wait values of the former one.
void size_per_layer(GNMRenderTarget* rt, uint32_t layers, uint32_t mip_count)
{
	rt->slices.resize(layers);
	rt->wait_target_slots.resize(layers);
	rt->mip_count = mip_count;
	for (uint32_t s = 0; s < layers; ++s) {
		memset(&rt->slices[s], 0, sizeof(GNMRenderTarget::MipViews));
		zero_wait_slots(rt->wait_target_slots[s]);
	}
}

void create_colour_target(GNMRenderTarget* rt, const ImageFormat& f, Allocator& allocator)
{
	gnm::DataFormat format = gnm_format::gnm_pixel_format(f.pixel_format, false);
	gnm::TileMode tile_mode = gnm::TILE_MODE_THIN_1D_THIN;
	int status = gpu_address::compute_surface_tile_mode(&tile_mode, gpu_address::SURFACE_TYPE_COLOR_TARGET, format, 1);
	KV_ASSERT(status == gpu_address::STATUS_SUCCESS, "GpuAddress::computeSurfaceTileMode failed: 0x%08X for render target",
	          static_cast<unsigned>(status));
	uint32_t array_slices = f.type == ImageFormat::IMAGE2D || f.type == ImageFormat::IMAGECUBE ? 1 : f.layers;
	bool cube = f.type == ImageFormat::IMAGECUBE;
	gnm::SizeAlign size_align = rt->texture.init_as_2d_array(f.width, f.height, array_slices, f.mip_levels, format,
	                                                         tile_mode, gnm::NUM_FRAGMENTS_1, cube);
	KV_ASSERT(size_align.m_size != 0 && size_align.m_align != 0, "RenderTarget::init failed");
	if (size_align.m_size == 0)
		return;
	// The size is known only after init_as_2d_array, so the address is set here; it must be in
	// place before the views below are cut, as they take it from the texture.
	rt->texture.set_base_address(allocator.allocate(size_align.m_size, size_align.m_align));
	rt->type = GNMRenderTarget::RENDER_TARGET;
	size_per_layer(rt, f.layers, f.mip_levels);
	for (uint32_t s = 0; s < f.layers; ++s) {
		for (uint32_t m = 0; m < f.mip_levels; ++m) {
			// The layer is selected on a copy, because rt->texture must go on covering the whole
			// surface. With 6 layers and 3 levels this makes 18 views.
			gnm::Texture view = rt->texture;
			view.set_array_view(s, s);
			rt->slices[s].render_target[m].init_from_texture(&view, m);
		}
	}
	if (f.layers > 0)
		KV_ASSERT(rt->slices[0].render_target[0].get_base_address() == rt->texture.get_base_address(), "");
}

// Depth and stencil live in two separate allocations, and delete_render_target frees both. An
// 8-bit stencil is made with either depth format, the 16-bit one too.
void create_depth_stencil_target(GNMRenderTarget* rt, const ImageFormat& f, Allocator& allocator)
{
	KV_ASSERT_TEXT(f.mip_levels == 1, "mip_levels == 1", "Gnm doesn't support several mip levels for depth stencil targets.");
	gnm::ZFormat z_format = f.pixel_format == ImageFormat::PF_DEPTH16 ? gnm::Z_FORMAT_16 : gnm::Z_FORMAT_32_FLOAT;
	gnm::TileMode tile_mode = gnm::TILE_MODE_DEPTH_1D_THIN;
	int status = gpu_address::compute_surface_tile_mode(&tile_mode, gpu_address::SURFACE_TYPE_DEPTH_ONLY_TARGET,
	                                                    gnm::DataFormat::build(z_format), 1);
	KV_ASSERT(status == gpu_address::STATUS_SUCCESS,
	          "GpuAddress::computeSurfaceTileMode failed: 0x%08X for depth stencil target:", static_cast<unsigned>(status));
	gnm::DepthRenderTarget depth;
	gnm::SizeAlign stencil_size_align;
	gnm::SizeAlign depth_size_align = depth.init(f.width, f.height, f.layers, z_format, gnm::STENCIL_8, tile_mode,
	                                             gnm::NUM_FRAGMENTS_1, &stencil_size_align, nullptr);
	KV_ASSERT(depth_size_align.m_size != 0 && depth_size_align.m_align != 0, "DepthRenderTarget::init failed");
	if (depth_size_align.m_size == 0)
		return;
	void* stencil = allocator.allocate(stencil_size_align.m_size, stencil_size_align.m_align);
	void* z = allocator.allocate(depth_size_align.m_size, depth_size_align.m_align);
	depth.set_addresses(z, stencil);
	rt->texture.init_from_depth_render_target(&depth, f.type == ImageFormat::IMAGECUBE);
	rt->type = GNMRenderTarget::DEPTH_STENCIL_TARGET;
	size_per_layer(rt, f.layers, 1);
	// Each layer gets a copy of the full descriptor narrowed to that layer; layer 0 keeps the base
	// addresses, which deletion relies on.
	for (uint32_t s = 0; s < f.layers; ++s) {
		rt->slices[s].depth_stencil[0] = depth;
		rt->slices[s].depth_stencil[0].set_array_view(s, s);
	}
	if (f.layers > 0) {
		KV_ASSERT(rt->slices[0].depth_stencil[0].get_z_read_address() == depth.get_z_read_address(), "");
		KV_ASSERT(rt->slices[0].depth_stencil[0].get_stencil_read_address() == depth.get_stencil_read_address(), "");
	}
}

}  // namespace gnm_render_target_internal

using namespace gnm_render_target_internal;

// A target has one view per mip level and layer, and at most 14 levels: more is
// reported and the target gets no memory.
void gnm_resources::create_render_target(GNMRenderTarget* rt, const RenderTarget* target, Allocator& allocator)
{
	const ImageFormat& f = target->format;
	KV_ASSERT(f.mip_levels <= GNMRenderTarget::MAX_MIP_LEVELS, "A render target has at most 14 mip levels, not %u",
	          f.mip_levels);
	if (f.mip_levels > GNMRenderTarget::MAX_MIP_LEVELS)
		return;
	if (is_depth_stencil_target(f.pixel_format))
		create_depth_stencil_target(rt, f, allocator);
	else
		create_colour_target(rt, f, allocator);
	rt->texture.set_resource_memory_type(gnm::RESOURCE_MEMORY_TYPE_GC);
}

// Sets up only level 0 of a single layer in each target and does not touch its texture. The type
// is still RENDER_TARGET from the constructor, which makes deletion take the colour branch.
void gnm_resources::create_display_buffers(GNMDisplayBuffers* db, const BackBufferWrapper* back_buffer,
                                           Allocator& allocator)
{
	gnm::DataFormat format = gnm::DATA_FORMAT_B8G8R8A8_UNORM;
	gnm::TileMode tile_mode = gnm::TILE_MODE_DISPLAY_2D_THIN;
	gpu_address::compute_surface_tile_mode(&tile_mode, gpu_address::SURFACE_TYPE_COLOR_TARGET_DISPLAYABLE, format, 1);
	db->n_buffers = GNMDisplayBuffers::MAX_BUFFERS;
	for (GNMRenderTarget& rt : db->targets) {
		size_per_layer(&rt, 1, 1);
		gnm::RenderTarget& colour = rt.slices[0].render_target[0];
		gnm::SizeAlign sa = colour.init(back_buffer->format.width, back_buffer->format.height, 1, format, tile_mode,
		                                gnm::NUM_SAMPLES_1, gnm::NUM_FRAGMENTS_1, nullptr, nullptr);
		void* memory = sa.m_size ? allocator.allocate(sa.m_size, sa.m_align) : nullptr;
		// One byte value throughout looks the same in any tiling, so the processor can fill the
		// surface without knowing its layout. As 8-bit UNORM, 0x80 is 128 / 255, about 0.5 in each
		// channel, alpha included.
		if (memory)
			memset(memory, 0x80, sa.m_size);
		colour.set_base_address(memory);
	}
}

// An empty slices array means that creation stopped before allocating or that the target was
// already deleted, and there is nothing to free. Clearing the arrays at the end keeps this true
// for a second call.
void gnm_resources::delete_render_target(GNMRenderTarget& rt, Allocator& allocator)
{
	if (rt.slices.empty())
		return;
	if (rt.type == GNMRenderTarget::RENDER_TARGET) {
		allocator.deallocate(rt.slices[0].render_target[0].get_base_address());
	} else {
		allocator.deallocate(rt.slices[0].depth_stencil[0].get_z_read_address());
		allocator.deallocate(rt.slices[0].depth_stencil[0].get_stencil_read_address());
	}
	rt.slices.clear();
	rt.wait_target_slots.clear();
	rt.mip_count = 0;
}

void gnm_resources::delete_display_buffers(GNMDisplayBuffers& db, Allocator& allocator)
{
	for (uint32_t i = 0; i < db.n_buffers; ++i)
		delete_render_target(db.targets[i], allocator);
}

// The pointer leads into render_targets, so it must not be kept across an allocation that may grow
// that array. An unknown handle is reported and gives null, which callers have to check.
GNMRenderTarget* gnm_resources::lookup_render_target(GNMResourceContext& context, uint32_t handle)
{
	if (render_resource::handle_type(handle) == RenderResource::BACK_BUFFER_WRAPPER)
		return &context.display_buffers.targets[context.back_buffer_flip];
	uint32_t index = render_resource::handle_index(handle);
	uint32_t slot = index < context.resource_lut.size() ? context.resource_lut[index] : GNMResourceContext::NOT_INITIALIZED;
	if (index == 0xFFFFFF || slot >= context.render_targets.size()) {
		KV_ERROR("Failed looking up render target texture");
		return nullptr;
	}
	return &context.render_targets[slot];
}

void gnm_resources::clear_render_targets(GNMResourceAccessor& accessor, platform::gnmx::GfxContext& gfxc,
                                         RenderDevice& device, uint32_t)
{
	namespace toolkit = platform::gnmx::toolkit;
	for (RenderTarget* target : device.render_targets()) {
		if (target->render_resource_handle == RenderResource::NOT_INITIALIZED)
			continue;
		// disable_clear wins over both other flags: a multisampled target that has it set is left
		// as it is.
		if (!(target->msaa() || target->hint_needs_clearing()) || target->disable_clear())
			continue;
		GNMRenderTarget* rt = lookup_render_target(*accessor.context, target->render_resource_handle);
		if (!rt)
			continue;
		bool depth = is_depth_stencil_target(target->format.pixel_format);
		for (uint32_t s = 0; s < rt->slices.size(); ++s) {
			for (uint32_t m = 0; m < rt->mip_count; ++m) {
				if (!depth) {
					const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
					toolkit::surface_util::clear_render_target(gfxc, &rt->slices[s].render_target[m], black);
				} else {
					const gnm::DepthRenderTarget& view = rt->slices[s].depth_stencil[m];
					// The depth clear gets a viewport the size of its view, and this method does
					// not restore the former one. Depth goes to 1.0 and stencil to 0.
					gfxc.set_viewport_scissor(0, 0, 0, view.get_width(), view.get_height(),
					                          platform::gnmx::WINDOW_OFFSET_DISABLE);
					toolkit::surface_util::clear_depth_stencil_target(gfxc, &view, 1.0f, 0);
				}
			}
		}
	}
}

// With three buffers the index runs 0, 1, 2, 0. The display buffers must be created first, since
// n_buffers is 0 until then and the modulo would divide by zero.
void gnm_resources::flip_back_buffer(GNMResourceContext& context)
{
	context.back_buffer_flip = (context.back_buffer_flip + 1) % context.display_buffers.n_buffers;
}

}  // namespace kelvaron
