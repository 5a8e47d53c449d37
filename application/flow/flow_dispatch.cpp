// How events move through a flow instance: in-events run node handlers, out
// sides fire connection lists, source nodes take their event's record first,
// and named external events and variables are looked up in sorted tables.
// Everything runs synchronously and depth-first, allocating nothing.

#include "application/flow/flow_node_support.h"

#include "application/script/script_interface.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvaron {

namespace flow_dispatch_internal {

using namespace flow_nodes;

int depth = 0;
// Set when a chain reached the depth limit: every in-event inside the
// outermost one returns at once, so that a node running itself more than
// once does not start again at each level on the way back out.
bool stopped = false;

// The calls running now, innermost first, each with the context its
// graph runs in: a script may release a world only while none of them runs
// that world's graphs. Only the calls from outside the dispatcher are held:
// the in-events the dispatcher runs itself, inside a call (query lists, all
// but the last event of a list), run that call's context.
struct RunningCall {
	const TriggerContext* tc;
	const RunningCall* outer;
};
const RunningCall* innermost = nullptr;

// Gives the depth back to what it was at the call's start when the call
// ends, also when a Lua error unwinds through it: the in-events the call ran
// one inside another (the ones its handlers left to it among them) counted
// one each while they ran. The outermost call ends a stopped chain.
class DepthGuard {
public:
	explicit DepthGuard(const TriggerContext& tc) : _start(depth), _call{&tc, innermost} { innermost = &_call; }
	~DepthGuard()
	{
		depth = _start;
		innermost = _call.outer;
		if (depth == 0)
			stopped = false;
	}
	DepthGuard(const DepthGuard&) = delete;
	DepthGuard& operator=(const DepthGuard&) = delete;

private:
	int _start;
	RunningCall _call;
};

void run_chain(TriggerContext& tc, flow_event event);
void run_query(TriggerContext& tc, flow_event event);

// Runs the in-event of every event of the list, in order, inside the call
// that runs the list's node.
inline void run_list(TriggerContext& tc, const OutEvent& out)
{
	const flow_event* events = out_event_events(out);
	for (uint32_t i = 0; i < out.count; ++i)
		run_chain(tc, events[i]);
}


UnitReference reference_of(Unit* u) { return u ? u->reference() : unit_reference::null_reference(); }

ActorConnector* actor_of(TriggerContext& tc, const ActorConnectorReference& r)
{
	World* w = tc.world();
	PhysicsWorld* pw = w ? w->physics_world() : nullptr;
	return pw ? pw->actors().dereference(r) : nullptr;
}

Mover* mover_of(TriggerContext& tc, const MoverReference& r)
{
	World* w = tc.world();
	PhysicsWorld* pw = w ? w->physics_world() : nullptr;
	return pw ? pw->movers().dereference(r) : nullptr;
}

template <class T>
T read_record(TriggerContext& tc, uint32_t slot)
{
	return read_slot<T>(tc, slot);
}

// Entry k: kind k and its handler.
struct InEventTable {
	InEvent entries[NUM_NODE_KINDS];

