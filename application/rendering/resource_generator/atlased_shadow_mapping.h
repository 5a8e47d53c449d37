#pragma once
// "atlased_shadow_mapping": the shadow maps of the visible shadow-casting spot
// lights side by side in one depth target, rows of maps of one size in the
// order of the world's visible lights, and for each light the matrix from
// world positions to its rectangle of the atlas. Registered under a name in
// the run's registry, where deferred shading finds it. When the atlas is full
// the remaining lights get no map this frame.

#include "application/rendering/resource_generator/light_key_counter.h"
#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/culling/culling_object.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderLight;

namespace resource_generator {

// A light's work sits under its light key (light_key_counter.h): lights count
// from 1 in the order they get maps, key 0 is the atlas's clear.
class AtlasedShadowMapping : public ModifierBase {
public:
	explicit AtlasedShadowMapping(Allocator& a);

	void load(const ConstConfigItem& modifier);
	// The world's visible lights.
	void render(RenderContext* rc, uint64_t modifier_sort_key, ResourceGeneratorIO& io);
	// These lights in place of the world's visible lights.
	void render(RenderContext* rc, uint64_t modifier_sort_key, ResourceGeneratorIO& io, const Array<RenderLight*>& lights);

	// The visible lights of the last frame that had any (8 before the first).
	uint32_t num_shadow_maps() const { return _light_transforms.size(); }
	// Light i's world-to-atlas matrix: zero unless it got a map in the last
	// frame with lights.
	const Matrix4x4& shadow_transform(unsigned i) const { return _light_transforms[i]; }
	// Whether light i got a map in the last frame with lights: a light the
	// atlas had no room for, or that drew none, must not sample it.
	bool has_shadow_map(unsigned i) const { return i < _mapped.size() && _mapped[i] != 0; }

	IdString32 registry_name() const { return _registry_name; }
	IdString32 atlas_name() const { return _shadow_atlas_name; }
	bool should_clear() const { return _should_clear; }
	uint32_t padding() const { return _padding; }
	uint32_t map_width() const { return _width; }
	uint32_t map_height() const { return _height; }

private:
	IdString32 _registry_name;
	Array<Matrix4x4> _light_transforms;
	Array<uint8_t> _mapped;
	bool _should_clear;
	IdString32 _shadow_atlas_name;
	const char* _shadow_atlas_text;  // points into the configuration's data
	Array<culling::Object> _scratch_pad;
	uint32_t _padding;
	uint32_t _width, _height;
	bool _missing_world_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
