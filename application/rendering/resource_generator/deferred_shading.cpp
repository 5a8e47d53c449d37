/*
 * Lights the scene by drawing one proxy mesh per visible light, with a plain or a shadow-mapping
 * shader. Loading gives each configured light type a mesh from the proxy unit and both shader
 * variants; the draw jobs are rebuilt when that unit is reloaded. A run looks up the constant
 * handles, binds the targets and walks the lights: a light may first draw or fetch its shadow map,
 * then its constants are written and its draw is issued. Lights of one type share a shader's
 * resource block, so each light writes its own values just before its draw.
 */
#include "application/rendering/resource_generator/deferred_shading.h"

#include "application/rendering/resource_generator/atlased_shadow_mapping.h"
#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/mesh_renderer.h"
#include "application/rendering/resource_generator/shadow_mapping.h"
#include "application/world/render_world.h"
#include "application/world/unit_resource.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron::resource_generator {

namespace deferred_shading_internal {

const IdString64 UNIT_TYPE("unit");
const char* const SHADOW_MARKER = "deferred_shadow_casters";
const char* const SHADOW_VARIANT = ":SHADOW_MAPPING";
const IdString32 SHADOW_MAP("shadow_map");
const IdString32 SHADOW_MAP_CUBE("shadow_map_cube");
// The order has to match the values of LightData's type: load uses the position found here as the
// index into _light_types, and render indexes the same array with the light's type.
const char* const TYPE_NAMES[] = {"omni", "spot", "directional"};

// The first value past which the counter runs into its own top bit.
constexpr unsigned MAX_VISIBLE_LIGHTS = 1u << (N_LIGHT_BITS - 1);
// Axes shorter than this are no axes: the light's scale is taken out of its
// matrix, and a squashed axis becomes zero rather than a huge one.
constexpr float SHORTEST_AXIS = 0.0001f;
// Omni proxies are a unit sphere's polygon grown by this much, so that the
// faceted mesh still holds the whole falloff sphere.
constexpr float OMNI_PROXY_GROWTH = 1.074f;
constexpr float SHADOW_NEAR = 0.1f;

// Stores a value through the handle at each of its offsets, no more of it
// than the variable holds: a shader that declares a smaller variable gets the
// first components.
void store(const shader_helper::ConstantHandle& h, const void* value, unsigned bytes)
{
	if (!shader_helper::is_valid(h) || !h.data)
		return;
	// An element count of 0 stands for a single variable and counts as 1. The product is taken in
	// 64 bits so that a large array cannot wrap it round to a small size.
	const uint64_t room = uint64_t(ShaderVariable::size_in_bytes(ShaderVariable::Class(h.klass))) *
	                      (h.elements ? h.elements : 1u);
	const unsigned n = unsigned(std::min<uint64_t>(bytes, room));
	for (unsigned k = 0; k < shader_helper::MAX_CONSTANT_BUFFERS && h.offsets[k] != ~0u; ++k)
		memcpy(static_cast<char*>(h.data) + h.offsets[k], value, n);
}

void store(const shader_helper::ConstantHandle& h, const Vector3& v) { store(h, &v, sizeof(v)); }

void store_transposed(const shader_helper::ConstantHandle& h, const Matrix4x4& m)
{
	// Transposing into a local array first lets store cut the matrix to the variable's size like
	// other values.
	float t[16];
	shader_helper::write_transposed(t, m);
	store(h, t, sizeof(t));
}

Vector3 normalised_axis(const Vector3& axis)
{
	const float l = length(axis);
	return l >= SHORTEST_AXIS ? axis * (1.0f / l) : Vector3{0, 0, 0};
}

// Whether the light adds anything to the picture.
bool lights_anything(const LightData& ld)
{
	// Lights that fail here are dropped before a sort key is taken or a shadow map drawn. A
	// falloff end of 0 would also shrink an omni proxy to a point, and a start beyond the end
	// would give falloff a negative scale.
	return !(ld.flags & LightData::DISABLED) && ld.intensity != 0.0f && ld.color.x + ld.color.y + ld.color.z != 0.0f &&
	       ld.falloff_end != 0.0f && !(ld.falloff_start > ld.falloff_end);
}

// Off unless the render settings exist and hold the value; a missing settings block means no
// shadows, not an error.
bool local_lights_cast_shadows()
{
	const RenderSettings* settings = render_globals::render_settings();
	return settings && ((*settings)["local_lights_cast_shadows"] || false);
}

// Without a block (no shader in the context, which the template reports)
// every handle is invalid and nothing is written.
void look_up_handles(DeferredShading::Shader& s, ShaderResources* r)
{
	const auto find = [r](const char* name) {
		return r ? shader_helper::lookup(IdString32(name), r) : shader_helper::ConstantHandle();
	};
	s.light_position_handle = find("light_position");
	s.light_color_handle = find("light_color");
	s.light_falloff = find("light_falloff");
	s.light_proxy_scale = find("light_proxy_scale");
	s.light_spot_falloff = find("light_spot_falloff");
	s.world_to_shadow_map = find("world_to_shadow_map");
	s.light_vector_to_shadow_map = find("light_vector_to_shadow_map");
}

}  // namespace deferred_shading_internal