	InEventTable()
	{
		for (uint32_t k = 0; k < NUM_NODE_KINDS; ++k) {
			InEventTrigger t = control_node_trigger(k);
			if (!t)
				t = value_node_trigger(k);
			if (!t)
				t = scene_node_trigger(k);
			if (!t)
				t = media_node_trigger(k);
			entries[k] = InEvent{k, t ? t : script_node_trigger(k)};
		}
	}
};
const InEventTable in_events;

// The node's query nodes, then its kind's handler; the list the handler left
// to the dispatcher, or null.
[[gnu::always_inline]] inline const OutEvent* run_in_event(TriggerContext& tc, const FlowResourceNode& node, flow_event event)
{
	if (node.query_nodes_offset != 0) {
		const OutEvent& queries = flow_at<OutEvent>(*tc.flow, node.query_nodes_offset);
		const flow_event* events = out_event_events(queries);
		for (uint32_t i = 0; i < queries.count; ++i)
			run_query(tc, events[i]);
	}
	const uint32_t type = node.type;
	// Entry k is built for kind k: only a number past the table is a bad type.
	if (type >= NUM_NODE_KINDS) {
		KV_ASSERT_TEXT(false, "in_events[node.type].type == node.type", "Bad node type");
		return nullptr;
	}
	const InEventTrigger trigger = in_events.entries[type].trigger;
	if (!trigger) {
		KV_ASSERT_TEXT(false, "in_events[node.type].trigger", "Node has no in event trigger");
		return nullptr;
	}
	return trigger(tc, flow_node_payload(node), event);
}

// A gate without query nodes, the link of most chains: its in-event runs no
// flow and reads no depth, so the dispatcher passes an open one in its loop,
// as its entry in the table would. Its header is read as one word: kind and
// query list in one compare.
constexpr uint64_t PLAIN_RELAY_HEADER = std::bit_cast<uint64_t>(FlowResourceNode{RELAY_NODE, 0});
inline bool is_plain_relay(const FlowResourceNode& node)
{
	uint64_t header;
	memcpy(&header, &node, sizeof(header));
	return header == PLAIN_RELAY_HEADER;
}

// Node i of an event from one of the blob's lists: the check saw that every
// such event names a node below the count, so it is not asked again.
inline const FlowResourceNode& listed_node(const char* blob, const uint32_t* index, unsigned i)
{
	return *reinterpret_cast<const FlowResourceNode*>(blob + index[i]);
}

const FlowResourceExternalEvent* first_external_event(const FlowResource& fr, IdString32 id)
{
	const FlowResourceExternalEvent* begin = flow_external_events(fr);
	const FlowResourceExternalEvent* end = begin + fr.num_external_events;
	return std::lower_bound(begin, end, id.id(),
	                        [](const FlowResourceExternalEvent& e, uint32_t v) { return e.id < v; });
}

// Whether an event at depth d is past the limit, which stops every chain
// running: a graph reaches it by running itself, which the variables that
// scripts set can make it do, and the game goes on.
[[gnu::cold, gnu::noinline]] void stop_at_depth_limit()
{
	logging::error("Flow", "Max flow recursion depth exceeded, do you have a flow node that triggers itself?");
	stopped = true;
}
inline bool reached_depth_limit(int d)
{
	if (d < flow::MAX_FLOW_RECURSION_DEPTH)
		return false;
	stop_at_depth_limit();
	return true;
}

// An event of a query list, run before the node that asks: most often a
// value node, with query nodes of its own and no list to leave, whose frame
// holds less than a chain's. A list it leaves runs as a chain's would.
void run_query(TriggerContext& tc, flow_event event)
{
	if (stopped)
		return;
	const int start = depth;
	const int d = start + 1;
	depth = d;
	if (!reached_depth_limit(d)) {
		const OutEvent* last = run_in_event(tc, flow_node(*tc.flow, event.node), event);
		if (last && !stopped) {
			depth = d;
			run_list(tc, *last);
		}
	}
	depth = start;
}

// Whether the gate's slot holds it open: an unconnected one reads 0.
inline bool gate_open(const char* data, uint32_t slot)
{
	if (slot == flow_resource::UNCONNECTED)
		return false;
	uint32_t open;
	memcpy(&open, data + slot, sizeof(open));
	return open != 0;
}

// The events of a chain from `event` on, the first at depth d; see
// `run_chain_here`.
[[gnu::always_inline]] inline void run_events(TriggerContext& tc, flow_event event, int d)
{
	if (reached_depth_limit(d)) {
		depth = d;
		return;
	}
	// The first event may come from outside and has its node index asked;
	// the rest come from the blob's lists.
	const FlowResourceNode* node = &flow_node(*tc.flow, event.node);
	for (;;) {
		if (is_plain_relay(*node) && event.event == 0) {
			// A run of open gates, passed in a loop that calls nothing:
			// what they read stays in registers, the depth as the count of
			// events left before the limit. Each gate's fields are read
			// from its node's address: the next node's address waits on two
			// loads, the list's event and its index entry. A gate whose
			// list holds other than one event is left to its handler, below.
			const char* const blob = flow_blob(*tc.flow);
			const uint32_t* const index = flow_node_index(*tc.flow);
			const char* const data = tc.dynamic_data;
			int left = flow::MAX_FLOW_RECURSION_DEPTH - d;
			for (;;) {
				const RelayNode& p = flow_payload<RelayNode>(*node);
				if (!gate_open(data, p.dynamic_data_offset))
					return;
				if (p.out_event.count != 1)
					break;
				event = out_event_events(p.out_event)[0];
				if (--left <= 0) {
					stop_at_depth_limit();
					depth = flow::MAX_FLOW_RECURSION_DEPTH - left;
					return;
				}
				node = &listed_node(blob, index, event.node);
				if (!is_plain_relay(*node) || event.event != 0)
					break;
			}
			d = flow::MAX_FLOW_RECURSION_DEPTH - left;
		}
		depth = d;
		const OutEvent* last = run_in_event(tc, *node, event);
		if (stopped || !last)
			return;
		// The list's events run inside the node that fired them: all but
		// the last each in a chain of their own, the last one in this
		// loop, one deeper. A list of one, most of them, is read without
		// waiting for its count: the next node's address then depends on
		// one load less.
		const flow_event* events = out_event_events(*last);
		const uint32_t n = last->count;
		if (n == 1) {
			event = events[0];
		} else {
			if (n == 0)
				return;
			depth = d;
			for (uint32_t i = 0; i + 1 < n; ++i)
				run_chain(tc, events[i]);
			if (stopped)
				return;
			event = events[n - 1];
		}
		if (reached_depth_limit(++d)) {
			depth = d;
			return;
		}
		node = &listed_node(flow_blob(*tc.flow), flow_node_index(*tc.flow), event.node);
	}
}

// The event, then the chain its node leaves to the dispatcher, as
// `flow::trigger_in_event` says, in the call that runs them: the depth goes
// back to what it was when the chain ends. A Lua error that unwinds through
// it leaves the depth to that call's guard. Inline in that call, too: a
// short chain pays for one frame.
//
// The depth of the chain's events stays in a register, written before
// anything that may read it runs (a handler, a query, a chain of a list's
// event inside this one); those give it back as they end. Only they may
// stop the chain, too.
[[gnu::always_inline]] inline void run_chain_here(TriggerContext& tc, flow_event event)
{
	const int start = depth;
	if (!stopped)
		run_events(tc, event, start + 1);
	depth = start;
}

void run_chain(TriggerContext& tc, flow_event event) { run_chain_here(tc, event); }

}  // namespace flow_dispatch_internal

