#include "tools/datagen/sample_scene.h"

#include "tools/datagen/gui_data.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/sample_car.h"
#include "tools/datagen/sample_effect.h"
#include "tools/datagen/sample_level.h"
#include "tools/datagen/sample_slider.h"
#include "tools/datagen/sample_textures.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/skinned_sample.h"
#include "tools/datagen/sound_resource_writer.h"

#include "spirv/depth_only_frag.h"
#include "spirv/fullscreen_pass_vert.h"
#include "spirv/scene_ambient_frag.h"
#include "spirv/scene_background_frag.h"
#include "spirv/scene_gbuffer_frag.h"
#include "spirv/scene_light_frag.h"
#include "spirv/scene_light_shadow_frag.h"
#include "spirv/scene_light_vert.h"
#include "spirv/scene_mesh_frag.h"
#include "spirv/scene_mesh_vert.h"

#include <algorithm>
#include <cmath>

namespace datagen {

namespace sample_scene_internal {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The renderable flags that put a mesh into the viewports' drawing and among
// the shadow casters.
constexpr uint32_t VIEWPORT_VISIBLE = 1;
constexpr uint32_t SHADOW_CASTER = 2;
// Primitive setup: no culling; front or back faces culled, front faces
// counter-clockwise.
constexpr uint32_t CULL_NONE = 0;
constexpr uint32_t CULL_FRONT = 1;
constexpr uint32_t CULL_BACK = 2;
// Depth control: test (bit 0), write (bit 1), the compare in bits 2-4 (3:
// less or equal).
constexpr uint32_t DEPTH_NONE = 0;
constexpr uint32_t DEPTH_TEST = 1 | (3 << 2);
constexpr uint32_t DEPTH_TEST_WRITE = DEPTH_TEST | 2;
// Blending: enabled, source and destination both multiplied by one, added.
constexpr uint32_t BLEND_NONE = 0;
constexpr uint32_t BLEND_ADD = 1 | (1 << 1) | (1 << 5);
// Colour writes, four bits a target.
constexpr uint32_t WRITE_NONE = 0;
constexpr uint32_t WRITE_ONE_TARGET = 0xF;
constexpr uint32_t WRITE_THREE_TARGETS = 0xFFF;
// Vertex inputs are looked up by channel component times this plus the set.
constexpr uint32_t SLOTS_PER_CHANNEL = 8;
// The meshes' sampler: bilinear, levels blended, every axis repeating.
constexpr uint32_t SAMPLER_BILINEAR = 1;
constexpr uint32_t SAMPLER_MIP_LINEAR = 2;
constexpr uint32_t SAMPLER_WRAP_ALL = 0;
// The lights' samplers: the surface's targets read texel by texel, the shadow
// map compared (less or equal: bits 8-10 and the enable bit 11) between its
// texels; both clamped at the edges.
constexpr uint32_t SAMPLER_POINT = 0;
constexpr uint32_t SAMPLER_MIP_NONE = 0;
constexpr uint32_t SAMPLER_CLAMP_ALL = 2 | (2 << 2) | (2 << 4);
constexpr uint32_t SAMPLER_COMPARE_LESS_EQUAL = (3 << 8) | (1 << 11);

SceneNodeRecord root_node() { return scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")); }

UnitResourceDesc unit_with_cube(const std::vector<SceneNodeRecord>& nodes, int32_t cube_node)
{
	UnitResourceDesc u;
	u.nodes = nodes;
	u.mesh_geometries = {mesh_geometry_record(cube_geometry(SCENE_CUBE_HALF_SIZE))};
	u.mesh_objects = {mesh_object_record(id32(SCENE_CUBE_MESH), cube_node, 1, 0, VIEWPORT_VISIBLE | SHADOW_CASTER)};
	u.default_material = id64(SCENE_MATERIALS);
	return u;
}

CameraRecord camera(int32_t node)
{
	return {id32(SCENE_CAMERA), node, SCENE_CAMERA_NEAR, SCENE_CAMERA_FAR, SCENE_CAMERA_FOV, PERSPECTIVE_PROJECTION};
}

// A spot light that casts shadows, looking along its node's y axis.
LightRecord light(int32_t node)
{
	LightRecord l;
	l.name = id32(SCENE_LIGHT);
	l.node = node;
	l.type = LIGHT_SPOT;
	l.flags = LIGHT_CAST_SHADOWS;
	l.intensity = SCENE_LIGHT_INTENSITY;
	l.falloff_end = SCENE_LIGHT_RANGE;
	l.spot_angle_start = SCENE_SPOT_ANGLES[0];
	l.spot_angle_end = SCENE_SPOT_ANGLES[1];
	return l;
}

// The faces of a triangle list turned outwards: each triangle wound
// counter-clockwise seen from outside `centre`.
void wind_outwards(const float (*p)[3], std::vector<std::array<uint32_t, 3>>& triangles, const float* centre)
{
	for (std::array<uint32_t, 3>& t : triangles) {
		float e1[3], e2[3], mid[3];
		for (int k = 0; k < 3; ++k) {
			e1[k] = p[t[1]][k] - p[t[0]][k];
			e2[k] = p[t[2]][k] - p[t[0]][k];
			mid[k] = (p[t[0]][k] + p[t[1]][k] + p[t[2]][k]) / 3.0f - centre[k];
		}
		const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
		if (n[0] * mid[0] + n[1] * mid[1] + n[2] * mid[2] < 0)
			std::swap(t[1], t[2]);
	}
}

// One pass of a scene shader: its layer, fixed-function state and programs
// (vertex input 0 the position, of `vertex_inputs`).
struct PassDesc {
	const char* layer;
	uint32_t primitive_setup;
	uint32_t depth_control;
	uint32_t blend;
	uint32_t write_mask;
	const uint32_t* vs_words;
	size_t vs_bytes;
	uint32_t vertex_inputs;
	const uint32_t* ps_words;
	size_t ps_bytes;
};

// Adds shader `name` of these passes, with a template of its name (context
// "default") unless `template_name` is null. Returns its GPU record, for the
// programs' constant buffers and further inputs.
GnmShaderRecord& add_scene_shader(ShaderLibraryRecord& lib, ShaderDataRecord s, const char* name,
                                  const std::vector<PassDesc>& passes, const char* template_name)
{
	s.name = id32(name);
	s.passes.clear();
	for (const PassDesc& p : passes)
		s.passes.push_back({id32(p.layer), false, 0});
	lay_out(s);
	lib.shaders.push_back(s);
	if (template_name)
		lib.templates.push_back({id32(template_name), {{id32("default"), {{id32(name), ""}}}}});
	GnmShaderRecord record;
	for (const PassDesc& p : passes) {
		GnmPassRecord pass;
		pass.rasterizer = add_state_block(lib, rasterizer_state_block(p.primitive_setup));
		pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(p.depth_control));
		pass.blend = add_state_block(lib, blend_state_block(p.blend, p.write_mask));
		pass.programs[PROGRAM_VS].bytecode = add_program(lib, GPU_STAGE_VS, p.vs_words, p.vs_bytes, p.vertex_inputs);
		pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
		pass.programs[PROGRAM_PS].bytecode = add_program(lib, GPU_STAGE_PS, p.ps_words, p.ps_bytes, 0);
		record.passes.push_back(pass);
	}
	lib.gnm.push_back(record);
	return lib.gnm.back();
}

// The mesh programs' inputs: the position, normal and texture coordinate of
// the vertex stream, the one constant buffer read by both programs, and the
// diffuse map through the meshes' sampler.
void bind_mesh_inputs(ShaderLibraryRecord& lib, GnmShaderRecord& record)
{
	const uint32_t size = lib.shaders.back().cbuffers[0].size;
	const uint32_t sampler =
	    add_state_block(lib, sampler_state_block(SAMPLER_BILINEAR, SAMPLER_WRAP_ALL, SAMPLER_MIP_LINEAR));
	for (GnmPassRecord& pass : record.passes) {
		GnmProgramRecord& vs = pass.programs[PROGRAM_VS];
		vs.semantic_indirection[VC_NORMAL * SLOTS_PER_CHANNEL] = 1;
		vs.semantic_indirection[VC_TEXCOORD * SLOTS_PER_CHANNEL] = 2;
		vs.slot_table = {0};
		vs.cbuffers = {{0, size, 0}};
		GnmProgramRecord& ps = pass.programs[PROGRAM_PS];
		ps.resources = {{id32("diffuse_map"), 1, 0}};
		ps.samplers = {{sampler, 0}};
		ps.cbuffers = {{0, size, 0}};
	}
}

const uint32_t* const MESH_VS = kv_spirv_scene_mesh_vert;
constexpr size_t MESH_VS_BYTES = sizeof(kv_spirv_scene_mesh_vert);

// The meshes' surface: "scene_mesh" lit forward by the frustum lights in the
// layer "opaque" (the Vulkan frame benchmark draws it); "scene_surface" for
// deferred shading, written to the surface targets in the layer "gbuffer"
// and lit by the ambient colour in the layer "opaque", with its shadow caster
// "scene_surface_caster" (depth alone, in the layer "lighting") in the
// template's "shadow_caster" context.
void add_surface_shaders(ShaderLibraryRecord& lib)
{
	ShaderDataRecord forward;
	forward.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("diffuse_map"), SHADER_TEXTURE, 0}};
	forward.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                      {SHADER_MATRIX4X4, 0, id32("world"), 0},
	                      {SHADER_MATRIX4X4_ARRAY, SCENE_MAX_LIGHTS, id32("frustum_lights"), 0},
	                      {SHADER_VECTOR3, 0, id32("ambient_color"), 0},
	                      {SHADER_SCALAR, 0, id32("n_frustum_lights"), 0}},
	                     0,
	                     0}};
	// Without depth testing only culling keeps the far faces out of the picture.
	bind_mesh_inputs(lib, add_scene_shader(lib, forward, SCENE_SHADER,
	                                       {{"opaque", CULL_BACK, DEPTH_NONE, BLEND_NONE, WRITE_ONE_TARGET, MESH_VS,
	                                         MESH_VS_BYTES, 3, kv_spirv_scene_mesh_frag, sizeof(kv_spirv_scene_mesh_frag)}},
	                                       SCENE_SHADER));

	ShaderDataRecord surface;
	surface.resources = forward.resources;
	surface.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                      {SHADER_MATRIX4X4, 0, id32("world"), 0},
	                      {SHADER_VECTOR3, 0, id32("ambient_color"), 0}},
	                     0,
	                     0}};
	bind_mesh_inputs(lib, add_scene_shader(lib, surface, SCENE_SURFACE_SHADER,
	                                       {{"gbuffer", CULL_BACK, DEPTH_TEST_WRITE, BLEND_NONE, WRITE_THREE_TARGETS,
	                                         MESH_VS, MESH_VS_BYTES, 3, kv_spirv_scene_gbuffer_frag,
	                                         sizeof(kv_spirv_scene_gbuffer_frag)},
	                                        {"opaque", CULL_BACK, DEPTH_TEST, BLEND_NONE, WRITE_ONE_TARGET, MESH_VS,
	                                         MESH_VS_BYTES, 3, kv_spirv_scene_ambient_frag,
	                                         sizeof(kv_spirv_scene_ambient_frag)}},
	                                       nullptr));
	const char* const caster = "scene_surface_caster";
	bind_mesh_inputs(lib, add_scene_shader(lib, surface, caster,
	                                       {{"lighting", CULL_NONE, DEPTH_TEST_WRITE, BLEND_NONE, WRITE_NONE, MESH_VS,
	                                         MESH_VS_BYTES, 3, kv_spirv_depth_only_frag, sizeof(kv_spirv_depth_only_frag)}},
	                                       nullptr));
	lib.templates.push_back({id32(SCENE_SURFACE_SHADER),
	                         {{id32("default"), {{id32(SCENE_SURFACE_SHADER), ""}}},
	                          {id32("shadow_caster"), {{id32(caster), ""}}}}});
}