using namespace deferred_shading_internal;

DeferredShading::DeferredShading(Allocator& allocator)
    : ModifierBase(DEFERRED_SHADING), _allocator(allocator), _light_types{LightType(allocator), LightType(allocator)},
      _scratch_pad(allocator), _missing_view_reported(false), _missing_type_reported{false, false, false}
{
}

DeferredShading::~DeferredShading()
{
	for (LightType& t : _light_types)
		for (Shader& s : t.shaders)
			s.shader.release();
}

// For an omni light the factor 2 turns the falloff radius into a diameter: an end of 5 gives 2 *
// 1.074 * 5 = 10.74 on each axis. For a spot light the vector is no size per axis but half the
// outer angle, in radians, and the range, with the third component unused.
Vector3 DeferredShading::proxy_scale(const LightData& ld)
{
	if (ld.type == LightData::OMNI) {
		const float s = 2.0f * OMNI_PROXY_GROWTH * ld.falloff_end;
		return Vector3{s, s, s};
	}
	return Vector3{ld.spot_angle_end * 0.5f, ld.falloff_end, 0.0f};
}

// The second value is the reciprocal of the falloff's width, so (distance - start) times it runs
// from 0 to 1: a start of 2 and an end of 10 give 0.125, which maps distance 6 to 0.5.
Vector3 DeferredShading::falloff(const LightData& ld)
{
	return Vector3{ld.falloff_start, 1.0f / (ld.falloff_end - ld.falloff_start), ld.falloff_exponent};
}

// Works on half angles in radians, as the stored ones span the whole cone. A start of 60 degrees
// and an end of 90 give cosines 0.866 and 0.707, hence about (0.134, 7.29, 1). The last value is
// the cotangent of the outer half angle, the scale of a perspective projection that just holds the
// cone. The outer angle has to be the wider one for the middle value to be positive and finite.
Vector3 DeferredShading::spot_falloff(const LightData& ld)
{
	const float cs = std::cos(ld.spot_angle_start * 0.5f);
	const float ce = std::cos(ld.spot_angle_end * 0.5f);
	return Vector3{1.0f - cs, 1.0f / (cs - ce) + 1.0f, 1.0f / std::tan(ld.spot_angle_end * 0.5f)};
}

// Holds the terms that turn a distance d into perspective depth as x + y / d: 0 at the near
// distance and 1 at the falloff's end. With an end of 10, x is 10 / 9.9 = 1.0101 and y is
// -0.10101, so d = 10 gives 1.0101 - 0.0101 = 1.
Vector3 DeferredShading::vector_to_shadow_map(const LightData& ld)
{
	const float a = ld.falloff_end / (ld.falloff_end - SHADOW_NEAR);
	return Vector3{a, -SHADOW_NEAR * a, SHADOW_NEAR};
}

