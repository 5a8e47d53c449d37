#pragma once
// Skinning on the processor: a mesh unpacked into a uniform layout (every
// channel 16 bytes: four bone indices, four weights, then each requested
// component as four floats), the bone matrices for it, and the skinning of
// the unpacked vertices into a buffer of the requested channels.

#include "engine/renderer/resources/vertex_declaration.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/matrix4x4i.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
struct MeshGeometry;
struct SkinData;

namespace cpu_skinning {

// Elements at ptr + stride x i.
struct Accessor {
	void* ptr;
	uint32_t stride;

	template <class T>
	T& get(unsigned i) const
	{
		return *reinterpret_cast<T*>(static_cast<char*>(ptr) + size_t(stride) * i);
	}
};

// Allocates (16-aligned, zeroed; the caller owns it) and fills the unpacked
// vertices of the whole mesh and writes their declaration: channel 0 the
// bone indices (after the bone-set lookup), channel 1 the weights, then one
// channel per requested component, each a CT_FLOAT3 channel of the mesh.
// Broken requests are assertions and leave *buffer null.
void unpack_input_buffer(Allocator& a, void** buffer, VertexDeclaration* declaration, const MeshGeometry& mesh,
                         const unsigned* components, unsigned n_components, const SkinData& skin);
// The output declaration is the input's without its first two channels; the
// buffer (16-aligned, not cleared) holds n_vertices of them.
void create_output_buffer(Allocator& a, void** buffer, VertexDeclaration* out_declaration,
                          const VertexDeclaration& in_declaration, unsigned n_vertices);
// For every bone: inverse bind x world[node] x transform, not transposed.
void calc_blend_matrices(Matrix4x4I* out, const Matrix4x4& transform, const Matrix4x4* world, const SkinData& skin);
// Each data channel v of each vertex becomes the weighted sum of v x M[i]
// over its four bones (w = 1 carries translation, w = 0 does not).
void skin(void* out, void* in, unsigned n_vertices, const VertexDeclaration& in_declaration,
          const Matrix4x4I* matrices);

}  // namespace cpu_skinning

}  // namespace kelvaron
