/*
 * Builds small shader libraries in memory, one function a library: each describes a shader's
 * resources and constant buffers, attaches SPIR-V programs and returns the record. Most go through
 * a chain of helpers: add_shader_pass adds the shader, its template and one pass with default
 * states, add_one_pass_shader binds a vertex and a pixel program, and add_colored_shader binds the
 * material colour. The helpers return references into the library, through which the caller adds
 * further bindings and replaces state blocks. Bindings refer to a resource by its position in the
 * shader's resource list, so the order of that list matters.
 */
#include "tools/datagen/shader_library_samples.h"

#include "tools/datagen/mesh_records.h"

#include "spirv/billboard_pivot_rotation_vert.h"
#include "spirv/billboard_pivot_rotation_vertex_color_vert.h"
#include "spirv/billboard_pivot_vert.h"
#include "spirv/billboard_pivot_vertex_color_vert.h"
#include "spirv/billboard_rotation_vert.h"
#include "spirv/billboard_rotation_vertex_color_vert.h"
#include "spirv/billboard_vert.h"
#include "spirv/billboard_vertex_color_vert.h"
#include "spirv/buffer_color_frag.h"
#include "spirv/constant_color_frag.h"
#include "spirv/decal_vert.h"
#include "spirv/fullscreen_pass_vert.h"
#include "spirv/ice_state_frag.h"
#include "spirv/ice_state_vert.h"
#include "spirv/index_values_comp.h"
#include "spirv/line_object_vert.h"
#include "spirv/placed_vert.h"
#include "spirv/scene_mesh_vert.h"
#include "spirv/sampled_2d_frag.h"
#include "spirv/terrain_patch_vert.h"
#include "spirv/vertex_color_frag.h"

namespace datagen {

// Built by hand instead of through add_shader_pass, because it takes any number of passes and adds
// no template. The two programs are added once and shared by all passes.
ShaderLibraryRecord placed_color_library(unsigned passes)
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("placed");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_VECTOR4, 0, id32("offset_scale"), 0}}, 0, 0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	// Runs as often as the loop over gnm passes below, so that pass p of the shader and pass p of
	// the gnm record belong together.
	for (unsigned p = 0; p < passes; ++p)
		s.passes.push_back({id32("default"), false, 0});
	lay_out(s);
	lib.shaders.push_back(s);
	uint32_t vs = add_program(lib, GPU_STAGE_VS, kv_spirv_placed_vert, sizeof(kv_spirv_placed_vert), 1);
	uint32_t ps = add_program(lib, GPU_STAGE_PS, kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), 0);
	GnmShaderRecord gnm;
	for (unsigned p = 0; p < passes; ++p) {
		GnmPassRecord pass;
		pass.rasterizer = add_state_block(lib, rasterizer_state_block(0));
		pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
		pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
		pass.programs[PROGRAM_VS].bytecode = vs;
		// Resource 0 ("object"), 16 bytes for its one four-float vector, at bind point 0. The
		// pixel program's binding below has the same form with resource 1 ("material").
		pass.programs[PROGRAM_VS].cbuffers = {{0, 16, 0}};
		pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
		pass.programs[PROGRAM_VS].slot_table = {0};
		pass.programs[PROGRAM_PS].bytecode = ps;
		pass.programs[PROGRAM_PS].cbuffers = {{1, 16, 0}};
		gnm.passes.push_back(pass);
	}
	lib.gnm.push_back(gnm);
	return lib;
}

namespace shader_library_samples_internal {

// Lays out `s` and adds it with its template `templ` (context "default") and
// one pass in the layer `layer` of default state blocks, without programs.
// Returns the pass.
GnmPassRecord& add_shader_pass(ShaderLibraryRecord& lib, ShaderDataRecord s, const char* templ, const char* layer)
{
	// `s` is a copy, so adding the pass and laying it out leaves the caller's record as it was.
	// The pass has to be there before the shader is stored.
	s.passes.push_back({id32(layer), false, 0});
	lay_out(s);
	lib.shaders.push_back(s);
	ShaderTemplateRecord t;
	t.name = id32(templ);
	t.contexts = {{id32("default"), {{s.name, ""}}}};
	lib.templates.push_back(t);
	GnmPassRecord pass;
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(0));
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
	pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
	GnmShaderRecord gnm;
	gnm.passes.push_back(pass);
	// One shader and one gnm record are added per call, which keeps the two lists parallel by
	// index.
	lib.gnm.push_back(gnm);
	// Taken from the library and not from the local `pass`, which was copied in, so that the
	// caller's changes reach the stored pass. Adding another shader may move the stored records,
	// so finish with this reference first.
	return lib.gnm.back().passes[0];
}