void DeferredShading::load(const ConstConfigItem& config, ShaderManager& shader_manager, RenderResourceContext*,
                           ResourceManager* resource_manager)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	const ConstConfigItem output = config["output"];
	if (!output.is_nil()) {
		Vector<DynamicString> names(ta);
		split_names(output, names);
		generator_targets::assign(names, _dest_rt);
	}
	_depth_stencil_target = optional_name(config["depth_stencil_target"]);
	_proxy_geometry_resource = required_name64(config["proxy_geometry"]);
	const UnitResource* unit = nullptr;
	// Without a manager the types are still read but build is not called, so the jobs stay without
	// streams and render skips their draws.
	if (resource_manager)
		unit = static_cast<const UnitResource*>(resource_manager->get_void_ptr(UNIT_TYPE, _proxy_geometry_resource));
	else
		logging::error("ResourceGenerator", "Deferred shading loads without resources: it draws nothing");

	const ConstConfigItem types = config["light_types"];
	KV_ASSERT_TEXT(types.is_array(), "is_array()", "");
	for (int i = 0, n = types.is_array() ? types.size() : 0; i < n; ++i) {
		const ConstConfigItem entry = types[i];
		const ConstConfigItem type_name = entry["type"];
		KV_ASSERT_TEXT(type_name.is_string(), "is_string()", "");
		const char* type = type_name || "";
		// N_LIGHT_TYPES marks a name that was not found. Such an entry is skipped alone; the ones
		// after it still load.
		unsigned index = N_LIGHT_TYPES;
		for (unsigned k = 0; k < N_LIGHT_TYPES; ++k)
			if (strcmp(type, TYPE_NAMES[k]) == 0)
				index = k;
		if (index == N_LIGHT_TYPES) {
			logging::error("ResourceGenerator", "Deferred shading has no light type `%s` (omni or spot): entry %d skipped",
			               type, i);
			continue;
		}
		LightType& lt = _light_types[index];
		if (lt.configured)
			logging::warning("ResourceGenerator", "Deferred shading lists the %s light type twice: the last one holds",
			                 type);
		lt.proxy_mesh = required_name(entry["proxy_mesh"]);
		const ConstConfigItem shader = entry["shader"];
		KV_ASSERT_TEXT(shader.is_string(), "is_string()", "");
		if (shader.is_string()) {
			// The shadow variant is found by name: the shader's own name with the marker appended,
			// hashed as a whole. Both variants are set up here because the choice between them
			// falls per light and per run.
			DynamicString variant(ta, shader.to_string());
			append(variant, SHADOW_VARIANT);
			shader_manager.init_shader_template(IdString32(shader.to_string()), &lt.shaders[PLAIN].shader);
			shader_manager.init_shader_template(IdString32(variant.c_str()), &lt.shaders[SHADOW_MAPPING].shader);
		}
		// Only the name is kept; render looks the modifier up in the registry on each run, and a
		// name that is not registered leaves the light without an atlas.
		lt.shadow_atlas_modifier = optional_name(entry["atlased_shadow_mapping_modifier"]);
		lt.configured = true;
	}
	if (resource_manager)
		build(unit);
}

// Fills each configured type's job from the proxy unit. A null unit, or one without the mesh,
// leaves that job empty after the assertion, which render takes as nothing to draw. It has to run
// after load has set the mesh names, and again for each new version of the unit.
void DeferredShading::build(const UnitResource* ur)
{
	for (LightType& lt : _light_types) {
		if (!lt.configured)
			continue;
		const MeshGeometry* geometry = ur ? lookup_mesh_geometry(*ur, lt.proxy_mesh) : nullptr;
		KV_ASSERT_TEXT(geometry, "geometry", "");
		if (geometry) {
			job_from_geometry(lt.job, *geometry);
			lt.job.resource_tag = _proxy_geometry_resource;
			lt.job.object_tag = lt.proxy_mesh;
		} else {
			// The old draw names the old resource's streams, which go with it.
			lt.job.resources.clear();
			lt.job.batch_info = BatchInfo();
		}
	}
}

void DeferredShading::reload_resource(IdString64 type, IdString64 name, void*, void* new_resource)
{
	// Reloads of other resources are ignored. For the proxy unit the jobs must be rebuilt from the
	// new data, because they were made from the geometry of the old one.
	if (type != UNIT_TYPE || name != _proxy_geometry_resource)
		return;
	build(static_cast<const UnitResource*>(new_resource));
}

bool DeferredShading::has_type(const LightData& ld)
{
	if (ld.type < N_LIGHT_TYPES && _light_types[ld.type].configured)
		return true;
	// Types past directional are clamped into its slot, which keeps the index inside the three
	// flags. An unknown type and a directional light therefore share one flag, and the first of
	// them to turn up silences the warning for both.
	const unsigned index = std::min<unsigned>(ld.type, LightData::DIRECTIONAL);
	if (!_missing_type_reported[index]) {
		logging::warning("ResourceGenerator", "Deferred shading has no light type for %s lights: they are not drawn",
		                 ld.type <= LightData::DIRECTIONAL ? TYPE_NAMES[ld.type] : "unknown");
		_missing_type_reported[index] = true;
	}
	return false;
}

void DeferredShading::bind_targets(RenderContext* rc, uint64_t key, ResourceGeneratorIO& io)
{
	rc->begin_state_command(key);
	generator_targets::bind(rc, io, _dest_rt, _depth_stencil_target, 0);
	rc->end_state_command();
}

