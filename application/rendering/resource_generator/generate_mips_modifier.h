#pragma once
// "generate_mips": fills the mip chain of a named render target, with the
// device's own mip generation, or draws one level with a shader that reads the
// same target's other levels.

#include "application/rendering/resource_generator/fullscreen_render_helper.h"
#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/remembered_resource.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/profiler/profile.h"

namespace kelvaron::resource_generator {

class GenerateMipsModifier : public ModifierBase {
public:
	explicit GenerateMipsModifier(Allocator& a);

	void load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc);
	// A level the target does not have is reported and draws nothing. Inline
	// into the walk: a device mip generation of a target found before is a
	// run's usual leaf, and a call of its own would cost a third of its work.
	[[gnu::always_inline]] void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
	{
		Profile p(PROFILING_SCOPE);
		RenderResource* r = _resolved_target.find(*io.resource_set, _target);
		if (r && is_render_target(r) && !_has_custom_shader) [[likely]]
			device_mips(rc, *io.device, static_cast<RenderTarget*>(r), sort_key);
		else
			render_otherwise(rc, sort_key, io, r);
	}
	// The target whose device mip generation a render of this set, as it is
	// now, would record without a lookup; null for any other render.
	RenderTarget* device_mips_target(const RenderResourceSet& set) const
	{
		RenderResource* r = _resolved_target.remembered(set);
		return r && is_render_target(r) && !_has_custom_shader ? static_cast<RenderTarget*>(r) : nullptr;
	}
	// What render records for such a target, in its profiling scope.
	[[gnu::always_inline]] static void render_device_mips(RenderContext* rc, RenderDevice& device,
	                                                      RenderTarget* target, uint64_t sort_key)
	{
		Profile p(PROFILING_SCOPE);
		device_mips(rc, device, target, sort_key);
	}
	void unload(RenderResourceContext* rrc);

	IdString32 target() const { return _target; }
	bool has_custom_shader() const { return _has_custom_shader; }
	unsigned target_mip_level() const { return _target_mip_level; }
	const FullscreenRenderHelper& helper() const { return _fullscreen_render_helper; }

private:
	static constexpr const char* PROFILING_SCOPE = "generate_mips";
	[[gnu::always_inline]] static void device_mips(RenderContext* rc, RenderDevice& device, RenderTarget* target,
	                                               uint64_t sort_key)
	{
		rc->generate_mips(device.render_target(target, 0xFFFFFFFFu), sort_key);
	}
	// The rest of render: a missing target, another kind of resource, or the
	// custom shader's level.
	void render_otherwise(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io, RenderResource* r);

	IdString32 _target;
	RememberedResource _resolved_target;
	FullscreenRenderHelper _fullscreen_render_helper;
	bool _has_custom_shader;
	unsigned _target_mip_level;
};

}  // namespace kelvaron::resource_generator
