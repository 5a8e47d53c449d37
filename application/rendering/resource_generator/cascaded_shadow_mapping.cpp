/*
 * Draws a directional light's shadows for several depth slices of the view, each into a rectangle
 * of a depth target. load() reads the slices and the source of the light direction; render()
 * fetches that direction from the shading environment or one of its materials and passes it on
 * normalised. For each slice, render_cascaded_shadows() clears the target, fits an orthographic
 * camera along the light around that part of the view frustum, publishes the matrices and then has
 * the casters drawn. A direction of zero means no light throughout: the slice is still cleared,
 * but no casters are drawn. Each slice records into a context of its own and takes one modifier
 * index, which keeps the slices in order.
 */
#include "application/rendering/resource_generator/cascaded_shadow_mapping.h"

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/generator_targets.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/rendering/shading_environment_data.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "foundation/collection/string_functions.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron::resource_generator {

namespace cascaded_shadow_mapping_internal {

constexpr float SLICE_NEAR = 0.1f;
constexpr double SHORTEST_DIRECTION = 0.0001;
constexpr uint32_t VP_PASS = 2;  // the restoring state command's shadow-pass value

// Anything shorter than 0.0001 comes back as exactly zero, never as a division by almost nothing.
// zero_length() relies on this when it compares without a tolerance.
Vector3 normalised(const Vector3& v)
{
	const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
	if (l < SHORTEST_DIRECTION)
		return Vector3{0, 0, 0};
	return Vector3{float(v.x / l), float(v.y / l), float(v.z / l)};
}

bool zero_length(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The || is the config item's own operator, giving the value or the default on its right. It is no
// truth test: a viewport width of 0.5 comes back as 0.5.
float number(const ConstConfigItem& item)
{
	KV_ASSERT_TEXT(item.is_number(), "is_integer()", "");
	return item || 0.0f;
}

// An axis-aligned box. initialize() must come before the first add(), since min and max have no
// value until then.
struct Box {
	Vector3 min, max;
	void initialize(const Vector3& v) { min = max = v; }
	void add(const Vector3& v)
	{
		min = Vector3{std::min(min.x, v.x), std::min(min.y, v.y), std::min(min.z, v.z)};
		max = Vector3{std::max(max.x, v.x), std::max(max.y, v.y), std::max(max.z, v.z)};
	}
	Vector3 center() const { return (min + max) * 0.5f; }
};

// The state command after a slice's casters: the generator's later work
// draws to the run's viewport again, not to the slice's rectangle.
void restore_view(RenderContext* rc, uint64_t slice_key, const RenderContext::Viewport& view)
{
	// The pass value is or-ed into the key, so those bits of slice_key must still be zero. The
	// slice's clear leaves them at zero and thus sorts before this command.
	rc->begin_state_command(slice_key | (uint64_t(VP_PASS) << shadow_mapping::SHADOW_START_BIT));
	rc->set_viewports(1, &view);
	rc->end_state_command();
}

// Expects exactly the eight corners that find_frustum_corners() writes.
Box box_of(const Vector3* corners)
{
	Box b;
	b.initialize(corners[0]);
	for (int i = 1; i < 8; ++i)
		b.add(corners[i]);
	return b;
}

}  // namespace cascaded_shadow_mapping_internal

using namespace cascaded_shadow_mapping_internal;

namespace cascaded_shadow_mapping {

// The slice's (start, end): a value of the registry, a variable of the
// environment, or the configured pair.
Vector2 slice_depth_range(const CascadedShadowMapping::Slice& slice, unsigned s, ResourceGeneratorIO& io)
{
	if (slice.slice_depth_range.empty())
		return vector2(slice.slice_depth_start, slice.slice_depth_end);
	// The registry comes before the environment. Its entries are untyped, and
	// atlased_shadow_mapping puts a pointer to itself there, so the configured name must be one
	// whose entry points at a Vector2.
	if (io.modifier_registry && io.modifier_registry->has(slice.slice_depth_range)) {
		Vector2 r;
		memcpy(&r, (*io.modifier_registry)[slice.slice_depth_range], sizeof(r));
		return r;
	}
	if (io.shading_environment) {
		const shading_environment::Variable* variable =
		    io.shading_environment->lookup_variable(slice.slice_depth_range);
		KV_ASSERT_TEXT(variable, "variable", "");
		if (variable && variable->klass == shading_environment::Variable::VECTOR2) {
			Vector2 r;
			memcpy(&r, io.shading_environment->data() + variable->offset, sizeof(r));
			return r;
		}
		// Slice s takes element s of the array, so one variable can serve all slices: slice 2
		// reads the third pair, 16 bytes past the offset.
		if (variable && variable->klass == shading_environment::Variable::VECTOR2_ARRAY && s < variable->elements) {
			Vector2 r;
			memcpy(&r, io.shading_environment->data() + variable->offset + s * sizeof(Vector2), sizeof(r));
			return r;
		}
	}
	// Nothing usable was found, or the array is too short for this slice. Both ends are then zero,
	// and the near and far corners fall together on the camera's near plane.
	return vector2(0.0f, 0.0f);
}

// Writes the corners in camera space, where x points right, y is the depth and z points up: the
// near four first, then the far four. Slice distances count from the near plane, so with a near
// range of 0.1 a slice from 10 to 30 spans the depths 10.1 to 30.1.
void find_frustum_corners(Vector3* corners, const RenderCamera& camera, float slice_start, float slice_end)
{
	const CameraData& cd = camera.camera_data();
	const float dn = cd.near_range + slice_start, df = cd.near_range + slice_end;
	const float depth[2] = {dn, df};
	for (int k = 0; k < 2; ++k) {
		float left, right, bottom, top;
		if (cd.type == CameraData::PERSPECTIVE_PROJECTION) {
			// The half height grows with depth by the tangent of half the angle. For 90 degrees,
			// an aspect of 2 and a depth of 10, top is 10 and right is 20.
			const float t = std::tan(cd.vertical_fov * 0.5f);
			const float a = t * camera.aspect();
			right = a * depth[k];
			left = -right;
			top = t * depth[k];
			bottom = -top;
		} else {
			right = cd.max_x * camera.aspect();
			left = cd.min_x * camera.aspect();
			top = cd.max_z;
			bottom = cd.min_z;
		}
		Vector3* c = corners + 4 * k;
		c[0] = Vector3{right, depth[k], bottom};
		c[1] = Vector3{left, depth[k], bottom};
		c[2] = Vector3{right, depth[k], top};
		c[3] = Vector3{left, depth[k], top};
	}
}

// Moves the light camera back onto a grid of whole shadow texels, so that shadow edges don't crawl
// while the view moves. This works only while the texel size stays the same from frame to frame,
// and it needs x and z axes of unit length.
void snap_to_texel_center(Matrix4x4& wtm, const CameraData& cd, unsigned width, unsigned height)
{
	if (width == 0 || height == 0)
		return;
	const Vector3 x = x_axis(wtm), z = z_axis(wtm);
	Vector3& t = translation(wtm);
	const float du = std::fabs(cd.max_x - cd.min_x) / float(width);
	const float dv = std::fabs(cd.max_z - cd.min_z) / float(height);
	// Written as a negated comparison so that a NaN size is turned away along with zero.
	if (!(du > 0.0f) || !(dv > 0.0f))
		return;
	// With texels of 0.02, a position of 5.013 along x leaves a remainder of 0.013 and moves to
	// 5.0. The position along the light's own axis is not changed.
	const float u = std::fmod(dot(t, x), du);
	const float v = std::fmod(dot(t, z), dv);
	t = t - x * u - z * v;
}

// Builds axes at right angles with y along the light, which must be of unit length or zero. It
// returns false for zero and leaves wtm unwritten. The translation stays zero for the caller to
// fill in.
bool light_frame(const Vector3& l, Matrix4x4* wtm)
{
	if (zero_length(l))
		return false;
	// The world's x axis less its part along the light. For a light of (0, 0, -1) this gives z =
	// (1, 0, 0), and the cross product below gives x = (0, -1, 0).
	Vector3 z = normalised(Vector3{1, 0, 0} - l * l.x);
	// A light along the x axis leaves no up axis from it: take z's instead.
	if (zero_length(z))
		z = normalised(Vector3{0, 0, 1} - l * l.z);
	if (zero_length(z))
		return false;
	*wtm = matrix4x4_identity();
	y_axis(*wtm) = l;
	z_axis(*wtm) = z;
	x_axis(*wtm) = cross(l, z);
	return true;
}

}  // namespace cascaded_shadow_mapping

CascadedShadowMapping::CascadedShadowMapping(Allocator& a)
    : ModifierBase(CASCADED_SHADOW_MAPPING), _slices(a), _scratch_pad(a), _missing_view_reported(false)
{
}

void CascadedShadowMapping::load(const ConstConfigItem& cci)
{
	const ConstConfigItem direction = cci["light_direction"];
	KV_ASSERT_TEXT(direction.is_string(), "is_string()", "");
	if (direction.is_string()) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> pieces(ta);
		string::split(direction.to_string(), ":", pieces);
		// "sun:direction" names a variable of the material "sun", while "direction" alone names
		// one of the environment itself. The empty material name is what render() later tells them
		// apart by. Only hashes are kept, so the pieces may go with the temporary allocator.
		if (pieces.size() >= 2) {
			_light_direction_material = IdString32(pieces[0].c_str());
			_light_direction_variable = IdString32(pieces[1].c_str());
		} else if (pieces.size() == 1) {
			_light_direction_variable = IdString32(pieces[0].c_str());
		}
	}
	const ConstConfigItem slices = cci["slices"];
	KV_ASSERT_TEXT(slices.is_array(), "is_array()", "");
	const int n = slices.is_array() ? slices.size() : 0;
	_slices.resize(unsigned(n));
	for (int i = 0; i < n; ++i) {
		const ConstConfigItem s = slices[i];
		Slice& slice = _slices[unsigned(i)];
		// Reset first, so that a second load() leaves nothing of the slice that stood here before.
		slice = Slice();
		if (!s["depth_range"].is_nil())
			slice.slice_depth_range = optional_name(s["depth_range"]);
		slice.slice_depth_start = number(s["depth_start"]);
		slice.slice_depth_end = number(s["depth_end"]);
		slice.output_target = required_name(s["output"]);
		slice.output_color_target = s["output_color"].is_string() ? s["output_color"].to_idstring32() : IdString32();
		slice.cutter_material = optional_name(s["cutter_material"]);
		slice.mask_material = optional_name(s["mask_material"]);
		slice.expose_world_to_shadow = optional_name(s["expose_world_to_shadow"]);
		// Cleared unless the configuration says otherwise.
		slice.clear_flag = s["clear"] || true;
		const ConstConfigItem viewport = s["viewport"];
		KV_ASSERT_TEXT(viewport.is_array(), "is_array()", "");
		// Position and size as fractions of the target; these defaults cover all of it when the
		// viewport is no array.
		float v[4] = {0.0f, 0.0f, 1.0f, 1.0f};
		for (int k = 0; k < 4 && viewport.is_array(); ++k)
			v[k] = number(viewport[k]);
		slice.viewport = RenderContext::Viewport{v[0], v[1], v[2], v[3], 0.0f, 1.0f};
	}
}