// The same with the vertex program `vs` (the shader's first constant buffer
// at bind point 0, vertex input 0 the position) and the pixel program `ps`.
GnmPassRecord& add_one_pass_shader(ShaderLibraryRecord& lib, const ShaderDataRecord& s, const char* templ,
                                   const char* layer, const uint32_t* vs_words, size_t vs_bytes,
                                   uint32_t vertex_inputs, const uint32_t* ps_words, size_t ps_bytes)
{
	// Comes first because the lines below need both the pass it returns and the laid-out shader at
	// the back of lib.shaders.
	GnmPassRecord& pass = add_shader_pass(lib, s, templ, layer);
	GnmProgramRecord& vs = pass.programs[PROGRAM_VS];
	vs.bytecode = add_program(lib, GPU_STAGE_VS, vs_words, vs_bytes, vertex_inputs);
	// The size is read from the library's laid-out copy, as the caller's `s` still holds the 0 it
	// was written with. The shader therefore needs at least one constant buffer, and it must be
	// resource 0.
	vs.cbuffers = {{0, lib.shaders.back().cbuffers[0].size, 0}};
	// The table is indexed by component * 8 + set and holds the vertex input number, so entry 0 is
	// component 0, set 0. Callers add their other inputs the same way.
	vs.semantic_indirection[0] = 0;
	vs.slot_table = {0};
	pass.programs[PROGRAM_PS].bytecode = add_program(lib, GPU_STAGE_PS, ps_words, ps_bytes, 0);
	return pass;
}

// The same in the layer "default" with the constant-colour pixel program,
// which reads the shader's constant buffer `material_cbuffer`. Returns the
// vertex program for further bindings.
GnmProgramRecord& add_colored_shader(ShaderLibraryRecord& lib, ShaderDataRecord s, const char* templ,
                                     const uint32_t* vs_words, size_t vs_bytes, uint32_t vertex_inputs,
                                     uint32_t material_cbuffer)
{
	GnmPassRecord& pass = add_one_pass_shader(lib, s, templ, "default", vs_words, vs_bytes, vertex_inputs,
	                                          kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag));
	// `material_cbuffer` counts in s.resources, not in s.cbuffers. The terrain shader passes 2,
	// since "idata" stands between its two constant buffers, although "material" is the second
	// entry of s.cbuffers. The 16 bytes fit a material of one four-float colour.
	pass.programs[PROGRAM_PS].cbuffers = {{material_cbuffer, 16, 0}};
	return pass.programs[PROGRAM_VS];
}

}  // namespace shader_library_samples_internal

using namespace shader_library_samples_internal;

ShaderLibraryRecord terrain_patch_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("terrain_patch");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("idata"), SHADER_STRUCTURED_BUFFER, 0},
	               {id32("material"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("hmap"), SHADER_TEXTURE, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                {SHADER_VECTOR2, 0, id32("hmap_size"), 0},
	                {SHADER_VECTOR2, 0, id32("inv_hmap_size"), 0},
	                {SHADER_VECTOR3, 0, id32("terrain_size"), 0}},
	               0,
	               0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	GnmProgramRecord& vs = add_colored_shader(lib, s, "terrain", kv_spirv_terrain_patch_vert,
	                                          sizeof(kv_spirv_terrain_patch_vert), 1, 2);
	// Each entry is a name, its position in s.resources and the slot: "idata" is resource 1 in
	// slot 0, "hmap" resource 3 in slot 1. Reordering s.resources means changing these numbers and
	// the material index above.
	vs.resources = {{id32("idata"), 1, 0}, {id32("hmap"), 3, 1}};
	// Nearer patches hide farther ones where a depth target is bound: test
	// less-or-equal and write.
	lib.gnm.back().passes[0].depth_stencil = add_state_block(lib, depth_stencil_state_block(1 | 2 | 3 << 2));
	// Heights between texels blend; the map's edge stands past it.
	vs.samplers = {{add_state_block(lib, sampler_state_block(1, 2 | 2 << 2 | 2 << 4)), 0}};
	return lib;
}

