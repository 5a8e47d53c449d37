/*
 * Skins meshes in two stages. Unpacking rewrites a mesh into 16-byte channels and turns the blend
 * indices of each batch into bone numbers of the whole skin, so the skinning loop needs neither
 * batches nor source channel types. For a pose, the blend matrices are computed and then applied
 * to the unpacked vertices, whose bone numbers index that matrix array directly. The output buffer
 * takes its layout from the declaration that unpacking writes, so unpacking has to come first.
 */
#include "engine/geometry/cpu_skinning.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cmath>
#include <cstring>

namespace kelvaron::cpu_skinning {

namespace cpu_skinning_internal {

constexpr unsigned MAX_CHANNELS = VertexDeclaration::MAX_CHANNELS;
constexpr unsigned UNINITIALIZED = 0xFFFFFFFFu;
constexpr unsigned CHANNEL_BYTES = 16;

enum IndexKind { FLOAT_INDICES, SHORT_INDICES, INT_INDICES };

// The first channel of the component: its byte offset in the vertex and type.
bool find_channel(const VertexDeclaration& d, geometry::VertexComponent c, unsigned* offset, unsigned* type)
{
	// Offsets add up the channel sizes in declaration order, as for a single interleaved stream; a
	// channel that follows one 12-byte channel starts at 12.
	unsigned at = 0;
	for (unsigned i = 0; i < d.n_channels; ++i) {
		if (d.channels[i].component == c) {
			*offset = at;
			*type = d.channels[i].type;
			return true;
		}
		at += geometry::channel_size(d.channels[i].type);
	}
	// The outputs are untouched here, so a caller that preset them to UNINITIALIZED can tell that
	// the channel is absent.
	return false;
}

// The blend index of slot k of the vertex at `v`, or -1 when it names none.
long long source_index(const char* v, IndexKind kind, unsigned k)
{
	switch (kind) {
	case FLOAT_INDICES: {
		float f;
		memcpy(&f, v + 4 * k, 4);
		// The range is tested before the cast because converting NaN or an out-of-range float to
		// an integer is undefined. Truncation goes toward zero: 2.7 gives 2 and -0.5 gives 0,
		// while -1.0 is refused.
		return std::isfinite(f) && f > -1.0f && f < 4294967296.0f ? static_cast<long long>(std::trunc(f)) : -1;
	}
	case SHORT_INDICES: {
		int16_t s;
		memcpy(&s, v + 2 * k, 2);
		// A negative short is passed on unchanged; the caller skips every value below 0, not just
		// -1.
		return s;
	}
	default: {
		uint32_t u;
		memcpy(&u, v + 4 * k, 4);
		return u;
	}
	}
}

}  // namespace cpu_skinning_internal

using namespace cpu_skinning_internal;

void unpack_input_buffer(Allocator& a, void** buffer, VertexDeclaration* declaration, const MeshGeometry& mesh,
                         const unsigned* components, unsigned n_components, const SkinData& skin)
{
	using namespace geometry;
	*buffer = nullptr;
	const unsigned n_wanted_components = n_components;
	KV_ASSERT(n_wanted_components < MAX_CHANNELS, "");
	// The two channels of indices and weights come first, so at most 14
	// components fit a declaration.
	KV_ASSERT(n_wanted_components + 2 <= MAX_CHANNELS, "");
	// Execution can go on after a reported assertion, so the condition is tested again as a
	// branch. The same pairing guards the later requirements, all of them before anything is
	// allocated.
	if (n_wanted_components + 2 > MAX_CHANNELS)
		return;
	const VertexDeclaration& in = mesh.vertex_declaration;
	unsigned blend_index_offset = UNINITIALIZED, blend_weight_offset = UNINITIALIZED;
	unsigned blend_index_type = UNINITIALIZED, blend_weight_type = UNINITIALIZED;
	find_channel(in, VC_BLENDINDICES, &blend_index_offset, &blend_index_type);
	find_channel(in, VC_BLENDWEIGHTS, &blend_weight_offset, &blend_weight_type);
	KV_ASSERT(blend_index_offset != UNINITIALIZED && blend_weight_offset != UNINITIALIZED, "");
	if (blend_index_offset == UNINITIALIZED || blend_weight_offset == UNINITIALIZED)
		return;
	unsigned offsets[MAX_CHANNELS], types[MAX_CHANNELS];
	for (unsigned i = 0; i < n_components; ++i) {
		offsets[i] = types[i] = UNINITIALIZED;
		find_channel(in, VertexComponent(components[i]), &offsets[i], &types[i]);
		KV_ASSERT(types[i] == geometry::CT_FLOAT3, "Only support skinning of plain CT_FLOAT3 channels for now..");
		if (types[i] != CT_FLOAT3)
			return;
	}
	unsigned n_blend_indices = UNINITIALIZED;
	IndexKind kind = INT_INDICES;
	if (blend_index_type >= CT_FLOAT1 && blend_index_type <= CT_FLOAT4) {
		// Subtracting the first type of a family relies on its four types being consecutive:
		// CT_FLOAT3 gives 2 + 1 = 3 indices.
		n_blend_indices = blend_index_type - CT_FLOAT1 + 1;
		kind = FLOAT_INDICES;
	} else if (blend_index_type >= CT_SHORT1 && blend_index_type <= CT_SHORT4) {
		n_blend_indices = blend_index_type - CT_SHORT1 + 1;
		kind = SHORT_INDICES;
	} else if (blend_index_type >= CT_INT1 && blend_index_type <= CT_INT4) {
		n_blend_indices = blend_index_type - CT_INT1 + 1;
	}
	KV_ASSERT(n_blend_indices != UNINITIALIZED, "");
	if (n_blend_indices == UNINITIALIZED)
		return;
	KV_ASSERT(blend_weight_type >= geometry::CT_FLOAT1 && blend_weight_type <= geometry::CT_FLOAT4,
	          "Only support skinning using blend weights as floats");
	if (blend_weight_type > CT_FLOAT4)
		return;
	// A mesh with fewer weights than indices reads only the weights it has.
	const unsigned n_weights = blend_weight_type - CT_FLOAT1 + 1;

	const unsigned n_channels = 2 + n_components;
	*declaration = VertexDeclaration();
	declaration->n_channels = n_channels;
	// The declared types tell how many slots the mesh can fill, but the stored channels stay four
	// elements wide. With two indices the type is CT_INT2 and the last two slots hold zeros.
	declaration->channels[0] = {VC_BLENDINDICES, ChannelType(CT_INT1 + n_blend_indices - 1), 0, 0, false};
	declaration->channels[1] = {VC_BLENDWEIGHTS, ChannelType(CT_FLOAT1 + n_blend_indices - 1), 0, 0, false};
	// Components are declared as CT_FLOAT4 although the mesh has three floats, because a fourth
	// value, w, is added to each below.
	for (unsigned i = 0; i < n_components; ++i)
		declaration->channels[2 + i] = {VertexComponent(components[i]), CT_FLOAT4, 0, 0, false};

	const unsigned vertices = mesh.vertex_stream.vertices;
	// A request for position and normal makes 2 + 2 = 4 channels, so 64 bytes per vertex.
	const size_t vertex_bytes = size_t(n_channels) * CHANNEL_BYTES;
	const size_t size = vertex_bytes * vertices;
	char* out = static_cast<char*>(a.allocate(size ? size : CHANNEL_BYTES, 16));
	// Vertices that no accepted batch reaches keep these zeros. Their weights are then 0, and so
	// is their skinned result.
	memset(out, 0, size);
	*buffer = out;

	const char* source = mesh.vertex_stream.stream_type == RAW ? static_cast<const char*>(mesh.vertex_stream.raw_data)
	                                                           : mesh.vertex_data.begin();
	const IndexStream& is = mesh.index_stream;
	Accessor indices{const_cast<char*>(is.stream_type == RAW ? static_cast<const char*>(is.raw_data)
	                                                         : mesh.triangle_indices.begin()),
	                 is.format == IndexStream::INDEX32 ? 4u : 2u};
	for (const MeshGeometry::BatchRange& r : mesh.batch_ranges) {
		// Data the checks of the geometry and skin let through cannot break
		// this, but geometry made at run time can: ranges and names outside
		// the mesh or skin are passed over.
		if (r.bone_set >= skin.matrix_index_sets.size() || (uint64_t(r.start) + r.size) * 3 > is.indices)
			continue;
		const Vector<unsigned>& set = skin.matrix_index_sets[r.bone_set];
		// The walk visits triangle corners, so a shared vertex is written once per use. If batches
		// with different bone sets share a vertex, the last one decides its bones. The range test
		// above has already kept the end of this walk within the index count.
		for (unsigned p = 3 * r.start; p < 3 * (r.start + r.size); ++p) {
			unsigned v = is.format == IndexStream::INDEX32 ? indices.get<uint32_t>(p) : indices.get<uint16_t>(p);
			if (v >= vertices)
				continue;
			const char* in_vertex = source + size_t(v) * mesh.vertex_stream.stride;
			char* o = out + size_t(v) * vertex_bytes;
			// Unused slots name bone 0 with weight 0, which lets the skinning loop always blend
			// four matrices without a branch.
			uint32_t slot_index[4] = {0, 0, 0, 0};
			float slot_weight[4] = {0, 0, 0, 0};
			for (unsigned k = 0; k < n_blend_indices; ++k) {
				long long b = source_index(in_vertex + blend_index_offset, kind, k);
				// An index past the set names no bone: the slot stays empty.
				if (b < 0 || b >= static_cast<long long>(set.size()))
					continue;
				// Blend indices are local to the batch's bone set: with the set {4, 9, 12}, index
				// 1 becomes bone 9.
				slot_index[k] = set[unsigned(b)];
				if (k < n_weights)
					memcpy(&slot_weight[k], in_vertex + blend_weight_offset + 4 * k, 4);
			}
			memcpy(o, slot_index, 16);
			memcpy(o + 16, slot_weight, 16);
			for (unsigned i = 0; i < n_components; ++i) {
				char* c = o + CHANNEL_BYTES * (2 + i);
				memcpy(c, in_vertex + offsets[i], 12);
				// Other components, such as normals, get w = 0 so that a bone's translation does
				// not shift them.
				const float w = components[i] == VC_POSITION ? 1.0f : 0.0f;
				memcpy(c + 12, &w, 4);
			}
		}
	}
}

void create_output_buffer(Allocator& a, void** buffer, VertexDeclaration* out_declaration,
                          const VertexDeclaration& in_declaration, unsigned n_vertices)
{
	*out_declaration = VertexDeclaration();
	memset(out_declaration->channels, 0, sizeof(out_declaration->channels));
	// The bone and weight channels are consumed by the skinning, so four input channels leave two
	// for the output, or 32 bytes per vertex.
	const unsigned n = in_declaration.n_channels > 2 ? in_declaration.n_channels - 2 : 0;
	out_declaration->n_channels = n;
	memcpy(out_declaration->channels, in_declaration.channels + 2, n * sizeof(VertexDeclaration::Channel));
	const size_t size = size_t(n_vertices) * n * CHANNEL_BYTES;
	*buffer = a.allocate(size ? size : CHANNEL_BYTES, 16);
}

void calc_blend_matrices(Matrix4x4I* out, const Matrix4x4& transform, const Matrix4x4* world, const SkinData& skin)
{
	// Vectors multiply from the left, so the factors apply in the order they are multiplied: out
	// of the bind pose, into the node's current pose, then through the caller's transform.
	// Swapping them changes the result. The output needs room for one matrix per inverse bind
	// matrix.
	const Matrix4x4I t = matrix4x4i(transform);
	for (unsigned b = 0; b < skin.inv_bind_matrices.size(); ++b) {
		Matrix4x4I m = matrix4x4i(skin.inv_bind_matrices[b]);
		multiply_with(m, matrix4x4i(world[skin.node_indices[b]]));
		multiply_with(m, t);
		out[b] = m;
	}
}

void skin(void* out, void* in, unsigned n_vertices, const VertexDeclaration& in_declaration,
          const Matrix4x4I* matrices)
{
	const unsigned channels = in_declaration.n_channels;
	// Without both leading channels there are no bones to read, and the output stride of channels
	// - 2 would wrap around.
	if (channels < 2)
		return;
	const char* src = static_cast<const char*>(in);
	char* dst = static_cast<char*>(out);
	for (unsigned v = 0; v < n_vertices; ++v) {
		uint32_t idx[4];
		memcpy(idx, src, 16);
		// This aligned load needs 16-byte alignment, which the unpacked buffer has: its start is
		// 16-aligned and every channel is 16 bytes. The same holds for the stores into the output
		// buffer.
		const Vector4I w = {_mm_load_ps(reinterpret_cast<const float*>(src + 16))};
		for (unsigned c = 2; c < channels; ++c) {
			const Vector4I p = {_mm_load_ps(reinterpret_cast<const float*>(src + CHANNEL_BYTES * c))};
			// The weights are used as they are, without being normalized: weights that add up to
			// 0.5 give half the blended vector.
			Vector4I r = multiply(transform(matrices[idx[0]], p), splat<0>(w));
			r = multiply_and_add(transform(matrices[idx[1]], p), splat<1>(w), r);
			r = multiply_and_add(transform(matrices[idx[2]], p), splat<2>(w), r);
			r = multiply_and_add(transform(matrices[idx[3]], p), splat<3>(w), r);
			// Output channel c - 2 takes input channel c, matching the declaration made for the
			// output buffer.
			_mm_store_ps(reinterpret_cast<float*>(dst + CHANNEL_BYTES * (c - 2)), r.v);
		}
		src += CHANNEL_BYTES * channels;
		dst += CHANNEL_BYTES * (channels - 2);
	}
}

}  // namespace kelvaron::cpu_skinning
