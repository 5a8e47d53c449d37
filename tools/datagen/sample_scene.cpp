#include "tools/datagen/sample_scene.h"

#include "tools/datagen/material_records.h"
#include "tools/datagen/scene_records.h"

#include "spirv/fullscreen_pass_vert.h"
#include "spirv/scene_background_frag.h"
#include "spirv/scene_mesh_frag.h"
#include "spirv/scene_mesh_vert.h"

namespace datagen {

namespace sample_scene_internal {

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The renderable flag that puts a mesh into the viewports' drawing.
constexpr uint32_t VIEWPORT_VISIBLE = 1;

SceneNodeRecord root_node() { return scene_node({0, 0, 0}, {0, 0, 0}, LINK_NONE, 0, id32("root")); }

// A child of the root at `position`.
SceneNodeRecord child_node(std::array<float, 3> position, const char* name)
{
	return scene_node(position, position, LINK_INTERNAL, 0, id32(name));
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
// pass in `layer` of default state blocks over the vertex program `vs` (vertex
// input 0 the position) and the pixel program `ps`. Returns the pass, for the
// shader's constant buffer bindings.
GnmPassRecord& add_scene_shader(ShaderLibraryRecord& lib, ShaderDataRecord s, const char* name, const char* layer,
                                const uint32_t* vs_words, size_t vs_bytes, const uint32_t* ps_words, size_t ps_bytes)
{
	s.name = id32(name);
	s.passes = {{id32(layer), false, 0}};
	lay_out(s);
	lib.shaders.push_back(s);
	lib.templates.push_back({id32(name), {{id32("default"), {{id32(name), ""}}}}});
	GnmPassRecord pass;
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(0));
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
	pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
	pass.programs[PROGRAM_VS].bytecode = add_program(lib, GPU_STAGE_VS, vs_words, vs_bytes, 1);
	pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
	pass.programs[PROGRAM_PS].bytecode = add_program(lib, GPU_STAGE_PS, ps_words, ps_bytes, 0);
	lib.gnm.push_back({{pass}});
	return lib.gnm.back().passes.back();
}

}  // namespace sample_scene_internal

using namespace sample_scene_internal;

ShaderLibraryRecord scene_shader_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord mesh;
	mesh.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}};
	mesh.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0}}, 0, 0}};
	GnmPassRecord& pass = add_scene_shader(lib, mesh, SCENE_SHADER, "opaque", kv_spirv_scene_mesh_vert,
	                                       sizeof(kv_spirv_scene_mesh_vert), kv_spirv_scene_mesh_frag,
	                                       sizeof(kv_spirv_scene_mesh_frag));
	pass.programs[PROGRAM_VS].cbuffers = {{0, 64, 0}};
	pass.programs[PROGRAM_VS].slot_table = {0};
	add_scene_shader(lib, ShaderDataRecord(), SCENE_BACKGROUND_SHADER, "background", kv_spirv_fullscreen_pass_vert,
	                 sizeof(kv_spirv_fullscreen_pass_vert), kv_spirv_scene_background_frag,
	                 sizeof(kv_spirv_scene_background_frag));
	return lib;
}

MeshGeometryRecord cube_geometry(float h)
{
	MeshGeometryRecord g;
	g.vertices = 8;
	g.stride = 12;
	g.channels = {{VC_POSITION, CT_FLOAT3, 0, 0, 0}};
	for (unsigned v = 0; v < 8; ++v) {
		put_f32(g.vertex_data, v & 1 ? h : -h);
		put_f32(g.vertex_data, v & 2 ? h : -h);
		put_f32(g.vertex_data, v & 4 ? h : -h);
	}
	// Two triangles per face: -x, +x, -y, +y, -z, +z.
	g.indices = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
	             2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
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
	units.push_back({SCENE_CUBE_UNIT, unit_with_cube({root_node()}, 0)});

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
	    {root_node(), child_node({0, SCENE_CUBE_DISTANCE, 0}, "cube"),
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
	const std::string library = SCENE_LIBRARY;
	const std::string group = SCENE_LIBRARY_GROUP;
	const std::string materials = SCENE_MATERIALS;
	const std::string environment = SCENE_SHADING_ENVIRONMENT;
	std::vector<SourceFile> files = {
	    {config_name + ".render_config", scene_render_config()},
	    {library + ".shader_library", text(shader_library(scene_shader_library()))},
	    {group + ".shader_library_group", text(shader_library_group({id64(SCENE_LIBRARY)}))},
	    {materials + ".material", text(material_resource({material}))},
	    {environment + ".shading_environment", text(shading_environment_file(scene_shading_environment()))},
	};
	for (const NamedUnit& u : scene_units())
		files.push_back({u.name + ".unit", text(unit_resource(u.unit))});
	std::string package;
	for (const SourceFile& f : files) {
		const size_t dot = f.path.rfind('.');
		package += f.path.substr(dot + 1) + " " + f.path.substr(0, dot) + "\n";
	}
	files.insert(files.begin(), {config_name + ".package", package});
	return files;
}

}  // namespace datagen