// The spot lights' shaders, drawn over their proxies in the layer "lighting"
// and added to what is there: the light's constant buffer "light" read by both
// programs, the surface targets read texel by texel, and for the shadow
// variants the depth map `shadow_texture` through a comparing sampler.
void add_light_shader(ShaderLibraryRecord& lib, const char* name, const char* shadow_texture)
{
	ShaderDataRecord s;
	s.resources = {{id32("light"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("gbuffer_albedo"), SHADER_TEXTURE, 0},
	               {id32("gbuffer_normal"), SHADER_TEXTURE, 0},
	               {id32("gbuffer_position"), SHADER_TEXTURE, 0}};
	// Each three-component value is followed by a scalar, as the programs'
	// constant buffers lay them out (16 bytes apart).
	std::vector<ShaderVariableRecord> variables = {{SHADER_MATRIX4X4, 0, id32("world"), 0},
	                                               {SHADER_MATRIX4X4, 0, id32("view_proj"), 0}};
	const char* const values[] = {"light_position", "light_color", "light_falloff", "light_proxy_scale",
	                              "light_spot_falloff"};
	for (unsigned i = 0; i < 5; ++i) {
		variables.push_back({SHADER_VECTOR3, 0, id32(values[i]), 0});
		variables.push_back({SHADER_SCALAR, 0, id32(("light_padding_" + std::to_string(i)).c_str()), 0});
	}
	if (shadow_texture) {
		s.resources.push_back({id32(shadow_texture), SHADER_TEXTURE, 0});
		variables.push_back({SHADER_MATRIX4X4, 0, id32("world_to_shadow_map"), 0});
	}
	s.cbuffers = {{variables, 0, 0}};
	const uint32_t* ps = shadow_texture ? kv_spirv_scene_light_shadow_frag : kv_spirv_scene_light_frag;
	const size_t ps_bytes = shadow_texture ? sizeof(kv_spirv_scene_light_shadow_frag) : sizeof(kv_spirv_scene_light_frag);
	// The proxy's far side: every pixel the light may reach once, whether the
	// camera is outside the proxy or inside it.
	GnmShaderRecord& record = add_scene_shader(lib, s, name,
	                                           {{"lighting", CULL_FRONT, DEPTH_NONE, BLEND_ADD, WRITE_ONE_TARGET,
	                                             kv_spirv_scene_light_vert, sizeof(kv_spirv_scene_light_vert), 1, ps,
	                                             ps_bytes}},
	                                           name);
	const uint32_t size = lib.shaders.back().cbuffers[0].size;
	GnmPassRecord& pass = record.passes[0];
	pass.programs[PROGRAM_VS].slot_table = {0};
	pass.programs[PROGRAM_VS].cbuffers = {{0, size, 0}};
	GnmProgramRecord& p = pass.programs[PROGRAM_PS];
	p.cbuffers = {{0, size, 0}};
	p.resources = {{id32("gbuffer_albedo"), 1, 0}, {id32("gbuffer_normal"), 2, 1}, {id32("gbuffer_position"), 3, 2}};
	p.samplers = {{add_state_block(lib, sampler_state_block(SAMPLER_POINT, SAMPLER_CLAMP_ALL, SAMPLER_MIP_NONE)), 1}};
	if (shadow_texture) {
		p.resources.push_back({id32(shadow_texture), 4, 3});
		p.samplers.push_back({add_state_block(lib, sampler_state_block(SAMPLER_BILINEAR,
		                                                               SAMPLER_CLAMP_ALL | SAMPLER_COMPARE_LESS_EQUAL,
		                                                               SAMPLER_MIP_NONE)),
		                      0});
	}
}

// A pyramid with its apex at the origin and its square base one unit along
// +y, corners at (+-1, 1, +-1): the spot lights' proxy, which their vertex
// program stretches over the cone.
MeshGeometryRecord spot_proxy_geometry()
{
	const float p[5][3] = {{0, 0, 0}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
	std::vector<std::array<uint32_t, 3>> triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {1, 2, 3}, {1, 3, 4}};
	const float inside[3] = {0, 0.75f, 0};
	wind_outwards(p, triangles, inside);
	MeshGeometryRecord g;
	g.stride = 12;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
	for (const auto& v : p)
		for (float f : v)
			put_f32(g.vertex_data, f);
	g.vertices = 5;
	for (const auto& t : triangles)
		g.indices.insert(g.indices.end(), t.begin(), t.end());
	g.batches = {{0, 0, uint32_t(triangles.size()), 0}};
	g.min[0] = g.min[2] = -1;
	g.max[0] = g.max[1] = g.max[2] = 1;
	g.radius = 1.7320508f;
	g.materials = {SCENE_MATERIAL};
	return g;
}

// Appends the four corners of the box's face along `axis` (0 x, 1 y, 2 z) on
// the side `sign`, each with the face's normal, and its two triangles wound
// counter-clockwise seen from outside.
void add_box_face(MeshGeometryRecord& g, unsigned axis, float sign, const float* half, const float* centre)
{
	const unsigned u = (axis + 1) % 3, v = (axis + 2) % 3;
	// u x v points along +axis: the corners go round the other way on the
	// negative side.
	const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
	const uint32_t first = g.vertices;
	for (unsigned k = 0; k < 4; ++k) {
		const float* c = corners[sign > 0 ? k : 3 - k];
		float p[3], n[3] = {0, 0, 0};
		p[axis] = centre[axis] + sign * half[axis];
		p[u] = centre[u] + c[0] * half[u];
		p[v] = centre[v] + c[1] * half[v];
		n[axis] = sign;
		for (float f : p)
			put_f32(g.vertex_data, f);
		for (float f : n)
			put_f32(g.vertex_data, f);
		put_f32(g.vertex_data, (c[0] + 1.0f) * 0.5f);
		put_f32(g.vertex_data, (c[1] + 1.0f) * 0.5f);
		++g.vertices;
	}
	for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
		g.indices.push_back(first + i);
}

}  // namespace sample_scene_internal

