#pragma once
// The compiled flow graph: one read-only blob of nodes, their connections, the
// names under which the outside raises events and reads variables, the
// resources it needs and the starting image of one instance's variables.
// Nodes are read in place; only subroutine nodes are patched at run time with
// the sub-flow they embed.

#include "foundation/error/error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron {

class Allocator;
class IdString64;
class InputArchive;
class RenderResourceContext;
class ResourceManager;

// Node index and event index of one flow event. As one u32 in memory it is
// node | event << 16.
struct flow_event {
	uint16_t node;
	uint16_t event;
};
static_assert(sizeof(flow_event) == 4);

// The event index a value node runs with when it is asked for its outputs.
constexpr uint16_t QUERY_EVENT = 65535;

inline flow_event make_flow_event(unsigned short node, unsigned short event) { return flow_event{node, event}; }
// Splits the packed id that actors, movers and level triggers carry: the node
// in the upper 16 bits, the event in the lower.
inline flow_event make_flow_event(uint32_t packed)
{
	return flow_event{static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed & 0xFFFFu)};
}
inline bool operator==(flow_event a, flow_event b) { return a.node == b.node && a.event == b.event; }

// The 60-byte header; every ..._offset counts from the blob's first byte.
struct FlowResource {
	uint32_t num_nodes;
	uint32_t node_index_offset;
	uint32_t num_external_events;
	uint32_t external_events_offset;
	uint32_t num_external_variables;
	uint32_t external_variables_offset;
	// An OutEvent list run before the external variables are read from outside.
	uint32_t external_query_nodes_offset;
	uint32_t num_preload_dependencies;
	uint32_t preload_dependencies_offset;
	uint32_t num_flow_subroutines;
	uint32_t flow_subroutine_index_offset;
	uint32_t num_keyboard_nodes;
	uint32_t keyboard_nodes_index_offset;
	// The initial dynamic data image starts here.
	uint32_t resource_data_size;
	// One instance's own variables, without its subroutines.
	uint32_t dynamic_data_size;
};
static_assert(sizeof(FlowResource) == 60);

// Every node starts with this; the kind's payload follows.
struct FlowResourceNode {
	uint32_t type;
	// 0: no query nodes; else the blob offset of an OutEvent list.
	uint32_t query_nodes_offset;
};

// A connection list: count, then count flow events.
struct OutEvent {
	uint32_t count;
};

// Consecutive OutEvent lists, one per out-event slot, no padding between.
struct OutEventArray {
	OutEvent first;
};

struct FlowResourceExternalEvent {
	uint32_t id;
	flow_event event;
};
struct FlowResourceExternalVariable {
	uint32_t id;
	uint32_t offset;
	uint32_t type;
};
struct FlowResourcePreloadDependency {
	uint64_t type;
	uint64_t name;
};
static_assert(sizeof(FlowResourceExternalEvent) == 8 && sizeof(FlowResourceExternalVariable) == 12 &&
              sizeof(FlowResourcePreloadDependency) == 16);

namespace flow_resource {
constexpr unsigned dynamic_data_alignment = 8;
// The bytes at the start of every instance's dynamic data that link it to its parent.
constexpr unsigned DYNAMIC_DATA_HEADER_SIZE = 32;
// An input without a slot.
constexpr uint32_t UNCONNECTED = 0xFFFFFFFFu;
}  // namespace flow_resource

