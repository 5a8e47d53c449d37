#include "tools/datagen/sample_scene.h"

#include "tools/datagen/material_records.h"
#include "tools/datagen/sample_textures.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/skinned_sample.h"

#include "spirv/fullscreen_pass_vert.h"
#include "spirv/scene_background_frag.h"
#include "spirv/scene_mesh_frag.h"
#include "spirv/scene_mesh_vert.h"

#include <cmath>

namespace datagen {

namespace sample_scene_internal {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The renderable flag that puts a mesh into the viewports' drawing.
constexpr uint32_t VIEWPORT_VISIBLE = 1;
// Primitive setup: no culling; back faces culled, front faces counter-clockwise.
constexpr uint32_t CULL_NONE = 0;
constexpr uint32_t CULL_BACK = 2;
// Vertex inputs are looked up by channel component times this plus the set.
constexpr uint32_t SLOTS_PER_CHANNEL = 8;
// The meshes' sampler: bilinear, levels blended, every axis repeating.
constexpr uint32_t SAMPLER_BILINEAR = 1;
constexpr uint32_t SAMPLER_MIP_LINEAR = 2;
constexpr uint32_t SAMPLER_WRAP_ALL = 0;

SceneNodeRecord root_node() { return scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")); }

// A child of the root at `position`, turned about the x axis by `pitch`
// radians (its z axis leaning towards -y).
SceneNodeRecord child_node(std::array<float, 3> position, const char* name, float pitch = 0.0f)
{
	SceneNodeRecord n = scene_node(position, position, LINK_INTERNAL, 0, id32(name));
	const float c = std::cos(pitch), s = std::sin(pitch);
	n.rotation = {1, 0, 0, 0, c, s, 0, -s, c};
	for (unsigned row = 0; row < 3; ++row)
		for (unsigned col = 0; col < 3; ++col)
			n.world[row * 4 + col] = n.rotation[row * 3 + col];
	return n;
}

UnitResourceDesc unit_with_cube(const std::vector<SceneNodeRecord>& nodes, int32_t cube_node)
{
	UnitResourceDesc u;
	u.nodes = nodes;
	u.mesh_geometries = {mesh_geometry_record(cube_geometry(SCENE_CUBE_HALF_SIZE))};
	u.mesh_objects = {mesh_object_record(id32(SCENE_CUBE_MESH), cube_node, 1, 0, VIEWPORT_VISIBLE)};
	u.default_material = id64(SCENE_MATERIALS);
	return u;
}

CameraRecord camera(int32_t node)
{
	return {id32(SCENE_CAMERA), node, SCENE_CAMERA_NEAR, SCENE_CAMERA_FAR, SCENE_CAMERA_FOV, PERSPECTIVE_PROJECTION};
}

LightRecord light(int32_t node)
{
	LightRecord l;
	l.name = id32(SCENE_LIGHT);
	l.node = node;
	l.falloff_end = 2.0f * SCENE_LIGHT_HEIGHT;
	return l;
}

// Adds shader `name` with its template of that name (context "default"): one
// pass in `layer` of default depth and blend state, faces culled as
// `primitive_setup` says, over the vertex program `vs` (vertex input 0 the
// position, of `vertex_inputs`) and the pixel program `ps`. Returns the pass,
// for the shader's constant buffer bindings and further inputs.
GnmPassRecord& add_scene_shader(ShaderLibraryRecord& lib, ShaderDataRecord s, const char* name, const char* layer,
                                uint32_t primitive_setup, const uint32_t* vs_words, size_t vs_bytes,
                                uint32_t vertex_inputs, const uint32_t* ps_words, size_t ps_bytes)
{
	s.name = id32(name);
	s.passes = {{id32(layer), false, 0}};
	lay_out(s);
	lib.shaders.push_back(s);
	lib.templates.push_back({id32(name), {{id32("default"), {{id32(name), ""}}}}});
	GnmPassRecord pass;
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(primitive_setup));
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
	pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
	pass.programs[PROGRAM_VS].bytecode = add_program(lib, GPU_STAGE_VS, vs_words, vs_bytes, vertex_inputs);
	pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
	pass.programs[PROGRAM_PS].bytecode = add_program(lib, GPU_STAGE_PS, ps_words, ps_bytes, 0);
	lib.gnm.push_back({{pass}});
	return lib.gnm.back().passes.back();
}

// Appends the four corners of the cube's face along `axis` (0 x, 1 y, 2 z) on
// the side `sign`, each with the face's normal, and its two triangles wound
// counter-clockwise seen from outside.
void add_cube_face(MeshGeometryRecord& g, unsigned axis, float sign, float h)
{
	const unsigned u = (axis + 1) % 3, v = (axis + 2) % 3;
	// u x v points along +axis: the corners go round the other way on the
	// negative side.
	const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
	const uint32_t first = g.vertices;
	for (unsigned k = 0; k < 4; ++k) {
		const float* c = corners[sign > 0 ? k : 3 - k];
		float p[3], n[3] = {0, 0, 0};
		p[axis] = sign * h;
		p[u] = c[0] * h;
		p[v] = c[1] * h;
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

ShaderLibraryRecord scene_shader_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord mesh;
	mesh.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("diffuse_map"), SHADER_TEXTURE, 0}};
	mesh.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                   {SHADER_MATRIX4X4, 0, id32("world"), 0},
	                   {SHADER_MATRIX4X4_ARRAY, SCENE_MAX_LIGHTS, id32("frustum_lights"), 0},
	                   {SHADER_VECTOR3, 0, id32("ambient_color"), 0},
	                   {SHADER_SCALAR, 0, id32("n_frustum_lights"), 0}},
	                  0,
	                  0}};
	// Without depth testing only culling keeps the far faces out of the picture.
	GnmPassRecord& pass = add_scene_shader(lib, mesh, SCENE_SHADER, "opaque", CULL_BACK, kv_spirv_scene_mesh_vert,
	                                       sizeof(kv_spirv_scene_mesh_vert), 3, kv_spirv_scene_mesh_frag,
	                                       sizeof(kv_spirv_scene_mesh_frag));
	pass.programs[PROGRAM_VS].semantic_indirection[VC_NORMAL * SLOTS_PER_CHANNEL] = 1;
	pass.programs[PROGRAM_VS].semantic_indirection[VC_TEXCOORD * SLOTS_PER_CHANNEL] = 2;
	pass.programs[PROGRAM_PS].resources = {{id32("diffuse_map"), 1, 0}};
	pass.programs[PROGRAM_PS].samplers = {{add_state_block(lib, sampler_state_block(SAMPLER_BILINEAR, SAMPLER_WRAP_ALL,
	                                                                                 SAMPLER_MIP_LINEAR)),
	                                       0}};
	pass.programs[PROGRAM_VS].slot_table = {0};
	// Both programs read the one constant buffer: the vertex program its
	// matrices, the pixel program the lights.
	const uint32_t size = lib.shaders.back().cbuffers[0].size;
	pass.programs[PROGRAM_VS].cbuffers = {{0, size, 0}};
	pass.programs[PROGRAM_PS].cbuffers = {{0, size, 0}};
	add_scene_shader(lib, ShaderDataRecord(), SCENE_BACKGROUND_SHADER, "background", CULL_NONE,
	                 kv_spirv_fullscreen_pass_vert, sizeof(kv_spirv_fullscreen_pass_vert), 1,
	                 kv_spirv_scene_background_frag, sizeof(kv_spirv_scene_background_frag));
	return lib;
}

