#pragma once
// Interleaved vertex data as a render resource. The data belongs to the
// stream's owner (a mesh geometry, a mesh builder, a batch); the descriptor
// never owns or frees it.

#include "engine/renderer/resources/geometry_stream_types.h"
#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/array.h"

namespace kelvaron {

class InputArchive;
struct VertexDeclaration;

struct VertexStream : RenderResource {
	// Validity and stream type are left for the reader or the owner to set.
	VertexStream() : RenderResource(VERTEX_STREAM), version(0), vertices(0), stride(0), vertex_data(nullptr) {}
	VertexStream(geometry::Validity validity, unsigned vertices, unsigned stride, Array<char>* data)
	    : RenderResource(VERTEX_STREAM), validity(validity), version(0), vertices(vertices), stride(stride),
	      stream_type(geometry::ARRAY), vertex_data(data)
	{
	}

	// Reads the stored record {validity, stream type, vertices, stride}; the
	// resource header, version and data pointer stay as the owner set them.
	void serialize(InputArchive& a);
	// The first data byte: raw_data for a RAW stream, the array's first byte
	// for an ARRAY stream, null for an ARRAY stream without an array.
	char* data() const;

	geometry::Validity validity;
	unsigned version;
	unsigned vertices;
	unsigned stride;  // bytes per vertex
	geometry::StreamType stream_type;
	union {
		Array<char>* vertex_data;
		void* raw_data;
	};
	unsigned dummy;  // copied along, never interpreted
};
static_assert(sizeof(VertexStream) == 48);

// Reverses the byte order of every element of every vertex in place, walking
// the channels of the declaration packed back to back (the channels' stream
// numbers and the stream's stride are not consulted). An ARRAY stream is
// swapped only as far as its array reaches; a declaration wider than that is
// reported.
void endian_swap_vertex_data(VertexStream& vs, const VertexDeclaration& decl);

}  // namespace kelvaron
