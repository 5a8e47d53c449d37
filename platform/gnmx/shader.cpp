/*
 * Stores and reads the program address in a shader header, and sizes and writes the fetch-shader
 * table its input count calls for.
 */
#include "platform/gnmx/shader.h"

#include <cstring>

namespace platform::gnmx {

const void* ShaderHeader::code() const
{
	if (!is_patched())
		return nullptr;
	return reinterpret_cast<const void*>(static_cast<uintptr_t>((uint64_t(m_address_hi) << 32) | m_address_lo));
}

void ShaderHeader::patch_shader_gpu_address(const void* binary)
{
	uint64_t a = reinterpret_cast<uintptr_t>(binary);
	m_address_lo = static_cast<uint32_t>(a);
	m_address_hi = static_cast<uint32_t>(a >> 32);
}

uint32_t compute_vs_fetch_shader_size(const VsShader* vs)
{
	uint32_t inputs = vs ? vs->m_num_input_semantics : 0;
	// The cap bounds the table at 260 bytes, and generate_vs_fetch_shader derives its count from
	// this size, so both agree.
	if (inputs > 64)
		inputs = 64;
	return 4 + 4 * inputs;
}

void generate_vs_fetch_shader(void* fetch_shader, uint32_t* shader_modifier, const VsShader* vs,
                              const uint32_t* remap_table, uint32_t remap_table_count)
{
	uint32_t inputs = (compute_vs_fetch_shader_size(vs) - 4) / 4;
	uint32_t* out = static_cast<uint32_t*>(fetch_shader);
	out[0] = inputs;
	// Inputs beyond the remap table read their own slot: a one-entry table {5} with 3 inputs gives
	// 5, 1, 2.
	for (uint32_t i = 0; i < inputs; ++i)
		out[1 + i] = remap_table && i < remap_table_count ? remap_table[i] : i;
	if (shader_modifier)
		*shader_modifier = 0;
}

}  // namespace platform::gnmx
