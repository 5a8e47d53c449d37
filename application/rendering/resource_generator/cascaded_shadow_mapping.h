#pragma once
// "cascaded_shadow_mapping": the sun's shadow as slices of the viewer's view
// frustum, each with an orthographic light camera of its own fitted around
// its part of the frustum, snapped to whole shadow-map texels so that edges do
// not swim as the view moves, and drawn into its rectangle of a depth target.
// The slice's world-to-shadow-map matrix goes to a material of the shading
// environment, to a named constant of it, or both; a cutter material gets the
// light box. Depth ranges are data: fixed, or a value another modifier or the
// environment supplies every frame.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/culling/culling_object.h"
#include "engine/renderer/device/render_context.h"
#include "engine/scene/camera_data.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;

namespace resource_generator {

class CascadedShadowMapping : public ModifierBase {
public:
	struct Slice {
		IdString32 output_target;
		IdString32 output_color_target;
		IdString32 slice_depth_range;
		float slice_depth_start = 0.0f, slice_depth_end = 0.0f;
		bool clear_flag = true;
		IdString32 cutter_material;
		IdString32 mask_material;
		IdString32 expose_world_to_shadow;
		RenderContext::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	};
	using Slices = Vector<Slice>;

	// The light camera stands this far from a slice's centre, against the light.
	static constexpr float EXTRUSION_DISTANCE = 250.0f;

	explicit CascadedShadowMapping(Allocator& a);

	void load(const ConstConfigItem& cci);
	// Reads the light direction from the shading environment; each slice takes
	// one modifier index from `modifier_index`.
	void render(RenderContext* rc, uint64_t sort_key, uint32_t& modifier_index, ResourceGeneratorIO& io);
	void render_cascaded_shadows(uint64_t sort_key, uint32_t& modifier_index, Slices& slices, Vector3 light_direction,
	                             ResourceGeneratorIO& io);

	Slices& slices() { return _slices; }
	IdString32 light_direction_material() const { return _light_direction_material; }
	IdString32 light_direction_variable() const { return _light_direction_variable; }

private:
	Slices _slices;
	IdString32 _light_direction_material;
	IdString32 _light_direction_variable;
	Array<culling::Object> _scratch_pad;
	bool _missing_view_reported;
};

namespace cascaded_shadow_mapping {

// Slice s's (start, end) beyond the culling camera's near plane: the
// registry's value of its range name, else the shading environment's
// variable of that name (a pair, or element s of an array of pairs), else the
// configured pair when it names no range; (0, 0) otherwise.
Vector2 slice_depth_range(const CascadedShadowMapping::Slice& slice, unsigned s, ResourceGeneratorIO& io);

// The eight corners, in the camera's own space, of the part of its frustum
// from `start` to `end` beyond its near plane.
void find_frustum_corners(Vector3* corners, const RenderCamera& camera, float slice_start, float slice_end);
// Moves the frame's translation so that, along its x and z axes, it is a
// whole number of texels (of the orthographic bounds over width x height)
// from the world's origin.
void snap_to_texel_center(Matrix4x4& wtm, const CameraData& cd, unsigned width, unsigned height);
// The light's frame looking along `l` (normalised): its up axis from the x
// axis, or from the z axis when the light runs along x; false for a zero
// direction, which has no frame.
bool light_frame(const Vector3& l, Matrix4x4* wtm);

}  // namespace cascaded_shadow_mapping

}  // namespace resource_generator

}  // namespace kelvaron
