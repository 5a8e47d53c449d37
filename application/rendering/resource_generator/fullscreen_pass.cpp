/*
 * Passes loading and drawing on to the render helper, and gives it the two name lists that the
 * helper's own load does not read; an absent key leaves its list as it was.
 */
#include "application/rendering/resource_generator/fullscreen_pass.h"

#include "foundation/config/const_config.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

namespace kelvaron::resource_generator {

FullscreenPass::FullscreenPass(Allocator& a) : ModifierBase(FULLSCREEN_PASS), _allocator(a), _fullscreen_render_helper(a)
{
}

void FullscreenPass::load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc)
{
	_fullscreen_render_helper.load(cci, sm, rrc);
	// Scratch memory for the split names; the helper keeps ids made from them, so nothing refers
	// to this buffer after load.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	if (!cci["output"].is_nil()) {
		Vector<DynamicString> names(ta);
		split_names(cci["output"], names);
		_fullscreen_render_helper.set_outputs(names);
	}
	if (!cci["input"].is_nil()) {
		Vector<DynamicString> names(ta);
		split_names(cci["input"], names);
		_fullscreen_render_helper.set_inputs(names);
	}
}

void FullscreenPass::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	Profile p("fullscreen_pass");
	_fullscreen_render_helper.render(rc, sort_key, io, 0);
}

}  // namespace kelvaron::resource_generator
