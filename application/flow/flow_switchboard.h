#pragma once
// The world's keyboard flow nodes: instances register the keyboard button
// nodes of their flows, and once per scene update the switchboard reads the
// keyboard and fires the pressed, released and held slots that match.

#include "application/flow/flow.h"
#include "foundation/collection/array.h"

namespace kelvaron {

class Allocator;
class InputController;
class InputManager;

struct KeyboardNodeInfo {
	int node_index = 0;
	bool any_button_index = false;
	unsigned button_index = 0;
	flow::TriggerContext tc;
};

class FlowSwitchboard {
public:
	FlowSwitchboard(Allocator& a, InputManager& input);

	// The keyboard nodes of the flow in tc, and of each direct subroutine in its own context.
	void register_nodes(const FlowResource& fr, const flow::TriggerContext& tc);
	// One node, when it is a keyboard button node whose key the keyboard knows.
	void register_node(const FlowResource& fr, int node_index, const flow::TriggerContext& tc);
	// Every entry of tc's owner: its unit, or for a level flow its level.
	void unregister_nodes(const flow::TriggerContext& tc);
	void trigger_events();

	// The keyboard read in place of the input manager's (null: the input
	// manager's); tests drive keys through it.
	void set_keyboard(InputController* keyboard) { _keyboard_override = keyboard; }
	unsigned num_keyboard_nodes() const { return _keyboard_nodes.size(); }
	unsigned num_held_keyboard_nodes() const { return _keyboard_nodes_held_connected.size(); }

	FlowSwitchboard(const FlowSwitchboard&) = delete;
	FlowSwitchboard& operator=(const FlowSwitchboard&) = delete;

private:
	InputController* keyboard() const;

	InputManager& _input_manager;
	InputController* _keyboard_override;
	Array<KeyboardNodeInfo> _keyboard_nodes;
	Array<KeyboardNodeInfo> _keyboard_nodes_held_connected;
};

}  // namespace kelvaron