using namespace sample_scene_internal;

SceneNodeRecord child_node(std::array<float, 3> position, const char* name, float pitch)
{
	SceneNodeRecord n = scene_node(position, position, LINK_INTERNAL, 0, id32(name));
	const float c = std::cos(pitch), s = std::sin(pitch);
	n.rotation = {1, 0, 0, 0, c, s, 0, -s, c};
	for (unsigned row = 0; row < 3; ++row)
		for (unsigned col = 0; col < 3; ++col)
			n.world[row * 4 + col] = n.rotation[row * 3 + col];
	return n;
}

ShaderLibraryRecord scene_shader_library()
{
	ShaderLibraryRecord lib;
	add_surface_shaders(lib);
	add_scene_shader(lib, ShaderDataRecord(), SCENE_BACKGROUND_SHADER,
	                 {{"background", CULL_NONE, DEPTH_NONE, BLEND_NONE, WRITE_ONE_TARGET, kv_spirv_fullscreen_pass_vert,
	                   sizeof(kv_spirv_fullscreen_pass_vert), 1, kv_spirv_scene_background_frag,
	                   sizeof(kv_spirv_scene_background_frag)}},
	                 SCENE_BACKGROUND_SHADER);
	// Two light types of one plain shader: their shadow variants read their
	// own map or the atlas.
	add_light_shader(lib, SCENE_LIGHT_SHADER, nullptr);
	add_light_shader(lib, (std::string(SCENE_LIGHT_SHADER) + ":SHADOW_MAPPING").c_str(), "shadow_map");
	lib.templates.push_back({id32(SCENE_ATLAS_LIGHT_SHADER), {{id32("default"), {{id32(SCENE_LIGHT_SHADER), ""}}}}});
	add_light_shader(lib, (std::string(SCENE_ATLAS_LIGHT_SHADER) + ":SHADOW_MAPPING").c_str(), "shadow_atlas");
	return lib;
}

