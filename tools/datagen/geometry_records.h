#pragma once
// Writers of the records in which compiled geometry stores its streams and
// vertex declarations: a vertex stream record {validity, stream type,
// vertices, stride}, an index stream record {validity, stream type, format,
// indices} and a declaration record (a channel count, then 17 bytes per
// channel: component, type, set, stream as u32 and the instance flag as u8).

#include "tools/datagen/bytes.h"

#include <vector>

namespace datagen {

struct VertexChannel {
	uint32_t component;
	uint32_t type;
	uint32_t set;
	uint32_t stream;
	uint8_t instance;
};

Bytes vertex_stream_record(uint32_t validity, uint32_t stream_type, uint32_t vertices, uint32_t stride);
Bytes index_stream_record(uint32_t validity, uint32_t stream_type, uint32_t format, uint32_t indices);
Bytes vertex_declaration_record(const std::vector<VertexChannel>& channels);
// A fault knob: the count written may differ from the channels that follow.
Bytes vertex_declaration_record(const std::vector<VertexChannel>& channels, uint32_t written_count);

}  // namespace datagen
