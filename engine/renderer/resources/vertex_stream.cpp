/*
 * Reads the stored description of a vertex stream, finds its first byte and reverses the byte
 * order of its vertices in place. The swap first adds up the channel sizes and checks them against
 * the array, and only then touches data. Swapping twice restores the old order, so each buffer
 * must go through it once.
 */
#include "engine/renderer/resources/vertex_stream.h"

#include "engine/renderer/resources/vertex_declaration.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"


namespace kelvaron {

namespace vertex_stream_internal {

// How one channel's bytes are reversed: element size and count.
void channel_words(geometry::ChannelType type, unsigned& word, unsigned& count)
{
	using namespace geometry;
	// These two types are reversed as one 32-bit word. Their table entries, 4 elements of 1 byte,
	// would leave the bytes where they are.
	switch (type) {
	case CT_UBYTE4:
	case CT_FLOAT3_CMP_11_11_10:
		word = 4;
		count = 1;
		return;
	default:
		word = _channel_type_sizes[type];
		count = _channel_element_counts[type];
		return;
	}
}

}  // namespace vertex_stream_internal

using namespace vertex_stream_internal;

void VertexStream::serialize(InputArchive& a)
{
	unsigned v = 0, t = 0;
	a & v & t & vertices & stride;
	validity = static_cast<geometry::Validity>(v);
	stream_type = static_cast<geometry::StreamType>(t);
}

char* VertexStream::data() const
{
	// The two pointers share a union, so stream_type must be set before this is called.
	if (stream_type == geometry::RAW)
		return static_cast<char*>(raw_data);
	return vertex_data ? vertex_data->begin() : nullptr;
}

void endian_swap_vertex_data(VertexStream& vs, const VertexDeclaration& decl)
{
	char* p = vs.data();
	unsigned vertex_size = 0;
	for (unsigned c = 0; c < decl.n_channels; ++c) {
		// Sizes are summed before any byte moves, so an unknown type leaves the data untouched
		// instead of half swapped.
		unsigned size = geometry::channel_size(decl.channels[c].type);
		// An unknown type has been reported and has no size to step over.
		if (size == 0)
			return;
		vertex_size += size;
	}
	// The product needs 64 bits: 2^28 vertices of 16 bytes would wrap to 0 in 32 bits and pass the
	// length check.
	uint64_t bytes = uint64_t(vs.vertices) * vertex_size;
	if (vs.stream_type == geometry::ARRAY) {
		unsigned available = vs.vertex_data ? vs.vertex_data->size() : 0;
		KV_ASSERT_TEXT(bytes <= available, "vertices * vertex size <= data size",
		               "Vertex data of %u bytes is too short for %u vertices of %u bytes", available, vs.vertices,
		               vertex_size);
		if (bytes > available)
			return;
	}
	if (!p || vertex_size == 0)
		return;
	for (unsigned v = 0; v < vs.vertices; ++v) {
		for (unsigned c = 0; c < decl.n_channels; ++c) {
			geometry::ChannelType type = decl.channels[c].type;
			unsigned word, count;
			channel_words(type, word, count);
			for (unsigned e = 0; e < count; ++e)
				endian_swap(p + e * word, word);
			p += geometry::channel_size(type);
		}
	}
}

}  // namespace kelvaron