MeshGeometryRecord box_geometry(const std::array<float, 3>& half, const std::array<float, 3>& centre,
                                const char* material)
{
	MeshGeometryRecord g;
	g.stride = 32;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}, {VC_NORMAL, CT_FLOAT3, 0, 0, 0}, {VC_TEXCOORD, CT_FLOAT2, 0, 0, 0}};
	// Faces -x, +x, -y, +y, -z, +z, each with its own corners so that its
	// normal is its own.
	for (unsigned axis = 0; axis < 3; ++axis)
		for (float sign : {-1.0f, 1.0f})
			add_box_face(g, axis, sign, half.data(), centre.data());
	g.batches = {{0, 0, 12, 0}};
	for (unsigned i = 0; i < 3; ++i) {
		g.min[i] = centre[i] - half[i];
		g.max[i] = centre[i] + half[i];
	}
	g.radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
	g.materials = {material};
	return g;
}

MeshGeometryRecord cube_geometry(float h) { return box_geometry({h, h, h}, {0, 0, 0}, SCENE_MATERIAL); }

std::vector<NamedUnit> scene_units()
{
	std::vector<NamedUnit> units;
	const float h = SCENE_CUBE_HALF_SIZE - SCENE_PHYSICS_SKIN;
	UnitResourceDesc cube = unit_with_cube({root_node()}, 0);
	ActorShapeRecord cube_box = box_shape({h, h, h});
	cube_box.material = id32(SCENE_PHYSICS_MATERIAL);
	cube.actors = {actor_record_on(SCENE_CUBE_ACTOR, "root", "dynamic", true, {cube_box})};
	// It asks for its first touches: the world reports the cube finding the
	// floor (and logs it when event logging is on). The unit has no flow to
	// raise the event in.
	cube.actors[0].events[0] = SCENE_CUBE_TOUCH_EVENT;
	units.push_back({SCENE_CUBE_UNIT, cube});

	// The floor's top on its root node; it takes the shadows and casts none.
	UnitResourceDesc floor;
	floor.nodes = {root_node()};
	const float* f = SCENE_FLOOR_HALF_SIZE;
	floor.mesh_geometries = {mesh_geometry_record(box_geometry({f[0], f[1], f[2]}, {0, 0, -f[2]}, SCENE_FLOOR_MATERIAL))};
	floor.mesh_objects = {mesh_object_record(id32(SCENE_FLOOR_MESH), 0, 1, 0, VIEWPORT_VISIBLE)};
	floor.default_material = id64(SCENE_MATERIALS);
	ActorShapeRecord floor_box = box_shape(
	    {f[0] - SCENE_PHYSICS_SKIN, f[1] - SCENE_PHYSICS_SKIN, f[2] - SCENE_PHYSICS_SKIN}, {0, 0, -f[2]});
	floor_box.material = id32(SCENE_PHYSICS_MATERIAL);
	floor.actors = {actor_record_on(SCENE_FLOOR_ACTOR, "root", "static", true, {floor_box})};
	units.push_back({SCENE_FLOOR_UNIT, floor});

	// The pendulum: the joint's point below the upper box, the lower box
	// hanging at rest from it.
	UnitResourceDesc pendulum;
	const float ph = SCENE_PENDULUM_HALF_SIZE;
	const float bob_z = -ph - SCENE_PENDULUM_LENGTH;
	pendulum.nodes = {root_node(),
	                  scene_node({0, 0, bob_z}, {0, 0, bob_z}, LINK_INTERNAL, 0, id32(SCENE_PENDULUM_BOB_NODE))};
	pendulum.mesh_geometries = {mesh_geometry_record(box_geometry({ph, ph, ph}, {0, 0, 0}, SCENE_FLOOR_MATERIAL))};
	pendulum.mesh_objects = {mesh_object_record(id32("pendulum_top"), 0, 1, 0, VIEWPORT_VISIBLE),
	                         mesh_object_record(id32("pendulum_bob"), 1, 1, 0, VIEWPORT_VISIBLE)};
	pendulum.default_material = id64(SCENE_MATERIALS);
	const float pb = ph - SCENE_PHYSICS_SKIN;
	pendulum.actors = {actor_record_on(SCENE_PENDULUM_ANCHOR_ACTOR, "root", "static", true, {box_shape({pb, pb, pb})}),
	                   actor_record_on(SCENE_PENDULUM_BOB_ACTOR, SCENE_PENDULUM_BOB_NODE, "dynamic", true,
	                                   {box_shape({pb, pb, pb})})};
	JointRecord rope;
	rope.name = id32(SCENE_PENDULUM_JOINT);
	rope.actor_1 = id32(SCENE_PENDULUM_ANCHOR_ACTOR);
	rope.actor_2 = id32(SCENE_PENDULUM_BOB_ACTOR);
	rope.anchor_1 = {0, 0, -ph};
	rope.anchor_2 = {0, 0, SCENE_PENDULUM_LENGTH};
	pendulum.joints = {rope};
	units.push_back({SCENE_PENDULUM_UNIT, pendulum});

	UnitResourceDesc camera_unit;
	camera_unit.nodes = {root_node()};
	camera_unit.cameras = {camera(0)};
	units.push_back({SCENE_CAMERA_UNIT, camera_unit});

	// The light looks down from its node, off to one side of the root.
	UnitResourceDesc light_unit;
	const float* o = SCENE_LIGHT_UNIT_OFFSET;
	light_unit.nodes = {root_node(), child_node({o[0], o[1], o[2]}, "light", SCENE_LOOK_DOWN)};
	light_unit.lights = {light(1)};
	units.push_back({SCENE_LIGHT_UNIT, light_unit});

	// The camera on the root, so that the unit placed where a viewer stands
	// shows the cube.
	UnitResourceDesc scene = unit_with_cube(
	    {root_node(), child_node({0, SCENE_CUBE_DISTANCE, 0}, "cube", SCENE_CUBE_PITCH),
	     child_node({0, SCENE_CUBE_DISTANCE, SCENE_LIGHT_HEIGHT}, "light", SCENE_LOOK_DOWN)},
	    1);
	scene.cameras = {camera(0)};
	scene.lights = {light(2)};
	units.push_back({SCENE_UNIT, scene});

	UnitResourceDesc proxies;
	proxies.nodes = {root_node()};
	proxies.mesh_geometries = {mesh_geometry_record(spot_proxy_geometry())};
	proxies.mesh_objects = {mesh_object_record(id32(SCENE_SPOT_PROXY), 0, 1, 0, 0)};
	proxies.default_material = id64(SCENE_MATERIALS);
	units.push_back({SCENE_LIGHT_PROXIES, proxies});
	return units;
}

