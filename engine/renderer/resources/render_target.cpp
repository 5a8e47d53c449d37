/*
 * Works out the size, format and multisampling of render targets. A dependent target pulls its
 * values from its base: the base's size is scaled and rounded up, then rounded up to the
 * alignment. A new alignment therefore changes nothing until update_properties runs again.
 */
#include "engine/renderer/resources/render_target.h"

#include "engine/renderer/device/render_device.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cmath>

namespace kelvaron {

namespace render_target_internal {

// max(1, ceil(size x scale)) in single precision; a negative or not-a-number
// product is below 1 too.
unsigned scaled(unsigned size, float scale)
{
	float f = std::ceil(static_cast<float>(size) * scale);
	if (!(f >= 1.0f))
		return 1;
	// Converting a float of 2^32 or more to unsigned is undefined, so such sizes saturate;
	// positive infinity ends here too.
	if (f >= 4294967296.0f)
		return 0xFFFFFFFFu;
	return static_cast<unsigned>(f);
}

unsigned aligned(unsigned size, unsigned alignment)
{
	return static_cast<unsigned>(memory_utilities::round_up_to(uint64_t(size), uint64_t(alignment)));
}

unsigned checked_alignment(unsigned alignment)
{
	KV_ASSERT_TEXT(alignment != 0, "alignment != 0", "Render target resolution alignment 0 taken as 1");
	return alignment ? alignment : 1;
}

}  // namespace render_target_internal

using namespace render_target_internal;

RenderTarget::RenderTarget(unsigned type)
    : Texture(type),
      _swap_chain_handle(0xFFFFFFFFu),
      _msaa_desc{1, 0},
      _clear_color{0.0f, 0.0f, 0.0f, 0.0f},
      _msaa(false),
      _disable_clear(false),
      _hint_needs_clearing(false),
      _dirty(false)
{
}

void RenderTarget::set_msaa(unsigned sample_count, unsigned sample_quality)
{
	_msaa_desc = MSAADesc{sample_count, sample_quality};
	_msaa = sample_count >= 2;
}

DependentRenderTarget::DependentRenderTarget(RenderTarget* depends_on, const Vector2& scale)
    : RenderTarget(DEPENDENT_RENDER_TARGET), _depends_on(depends_on), _scale(scale), _width_alignment(1),
      _height_alignment(1)
{
}

void DependentRenderTarget::set_resolution_alignment(unsigned width_alignment, unsigned height_alignment)
{
	_width_alignment = checked_alignment(width_alignment);
	_height_alignment = checked_alignment(height_alignment);
}

void DependentRenderTarget::update_properties(RenderDevice* device)
{
	RenderTarget* base = device->render_target(_depends_on, swap_chain_handle());
	// The base must be up to date before its format is copied, so the recursion walks down the
	// chain until it meets a target that is not dependent.
	if (base->type == DEPENDENT_RENDER_TARGET)
		static_cast<DependentRenderTarget*>(base)->update_properties(device);

	// Saved first, because the assignment below overwrites the whole format.
	ImageFormat::PixelFormat own_format = format.pixel_format;
	unsigned own_mip_levels = format.mip_levels;
	format = base->format;
	if (own_format != ImageFormat::PF_UNKNOWN)
		format.pixel_format = own_format;
	format.mip_levels = own_mip_levels;

	// The width and height read here are the base's, so repeated calls do not compound the scale.
	// For example, a base width of 135 at scale 0.25 gives 33.75, rounded up to 34, and an
	// alignment of 8 makes it 40.
	format.width = aligned(scaled(format.width, _scale.x), _width_alignment);
	format.height = aligned(scaled(format.height, _scale.y), _height_alignment);
	set_msaa(base->msaa_desc().sample_count, base->msaa_desc().sample_quality);
}

}  // namespace kelvaron
