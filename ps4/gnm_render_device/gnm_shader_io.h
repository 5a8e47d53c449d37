#pragma once
// The GPU object of a Shader render resource. Its passes, built from the GPU
// shader data of shader libraries, come with the draw translation; here it
// keeps the shader's pass sort mode.

#include <cstdint>

namespace kelvaron {

class Allocator;
struct ShaderData;

struct GNMShader {
	explicit GNMShader(Allocator&) : sort_mode(0) {}
	uint32_t sort_mode;  // ShaderData::IMMEDIATE or DEFERRED
};

namespace gnm_resources {
void initialize_shader(GNMShader* shader, const ShaderData& sd, Allocator& garlic_allocator);
// Frees what initialize_shader allocated; the caller deletes the shader.
void delete_shader(GNMShader* shader, Allocator& allocator);
}  // namespace gnm_resources

}  // namespace kelvaron