ShadingEnvironmentRecord scene_shading_environment()
{
	ShadingEnvironmentRecord r;
	r.material = id64(SCENE_MATERIALS);
	add_shading_variable(r, SE_VECTOR3, id32("ambient_color"));
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	put_shading_floats(r, def, 0, {SCENE_AMBIENT_COLOR[0], SCENE_AMBIENT_COLOR[1], SCENE_AMBIENT_COLOR[2]});
	r.settings = {def};
	r.exposures = {{0, 0, SE_VECTOR3, id32("ambient_color")}};
	return r;
}

std::string scene_render_config(SceneShadows shadows, const std::string& render_settings)
{
	const bool atlas = shadows == SceneShadows::ATLAS;
	std::string targets;
	std::string lighting;
	if (shadows == SceneShadows::OWN_MAP)
		targets = "  { name = \"shadow_map\" type = \"render_target\" width = 512 height = 512 format = \"SHADOW_MAP\" }\n";
	if (atlas) {
		targets =
		    "  { name = \"shadow_atlas\" type = \"render_target\" width = 1024 height = 1024 format = \"SHADOW_MAP\" }\n";
		lighting = "    { type = \"atlased_shadow_mapping\" output = \"shadow_atlas\" max_resolution = [512, 512] "
		           "clear = true registry_name = \"local_shadows\" padding = 2 }\n";
	}
	lighting += std::string("    { type = \"deferred_shading\" output = \"scene_output\" proxy_geometry = \"") +
	            SCENE_LIGHT_PROXIES + "\" light_types = [ { type = \"spot\" proxy_mesh = \"" + SCENE_SPOT_PROXY +
	            "\" shader = \"" + (atlas ? SCENE_ATLAS_LIGHT_SHADER : SCENE_LIGHT_SHADER) + "\"" +
	            (atlas ? " atlased_shadow_mapping_modifier = \"local_shadows\"" : "") + " } ] }\n";
	return std::string("ps4_caps = {}\n"
	                   "default_shading_environment = \"") +
	       SCENE_SHADING_ENVIRONMENT +
	       "\"\n"
	       "shader_libraries = [\"" +
	       SCENE_LIBRARY_GROUP +
	       "\"]\n"
	       "render_settings = { local_lights_cast_shadows = " +
	       (shadows == SceneShadows::NONE ? "false" : "true") + " " + render_settings +
	       " }\n"
	       "global_resources = [\n"
	       "  { name = \"scene_output\" type = \"alias\" aliased_resource = \"back_buffer\" }\n"
	       "  { name = \"scene_depth\" type = \"render_target\" depends_on = \"back_buffer\" format = \"DEPTH_STENCIL\" }\n"
	       "  { name = \"gbuffer_albedo\" type = \"render_target\" depends_on = \"back_buffer\" format = \"R8G8B8A8\" }\n"
	       "  { name = \"gbuffer_normal\" type = \"render_target\" depends_on = \"back_buffer\" format = \"R16G16B16A16F\" }\n"
	       "  { name = \"gbuffer_position\" type = \"render_target\" depends_on = \"back_buffer\" format = "
	       "\"R32G32B32A32F\" }\n" +
	       targets +
	       "]\n"
	       "resource_generators = {\n"
	       "  background = { modifiers = [\n"
	       "    { type = \"fullscreen_pass\" shader = \"" +
	       SCENE_BACKGROUND_SHADER +
	       "\" output = \"scene_output\" }\n"
	       "  ] }\n"
	       "  lighting = { modifiers = [\n" +
	       lighting +
	       "  ] }\n"
	       "}\n"
	       "layer_configs = {\n"
	       "  scene = [\n"
	       "    { name = \"background\" render_targets = [\"scene_output\"] clear_flags = [\"SURFACE\"] "
	       "resource_generator = \"background\" profiling_scope = \"background\" }\n"
	       "    { name = \"gbuffer\" render_targets = [\"gbuffer_albedo\" \"gbuffer_normal\" \"gbuffer_position\"] "
	       "depth_stencil_target = \"scene_depth\" clear_flags = [\"SURFACE\" \"DEPTH\"] sort = \"FRONT_BACK\" "
	       "profiling_scope = \"gbuffer\" }\n"
	       "    { name = \"opaque\" render_targets = [\"scene_output\"] depth_stencil_target = \"scene_depth\" "
	       "sort = \"FRONT_BACK\" profiling_scope = \"opaque\" }\n"
	       "    { name = \"lighting\" render_targets = [\"scene_output\"] resource_generator = \"lighting\" "
	       "profiling_scope = \"lighting\" }\n"
	       "    { name = \"" +
	       SAMPLE_EFFECT_LAYER +
	       "\" render_targets = [\"scene_output\"] depth_stencil_target = \"scene_depth\" sort = \"BACK_FRONT\" "
	       "profiling_scope = \"particles\" }\n"
	       "    { name = \"" +
	       SCENE_LINES_LAYER +
	       "\" render_targets = [\"scene_output\"] profiling_scope = \"lines\" }\n"
	       "    { name = \"" +
	       GUI_LAYER +
	       "\" render_targets = [\"scene_output\"] depth_stencil_target = \"scene_depth\" sort = \"BACK_FRONT\" "
	       "profiling_scope = \"gui\" }\n"
	       "  ]\n"
	       "}\n"
	       "viewports = {\n"
	       "  " +
	       SCENE_VIEWPORT +
	       " = { resources = [ ] layer_config = \"scene\" output_rt = \"back_buffer\" output_dst = \"back_buffer\" }\n"
	       "}\n";
}