using namespace flow_dispatch_internal;

namespace flow_nodes {

unsigned connected_out_events(const OutEventArray& events, unsigned n, bool* connected)
{
	unsigned count = 0;
	const OutEvent* o = &events.first;
	for (unsigned i = 0; i < n; ++i) {
		const bool has = o->count != 0;
		if (connected)
			connected[i] = has;
		count += has;
		o = reinterpret_cast<const OutEvent*>(reinterpret_cast<const char*>(o) + out_event_size(*o));
	}
	return count;
}

Unit* slot_unit(const TriggerContext& tc, uint32_t offset)
{
	if (offset == flow_resource::UNCONNECTED)
		return nullptr;
	return unit_reference::dereference(read_unit(tc, offset));
}

unsigned size_of_type(unsigned type)
{
	static const unsigned sizes[] = {0, 4, 8, 8, 12, 4, 4, 128, 8, 16, 4, 0, 8};
	if (type >= sizeof(sizes) / sizeof(sizes[0]) || type == script_interface::RAW_POINTER_TYPE) {
		KV_ASSERT(false, "Unknown type %i", static_cast<int>(type));
		return 0;
	}
	return sizes[type];
}

int typed_objects_cmp(unsigned a_type, const void* a, unsigned b_type, const void* b)
{
	if (a_type != b_type)
		return static_cast<int>(a_type) - static_cast<int>(b_type);
	if (a_type == script_interface::STRING_TYPE)
		return strncmp(static_cast<const char*>(a), static_cast<const char*>(b), FLOW_STRING_VARIABLE_LENGTH);
	return memcmp(a, b, size_of_type(a_type));
}

void trigger_in_event(TriggerContext& tc, const FlowResourceNode& node, flow_event event)
{
	if (const OutEvent* last = run_in_event(tc, node, event))
		trigger_out_event(tc, *last);
}

void trigger_out_event(TriggerContext& tc, const FlowResourceNode& node, flow_event event)
{
	// A nested instance first takes its owner's current inputs.
	const FlowDynamicDataHeader hd = read_flow_header(tc.dynamic_data);
	if (hd.parent_flow && node.type != EVENT_NODE && node.type != LEVEL_UNIT_NODE && node.type != FLOW_SUBROUTINE_NODE) {
		TriggerContext parent;
		flow::make_parent_context(tc, parent, hd);
		set_nested(parent, tc, flow_node(*parent.flow, hd.owning_node));
	}
	switch (node.type) {
	case EVENT_NODE: {
		const EventNode& p = flow_payload<EventNode>(node);
		if (read_u32(tc, p.disabled) == 0)
			trigger_out_event(tc, p.out_events, event.event);
		break;
	}
	case DELAY_NODE: trigger_out_event(tc, flow_payload<DelayNode>(node).out); break;
	case UNIT_SPAWNED_NODE:
	case MOVER_ACTOR_COLLISION_NODE:
	case MOVER_MOVER_COLLISION_NODE: trigger_out_event(tc, flow_payload<SlotAndOutNode>(node).out); break;
	case PHYSICS_TRIGGER_NODE:
	case PHYSICS_COLLISION_NODE:
	case LEVEL_TRIGGER_NODE:
	case KEYBOARD_BUTTON_NODE: {
		const SlotAndOutArrayNode& p = flow_payload<SlotAndOutArrayNode>(node);
		// Slots the kind does not have fire nothing.
		if (event.event < out_event_slots(node.type))
			trigger_out_event(tc, p.out_events, event.event);
		break;
	}
	case LEVEL_UNIT_NODE: trigger_level_unit_out(tc, flow_payload<LevelUnitNode>(node), event); break;
	case UNSPAWN_UNIT_NODE: trigger_unspawn_unit_out(tc, flow_payload<UnspawnUnitNode>(node)); break;
	// Slots fired later, by the deferred callbacks of these kinds.
	case SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE:
		if (event.event < 2)
			trigger_out_event(tc, flow_payload<SimpleAnimationPlayFromCurrentNode>(node).out_events, event.event);
		break;
	case ZOZAZED_EVENT_NODE:
		if (event.event < 3)
			trigger_out_event(tc, flow_payload<ZozazedEventNode>(node).out_events, event.event);
		break;
	case LEVEL_STORY_NODE: {
		const LevelStoryNode& p = flow_payload<LevelStoryNode>(node);
		if (event.event < 2 + p.num_events)
			trigger_out_event(tc, p.out_events, event.event);
		break;
	}
	case FLOW_SUBROUTINE_NODE: trigger_flow_subroutine_out(tc, flow_payload<FlowSubroutineNode>(node), event); break;
	default: KV_ASSERT(false, "unknown node type"); break;
	}
}

void set_data(TriggerContext& tc, const FlowResourceNode& node, IdString32 key, void* data)
{
	switch (node.type) {
	case UNIT_SPAWNED_NODE:
		write_slot(tc, flow_payload<SlotAndOutNode>(node).dynamic_data_offset, reference_of(static_cast<Unit*>(data)));
		break;
	case LEVEL_UNIT_NODE:
		write_slot(tc, flow_payload<LevelUnitNode>(node).unit, reference_of(static_cast<Unit*>(data)));
		break;
	case PHYSICS_TRIGGER_NODE: {
		TriggerEvent e;
		memcpy(&e, data, sizeof(e));
		ActorConnector* actor = actor_of(tc, e.other_actor);
		PhysicsTriggerNodeDynamic d = {};
		d.actor = actor;
		d.unit = reference_of(actor ? actor->unit() : nullptr);
		write_slot(tc, flow_payload<SlotAndOutArrayNode>(node).dynamic_data, d);
		break;
	}
	case PHYSICS_COLLISION_NODE: {
		ContactEvent e;
		memcpy(&e, data, sizeof(e));
		ActorConnector* touched = actor_of(tc, e.actors[0]);
		ActorConnector* touching = actor_of(tc, e.actors[1]);
		PhysicsCollisionNodeDynamic d = {};
		d.touched_actor = touched;
		d.touching_actor = touching;
		d.touching_unit = reference_of(touching ? touching->unit() : nullptr);
		d.position = e.point;
		d.normal = e.normal;
		d.separation = e.separation;
		d.impulse_force = e.impulse_force;
		write_slot(tc, flow_payload<SlotAndOutArrayNode>(node).dynamic_data, d);
		break;
	}
	case MOVER_ACTOR_COLLISION_NODE: {
		MoverActorCollisionEvent e;
		memcpy(&e, data, sizeof(e));
		ActorConnector* actor = actor_of(tc, e.actor);
		MoverActorCollisionNodeDynamic d = {};
		d.actor = actor;
		d.unit = reference_of(actor ? actor->unit() : nullptr);
		d.position = e.point;
		d.normal = e.normal;
		d.motion_direction = e.motion_direction;
		d.motion_length = e.motion_length;
		write_slot(tc, flow_payload<SlotAndOutNode>(node).dynamic_data_offset, d);
		break;
	}
	case MOVER_MOVER_COLLISION_NODE: {
		MoverMoverCollisionEvent e;
		memcpy(&e, data, sizeof(e));
		Mover* m = mover_of(tc, e.mover);
		MoverMoverCollisionNodeDynamic d = {};
		d.mover = m;
		d.unit = reference_of(m ? m->unit() : nullptr);
		write_slot(tc, flow_payload<SlotAndOutNode>(node).dynamic_data_offset, d);
		break;
	}
	case LEVEL_TRIGGER_NODE: {
		const uint32_t slot = flow_payload<SlotAndOutArrayNode>(node).dynamic_data;
		LevelTriggerNodeDynamic d = read_record<LevelTriggerNodeDynamic>(tc, slot);
		if (key == IdString32("trigger_actor")) {
			d.trigger_actor = static_cast<ActorConnector*>(data);
		} else {
			TriggerEvent e;
			memcpy(&e, data, sizeof(e));
			ActorConnector* actor = actor_of(tc, e.other_actor);
			d.actor = actor;
			if (actor)
				d.unit = reference_of(actor->unit());
		}
		write_slot(tc, slot, d);
		break;
	}
	// An event node takes no data: what is handed to it is dropped.
	case EVENT_NODE: break;
	default: KV_ASSERT(false, "unknown node type"); break;
	}
}

void trigger_external_query_nodes(TriggerContext& tc)
{
	if (tc.flow->external_query_nodes_offset)
		trigger_out_event(tc, flow_at<OutEvent>(*tc.flow, tc.flow->external_query_nodes_offset));
}

}  // namespace flow_nodes