inline const char* flow_blob(const FlowResource& fr) { return reinterpret_cast<const char*>(&fr); }
inline const uint32_t* flow_node_index(const FlowResource& fr)
{
	return reinterpret_cast<const uint32_t*>(flow_blob(fr) + fr.node_index_offset);
}
// Node i; i must be below the node count.
inline const FlowResourceNode& flow_node(const FlowResource& fr, unsigned i)
{
	KV_ASSERT(i < fr.num_nodes, "");
	return *reinterpret_cast<const FlowResourceNode*>(flow_blob(fr) + flow_node_index(fr)[i]);
}
inline const FlowResourceExternalEvent* flow_external_events(const FlowResource& fr)
{
	return reinterpret_cast<const FlowResourceExternalEvent*>(flow_blob(fr) + fr.external_events_offset);
}
inline const FlowResourceExternalVariable* flow_external_variables(const FlowResource& fr)
{
	return reinterpret_cast<const FlowResourceExternalVariable*>(flow_blob(fr) + fr.external_variables_offset);
}
inline const FlowResourcePreloadDependency* flow_preload_dependencies(const FlowResource& fr)
{
	return reinterpret_cast<const FlowResourcePreloadDependency*>(flow_blob(fr) + fr.preload_dependencies_offset);
}
inline const uint32_t* flow_subroutine_index(const FlowResource& fr)
{
	return reinterpret_cast<const uint32_t*>(flow_blob(fr) + fr.flow_subroutine_index_offset);
}
inline const uint32_t* flow_keyboard_index(const FlowResource& fr)
{
	return reinterpret_cast<const uint32_t*>(flow_blob(fr) + fr.keyboard_nodes_index_offset);
}
inline const char* flow_dynamic_data(const FlowResource& fr) { return flow_blob(fr) + fr.resource_data_size; }
inline unsigned flow_subroutine_node(const FlowResource& fr, unsigned i) { return flow_subroutine_index(fr)[i]; }
inline unsigned flow_keyboard_node(const FlowResource& fr, unsigned i) { return flow_keyboard_index(fr)[i]; }
// The payload of a node: the bytes after its header.
inline const char* flow_node_payload(const FlowResourceNode& node) { return reinterpret_cast<const char*>(&node + 1); }
template <class T>
const T& flow_payload(const FlowResourceNode& node)
{
	return *reinterpret_cast<const T*>(flow_node_payload(node));
}
// A structure that lies at a blob offset.
template <class T>
const T& flow_at(const FlowResource& fr, uint32_t offset)
{
	return *reinterpret_cast<const T*>(flow_blob(fr) + offset);
}
// Record i of a table of T at a blob offset, copied out. The check vouches
// for a table's place only when it has records: the offset of an empty one
// may be anything, so it is never made into a reference.
template <class T>
T flow_record(const FlowResource& fr, uint32_t offset, unsigned i)
{
	T record;
	memcpy(&record, flow_blob(fr) + offset + sizeof(T) * i, sizeof(T));
	return record;
}

inline const flow_event* out_event_events(const OutEvent& o)
{
	return reinterpret_cast<const flow_event*>(reinterpret_cast<const char*>(&o) + 4);
}
inline unsigned out_event_size(const OutEvent& o) { return 4 + 4 * o.count; }
// Slot i of the array: each earlier slot takes 4 + 4·count bytes.
inline const OutEvent& out_event(const OutEventArray& array, unsigned i)
{
	const char* p = reinterpret_cast<const char*>(&array);
	for (unsigned k = 0; k < i; ++k)
		p += out_event_size(*reinterpret_cast<const OutEvent*>(p));
	return *reinterpret_cast<const OutEvent*>(p);
}

namespace flow {

// Gets each preload dependency, so that autoload brings the missing ones in.
void autoload_dependencies(const FlowResource* flow, ResourceManager& rm);

}  // namespace flow

namespace flow_resource {

// Whether a blob of `size` bytes is a flow graph every part of which the
// dispatcher can follow: null when it is, else what is wrong, naming the field.
// The blob's own dynamic data image is checked with it.
const char* check(const void* blob, size_t size);
// The same for a blob whose instances start from an image kept apart from it
// (a unit keeps its own).
const char* check_with_image(const void* blob, size_t size, const void* image, size_t image_size);

// Where node i of a blob that passed the check keeps its connections: the
// blob offset of its first out-event list and how many lists follow each
// other from there, one per out-event slot (0 for a kind without any).
struct OutLists {
	uint32_t offset;
	unsigned count;
};
OutLists out_lists(const FlowResource& fr, unsigned node);

// Clears what the runtime writes into subroutine nodes (the sub-flow and its
// block's offset), which means nothing in a file; the blob must have passed check.
void clear_subroutine_links(void* blob);

// The "flow" resource type: the blob as read once it passed the check, else an
// empty graph and an error under "Flow" naming what was wrong.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);
// With autoload on, gets the graph's preload dependencies (user data: the Application).
void bring_in(void* application, void* resource);

}  // namespace flow_resource

}  // namespace kelvaron
