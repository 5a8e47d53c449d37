#pragma once
// "generate_mips": fills the mip chain of a named render target, with the
// device's own mip generation, or draws one level with a shader that reads the
// same target's other levels.

#include "application/rendering/resource_generator/fullscreen_render_helper.h"
#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/remembered_resource.h"

namespace kelvaron::resource_generator {

class GenerateMipsModifier : public ModifierBase {
public:
	explicit GenerateMipsModifier(Allocator& a);

	void load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc);
	// A level the target does not have is reported and draws nothing.
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);
	void unload(RenderResourceContext* rrc);

	IdString32 target() const { return _target; }
	bool has_custom_shader() const { return _has_custom_shader; }
	unsigned target_mip_level() const { return _target_mip_level; }
	const FullscreenRenderHelper& helper() const { return _fullscreen_render_helper; }

private:
	IdString32 _target;
	RememberedResource _resolved_target;
	FullscreenRenderHelper _fullscreen_render_helper;
	bool _has_custom_shader;
	unsigned _target_mip_level;
};

}  // namespace kelvaron::resource_generator
