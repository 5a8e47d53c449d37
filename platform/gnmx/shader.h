#pragma once
// Stand-in for the graphics library's shader headers and fetch shaders. A
// header describes one compiled program (SPIR-V here) and holds its address
// once patched; shader libraries store headers and binaries apart.
//
// Header, 24 bytes: u32 stage (gnm::ShaderStage), u32 code size in bytes,
// u32 number of vertex inputs, the program address as two words at byte 12
// (low word first; all ones until patched), u32 reserved.
//
// Fetch shader: u32 count, then count u32 entries of the remap table (for
// each vertex input, the vertex-buffer slot it reads). Our vertex shaders read
// slot i at input location i, so the table is kept for inspection only.

#include "platform/gnm/render_state.h"

#include <cstdint>

namespace platform::gnmx {

struct ShaderHeader {
	uint32_t m_stage;
	uint32_t m_code_size;
	uint32_t m_num_input_semantics;
	uint32_t m_address_lo;
	uint32_t m_address_hi;
	uint32_t m_reserved;

	bool is_patched() const { return !(m_address_lo == 0xFFFFFFFFu && m_address_hi == 0xFFFFFFFFu); }
	const void* code() const;
	// Patches the program address with the binary's.
	void patch_shader_gpu_address(const void* binary);
};
static_assert(sizeof(ShaderHeader) == 24);

using VsShader = ShaderHeader;
using PsShader = ShaderHeader;
using CsShader = ShaderHeader;

uint32_t compute_vs_fetch_shader_size(const VsShader* vs);
// Writes the fetch shader of `vs` and the modifier its binding needs (0 here).
void generate_vs_fetch_shader(void* fetch_shader, uint32_t* shader_modifier, const VsShader* vs,
                              const uint32_t* remap_table, uint32_t remap_table_count);

}  // namespace platform::gnmx