ShaderLibraryRecord decal_surface_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("decal_surface");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	// The 50 matrices alone take 3200 bytes. The vertex binding takes its size from the laid-out
	// buffer, so a change to this list needs no second number here.
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                {SHADER_MATRIX4X4_ARRAY, 50, id32("instance_data"), 0},
	                {SHADER_VECTOR2, 0, id32("sustain_release"), 0}},
	               0,
	               0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	// Two vertex inputs, and the material is resource 1. The helper has already mapped input 0 to
	// the position, which leaves only the instance id to map.
	GnmProgramRecord& vs =
	    add_colored_shader(lib, s, "decal", kv_spirv_decal_vert, sizeof(kv_spirv_decal_vert), 2, 1);
	// The instance id (texture coordinate component 4, set 1 of the drawers'
	// declaration); the decal's own texture coordinates and frame are not read.
	vs.semantic_indirection[4 * 8 + 1] = 1;
	return lib;
}

ShaderLibraryRecord line_object_library(const char* layer)
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("line_object_lines");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0}}, 0, 0}};
	// Calls add_one_pass_shader directly because the colour comes with the vertices: there is no
	// material buffer for add_colored_shader to bind.
	GnmPassRecord& pass =
	    add_one_pass_shader(lib, s, "line_object", layer, kv_spirv_line_object_vert, sizeof(kv_spirv_line_object_vert),
	                        2, kv_spirv_vertex_color_frag, sizeof(kv_spirv_vertex_color_frag));
	// The colour channel (component 5, set 0 of the drawers' declaration).
	pass.programs[PROGRAM_VS].semantic_indirection[5 * 8] = 1;
	return lib;
}

