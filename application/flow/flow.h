#pragma once
// Flow graphs, the visual scripting of levels and units: events enter a graph
// through a trigger context that names the graph, its instance data and its
// unit, and run depth-first through the graph's nodes.
//
// Graphs run with the flow issue. Until then a graph has no nodes: what enters
// it is handed to one trigger observer, so that the code that raises flow can
// be watched.

#include "application/flow/flow_resource.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Level;
class Unit;
class World;

// The static context of one flow instance: its world and its level (null
// outside levels, also set for the units a level spawned).
class FlowStaticData {
public:
	FlowStaticData(World& world, Level* level) : _world(&world), _level(level), _table(-2) {}

	void set_level(Level* level) { _level = level; }
	World* world() const { return _world; }
	Level* level() const { return _level; }

private:
	World* _world;
	Level* _level;
	int _table;
};

namespace flow {

struct TriggerContext {
	const FlowResource* flow = nullptr;
	char* dynamic_data = nullptr;
	FlowStaticData* static_data = nullptr;
	Unit* unit = nullptr;

	Level* level() const { return static_data ? static_data->level() : nullptr; }
};

void trigger_out_event(TriggerContext& tc, flow_event e);
void trigger_external_event(TriggerContext& tc, IdString32 event);
// Hands a node the data of the event it fires next (a physics record, say).
void set_event_data(TriggerContext& tc, unsigned node, IdString32 name, void* data);
void set_external_event_data(TriggerContext& tc, IdString32 event, IdString32 variable, void* value);

// The storage of the graph instance's external variable of that name, its
// flow type in `type`; null when the graph has no such variable. Graphs have
// no variables until they run.
void* external_variable(TriggerContext& tc, IdString32 name, unsigned& type);

// What entered a flow graph.
struct Trigger {
	enum Kind { OUT_EVENT, EXTERNAL_EVENT };
	Kind kind;
	TriggerContext tc;
	flow_event event;
	IdString32 external_event;
	// Data set for the event's node just before, else null.
	const void* event_data;
};
using TriggerObserver = void (*)(void* user, const Trigger& trigger);

// One observer at a time, on the main thread; null removes it.
void set_trigger_observer(TriggerObserver observer, void* user);

}  // namespace flow

}  // namespace kelvaron