MeshGeometryRecord cube_geometry(float h)
{
	MeshGeometryRecord g;
	g.stride = 32;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}, {VC_NORMAL, CT_FLOAT3, 0, 0, 0}, {VC_TEXCOORD, CT_FLOAT2, 0, 0, 0}};
	// Faces -x, +x, -y, +y, -z, +z, each with its own corners so that its
	// normal is its own.
	for (unsigned axis = 0; axis < 3; ++axis)
		for (float sign : {-1.0f, 1.0f})
			add_cube_face(g, axis, sign, h);
	g.batches = {{0, 0, 12, 0}};
	for (unsigned i = 0; i < 3; ++i) {
		g.min[i] = -h;
		g.max[i] = h;
	}
	g.radius = h * 1.7320508f;
	g.materials = {SCENE_MATERIAL};
	return g;
}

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

	// The floor's top on its root node.
	UnitResourceDesc floor;
	floor.nodes = {root_node()};
	const float* f = SCENE_FLOOR_HALF_SIZE;
	ActorShapeRecord floor_box = box_shape(
	    {f[0] - SCENE_PHYSICS_SKIN, f[1] - SCENE_PHYSICS_SKIN, f[2] - SCENE_PHYSICS_SKIN}, {0, 0, -f[2]});
	floor_box.material = id32(SCENE_PHYSICS_MATERIAL);
	floor.actors = {actor_record_on(SCENE_FLOOR_ACTOR, "root", "static", true, {floor_box})};
	units.push_back({SCENE_FLOOR_UNIT, floor});

	UnitResourceDesc camera_unit;
	camera_unit.nodes = {root_node()};
	camera_unit.cameras = {camera(0)};
	units.push_back({SCENE_CAMERA_UNIT, camera_unit});

	UnitResourceDesc light_unit;
	light_unit.nodes = {root_node()};
	light_unit.lights = {light(0)};
	units.push_back({SCENE_LIGHT_UNIT, light_unit});

	// The camera on the root, so that the unit placed where a viewer stands
	// shows the cube.
	UnitResourceDesc scene = unit_with_cube(
	    {root_node(), child_node({0, SCENE_CUBE_DISTANCE, 0}, "cube", SCENE_CUBE_PITCH),
	     child_node({0, SCENE_CUBE_DISTANCE, SCENE_LIGHT_HEIGHT}, "light")},
	    1);
	scene.cameras = {camera(0)};
	scene.lights = {light(2)};
	units.push_back({SCENE_UNIT, scene});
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