// The world's three line drawers: the depth-tested one by "line_object",
// the other two by "line_object:DEPTH_TEST_DISABLED"; drawn over the lit
// frame with the same programs. The two without a depth test draw in the
// debug world's one layer too, where the statistics graphs are 2D lines.
namespace sample_scene_internal {

ShaderLibraryRecord scene_lines_library()
{
	ShaderLibraryRecord lib = line_object_library(SCENE_LINES_LAYER);
	ShaderDataRecord overlay = lib.shaders.front();
	overlay.name = id32("line_object_overlay");
	overlay.passes.push_back({id32(DEBUG_WORLD_LAYER), false, 0});
	lib.shaders.push_back(overlay);
	GnmShaderRecord gnm = lib.gnm.front();
	gnm.passes.push_back(gnm.passes.front());
	lib.gnm.push_back(gnm);
	lib.templates.push_back({id32("line_object:DEPTH_TEST_DISABLED"), {{id32("default"), {{overlay.name, ""}}}}});
	return lib;
}

}  // namespace sample_scene_internal

Bytes scene_sound()
{
	SoundRecord r;
	r.num_channels = 1;
	r.debug_name = "sample";
	r.data = sine_pcm16(SCENE_SOUND_FREQUENCY, SCENE_SOUND_AMPLITUDE, 48000, 1, SCENE_SOUND_SECONDS);
	return sound_blob(r);
}

