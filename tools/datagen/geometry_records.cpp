/*
 * Lays out stream and declaration records from the caller's values, which are written as given and
 * not checked against each other.
 */
#include "tools/datagen/geometry_records.h"

namespace datagen {

Bytes vertex_stream_record(uint32_t validity, uint32_t stream_type, uint32_t vertices, uint32_t stride)
{
	Bytes out;
	put_u32(out, validity);
	put_u32(out, stream_type);
	put_u32(out, vertices);
	put_u32(out, stride);
	return out;
}

Bytes index_stream_record(uint32_t validity, uint32_t stream_type, uint32_t format, uint32_t indices)
{
	Bytes out;
	put_u32(out, validity);
	put_u32(out, stream_type);
	put_u32(out, format);
	put_u32(out, indices);
	return out;
}

Bytes vertex_declaration_record(const std::vector<VertexChannel>& channels)
{
	// The true channel count goes in here, so this overload's records are consistent.
	return vertex_declaration_record(channels, static_cast<uint32_t>(channels.size()));
}

Bytes vertex_declaration_record(const std::vector<VertexChannel>& channels, uint32_t written_count)
{
	Bytes out;
	// The loop below follows the vector, not this count: 2 channels written as 3 still give 4 + 2
	// x 17 = 38 bytes.
	put_u32(out, written_count);
	for (const VertexChannel& c : channels) {
		put_u32(out, c.component);
		put_u32(out, c.type);
		put_u32(out, c.set);
		put_u32(out, c.stream);
		put_u8(out, c.instance);
	}
	return out;
}

}  // namespace datagen