ShaderLibraryRecord billboard_library(const char* layer)
{
	// One row of the table below. The three flags drive the input count, the bindings and the
	// choice of pixel program, so they have to agree with the template name and the vertex program
	// of the same row.
	struct Variant {
		const char* shader;
		const char* templ;
		const uint32_t* vs;
		size_t vs_bytes;
		bool pivot, rotation, color;
	};
	// Three optional channels give 2 * 2 * 2 = 8 rows, one for each combination.
	const Variant variants[] = {
	    {"billboard_plain", "billboard", kv_spirv_billboard_vert, sizeof(kv_spirv_billboard_vert), false, false,
	     false},
	    {"billboard_pivot", "billboard:PIVOT", kv_spirv_billboard_pivot_vert, sizeof(kv_spirv_billboard_pivot_vert), true,
	     false, false},
	    {"billboard_rotation", "billboard:ROTATION", kv_spirv_billboard_rotation_vert,
	     sizeof(kv_spirv_billboard_rotation_vert), false, true, false},
	    {"billboard_pivot_rotation", "billboard:PIVOT:ROTATION", kv_spirv_billboard_pivot_rotation_vert,
	     sizeof(kv_spirv_billboard_pivot_rotation_vert), true, true, false},
	    {"billboard_vertex_color", "billboard:VERTEX_COLOR", kv_spirv_billboard_vertex_color_vert,
	     sizeof(kv_spirv_billboard_vertex_color_vert), false, false, true},
	    {"billboard_pivot_vertex_color", "billboard:PIVOT:VERTEX_COLOR", kv_spirv_billboard_pivot_vertex_color_vert,
	     sizeof(kv_spirv_billboard_pivot_vertex_color_vert), true, false, true},
	    {"billboard_rotation_vertex_color", "billboard:ROTATION:VERTEX_COLOR",
	     kv_spirv_billboard_rotation_vertex_color_vert, sizeof(kv_spirv_billboard_rotation_vertex_color_vert), false,
	     true, true},
	    {"billboard_pivot_rotation_vertex_color", "billboard:PIVOT:ROTATION:VERTEX_COLOR",
	     kv_spirv_billboard_pivot_rotation_vertex_color_vert,
	     sizeof(kv_spirv_billboard_pivot_rotation_vertex_color_vert), true, true, true},
	};
	// Test less or equal without writing; blend source alpha over one minus it.
	constexpr uint32_t DEPTH_TESTED = 1 | 3 << 2;
	// Bit 0 turns blending on, the source factor starts at bit 1 and the destination factor at bit
	// 5: 1 + 8 + 160 = 169.
	constexpr uint32_t ALPHA_BLENDED = 1 | 4 << 1 | 5 << 5;
	ShaderLibraryRecord lib;
	for (const Variant& v : variants) {
		ShaderDataRecord s;
		s.name = id32(v.shader);
		s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}};
		s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("view_proj"), 0}, {SHADER_MATRIX4X4, 0, id32("inv_view"), 0}}, 0, 0}};
		// Without a vertex colour the pixel program reads a constant one, so the shader gets
		// "material" as resource 1, which is bound to the pixel program further down.
		if (!v.color) {
			s.resources.push_back({id32("material"), SHADER_CONSTANT_BUFFER, 0});
			s.cbuffers.push_back({{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0});
		}
		// The flags add as 0 or 1 to the three inputs that are always there (centre, corner and
		// size): pivot and colour together make 5.
		const uint32_t inputs = 3 + v.pivot + v.rotation + v.color;
		GnmPassRecord& pass =
		    v.color ? add_one_pass_shader(lib, s, v.templ, layer, v.vs, v.vs_bytes, inputs, kv_spirv_vertex_color_frag,
		                                  sizeof(kv_spirv_vertex_color_frag))
		            : add_one_pass_shader(lib, s, v.templ, layer, v.vs, v.vs_bytes, inputs, kv_spirv_constant_color_frag,
		                                  sizeof(kv_spirv_constant_color_frag));
		if (!v.color)
			pass.programs[PROGRAM_PS].cbuffers = {{1, 16, 0}};
		// Replaces the default blocks the helper has set, so it must follow that call; the
		// rasterizer keeps its default.
		pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(DEPTH_TESTED));
		pass.blend = add_state_block(lib, blend_state_block(ALPHA_BLENDED, 0xF));
		std::array<uint8_t, 64>& inputs_of = pass.programs[PROGRAM_VS].semantic_indirection;
		// The corner is set 1 of the position component; set 0, the centre, was mapped to input 0
		// by the helper.
		inputs_of[VC_POSITION * 8 + 1] = 1;
		inputs_of[VC_TEXCOORD * 8 + 7] = 2;
		// Input numbers are fixed for each channel and do not close up: the pivot stays input 5
		// even in a variant without colour and rotation.
		if (v.color)
			inputs_of[VC_COLOR * 8] = 3;
		if (v.rotation)
			inputs_of[VC_TEXCOORD * 8 + 1] = 4;
		if (v.pivot)
			inputs_of[VC_TEXCOORD * 8 + 6] = 5;
	}
	return lib;
}

ShaderLibraryRecord depth_mesh_library(const char* layer)
{
	// Bit 0 tests, bit 1 writes and the comparison starts at bit 2, where 3 is less or equal: 1 +
	// 2 + 12 = 15. The billboards' 13 is the same without the write bit.
	constexpr uint32_t DEPTH_TESTED_AND_WRITTEN = 1 | 2 | 3 << 2;
	constexpr uint32_t CULL_BACK = 2;
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("depth_mesh");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0}, {SHADER_MATRIX4X4, 0, id32("world"), 0}}, 0, 0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	// Takes the layer from the caller, which add_colored_shader cannot do as it always uses
	// "default"; hence the material is bound by hand below.
	GnmPassRecord& pass = add_one_pass_shader(lib, s, "depth_mesh", layer, kv_spirv_scene_mesh_vert,
	                                          sizeof(kv_spirv_scene_mesh_vert), 3, kv_spirv_constant_color_frag,
	                                          sizeof(kv_spirv_constant_color_frag));
	pass.programs[PROGRAM_PS].cbuffers = {{1, 16, 0}};
	// Normal and texture coordinate become inputs 1 and 2 after the position at 0, which makes up
	// the three inputs declared above.
	pass.programs[PROGRAM_VS].semantic_indirection[VC_NORMAL * 8] = 1;
	pass.programs[PROGRAM_VS].semantic_indirection[VC_TEXCOORD * 8] = 2;
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(DEPTH_TESTED_AND_WRITTEN));
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(CULL_BACK));
	return lib;
}

