#pragma once
// Flow graphs, the visual scripting of levels and units: events enter a graph
// through a trigger context that names the graph, its instance data and its
// unit, and run synchronously and depth-first through the graph's nodes.

#include "application/flow/flow_resource.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class Level;
class ResourceManager;
class Unit;
class World;

// The static context of one flow instance: its world, its level (null outside
// levels, also set for the units a level spawned) and a Lua table for the
// values its script nodes keep.
class FlowStaticData {
public:
	FlowStaticData(World& world, Level* level) : _world(&world), _level(level), _table(-2) {}
	~FlowStaticData();

	void set_level(Level* level) { _level = level; }
	World* world() const { return _world; }
	Level* level() const { return _level; }

	// Stores the value on top of the world's Lua stack in the instance's table
	// (made at the first call), pops it and returns its key.
	int ref();
	// Pushes the value stored under the key.
	void deref(int r);
	void unref(int r);

	FlowStaticData(const FlowStaticData&) = delete;
	FlowStaticData& operator=(const FlowStaticData&) = delete;

private:
	World* _world;
	Level* _level;
	int _table;
};

// One instance's block of dynamic data, 8-byte aligned; resizing drops the contents.
class FlowDynamicData {
public:
	explicit FlowDynamicData(Allocator& a) : _size(0), _data(nullptr), _allocator(&a) {}
	~FlowDynamicData() { resize(0); }
	void resize(unsigned n);
	char* begin() { return _data; }
	const char* begin() const { return _data; }
	unsigned size() const { return _size; }

	FlowDynamicData(const FlowDynamicData&) = delete;
	FlowDynamicData& operator=(const FlowDynamicData&) = delete;

private:
	unsigned _size;
	char* _data;
	Allocator* _allocator;
};

// The first 32 bytes of every instance: the instance it is nested in (all
// zero for one that is not). Pointers take 8 bytes; read and write them with
// the functions below.
struct FlowDynamicDataHeader {
	uint64_t parent_flow;
	uint64_t parent_dynamic_data;
	uint64_t parent_static_data;
	uint32_t owning_node;
	uint32_t unused;

	const FlowResource* flow() const { return reinterpret_cast<const FlowResource*>(parent_flow); }
	char* dynamic_data() const { return reinterpret_cast<char*>(parent_dynamic_data); }
	FlowStaticData* static_data() const { return reinterpret_cast<FlowStaticData*>(parent_static_data); }
};
static_assert(sizeof(FlowDynamicDataHeader) == flow_resource::DYNAMIC_DATA_HEADER_SIZE);

FlowDynamicDataHeader read_flow_header(const char* dynamic_data);
void write_flow_header(char* dynamic_data, const FlowDynamicDataHeader& h);

namespace flow {

struct TriggerContext {
	const FlowResource* flow = nullptr;
	char* dynamic_data = nullptr;
	FlowStaticData* static_data = nullptr;
	Unit* unit = nullptr;

	World* world() const { return static_data ? static_data->world() : nullptr; }
	Level* level() const { return static_data ? static_data->level() : nullptr; }
};

// The most in-events that may run inside one another.
constexpr int MAX_FLOW_RECURSION_DEPTH = 4096;
// In-events running now, inside one another; 0 outside flow.
int flow_recursion_depth();
// Whether a graph of `world` (one of its units' or levels') is running now,
// inside the flow of any world.
bool is_running_in(const World& world);

// Runs in-event `event.event` of node `event.node`.
//
// A node's handler whose last act is firing an out-event list returns that
// list instead, and this loop runs it as if the handler had fired it: a chain
// of nodes runs in one native frame, however long, while the depth still
// counts each node. A handler fires a list itself only when it has more to do
// after it (a once node counts its run, a spawn node tells the scripts).
void trigger_in_event(TriggerContext& tc, flow_event event);
// Fires out slot `event.event` of node `event.node` from outside the graph.
void trigger_out_event(TriggerContext& tc, flow_event event);
// Hands a source node the record of the event it fires next.
void set_event_data(TriggerContext& tc, unsigned node, IdString32 key, void* data);
void trigger_external_event(TriggerContext& tc, IdString32 event);
void set_external_event_data(TriggerContext& tc, IdString32 event, IdString32 key, void* data);
// The slot of the graph's external variable of that name, its script type in
// `type`; null and type 0 when the graph has no such variable.
char* external_variable(TriggerContext& tc, IdString32 variable, unsigned& type);

// --- instances and their subroutines ---

// Bytes all subroutine blocks of the flow need, recursively; resolves and
// stores each subroutine's sub-flow on the way. A sub-flow that is missing,
// nests its own owner or does not fit its node's variables is left out: its
// node is unlinked and does nothing, and the refusal is logged.
unsigned flow_subroutine_data_size(const FlowResource* flow, ResourceManager& rm);
// Writes the subroutine blocks from `write` on (advancing it), offsets
// relative to the instance that starts at `start`.
void set_flow_subroutine_dynamic_data(const FlowResource* flow, char*& write, char* start);
// Links the subroutine blocks of the instance at dynamic_data to it.
void set_flow_subroutine_parent_data(const FlowResource* flow, char* dynamic_data, FlowStaticData* static_data);

// Builds an instance of the flow whose own image is the flow's: the image,
// then the subroutine blocks, linked to it and to `sd`.
void build_instance(const FlowResource* flow, FlowDynamicData& dd, FlowStaticData* sd, ResourceManager& rm);

// The context of a nested instance's parent, from the instance's header.
void make_parent_context(const TriggerContext& tc, TriggerContext& parent, const FlowDynamicDataHeader& hd);

}  // namespace flow

}  // namespace kelvaron