// Takes the world's visible lights and hands them to the overload below, which also accepts a list
// from elsewhere and replaces a missing camera with identity matrices.
void DeferredShading::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	if (!io.world || !io.camera) {
		// A run outside any world has no lights and no view to light.
		report_missing_view(_missing_view_reported, "Deferred shading runs without a %s: nothing is drawn",
		                    io.world ? "camera" : "world");
		return;
	}
	render(rc, sort_key, io, io.world->visible_lights());
}

void DeferredShading::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io,
                             const Array<RenderLight*>& lights)
{
	Profile p("deferred_shading");
	if (lights.empty())
		return;
	const unsigned context_id = rc->shader_context();

	// Once per shader and run, not per light.
	for (LightType& lt : _light_types) {
		if (!lt.configured)
			continue;
		for (Shader& s : lt.shaders)
			look_up_handles(s, s.shader.context(context_id).resources);
	}

	// Bound once for the lights that draw no shadow map of their own; a light that casts shadows
	// binds the targets again after its passes.
	bind_targets(rc, sort_key, io);

	shader_helper::ObjectVariableBinder::Context c;
	c.device = io.device;
	c.resource_set = io.resource_set;
	c.external_constants = io.external_shader_constants;
	c.world = c.last_world = matrix4x4_identity();
	c.view = io.camera ? io.camera->view() : matrix4x4_identity();
	c.proj = io.camera ? io.camera->projection() : matrix4x4_identity();

	KV_ASSERT_TEXT(lights.size() < MAX_VISIBLE_LIGHTS, "n_lights < (1<<(N_LIGHT_BITS-1))",
	               "Number of lights intersecting the view frustum exceeds the maximum supported (%i).",
	               int(MAX_VISIBLE_LIGHTS));

	const bool shadows = local_lights_cast_shadows();
	const RenderContext::Viewport view{io.viewport.x,     io.viewport.y,         io.viewport.width,
	                                   io.viewport.height, io.viewport.min_depth, io.viewport.max_depth};
	LightKeyCounter keys("Deferred shading");
	for (unsigned i = 0; i < lights.size(); ++i) {
		RenderLight& light = *lights[i];
		const LightData& ld = light.light_data();
		if (!lights_anything(ld) || !has_type(ld))
			continue;
		// Works on a copy with unit-length axes, so that the proxy's size comes from
		// light_proxy_scale alone and a scaled light node does not enlarge it a second time. The
		// translation is kept and later gives the light's position.
		Matrix4x4 m = light.world();
		x_axis(m) = normalised_axis(x_axis(m));
		y_axis(m) = normalised_axis(y_axis(m));
		z_axis(m) = normalised_axis(z_axis(m));
		LightType& lt = _light_types[ld.type];

		const AtlasedShadowMapping* atlas = nullptr;
		// The cast is unchecked: the configured name must belong to an atlased shadow mapping
		// modifier.
		if (lt.shadow_atlas_modifier.nonempty() && io.modifier_registry &&
		    io.modifier_registry->has(lt.shadow_atlas_modifier))
			atlas = static_cast<const AtlasedShadowMapping*>((*io.modifier_registry)[lt.shadow_atlas_modifier]);
		// The atlas is addressed by the light's place in this list, so it has to be filled from
		// the same lights in the same order. Skipped lights still use up their index, which keeps
		// the two in step.
		const bool in_atlas = atlas && i < atlas->num_shadow_maps();
		bool casts = shadows && (ld.flags & LightData::CAST_SHADOWS);
		// A spot light the atlas had no room for (or that drew no map there)
		// has no rectangle to sample: it is lit without a shadow.
		if (casts && in_atlas && ld.type == LightData::SPOT && !atlas->has_shadow_map(i))
			casts = false;
		Shader& record = lt.shaders[casts && !(ld.type == LightData::OMNI && in_atlas) ? SHADOW_MAPPING : PLAIN];
		RenderMaterial* material = light.material();
		const ShaderTemplate::Context& sc =
		    material ? material->shader().context(context_id) : record.shader.context(context_id);
		// Tested before keys are taken, so a light without a usable shader neither uses up keys
		// nor draws shadow maps.
		if (!sc.shader || !sc.resources)
			continue;

		// Keys are taken in the order of the work, shadow passes first and the light last. A light
		// without shadows takes one, a spot light with a map of its own two, one with an atlas map
		// just one, and an omni light with a cube target seven: six faces and itself.
		uint64_t key;
		if (!casts) {
			key = keys.take(sort_key);
		} else {
			if (ld.type == LightData::OMNI) {
				if (io.resource_set->has_resource(SHADOW_MAP_CUBE)) {
					uint64_t faces[6];
					for (uint64_t& face : faces)
						face = keys.take(sort_key);
					if (RenderTarget* cube = generator_targets::resolve(io, SHADOW_MAP_CUBE))
						shadow_mapping::render_shadows(faces, *cube, light, io, nullptr, SHADOW_MARKER, _scratch_pad);
					const Vector3 v = vector_to_shadow_map(ld);
					if (material)
						material->set_vector3(IdString32("light_vector_to_shadow_map"), v);
					else
						store(record.light_vector_to_shadow_map, v);
				}
			} else {
				// Stays zero when the shadow map target cannot be resolved. It is written all the
				// same, so the light does not pick up the matrix an earlier light left in the
				// shared constants.
				Matrix4x4 world_to_shadow = matrix4x4_zero();
				if (in_atlas) {
					world_to_shadow = atlas->shadow_transform(i);
				} else {
					uint64_t map_key = keys.take(sort_key);
					if (RenderTarget* map = generator_targets::resolve(io, SHADOW_MAP))
						shadow_mapping::render_shadows(&map_key, *map, light, io, &world_to_shadow, SHADOW_MARKER,
						                               _scratch_pad);
				}
				// The material takes the matrix as it stands and finds the constant by name, while
				// the direct path uses the handle from the start of the run and needs the
				// transposed layout.
				if (material)
					material->set_matrix4(IdString32("world_to_shadow_map"), world_to_shadow);
				else
					store_transposed(record.world_to_shadow_map, world_to_shadow);
			}
			// The shadow passes bound their own targets and viewports: the
			// light draws into the modifier's again.
			key = keys.take(sort_key);
			rc->begin_state_command(key);
			rc->pop_marker(SHADOW_MARKER);
			generator_targets::bind(rc, io, _dest_rt, _depth_stencil_target, 0);
			rc->set_viewports(1, &view);
			rc->end_state_command();
		}

		c.resources = sc.resources;
		// The binder gets the matrix with unit axes, not the light's own world matrix.
		c.world = m;
		c.material = material;
		sc.shader->object_variable_binder().update(c);

		const Vector3 position = translation(m);
		// Intensity is folded into the colour, so the shader sees one vector: colour (1, 0.5, 0)
		// at intensity 4 is passed as (4, 2, 0).
		const Vector3 color = ld.color * ld.intensity;
		if (material) {
			material->set_vector3(IdString32("light_position"), position);
			material->set_vector3(IdString32("light_proxy_scale"), proxy_scale(ld));
			material->set_vector3(IdString32("light_color"), color);
			material->set_vector3(IdString32("light_falloff"), falloff(ld));
		} else {
			store(record.light_position_handle, position);
			store(record.light_proxy_scale, proxy_scale(ld));
			store(record.light_color_handle, color);
			store(record.light_falloff, falloff(ld));
		}
		// By the variable's class, also through a material: a pair takes the
		// first two components.
		const shader_helper::ConstantHandle spot =
		    material ? shader_helper::lookup(IdString32("light_spot_falloff"), sc.resources) : record.light_spot_falloff;
		const Vector3 spot_value = spot_falloff(ld);
		// A variable of some other class matches neither branch and is left untouched. For a pair
		// 8 of the 12 bytes are written.
		if (spot.klass == ShaderVariable::VECTOR2)
			store(spot, &spot_value, 2 * sizeof(float));
		else if (spot.klass == ShaderVariable::VECTOR3)
			store(spot, spot_value);

		// The job is empty when the proxy mesh was not found or nothing was built; the light's
		// shadow passes and constants are already done by then, and just the draw is left out.
		if (lt.job.resources.empty())
			continue;
		// A material whose shader sorts its passes as DEFERRED is drawn with key 0 instead of the
		// light's key. The modifier's own shaders keep the light's key, which places their draw
		// after the shadow keys taken before it.
		const bool deferred_passes = material && sc.shader->shader_data().passes_sort_mode == ShaderData::DEFERRED;
		rc->render(lt.job, sc, deferred_passes ? 0 : key, 0, 0.0f);
	}
}

}  // namespace kelvaron::resource_generator