ShaderLibraryRecord ice_state_library(const char* layer)
{
	constexpr uint32_t CULL_BACK = 2;
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("ice_state");
	// No material buffer: the pixel program's output comes from the vertex data, so only the
	// vertex program gets a constant buffer.
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0}, {SHADER_MATRIX4X4, 0, id32("world"), 0}}, 0, 0}};
	GnmPassRecord& pass =
	    add_one_pass_shader(lib, s, "ice_state", layer, kv_spirv_ice_state_vert, sizeof(kv_spirv_ice_state_vert), 2,
	                        kv_spirv_ice_state_frag, sizeof(kv_spirv_ice_state_frag));
	pass.programs[PROGRAM_VS].semantic_indirection[VC_TEXCOORD * 8 + 2] = 1;
	// Only the rasterizer block is replaced; the default depth block stays, which leaves the pass
	// without a depth test.
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(CULL_BACK));
	return lib;
}

ShaderLibraryRecord sampled_library(uint32_t filter, uint32_t wrap, uint32_t mip_filter)
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("sampled");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("lookup"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("image"), SHADER_TEXTURE, 0}};
	// Both buffers have an "offset_scale": the one in "object" places the geometry, the one in
	// "lookup" maps pixels to texture coordinates.
	s.cbuffers = {{{{SHADER_VECTOR4, 0, id32("offset_scale"), 0}}, 0, 0},
	              {{{SHADER_VECTOR4, 0, id32("offset_scale"), 0}, {SHADER_VECTOR4, 0, id32("layer"), 0}}, 0, 0}};
	GnmPassRecord& pass = add_one_pass_shader(lib, s, "sampled", "default", kv_spirv_placed_vert,
	                                          sizeof(kv_spirv_placed_vert), 1, kv_spirv_sampled_2d_frag,
	                                          sizeof(kv_spirv_sampled_2d_frag));
	// "lookup" is resource 1 and holds two four-float vectors, hence 32 bytes.
	pass.programs[PROGRAM_PS].cbuffers = {{1, 32, 0}};
	// The texture is resource 2 in slot 0 and is read through the sampler bound below, also at 0.
	pass.programs[PROGRAM_PS].resources = {{id32("image"), 2, 0}};
	pass.programs[PROGRAM_PS].samplers = {{add_state_block(lib, sampler_state_block(filter, wrap, mip_filter)), 0}};
	return lib;
}

ShaderLibraryRecord index_values_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("index_values");
	s.resources = {{id32("values"), SHADER_RW_STRUCTURED_BUFFER, 0}};
	// Uses add_shader_pass alone, as there is no vertex or pixel program to bind and no constant
	// buffer for add_one_pass_shader to read a size from.
	GnmPassRecord& pass = add_shader_pass(lib, s, "index_values", "default");
	GnmProgramRecord& cs = pass.programs[PROGRAM_CS];
	cs.bytecode = add_program(lib, GPU_STAGE_CS, kv_spirv_index_values_comp, sizeof(kv_spirv_index_values_comp), 0);
	// The buffer is bound through `uavs` because the program writes it; show_values_library binds
	// its read-only buffer of the same name through `resources`.
	cs.uavs = {{id32("values"), 0, 0}};
	return lib;
}

ShaderLibraryRecord show_values_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("show_values");
	s.resources = {{id32("values"), SHADER_STRUCTURED_BUFFER, 0}};
	// This shader has no constant buffer either, so both programs are bound by hand, including the
	// position mapping that add_one_pass_shader would otherwise set.
	GnmPassRecord& pass = add_shader_pass(lib, s, "show_values", "default");
	GnmProgramRecord& vs = pass.programs[PROGRAM_VS];
	vs.bytecode = add_program(lib, GPU_STAGE_VS, kv_spirv_fullscreen_pass_vert, sizeof(kv_spirv_fullscreen_pass_vert), 1);
	vs.semantic_indirection[0] = 0;
	vs.slot_table = {0};
	GnmProgramRecord& ps = pass.programs[PROGRAM_PS];
	ps.bytecode = add_program(lib, GPU_STAGE_PS, kv_spirv_buffer_color_frag, sizeof(kv_spirv_buffer_color_frag), 0);
	// Resource 0 in pixel slot 0. The vertex program gets no resources, since only the pixel
	// program reads the values.
	ps.resources = {{id32("values"), 0, 0}};
	return lib;
}

}  // namespace datagen
