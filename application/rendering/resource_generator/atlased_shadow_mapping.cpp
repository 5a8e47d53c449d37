/*
 * Packs the shadow maps of shadow-casting spot lights into equal rectangles of one depth target
 * and keeps, for each visible light, the matrix that leads from world space into its rectangle.
 * load() takes the sizes and names from the configuration; the shorter render() hands the world's
 * visible lights to the longer one, which lays out the rectangles and draws. The results live in
 * _light_transforms and _mapped, both indexed like the light list of the run. Readers reach them
 * through the pointer render() puts in the registry, so they must look after render() has run for
 * the frame.
 */
#include "application/rendering/resource_generator/atlased_shadow_mapping.h"

#include "application/rendering/resource_generator/generator_targets.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/scene/render_light.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <cstring>

namespace kelvaron::resource_generator {

namespace atlased_shadow_mapping_internal {

const char* const ATLAS_MARKER = "local_shadow_casters";
// shadow_transform() does no bounds check, so these entries give the indices 0 to 7 a zero matrix
// to return before the first render().
constexpr unsigned INITIAL_TRANSFORMS = 8;

}  // namespace atlased_shadow_mapping_internal

using namespace atlased_shadow_mapping_internal;

AtlasedShadowMapping::AtlasedShadowMapping(Allocator& a)
    : ModifierBase(ATLASED_SHADOW_MAPPING), _light_transforms(a), _mapped(a), _should_clear(false),
      _shadow_atlas_text(""), _scratch_pad(a), _padding(0), _width(0), _height(0), _missing_world_reported(false)
{
	// Zero, not undefined: a light that never got a map samples nothing.
	_light_transforms.resize(INITIAL_TRANSFORMS);
	for (Matrix4x4& m : _light_transforms)
		m = matrix4x4_zero();
	_mapped.resize(INITIAL_TRANSFORMS);
	memset(_mapped.begin(), 0, _mapped.size());
}

// Each assertion is followed by a check of its own, so a bad value is reported and then keeps the
// constructor's default instead of being converted.
void AtlasedShadowMapping::load(const ConstConfigItem& modifier)
{
	const ConstConfigItem max_resolution = modifier["max_resolution"];
	const bool resolution_ok = max_resolution.is_array() && max_resolution.size() == 2 &&
	                           max_resolution[0].is_integer() && max_resolution[1].is_integer();
	KV_ASSERT_TEXT(resolution_ok,
	               "max_resolution.is_array() && max_resolution.size() == 2 && max_resolution[0].is_integer() && "
	               "max_resolution[1].is_integer()",
	               "The atlased_shadow_mapping modifier is missing the required two-element integer array "
	               "`max_resolution`.");
	const ConstConfigItem atlas_name = modifier["output"];
	KV_ASSERT_TEXT(atlas_name.is_string(), "atlas_name.is_string()",
	               "The atlased_shadow_mapping modifier is missing the required string `output`.");
	const ConstConfigItem clear_flag = modifier["clear"];
	KV_ASSERT_TEXT(clear_flag.is_bool(), "clear_flag.is_bool()",
	               "The atlased_shadow_mapping modifier is missing the required boolean `clear`.");
	const ConstConfigItem registry_name = modifier["registry_name"];
	if (!registry_name.is_nil()) {
		KV_ASSERT_TEXT(registry_name.is_string(), "registry_name.is_string()",
		               "The atlased_shadow_mapping modifier property `registry_name` has to be a string.");
		if (registry_name.is_string())
			_registry_name = registry_name.to_idstring32();
	}
	const ConstConfigItem padding = modifier["padding"];
	if (!padding.is_nil()) {
		KV_ASSERT_TEXT(padding.is_integer(), "padding.is_integer()",
		               "The atlased_shadow_mapping modifier property `padding` has to be an integer.");
		// A negative integer passes the assertion above but is not stored: cast to uint32_t, -1
		// would become 4294967295.
		if (padding.is_integer() && padding.to_integer() >= 0)
			_padding = uint32_t(padding.to_integer());
	}
	// Both sizes are stored or neither. Left at zero, they make render() return before it draws.
	if (resolution_ok && max_resolution[0].to_integer() > 0 && max_resolution[1].to_integer() > 0) {
		_width = uint32_t(max_resolution[0].to_integer());
		_height = uint32_t(max_resolution[1].to_integer());
	}
	if (atlas_name.is_string()) {
		_shadow_atlas_name = atlas_name.to_idstring32();
		_shadow_atlas_text = atlas_name.to_string();
	}
	_should_clear = clear_flag.is_bool() && clear_flag.to_bool();
}

void AtlasedShadowMapping::render(RenderContext* rc, uint64_t modifier_sort_key, ResourceGeneratorIO& io)
{
	if (!io.world) {
		// A run outside any world has no lights; it still finds the modifier.
		if (!_registry_name.empty() && io.modifier_registry)
			(*io.modifier_registry)[_registry_name] = this;
		// The flag is not reset, so a modifier warns once, not on every frame.
		if (!_missing_world_reported) {
			logging::warning("ResourceGenerator", "An atlased shadow map runs without a world: it draws nothing");
			_missing_world_reported = true;
		}
		return;
	}
	render(rc, modifier_sort_key, io, io.world->visible_lights());
}

void AtlasedShadowMapping::render(RenderContext* rc, uint64_t modifier_sort_key, ResourceGeneratorIO& io,
                                  const Array<RenderLight*>& lights)
{
	RenderTarget* atlas = generator_targets::resolve(io, _shadow_atlas_name);
	KV_ASSERT_TEXT(atlas != nullptr, "shadow_atlas != nullptr", "Could not find the specified shadow atlas output `%s`.",
	               _shadow_atlas_text);
	// Registered before the early return below, so that a reader finds the modifier in a frame
	// without lights too. The transforms are then still those of the last frame that had some.
	if (!_registry_name.empty() && io.modifier_registry)
		(*io.modifier_registry)[_registry_name] = this;
	if (!atlas || lights.empty() || _width == 0 || _height == 0)
		return;

	// The clear uses the plain modifier key, which comes before the light keys counted from 1. The
	// colour slots are unbound first, so only the atlas's depth is touched.
	if (_should_clear) {
		rc->begin_state_command(modifier_sort_key);
		for (unsigned slot = 0; slot < generator_targets::MAX_RENDER_TARGETS; ++slot)
			rc->set_render_target(slot, nullptr, 0, 0);
		rc->set_depth_stencil_target(atlas, RenderContext::SurfaceInfo{0, 0, 0});
		rc->clear(RenderContext::CLEAR_DEPTH);
		rc->end_state_command();
	}

	// Rectangles are measured in fractions of the atlas: maps of 512 x 512 in an atlas of 2048 x
	// 2048 give sx = sy = 0.25, four rows of four maps.
	const float atlas_w = float(atlas->format.width), atlas_h = float(atlas->format.height);
	const float sx = float(_width) / atlas_w, sy = float(_height) / atlas_h;
	const float px = float(_padding) / atlas_w, py = float(_padding) / atlas_h;
	// Every entry starts the frame zero: a light that gets no map now (no
	// room, no cone, not a shadow-casting spot) keeps nothing of an earlier
	// frame for deferred shading to sample.
	const uint32_t n = lights.size();
	// Sized by all the visible lights, not just the casters, so that index l means the same light
	// here and in the list the caller holds.
	_light_transforms.resize(n);
	for (Matrix4x4& m : _light_transforms)
		m = matrix4x4_zero();
	_mapped.resize(n);
	memset(_mapped.begin(), 0, n);
	Matrix4x4 projection_scale = matrix4x4_identity();
	element(projection_scale, 0, 0) = 1.0f - 2.0f * px;
	element(projection_scale, 1, 1) = 1.0f - 2.0f * py;

	LightKeyCounter keys("The shadow atlas");
	RenderContext::Viewport rect{0.0f, 0.0f, sx, sy, 0.0f, 1.0f};
	for (uint32_t l = 0; l < n; ++l) {
		// With sx = sy = 0.25, the fifth map finds x = 1.0 and starts the next row at x = 0. On
		// the last row y is 0.75, and 0.75 + 0.5 exceeds 1, so the loop ends and the lights left
		// over keep their zero entries.
		if (rect.x + sx > 1.0f) {
			if (rect.y + 2.0f * sy > 1.0f)
				break;
			rect.x = 0.0f;
			rect.y += sy;
		}
		const RenderLight* light = lights[l];
		const LightData& ld = light->light_data();
		// Skipped before a key is taken and before the rectangle moves on, so these lights use up
		// neither.
		if (!(ld.flags & LightData::CAST_SHADOWS) || (ld.flags & LightData::DISABLED) || ld.type != LightData::SPOT)
			continue;
		uint64_t key = keys.take(modifier_sort_key);
		Matrix4x4 world_to_atlas;
		if (shadow_mapping::render_shadows(&key, *atlas, *light, io, &world_to_atlas, ATLAS_MARKER, _scratch_pad, rect,
		                                   projection_scale, shadow_mapping::DONT_CLEAR)) {
			// The rectangle's scale and offset multiply on the right and so apply last: a world
			// position goes straight to its place in the whole atlas.
			_light_transforms[l] = world_to_atlas * shadow_mapping::scale_offset_matrix(rect.x, rect.y, sx, sy);
			_mapped[l] = 1;
		}
		// Done whatever render_shadows returned, with the key it may have changed through the
		// pointer. The rectangle below moves on in both cases too, so a light that drew nothing
		// still takes up its place.
		rc->begin_state_command(key);
		rc->pop_marker(ATLAS_MARKER);
		rc->end_state_command();
		rect.x += sx;
	}
}

}  // namespace kelvaron::resource_generator