std::vector<MaterialRecord> scene_materials(const char* floor_texture)
{
	MaterialRecord material;
	material.name = id32(SCENE_MATERIAL);
	material.shader = id32(SCENE_SURFACE_SHADER);
	material.textures = {{id32("diffuse_map"), id64(SCENE_CHECKER_TEXTURE)}};
	MaterialRecord floor = material;
	floor.name = id32(SCENE_FLOOR_MATERIAL);
	floor.textures = {{id32("diffuse_map"), id64(floor_texture)}};
	// By name, as the data compiler orders a material resource.
	std::vector<MaterialRecord> materials = {material, floor};
	std::sort(materials.begin(), materials.end(),
	          [](const MaterialRecord& a, const MaterialRecord& b) { return a.name < b.name; });
	return materials;
}

std::vector<SourceFile> scene_files(const std::string& config_name)
{
	const std::vector<MaterialRecord> materials_of_scene = scene_materials();
	const Rgba grey = {SCENE_FLOOR_COLOR[0], SCENE_FLOOR_COLOR[1], SCENE_FLOOR_COLOR[2], SCENE_FLOOR_COLOR[3]};
	const Rgba first = {SCENE_MESH_COLOR[0], SCENE_MESH_COLOR[1], SCENE_MESH_COLOR[2], SCENE_MESH_COLOR[3]};
	const Rgba second = {SCENE_CHECKER_SECOND_COLOR[0], SCENE_CHECKER_SECOND_COLOR[1], SCENE_CHECKER_SECOND_COLOR[2],
	                     SCENE_CHECKER_SECOND_COLOR[3]};
	const std::string checker = SCENE_CHECKER_TEXTURE;
	const std::string library = SCENE_LIBRARY;
	const std::string lines = SCENE_LINES_LIBRARY;
	const std::string group = SCENE_LIBRARY_GROUP;
	const std::string materials = SCENE_MATERIALS;
	const std::string environment = SCENE_SHADING_ENVIRONMENT;
	std::vector<SourceFile> files = {
	    {config_name + ".render_config", scene_render_config()},
	    {library + ".shader_library", text(shader_library(scene_shader_library()))},
	    {lines + ".shader_library", text(shader_library(scene_lines_library()))},
	    {group + ".shader_library_group",
	     text(shader_library_group(
	         {id64(SCENE_LIBRARY), id64(SCENE_LINES_LIBRARY), id64(GUI_LIBRARY), id64(SAMPLE_EFFECT_LIBRARY)}))},
	    {materials + ".material", text(material_resource(materials_of_scene))},
	    {checker + ".texture",
	     text(checker_texture(SCENE_CHECKER_SIZE, SCENE_CHECKER_SQUARE, first, second, id32("diffuse")))},
	    {std::string(SCENE_FLOOR_TEXTURE) + ".texture",
	     text(checker_texture(SCENE_CHECKER_SIZE, SCENE_CHECKER_SQUARE, grey, grey, id32("diffuse")))},
	    {environment + ".shading_environment", text(shading_environment_file(scene_shading_environment()))},
	};
	for (const NamedUnit& u : scene_units())
		files.push_back({u.name + ".unit", text(unit_resource(u.unit))});
	// What GUIs draw with: their shaders, materials and font.
	for (SourceFile& f : gui_files())
		files.push_back(std::move(f));
	files.push_back({std::string(SCENE_SOUND) + ".wav", text(scene_sound())});
	// The skinned unit that swings its boxes, with what it needs.
	files.push_back({std::string(SKINNED_SAMPLE_UNIT) + ".unit", text(unit_resource(skinned_sample_unit(true, true)))});
	files.push_back({std::string(SKINNED_SAMPLE_SKELETON) + ".bones", text(skinned_sample_skeleton())});
	files.push_back({std::string(SKINNED_SAMPLE_SWING) + ".animation", text(skinned_sample_swing())});
	files.push_back({std::string(SKINNED_SAMPLE_LIFT) + ".animation", text(skinned_sample_lift())});
	files.push_back({std::string(SKINNED_SAMPLE_MACHINE) + ".state_machine", text(skinned_sample_machine())});
	// The level the boot script loads, with its units.
	for (SourceFile& f : sample_level_files())
		files.push_back(std::move(f));
	// The slider the boot script plays a node animation on.
	for (SourceFile& f : sample_slider_files())
		files.push_back(std::move(f));
	// The particle effect the boot script plays, with its billboard shaders.
	for (SourceFile& f : sample_effect_files())
		files.push_back(std::move(f));
	std::string package;
	for (const SourceFile& f : files) {
		const size_t dot = f.path.rfind('.');
		package += f.path.substr(dot + 1) + " " + f.path.substr(0, dot) + "\n";
	}
	files.insert(files.begin(), {config_name + ".package", package});
	// The car the boot script drives, and its ground, outside this package:
	// it is loaded with the render configuration, before the physics that
	// cooks the car's convex shapes has started. The boot package lists them.
	files.push_back({std::string(SAMPLE_CAR_UNIT) + ".unit", text(unit_resource(sample_car_unit()))});
	files.push_back({std::string(SAMPLE_CAR_GROUND_UNIT) + ".unit", text(unit_resource(sample_car_ground_unit()))});
	return files;
}

}  // namespace datagen
