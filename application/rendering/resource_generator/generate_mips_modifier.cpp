/*
 * Keeps two ways of filling mips apart: without a "shader" key load stops early and the device
 * generates the chain, with one the render helper draws a single level of the target.
 * render_otherwise takes the cases that the device path does not, and checks the target and its
 * level before the helper draws.
 */
#include "application/rendering/resource_generator/generate_mips_modifier.h"

#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron::resource_generator {

namespace generate_mips_modifier_internal {

// Sizes shift right by the level, so a level must stay below the bits of a size.
constexpr int MAX_MIP_LEVEL = 31;

}  // namespace generate_mips_modifier_internal

using namespace generate_mips_modifier_internal;

GenerateMipsModifier::GenerateMipsModifier(Allocator& a)
    : ModifierBase(GENERATE_MIPS), _fullscreen_render_helper(a), _has_custom_shader(false), _target_mip_level(0)
{
}

void GenerateMipsModifier::load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc)
{
	const ConstConfigItem target = cci["target"];
	KV_ASSERT_TEXT(target.is_string(), "is_string()", "");
	_target = target || IdString32();
	if (cci["shader"].is_nil())
		return;
	_has_custom_shader = true;
	const ConstConfigItem level = cci["target_mip_level"];
	KV_ASSERT_TEXT(level.is_integer(), "is_integer()", "");
	const int l = level || 0;
	KV_ASSERT(l >= 0 && l <= MAX_MIP_LEVEL, "target_mip_level %d is outside 0 to %d", l, MAX_MIP_LEVEL);
	// The clamp repeats the assertion's range, so the level can be used as a shift whatever the
	// configuration says: -1 becomes 0 and 40 becomes 31.
	_target_mip_level = static_cast<unsigned>(l < 0 ? 0 : l > MAX_MIP_LEVEL ? MAX_MIP_LEVEL : l);
	// The target is its own input and output; the helper's load touches neither name, so they may
	// be set before it.
	_fullscreen_render_helper.set_input(_target);
	_fullscreen_render_helper.set_output(_target);
	_fullscreen_render_helper.load(cci, sm, rrc);
}

void GenerateMipsModifier::render_otherwise(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io,
                                            RenderResource* r)
{
	if (!r)
		return;
	if (!is_render_target(r)) {
		logging::error("ResourceGenerator", "generate_mips target %s is not a render target", _target.to_id_hex());
		return;
	}
	const RenderTarget* target = io.device->render_target(static_cast<RenderTarget*>(r), 0xFFFFFFFFu);
	// Levels count from 0, so a target with 5 levels accepts 0 to 4.
	if (_target_mip_level >= target->format.mip_levels) {
		logging::error("ResourceGenerator", "generate_mips draws level %u of %s, which has %u levels",
		               _target_mip_level, _target.to_id_hex(), target->format.mip_levels);
		return;
	}
	_fullscreen_render_helper.render(rc, sort_key, io, _target_mip_level);
}

void GenerateMipsModifier::unload(RenderResourceContext* rrc)
{
	// The helper has been loaded just when this flag is set.
	if (_has_custom_shader)
		_fullscreen_render_helper.unload(rrc);
}

}  // namespace kelvaron::resource_generator