std::string scene_render_config()
{
	return std::string("ps4_caps = {}\n"
	                   "default_shading_environment = \"") +
	       SCENE_SHADING_ENVIRONMENT +
	       "\"\n"
	       "shader_libraries = [\"" +
	       SCENE_LIBRARY_GROUP +
	       "\"]\n"
	       "global_resources = [\n"
	       "  { name = \"scene_output\" type = \"alias\" aliased_resource = \"back_buffer\" }\n"
	       "]\n"
	       "resource_generators = {\n"
	       "  background = { modifiers = [\n"
	       "    { type = \"fullscreen_pass\" shader = \"" +
	       SCENE_BACKGROUND_SHADER +
	       "\" output = \"scene_output\" }\n"
	       "  ] }\n"
	       "}\n"
	       "layer_configs = {\n"
	       "  scene = [\n"
	       "    { name = \"background\" render_targets = [\"scene_output\"] clear_flags = [\"SURFACE\"] "
	       "resource_generator = \"background\" profiling_scope = \"background\" }\n"
	       "    { name = \"opaque\" render_targets = [\"scene_output\"] "
	       "sort = \"FRONT_BACK\" profiling_scope = \"opaque\" }\n"
	       "  ]\n"
	       "}\n"
	       "viewports = {\n"
	       "  " +
	       SCENE_VIEWPORT +
	       " = { layer_config = \"scene\" output_rt = \"back_buffer\" }\n"
	       "}\n";
}

std::vector<SourceFile> scene_files(const std::string& config_name)
{
	MaterialRecord material;
	material.name = id32(SCENE_MATERIAL);
	material.shader = id32(SCENE_SHADER);
	material.textures = {{id32("diffuse_map"), id64(SCENE_CHECKER_TEXTURE)}};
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
	    {lines + ".shader_library", text(shader_library(line_object_library("opaque")))},
	    {group + ".shader_library_group",
	     text(shader_library_group({id64(SCENE_LIBRARY), id64(SCENE_LINES_LIBRARY)}))},
	    {materials + ".material", text(material_resource({material}))},
	    {checker + ".texture",
	     text(checker_texture(SCENE_CHECKER_SIZE, SCENE_CHECKER_SQUARE, first, second, id32("diffuse")))},
	    {environment + ".shading_environment", text(shading_environment_file(scene_shading_environment()))},
	};
	for (const NamedUnit& u : scene_units())
		files.push_back({u.name + ".unit", text(unit_resource(u.unit))});
	// The skinned unit that swings its boxes, with what it needs.
	files.push_back({std::string(SKINNED_SAMPLE_UNIT) + ".unit", text(unit_resource(skinned_sample_unit(true, true)))});
	files.push_back({std::string(SKINNED_SAMPLE_SKELETON) + ".bones", text(skinned_sample_skeleton())});
	files.push_back({std::string(SKINNED_SAMPLE_SWING) + ".animation", text(skinned_sample_swing())});
	files.push_back({std::string(SKINNED_SAMPLE_LIFT) + ".animation", text(skinned_sample_lift())});
	files.push_back({std::string(SKINNED_SAMPLE_MACHINE) + ".state_machine", text(skinned_sample_machine())});
	std::string package;
	for (const SourceFile& f : files) {
		const size_t dot = f.path.rfind('.');
		package += f.path.substr(dot + 1) + " " + f.path.substr(0, dot) + "\n";
	}
	files.insert(files.begin(), {config_name + ".package", package});
	return files;
}

}  // namespace datagen
