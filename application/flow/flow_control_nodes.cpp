// The kinds that steer events without touching the scene: gates, the counter,
// comparisons, branches, loops, sequences, random choices, delays, typed
// equality and the nodes that carry events across flow boundaries.

#include "application/flow/flow_node_support.h"

#include "application/level/level.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"

#include <cmath>

namespace kelvaron::flow_nodes {

namespace flow_control_nodes_internal {

// Connection slots that run to at most eight.
constexpr unsigned MAX_SLOTS = 8;

// Only stores the flag: the EVENT_NODE case of trigger_out_event reads it and fires nothing while
// it is not 0. Every in-event other than EVENT_NODE_IN_ENABLE disables.
void trigger_in_event_node(TriggerContext& tc, const EventNode& p, flow_event e)
{
	write_slot<uint32_t>(tc, p.disabled, e.event == EVENT_NODE_IN_ENABLE ? 0u : 1u);
}

// The payload is the message.
const OutEvent* trigger_debug_print(TriggerContext&, const char* message, flow_event)
{
	logging::info_raw("trigger", message);
	return nullptr;
}

// Fires nothing itself: it queues slot 0 of this same node, and the DELAY_NODE case of
// trigger_out_event fires the out list when that event is dispatched. Without a world the event is
// dropped.
void trigger_delay(TriggerContext& tc, const DelayNode& p, flow_event e)
{
	const float delay = read_slot<float>(tc, p.delay_dd, 1.0f);
	if (World* w = tc.world())
		w->queue_flow_event(delay, tc, make_flow_event(e.node, 0));
}

// The count lives in the instance's dynamic data, so another instance of the same flow starts from
// its own.
void trigger_once(TriggerContext& tc, const OnceNode& p, flow_event)
{
	if (read_u32(tc, p.dynamic_data_offset) != 0)
		return;
	trigger_out_event(tc, p.out_event);
	write_slot<uint32_t>(tc, p.dynamic_data_offset, read_u32(tc, p.dynamic_data_offset) + 1);
}

// Alternates between two lists: with 0 in the slot list 0 fires and 1 is stored, with 1 list 1
// fires and 0 is stored.
void trigger_toggle(TriggerContext& tc, const ToggleNode& p, flow_event)
{
	// The mask keeps the list index at 0 or 1 whatever the slot holds.
	const uint32_t c = read_u32(tc, p.dynamic_data_offset) & 1u;
	trigger_out_event(tc, p.out_events, c);
	write_slot<uint32_t>(tc, p.dynamic_data_offset, (read_u32(tc, p.dynamic_data_offset) + 1) & 1u);
}

// The gate: in-event 0 passes the event on while the gate is open, 1 opens
// it, 2 closes it. The dispatcher passes an open gate without query nodes
// in its own loop, as this would: the commonest link of a chain.
const OutEvent* trigger_relay(const TriggerContext& tc, const RelayNode& p, flow_event e)
{
	if (e.event == 0)
		return read_u32(tc, p.dynamic_data_offset) != 0 ? &p.out_event : nullptr;
	if (e.event == 1)
		write_slot<uint32_t>(tc, p.dynamic_data_offset, 1u);
	else if (e.event == 2)
		write_slot<uint32_t>(tc, p.dynamic_data_offset, 0u);
	return nullptr;
}

// In-event 0 adds, 1 subtracts, 2 resets: from 5 with an increment of 2 they give 7, 3 and the
// start value. The changed list is returned rather than fired, so the dispatcher runs it in its
// own loop instead of one call deeper.
const OutEvent* trigger_counter(TriggerContext& tc, const CounterNode& p, flow_event e)
{
	const float value = read_f32(tc, p.value);
	const float increment = read_f32(tc, p.increment);
	if (e.event == 0)
		write_slot(tc, p.value, value + increment);
	else if (e.event == 1)
		write_slot(tc, p.value, value - increment);
	else if (e.event == 2)
		write_slot(tc, p.value, p.start_value);
	return &p.changed;
}

// Lists 0 to 4 mean less, less or equal, equal, greater or equal, greater. 2 against 3 fires 0,
// then 1; 3 against 3 fires 1, 2, 3. A NaN on either side fails all three tests and fires nothing.
const OutEvent* trigger_compare(TriggerContext& tc, const CompareNode& p, flow_event)
{
	// Both values are read before a list fires, since the chain it starts may write these slots.
	const float a = read_f32(tc, p.a);
	const float b = read_f32(tc, p.b);
	if (a < b) {
		trigger_out_event(tc, p.events, 0);
		return &out_event(p.events, 1);
	}
	if (a == b) {
		trigger_out_event(tc, p.events, 1);
		trigger_out_event(tc, p.events, 2);
		return &out_event(p.events, 3);
	}
	if (a > b) {
		trigger_out_event(tc, p.events, 3);
		return &out_event(p.events, 4);
	}
	return nullptr;
}

const OutEvent* trigger_branch(TriggerContext& tc, const BranchNode& p, flow_event)
{
	bool connected[2];
	// With neither side connected the condition is not even read.
	if (connected_out_events(p.out_events, 2, connected) == 0)
		return nullptr;
	const bool condition = read_bool(tc, p.condition);
	if (connected[0] && condition)
		return &out_event(p.out_events, 0);
	if (connected[1] && !condition)
		return &out_event(p.out_events, 1);
	return nullptr;
}

const OutEvent* trigger_for_loop(TriggerContext& tc, const ForLoopNode& p, flow_event)
{
	const unsigned n = connected_out_events(p.out_events, 2, nullptr);
	if (n == 0)
		return nullptr;
	// The bounds are read once, so a loop body that writes their slots does not change the running
	// loop.
	const float start = read_f32(tc, p.start_value);
	const float end = read_f32(tc, p.end_value);
	const float increment = read_f32(tc, p.increment);
	unsigned count = 0;
	// The end is included: 0 to 3 by 1 runs the body four times. A start above the end runs it not
	// at all, and an increment of 0 never reaches the end, so the iteration cap has to stop it.
	for (float i = start; i <= end; i += increment) {
		// Written before the body runs, so its nodes read this pass's value. The loop counts in
		// its own variable: a body that writes the slot does not move it.
		write_slot(tc, p.current_value, i);
		trigger_out_event(tc, p.out_events, 0);
		if (++count > MAX_FOR_LOOP_ITERATIONS) {
			logging::error("Lua", "Flow For loop node exceeded max allowed iterations of %d",
			               static_cast<int>(MAX_FOR_LOOP_ITERATIONS));
			break;
		}
	}
	return n > 1 ? &out_event(p.out_events, 1) : nullptr;
}

// Fires the connected lists in slot order but hands the last one to the dispatcher. With 0, 2 and
// 5 connected, 0 and 2 fire here and 5 is returned; with none connected, last stays at MAX_SLOTS
// and the result is null.
const OutEvent* trigger_sequence(TriggerContext& tc, const SequenceNode& p, flow_event)
{
	bool connected[MAX_SLOTS];
	connected_out_events(p.out_events, MAX_SLOTS, connected);
	unsigned last = MAX_SLOTS;
	for (unsigned i = 0; i < MAX_SLOTS; ++i)
		if (connected[i])
			last = i;
	for (unsigned i = 0; i < last; ++i)
		if (connected[i])
			trigger_out_event(tc, p.out_events, i);
	return last < MAX_SLOTS ? &out_event(p.out_events, last) : nullptr;
}

// Picks among the connected lists only, and with two or more of them does not pick the same one
// twice in a row. The stored pick is the rank among connected lists, not the slot number.
const OutEvent* trigger_randomize(TriggerContext& tc, const RandomizeNode& p, flow_event)
{
	bool connected[MAX_SLOTS];
	const unsigned n = connected_out_events(p.out_events, MAX_SLOTS, connected);
	if (n == 0)
		return nullptr;
	unsigned pick = 0;
	if (n > 1) {
		const uint32_t last = read_slot<uint32_t>(tc, p.last_pick, 0xFFFFFFFFu);
		if (last != 0xFFFFFFFFu) {
			const unsigned r = global_random()(n - 1);
			// Draws from one fewer and steps over the last pick: with three lists and last 1, r of
			// 0 stays 0 and r of 1 becomes 2.
			pick = r + (r >= last ? 1 : 0);
		} else {
			pick = global_random()(n);
		}
		write_slot<uint32_t>(tc, p.last_pick, pick);
	}
	// Turns the rank into a slot by moving it up one for each unconnected slot at or below it.
	// With slots 1, 4 and 6 connected, rank 1 goes to 2, 3, then 4.
	for (unsigned i = 0; i <= pick && i < MAX_SLOTS; ++i)
		if (!connected[i])
			++pick;
	return pick < MAX_SLOTS ? &out_event(p.out_events, pick) : nullptr;
}

void trigger_unit_variable(TriggerContext& tc, const UnitVariableNode& p, flow_event)
{
	if (p.unit_in != flow_resource::UNCONNECTED)
		write_slot(tc, p.unit_out, read_u32(tc, p.unit_in));
}

// List 0 is equal, list 1 unequal. Values of different types count as unequal without their bytes
// being read.
const OutEvent* trigger_compare_objects(TriggerContext& tc, const CompareObjects& p, flow_event)
{
	if (p.a == flow_resource::UNCONNECTED || p.b == flow_resource::UNCONNECTED)
		return nullptr;
	const int r = typed_objects_cmp(p.a_type, tc.dynamic_data + p.a, p.b_type, tc.dynamic_data + p.b);
	return &out_event(p.events, r == 0 ? 0 : 1);
}

void trigger_unit_flow_event(TriggerContext& tc, const UnitFlowEventNode& p, flow_event)
{
	if (Unit* u = slot_unit(tc, p.unit_dynamic_offset))
		u->trigger_flow_event(IdString32(p.event));
}

void trigger_level_event(TriggerContext& tc, const LevelEventNode& p, flow_event)
{
	World* w = tc.world();
	if (!w)
		return;
	for (unsigned i = 0; i < w->num_levels(); ++i)
		w->level(static_cast<int>(i))->trigger_external_event(IdString32(p.event));
}

// Carries an event from a nested instance to the node that owns it in the parent flow. A top-level
// instance has no parent and does nothing.
void trigger_external_out_event(TriggerContext& tc, const ExternalOutEventNode& p, flow_event)
{
	const FlowDynamicDataHeader hd = read_flow_header(tc.dynamic_data);
	if (!hd.parent_flow)
		return;
	// Runs before the parent is told, because the owning node copies this flow's out variables
	// before it fires.
	trigger_external_query_nodes(tc);
	TriggerContext parent;
	// Only the low 16 bits of the event id fit the event; find_out_slot compares the same bits.
	flow::make_parent_context(tc, parent, hd);
	flow::trigger_out_event(parent, make_flow_event(static_cast<unsigned short>(hd.owning_node),
	                                                static_cast<unsigned short>(p.event & 0xFFFFu)));
}

void trigger_level_unit(TriggerContext& tc, const LevelUnitNode& p, flow_event e)
{
	Unit* unit = slot_unit(tc, p.unit);
	if (!unit)
		return;
	TriggerContext sub;
	make_sub_context(tc, sub, unit);
	if (!sub.flow || !sub.dynamic_data || !names_owner(tc, sub))
		return;
	// The inputs go in before the unit's event, so that its nodes read the parent's current
	// values.
	set_nested_flow_variables(tc, sub, p.nested);
	if (e.event == QUERY_EVENT) {
		get_nested_flow_variables(tc, sub, p.nested);
	} else if (e.event < p.nested.num_in_events) {
		const uint32_t id = flow_record<uint32_t>(*tc.flow, p.nested.in_events_offset, e.event);
		unit->trigger_flow_event(IdString32(id));
	}
}

// In-events below the count start the named events of the sub-flow; the two after them switch the
// node on and off. With three in-events, 3 enables and 4 disables.
void trigger_flow_subroutine(TriggerContext& tc, const FlowSubroutineNode& p, flow_event e)
{
	const uint32_t n = p.nested.num_in_events;
	// The query event is ruled out by name, so that its number is not taken for one of the two
	// switches.
	if (e.event != QUERY_EVENT && e.event == n) {
		write_slot<uint32_t>(tc, p.enabled, 1u);
		return;
	}
	if (e.event != QUERY_EVENT && e.event == n + 1) {
		write_slot<uint32_t>(tc, p.enabled, 0u);
		return;
	}
	// The link is null when the build refused the sub-flow.
	if (read_slot<uint32_t>(tc, p.enabled, 1u) == 0 || !sub_flow_resource(p))
		return;
	TriggerContext sub;
	make_sub_context(tc, sub, p);
	if (!names_owner(tc, sub))
		return;
	if (e.event == QUERY_EVENT) {
		get_nested_flow_variables(tc, sub, p.nested);
		return;
	}
	set_nested_flow_variables(tc, sub, p.nested);
	if (e.event < n)
		flow::trigger_external_event(sub, IdString32(flow_record<uint32_t>(*tc.flow, p.nested.in_events_offset, e.event)));
}

}  // namespace flow_control_nodes_internal

using namespace flow_control_nodes_internal;

// Null means the kind is not handled here; InEventTable then asks the value, scene, media and
// script lookups in turn.
InEventTrigger control_node_trigger(uint32_t kind)
{
	switch (kind) {
	case EVENT_NODE: return &payload_trigger<EventNode, trigger_in_event_node>;
	// Its payload is text, not a record, so it needs no payload_trigger wrapper.
	case DEBUG_PRINT_NODE: return &trigger_debug_print;
	case DELAY_NODE: return &payload_trigger<DelayNode, trigger_delay>;
	case LEVEL_UNIT_NODE: return &payload_trigger<LevelUnitNode, trigger_level_unit>;
	case ONCE_NODE: return &payload_trigger<OnceNode, trigger_once>;
	case RELAY_NODE: return &payload_trigger<RelayNode, trigger_relay>;
	case UNIT_FLOW_EVENT_NODE: return &payload_trigger<UnitFlowEventNode, trigger_unit_flow_event>;
	case EXTERNAL_OUT_EVENT_NODE: return &payload_trigger<ExternalOutEventNode, trigger_external_out_event>;
	case TOGGLE_NODE: return &payload_trigger<ToggleNode, trigger_toggle>;
	case RANDOMIZE_NODE: return &payload_trigger<RandomizeNode, trigger_randomize>;
	case COUNTER_NODE: return &payload_trigger<CounterNode, trigger_counter>;
	case COMPARE_NODE: return &payload_trigger<CompareNode, trigger_compare>;
	case UNIT_VARIABLE_NODE: return &payload_trigger<UnitVariableNode, trigger_unit_variable>;
	case COMPARE_OBJECTS_NODE: return &payload_trigger<CompareObjects, trigger_compare_objects>;
	case LEVEL_EVENT_NODE: return &payload_trigger<LevelEventNode, trigger_level_event>;
	case FLOW_SUBROUTINE_NODE: return &payload_trigger<FlowSubroutineNode, trigger_flow_subroutine>;
	case SEQUENCE_NODE: return &payload_trigger<SequenceNode, trigger_sequence>;
	case BRANCH_NODE: return &payload_trigger<BranchNode, trigger_branch>;
	case FOR_LOOP_NODE: return &payload_trigger<ForLoopNode, trigger_for_loop>;
	default: return nullptr;
	}
}

}  // namespace kelvaron::flow_nodes
