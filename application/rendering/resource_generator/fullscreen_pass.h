#pragma once
// "fullscreen_pass": one full-screen draw of the render helper, with the
// outputs and inputs its configuration names.

#include "application/rendering/resource_generator/fullscreen_render_helper.h"
#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/modifier_base.h"

namespace kelvaron::resource_generator {

class FullscreenPass : public ModifierBase {
public:
	explicit FullscreenPass(Allocator& a);

	// The helper's keys, then "output" and "input" (names separated by spaces).
	void load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc);
	void unload(RenderResourceContext* rrc) { _fullscreen_render_helper.unload(rrc); }
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);

	const FullscreenRenderHelper& helper() const { return _fullscreen_render_helper; }

private:
	Allocator& _allocator;
	FullscreenRenderHelper _fullscreen_render_helper;
};

}  // namespace kelvaron::resource_generator