void CascadedShadowMapping::render(RenderContext*, uint64_t sort_key, uint32_t& modifier_index, ResourceGeneratorIO& io)
{
	Profile p("cascaded_shadow_mapping");
	// Leaves before modifier_index is touched, so a run that draws nothing uses up no index.
	if (!io.shading_environment || !io.world || !io.cull_camera) {
		// A run outside any world has no sun, casters or view to slice.
		report_missing_view(_missing_view_reported, "Cascaded shadows run without a %s: nothing is drawn",
		                    !io.world ? "world" : !io.cull_camera ? "camera" : "shading environment");
		return;
	}
	RenderShadingEnvironment& env = *io.shading_environment;
	// Zero until read: a material without the variable leaves no direction,
	// and its slices are skipped rather than drawn with undefined axes.
	Vector3 l{0, 0, 0};
	// An unknown material or a variable of the wrong type is an assertion, after which l is still
	// zero and the slices are only cleared.
	if (_light_direction_material.empty()) {
		const shading_environment::Variable* variable = env.lookup_variable(_light_direction_variable);
		const bool ok = variable && variable->klass == shading_environment::Variable::VECTOR3;
		KV_ASSERT_TEXT(ok, "variable && variable->klass == shading_environment::Variable::VECTOR3", "");
		if (ok)
			memcpy(&l, env.data() + variable->offset, sizeof(l));
	} else if (RenderMaterial* m = env.material(_light_direction_material)) {
		m->get_vector3(_light_direction_variable, &l);
	}
	render_cascaded_shadows(sort_key, modifier_index, _slices, normalised(l), io);
}

