#pragma once
// A constant buffer as a render resource: its bytes, either at a pointer or at
// an offset inside a shader's data block, and their length.

#include "engine/renderer/resources/render_resource.h"

#include <cstdint>

namespace kelvaron {

struct ShaderConstantBuffer : RenderResource {
	ShaderConstantBuffer() : RenderResource(CONSTANT_BUFFER), buffer(nullptr), size(0) {}

	union {
		void* buffer;
		uint64_t offset;
	};
	unsigned size;  // bytes
};
static_assert(sizeof(ShaderConstantBuffer) == 24);

}  // namespace kelvaron
