/*
 * Turns keyboard state into flow events. Registration finds the keyboard button nodes of a flow,
 * resolves their keys to button indices and stores them with a copy of the trigger context;
 * trigger_events later compares the entries with the keyboard and fires out-events through those
 * contexts. An entry points at its flow, so its owner must be unregistered before that flow goes
 * away. Nodes with a connected held slot sit in a second list as well, and removal has to clear
 * both.
 */
#include "application/flow/flow_switchboard.h"

#include "application/flow/flow_node_support.h"
#include "engine/input/input_controller.h"
#include "engine/input/input_manager.h"
#include "engine/input/keyboard_input_controller.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron {

namespace flow_switchboard_internal {

using namespace flow_nodes;

bool is_keyboard_button_node(const FlowResourceNode& node) { return node.type == KEYBOARD_BUTTON_NODE; }

unsigned num_out_connections(const FlowResourceNode& node, unsigned slot)
{
	return out_event(flow_payload<KeyboardButtonNode>(node).out_events, slot).count;
}

// A unit on either side decides alone: an entry with a unit never matches a context without one,
// even in the same level. Levels are compared only when neither side has a unit.
bool same_owner(const flow::TriggerContext& a, const flow::TriggerContext& b)
{
	if (a.unit || b.unit)
		return a.unit && b.unit && a.unit == b.unit;
	return a.level() == b.level();
}

void unregister_keyboard_nodes(const flow::TriggerContext& tc, Array<KeyboardNodeInfo>& list)
{
	for (unsigned i = 0; i < list.size();) {
		if (same_owner(list[i].tc, tc)) {
			// The last entry fills the gap, so order is not kept, and i stays put to test the
			// entry just moved in.
			list[i] = list[list.size() - 1];
			list.pop_back();
		} else {
			++i;
		}
	}
}

void fire(const KeyboardNodeInfo& entry, unsigned slot)
{
	flow::TriggerContext tc = entry.tc;
	flow::trigger_out_event(tc, make_flow_event(static_cast<unsigned short>(entry.node_index),
	                                            static_cast<unsigned short>(slot)));
}

}  // namespace flow_switchboard_internal

using namespace flow_switchboard_internal;

FlowSwitchboard::FlowSwitchboard(Allocator& a, InputManager& input)
    : _input_manager(input), _keyboard_override(nullptr), _keyboard_nodes(a), _keyboard_nodes_held_connected(a)
{
}

InputController* FlowSwitchboard::keyboard() const
{
	return _keyboard_override ? _keyboard_override : _input_manager.keyboard();
}

void FlowSwitchboard::register_nodes(const FlowResource& fr, const flow::TriggerContext& tc)
{
	for (unsigned k = 0; k < fr.num_keyboard_nodes; ++k)
		register_node(fr, static_cast<int>(flow_keyboard_node(fr, k)), tc);
	for (unsigned i = 0; i < fr.num_flow_subroutines; ++i) {
		const FlowResourceNode& n = flow_node(fr, flow_subroutine_node(fr, i));
		const FlowSubroutineNode& node = flow_payload<FlowSubroutineNode>(n);
		const FlowResource* sub = sub_flow_resource(node);
		if (!sub || !tc.dynamic_data)
			continue;
		flow::TriggerContext stc;
		make_sub_context(tc, stc, node);
		for (unsigned k = 0; k < sub->num_keyboard_nodes; ++k)
			register_node(*sub, static_cast<int>(flow_keyboard_node(*sub, k)), stc);
	}
}

// node_index counts within fr, while trigger_events looks it up in tc.flow, so both must be the
// same flow.
void FlowSwitchboard::register_node(const FlowResource& fr, int node_index, const flow::TriggerContext& tc)
{
	const FlowResourceNode& node = flow_node(fr, static_cast<unsigned>(node_index));
	if (!is_keyboard_button_node(node))
		return;
	KeyboardNodeInfo info;
	info.node_index = node_index;
	info.tc = tc;
	const IdString32 key(flow_payload<KeyboardButtonNode>(node).key_value);
	if (key.empty()) {
		info.any_button_index = true;
	} else {
		InputController* k = keyboard();
		if (!k || !k->has_button(key)) {
			logging::error("Flow", "Flow keyboard node key value is invalid %s", key.to_string());
			return;
		}
		// Resolved once, against the keyboard in use at registration; trigger_events works from
		// the index alone.
		info.button_index = k->button_index(key);
	}
	// Slot 2 is the held slot. Nodes with nothing connected there stay out of the second list,
	// which keeps the held pass short.
	if (num_out_connections(node, 2) > 0)
		_keyboard_nodes_held_connected.push_back(info);
	_keyboard_nodes.push_back(info);
}

void FlowSwitchboard::unregister_nodes(const flow::TriggerContext& tc)
{
	unregister_keyboard_nodes(tc, _keyboard_nodes);
	unregister_keyboard_nodes(tc, _keyboard_nodes_held_connected);
}

void FlowSwitchboard::trigger_events()
{
	InputController* k = keyboard();
	if (!k)
		return;
	for (unsigned i = 0; i < _keyboard_nodes.size(); ++i) {
		// A copy, since a fired event that registers or unregisters nodes can move or overwrite
		// the array's elements while this entry is still needed for the second test.
		const KeyboardNodeInfo entry = _keyboard_nodes[i];
		KV_ASSERT(is_keyboard_button_node(flow_node(*entry.tc.flow, static_cast<unsigned>(entry.node_index))), "");
		if (entry.any_button_index) {
			if (k->pressed().any())
				fire(entry, 0);
			if (k->released().any())
				fire(entry, 1);
		} else {
			if (k->pressed()[entry.button_index])
				fire(entry, 0);
			if (k->released()[entry.button_index])
				fire(entry, 1);
		}
	}
	// Held slots run after the whole pressed and released pass, and fire again on each call while
	// the button's value is not zero.
	for (unsigned i = 0; i < _keyboard_nodes_held_connected.size(); ++i) {
		const KeyboardNodeInfo entry = _keyboard_nodes_held_connected[i];
		KV_ASSERT(is_keyboard_button_node(flow_node(*entry.tc.flow, static_cast<unsigned>(entry.node_index))), "");
		if (entry.button_index < k->num_buttons() && k->button(entry.button_index) != 0.0f)
			fire(entry, 2);
	}
}

}  // namespace kelvaron
