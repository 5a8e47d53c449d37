#include "tools/datagen/shader_library_samples.h"

#include "spirv/constant_color_frag.h"
#include "spirv/decal_vert.h"
#include "spirv/placed_vert.h"
#include "spirv/terrain_patch_vert.h"

namespace datagen {

ShaderLibraryRecord placed_color_library(unsigned passes)
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("placed");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_VECTOR4, 0, id32("offset_scale"), 0}}, 0, 0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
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

ShaderLibraryRecord terrain_patch_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("terrain_patch");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0},
	               {id32("idata"), SHADER_STRUCTURED_BUFFER, 0},
	               {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0}}, 0, 0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	s.passes.push_back({id32("default"), false, 0});
	lay_out(s);
	lib.shaders.push_back(s);
	ShaderTemplateRecord t;
	t.name = id32("terrain");
	t.contexts = {{id32("default"), {{id32("terrain_patch"), ""}}}};
	lib.templates.push_back(t);
	uint32_t vs =
	    add_program(lib, GPU_STAGE_VS, kv_spirv_terrain_patch_vert, sizeof(kv_spirv_terrain_patch_vert), 1);
	uint32_t ps = add_program(lib, GPU_STAGE_PS, kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), 0);
	GnmPassRecord pass;
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(0));
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
	pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
	pass.programs[PROGRAM_VS].bytecode = vs;
	pass.programs[PROGRAM_VS].cbuffers = {{0, 64, 0}};
	pass.programs[PROGRAM_VS].resources = {{id32("idata"), 1, 0}};
	pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
	pass.programs[PROGRAM_VS].slot_table = {0};
	pass.programs[PROGRAM_PS].bytecode = ps;
	pass.programs[PROGRAM_PS].cbuffers = {{2, 16, 0}};
	GnmShaderRecord gnm;
	gnm.passes.push_back(pass);
	lib.gnm.push_back(gnm);
	return lib;
}

ShaderLibraryRecord decal_surface_library()
{
	ShaderLibraryRecord lib;
	ShaderDataRecord s;
	s.name = id32("decal_surface");
	s.resources = {{id32("object"), SHADER_CONSTANT_BUFFER, 0}, {id32("material"), SHADER_CONSTANT_BUFFER, 0}};
	s.cbuffers = {{{{SHADER_MATRIX4X4, 0, id32("world_view_proj"), 0},
	                {SHADER_MATRIX4X4_ARRAY, 50, id32("instance_data"), 0},
	                {SHADER_VECTOR2, 0, id32("sustain_release"), 0}},
	               0,
	               0},
	              {{{SHADER_VECTOR4, 0, id32("color"), 0}}, 0, 0}};
	s.passes.push_back({id32("default"), false, 0});
	lay_out(s);
	lib.shaders.push_back(s);
	ShaderTemplateRecord t;
	t.name = id32("decal");
	t.contexts = {{id32("default"), {{id32("decal_surface"), ""}}}};
	lib.templates.push_back(t);
	uint32_t vs = add_program(lib, GPU_STAGE_VS, kv_spirv_decal_vert, sizeof(kv_spirv_decal_vert), 2);
	uint32_t ps = add_program(lib, GPU_STAGE_PS, kv_spirv_constant_color_frag, sizeof(kv_spirv_constant_color_frag), 0);
	GnmPassRecord pass;
	pass.rasterizer = add_state_block(lib, rasterizer_state_block(0));
	pass.depth_stencil = add_state_block(lib, depth_stencil_state_block(0));
	pass.blend = add_state_block(lib, blend_state_block(0, 0xF));
	pass.programs[PROGRAM_VS].bytecode = vs;
	pass.programs[PROGRAM_VS].cbuffers = {{0, s.cbuffers[0].size, 0}};
	// Position (component 0, set 0) and the instance id (texture coordinate
	// component 4, set 1) of the drawers' declaration; the decal's own texture
	// coordinates and frame are not read.
	pass.programs[PROGRAM_VS].semantic_indirection[0] = 0;
	pass.programs[PROGRAM_VS].semantic_indirection[4 * 8 + 1] = 1;
	pass.programs[PROGRAM_VS].slot_table = {0};
	pass.programs[PROGRAM_PS].bytecode = ps;
	pass.programs[PROGRAM_PS].cbuffers = {{1, 16, 0}};
	GnmShaderRecord gnm;
	gnm.passes.push_back(pass);
	lib.gnm.push_back(gnm);
	return lib;
}

}  // namespace datagen