void CascadedShadowMapping::render_cascaded_shadows(uint64_t sort_key, uint32_t& modifier_index, Slices& slices,
                                                    Vector3 light_direction, ResourceGeneratorIO& io)
{
	// Kept from the run so that each slice can put the view back when it is done.
	const RenderContext::Viewport rc_vp{io.viewport.x,     io.viewport.y,         io.viewport.width,
	                                    io.viewport.height, io.viewport.min_depth, io.viewport.max_depth};
	const unsigned context = io.shader_manager ? io.shader_manager->context_id(IdString32("shadow_caster"), true) : 0u;
	const Vector3& l = light_direction;
	for (unsigned s = 0; s < slices.size(); ++s) {
		Slice& slice = slices[s];
		// Clamped so that a large index can't spill into the key bits above its field. The counter
		// itself goes on rising, and slices past the limit share the last index.
		const uint32_t index = modifier_index < MAX_MODIFIER_INDEX ? modifier_index : MAX_MODIFIER_INDEX;
		const uint64_t key = sort_key | (uint64_t(index) << MODIFIER_START_BIT);
		++modifier_index;

		RenderContext* rc = io.device->new_context();
		rc->setup(*io.layer_config, *io.resource_set);
		rc->set_shader_context(context);
		RenderTarget* color = generator_targets::resolve(io, slice.output_color_target);
		RenderTarget* depth = generator_targets::resolve(io, slice.output_target);
		rc->begin_state_command(key);
		rc->set_viewports(1, &slice.viewport);
		if (color)
			color->set_clear_color(Color32{0.0f, 0.0f, 0.0f, 0.0f});
		// Slot 0 is set even when color is null, which unbinds whatever was there. The clear below
		// includes the surface only when there is one.
		rc->set_render_target(0, color, 0, 0);
		for (unsigned slot = 1; slot < generator_targets::MAX_RENDER_TARGETS; ++slot)
			rc->set_render_target(slot, nullptr, 0, 0);
		rc->set_depth_stencil_target(depth, RenderContext::SurfaceInfo{0, 0, 0});
		if (slice.clear_flag)
			rc->clear(RenderContext::ClearFlags(RenderContext::CLEAR_DEPTH | RenderContext::CLEAR_STENCIL |
			                                    (color ? RenderContext::CLEAR_SURFACE : 0u)));
		rc->end_state_command();

		Matrix4x4 wtm;
		// The target is tested first, so wtm may be unset in this branch and must not be used
		// there.
		if (!depth || !cascaded_shadow_mapping::light_frame(l, &wtm)) {
			// No target, or no light to cast: the cleared slice holds no shadow,
			// and the work after it draws to the whole view as after any slice.
			restore_view(rc, key, rc_vp);
			// The context is handed over on this path too, otherwise the clear recorded in it
			// would be lost.
			io.output->push_back(rc);
			continue;
		}
		const Vector2 rt_size = vector2(float(depth->format.width), float(depth->format.height));
		const Vector2 range = cascaded_shadow_mapping::slice_depth_range(slice, s, io);
		Vector3 corners[8];
		cascaded_shadow_mapping::find_frustum_corners(corners, *io.cull_camera, range.x, range.y);
		// Must be taken while the corners are still in camera space. A box of 6 x 8 x 24 has half
		// sizes 3, 4 and 12, so r is 13 whichever way the camera looks. In world space the box
		// would change as the view turns, and the texel size used for snapping with it.
		const Box local = box_of(corners);
		// From the slice's shape alone: the box keeps its size as the view turns.
		const float r = length(local.center() - local.max);
		// Overwrites the corners in place: from here on they are world positions, as centre and
		// reach below need.
		for (Vector3& c : corners)
			c = transform(io.cull_camera->world(), c);
		const Vector3 centre = box_of(corners).center();
		// Set back against the light from the slice's centre, so that casters between the light
		// and the slice come within the camera's depth range.
		translation(wtm) = centre - l * EXTRUSION_DISTANCE;

		// A square box of half size r. far_range gets its real value further down, once the camera
		// has been snapped; snapping reads only the x and z limits.
		CameraData cd{SLICE_NEAR, 1.0f, 0.0f, -r, r, -r, r, CameraData::ORTHOGRAPHIC_PROJECTION};
		// The texels of the slice's own rectangle count, not those of the whole target: a viewport
		// width of 0.5 in a target 2048 wide gives 1024.
		cascaded_shadow_mapping::snap_to_texel_center(wtm, cd, unsigned(rt_size.x * slice.viewport.width),
		                                              unsigned(rt_size.y * slice.viewport.height));
		// How far the farthest corner lies beyond the centre along the light. Corners on the near
		// side give negative values and are ignored, as the start is zero.
		float reach = 0.0f;
		for (const Vector3& c : corners)
			reach = std::max(reach, dot(c, l) - dot(centre, l));
		// Measured after snapping, which may have moved the camera sideways. If it stands 100 from
		// the centre and the farthest corner lies 13 beyond, the far plane is at 113.
		cd.far_range = length(translation(wtm) - centre) + reach;
		RenderCamera camera(cd, wtm);
		camera.update(1.0f, 1.0f, 1.0f);
		// Applied from left to right: into the light's view, through its projection, then into the
		// slice's rectangle, so that a shader can sample the shared target without knowing the
		// viewport.
		const Matrix4x4 world_to_shadow =
		    camera.view() * camera.projection() *
		    shadow_mapping::scale_offset_matrix(slice.viewport.x, slice.viewport.y, slice.viewport.width,
		                                        slice.viewport.height);

		// The values go into objects shared by the whole environment. Slices that name the same
		// material or the same constant overwrite each other, and the last slice's matrix remains.
		if (slice.mask_material.nonempty() && io.shading_environment)
			if (RenderMaterial* m = io.shading_environment->material(slice.mask_material))
				m->set_matrix4(IdString32("world_to_shadow_map"), world_to_shadow);
		if (slice.expose_world_to_shadow.nonempty() && io.shading_environment)
			io.shading_environment->shader_constants()->set_matrix4x4(slice.expose_world_to_shadow, world_to_shadow);
		if (slice.cutter_material.nonempty() && io.shading_environment)
			if (RenderMaterial* m = io.shading_environment->material(slice.cutter_material)) {
				// A box in the light's frame, where y runs along the light: hence far_range as the
				// middle scale and the near distance as the offset along y.
				m->set_matrix4(IdString32("box_wtm"), wtm);
				m->set_vector3(IdString32("box_scale"), Vector3{r, cd.far_range, r});
				m->set_vector3(IdString32("box_translation"), Vector3{0.0f, SLICE_NEAR, 0.0f});
			}

		// The casters get the same key as the slice's clear, so they stay together under this
		// slice's modifier index. The light camera is a local of this loop pass and is gone once
		// the pass ends.
		shadow_mapping::render_shadows(key, io.cull_camera, &camera, io, rt_size, true, true, _scratch_pad);

		// Recorded in the same context as the clear; its place after the casters comes from the
		// pass value in its key.
		restore_view(rc, key, rc_vp);
		io.output->push_back(rc);
	}
}

}  // namespace kelvaron::resource_generator
