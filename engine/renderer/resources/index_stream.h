#pragma once
// 16- or 32-bit indices as a render resource; the data belongs to the owner.

#include "engine/renderer/resources/geometry_stream_types.h"
#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/array.h"

namespace kelvaron {

class InputArchive;

struct IndexStream : RenderResource {
	enum Format : unsigned { INDEX16 = 0, INDEX32 = 1 };

	IndexStream() : RenderResource(INDEX_STREAM), version(0), indices(0), index_data(nullptr) {}

	// Reads the stored record {validity, stream type, format, indices}; the
	// resource header, version and data pointer stay as the owner set them.
	void serialize(InputArchive& a);
	// The first data byte, as for vertex streams.
	char* data() const;
	// Bytes of one index: 4 for INDEX32, 2 otherwise.
	unsigned index_size() const { return format == INDEX32 ? 4 : 2; }

	geometry::Validity validity;
	unsigned version;
	unsigned indices;
	Format format;
	geometry::StreamType stream_type;
	union {
		Array<char>* index_data;
		void* raw_data;
	};
};
static_assert(sizeof(IndexStream) == 40);

// Reverses the byte order of each of the stream's indices in its index_data
// array, as far as the array reaches.
void endian_swap_index_data(IndexStream& is);

}  // namespace kelvaron