namespace flow {

int flow_recursion_depth() { return depth; }

bool is_running_in(const World& world)
{
	for (const RunningCall* c = innermost; c; c = c->outer)
		if (c->tc->world() == &world)
			return true;
	return false;
}

void trigger_in_event(TriggerContext& tc, flow_event event)
{
	DepthGuard guard(tc);
	run_chain_here(tc, event);
}

void trigger_out_event(TriggerContext& tc, flow_event event)
{
	if (event.node >= tc.flow->num_nodes) {
		KV_ASSERT(event.node < tc.flow->num_nodes, "Flow event for node %u of %u", event.node, tc.flow->num_nodes);
		return;
	}
	flow_nodes::trigger_out_event(tc, flow_node(*tc.flow, event.node), event);
}

void set_event_data(TriggerContext& tc, unsigned node, IdString32 key, void* data)
{
	if (node >= tc.flow->num_nodes) {
		KV_ASSERT(node < tc.flow->num_nodes, "Flow event data for node %u of %u", node, tc.flow->num_nodes);
		return;
	}
	flow_nodes::set_data(tc, flow_node(*tc.flow, node), key, data);
}

void trigger_external_event(TriggerContext& tc, IdString32 id)
{
	const FlowResourceExternalEvent* end = flow_external_events(*tc.flow) + tc.flow->num_external_events;
	for (const FlowResourceExternalEvent* e = first_external_event(*tc.flow, id); e != end && e->id == id.id(); ++e)
		trigger_out_event(tc, e->event);
}

void set_external_event_data(TriggerContext& tc, IdString32 id, IdString32 key, void* data)
{
	const FlowResourceExternalEvent* end = flow_external_events(*tc.flow) + tc.flow->num_external_events;
	for (const FlowResourceExternalEvent* e = first_external_event(*tc.flow, id); e != end && e->id == id.id(); ++e)
		flow_nodes::set_data(tc, flow_node(*tc.flow, e->event.node), key, data);
}

char* external_variable(TriggerContext& tc, IdString32 id, unsigned& type)
{
	const FlowResourceExternalVariable* begin = flow_external_variables(*tc.flow);
	const FlowResourceExternalVariable* end = begin + tc.flow->num_external_variables;
	const FlowResourceExternalVariable* v = std::lower_bound(
	    begin, end, id.id(), [](const FlowResourceExternalVariable& r, uint32_t k) { return r.id < k; });
	if (v == end || v->id != id.id()) {
		type = script_interface::NIL_TYPE;
		return nullptr;
	}
	type = v->type;
	return tc.dynamic_data + v->offset;
}

}  // namespace flow

}  // namespace kelvaron
