#pragma once
// Writer of "flow" resources, little-endian: the 60-byte header, the node
// index, the nodes (each 8-byte header and payload, with their out-event
// lists in place), the query lists and the lists nested nodes point at, the
// external events and variables sorted by id, the external query list, the
// preload dependencies, the subroutine and keyboard node indices and last the
// dynamic data image. Knobs keep the externals in the order given and
// overwrite header fields, for the reader's refusals.

#include "tools/datagen/bytes.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace datagen {

constexpr uint32_t FLOW_UNCONNECTED = 0xFFFFFFFFu;
constexpr uint16_t FLOW_QUERY = 65535;
constexpr uint32_t FLOW_NULL_UNIT = 65535;
// The bytes every instance starts with: its link to a parent flow.
constexpr uint32_t FLOW_INSTANCE_HEADER = 32;

// Script types of external variables and typed slots.
enum FlowScriptType : uint32_t {
	FLOW_NIL = 0,
	FLOW_UNIT = 1,
	FLOW_VECTOR3 = 4,
	FLOW_FLOAT = 5,
	FLOW_BOOL = 6,
	FLOW_STRING = 7,
	FLOW_ID = 8,
	FLOW_QUATERNION = 9,
	FLOW_UNSIGNED = 10,
};

// Node and in-event (or out slot) of one flow event.
struct FlowEventRef {
	uint16_t node;
	uint16_t event;
};
using FlowOutList = std::vector<FlowEventRef>;

// A node's payload, built field by field. Lists that a nested node names by
// offset go into `extra`, placed after the nodes, and their fields are fixed up.
struct FlowPayload {
	Bytes bytes;
	Bytes extra;
	std::vector<size_t> extra_fixups;

	FlowPayload& u32(uint32_t v);
	FlowPayload& f32(float v);
	FlowPayload& u64(uint64_t v);
	FlowPayload& out(const FlowOutList& list);
	FlowPayload& out_array(const std::vector<FlowOutList>& slots);
	FlowPayload& text(const std::string& s);
	// A field holding the blob offset of these words.
	FlowPayload& extra_words(const std::vector<uint32_t>& words);
	// A field holding the blob offset of these bytes (padded to 4), or of a
	// NUL-terminated text.
	FlowPayload& extra_bytes(const Bytes& b);
	FlowPayload& extra_text(const std::string& s);
	// A nested flow's description: in-event ids, out-event ids, in- and
	// out-variables {id, slot, size}, and the out-event slots.
	FlowPayload& nested(const std::vector<uint32_t>& in_events, const std::vector<uint32_t>& out_events,
	                    const std::vector<std::array<uint32_t, 3>>& in_variables,
	                    const std::vector<std::array<uint32_t, 3>>& out_variables,
	                    const std::vector<FlowOutList>& out_slots);
};

struct FlowNodeRecord {
	uint32_t type = 0;
	FlowOutList query;
	FlowPayload payload;
};

struct FlowExternalEventRecord {
	uint32_t id;
	FlowEventRef event;
};

struct FlowExternalVariableRecord {
	uint32_t id;
	uint32_t offset;
	uint32_t type;
};

// The dynamic data image, handing out slots after the instance header.
class FlowImage {
public:
	FlowImage() : bytes(FLOW_INSTANCE_HEADER, 0) {}
	uint32_t f32(float v);
	uint32_t u32(uint32_t v);
	uint32_t unit() { return u32(FLOW_NULL_UNIT); }
	uint32_t vec3(float x, float y, float z);
	uint32_t quat(float x, float y, float z, float w);
	uint32_t str(const std::string& s);
	uint32_t id(uint64_t v);
	// Raw zero bytes, 8-aligned when asked.
	uint32_t zeros(uint32_t n, bool align8 = false);
	Bytes bytes;
};

struct FlowRecord {
	std::vector<FlowNodeRecord> nodes;
	std::vector<FlowExternalEventRecord> external_events;
	std::vector<FlowExternalVariableRecord> external_variables;
	FlowOutList external_query;
	std::vector<std::pair<uint64_t, uint64_t>> preload_dependencies;
	Bytes image = Bytes(FLOW_INSTANCE_HEADER, 0);
	// Knobs.
	bool keep_external_order = false;
	// (field index 0..14, value) written over the header at the end.
	std::vector<std::pair<unsigned, uint32_t>> header_overrides;
};

Bytes flow_blob(const FlowRecord& flow);

}  // namespace datagen
