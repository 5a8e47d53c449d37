#pragma once
// Render targets: textures the device renders into, targets whose size follows
// another target, and the stand-in for the display's back buffer.

#include "engine/renderer/resources/texture.h"
#include "foundation/math/color32.h"
#include "foundation/math/vector2.h"

namespace kelvaron {

class RenderDevice;

struct MSAADesc {
	unsigned sample_count;
	unsigned sample_quality;
};

class RenderTarget : public Texture {
public:
	explicit RenderTarget(unsigned type);

	void set_clear_color(const Color32& color) { _clear_color = color; }
	const Color32& clear_color() const { return _clear_color; }
	// Multisampling is on from 2 samples.
	void set_msaa(unsigned sample_count, unsigned sample_quality);
	void set_disable_clear(bool disable) { _disable_clear = disable; }
	void set_hint_needs_clearing(bool needs) { _hint_needs_clearing = needs; }

	bool msaa() const { return _msaa; }
	bool disable_clear() const { return _disable_clear; }
	bool hint_needs_clearing() const { return _hint_needs_clearing; }
	unsigned swap_chain_handle() const { return _swap_chain_handle; }
	const MSAADesc& msaa_desc() const { return _msaa_desc; }

	unsigned _swap_chain_handle;  // 0xFFFFFFFF: none
	MSAADesc _msaa_desc;
	Color32 _clear_color;
	bool _msaa;
	bool _disable_clear;
	bool _hint_needs_clearing;
	bool _dirty;
};
static_assert(sizeof(RenderTarget) == 68);

// A target whose format and size follow the target it depends on, scaled and
// aligned; the device sizes it when it is registered.
class DependentRenderTarget : public RenderTarget {
public:
	DependentRenderTarget(RenderTarget* depends_on, const Vector2& scale);

	// An alignment of 0 is reported and taken as 1.
	void set_resolution_alignment(unsigned width_alignment, unsigned height_alignment);
	// Takes format, size and multisampling from the target it depends on (as
	// the device resolves it), after sizing that one first when it is itself a
	// dependent target. A format of its own other than PF_UNKNOWN is kept, and
	// so are its mip levels.
	void update_properties(RenderDevice* device);

	RenderTarget* depends_on() const { return _depends_on; }
	const Vector2& scale() const { return _scale; }

	RenderTarget* _depends_on;
	Vector2 _scale;
	unsigned _width_alignment;
	unsigned _height_alignment;
};
static_assert(sizeof(DependentRenderTarget) == 96);

// Whether a resource is one of the render target kinds above (null is not).
inline bool is_render_target(const RenderResource* r)
{
	return r && (r->type == RenderResource::RENDER_TARGET || r->type == RenderResource::DEPENDENT_RENDER_TARGET ||
	             r->type == RenderResource::BACK_BUFFER_WRAPPER);
}

// The device's one stand-in for the current back buffer of the display.
class BackBufferWrapper : public RenderTarget {
public:
	BackBufferWrapper() : RenderTarget(BACK_BUFFER_WRAPPER) {}
};

}  // namespace kelvaron
