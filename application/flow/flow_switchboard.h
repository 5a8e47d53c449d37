#pragma once
// The world's keyboard flow nodes: graphs register the nodes that listen to
// keys, and once per frame the switchboard fires them from the keyboard.
//
// No keyboard node exists yet; a frame fires nothing.

namespace kelvaron {

class Allocator;
class InputManager;
struct FlowResource;

namespace flow {
struct TriggerContext;
}

class FlowSwitchboard {
public:
	FlowSwitchboard(Allocator& a, InputManager& input) : _input(input), _frames(0) {}

	void trigger_events() { ++_frames; }
	void register_nodes(const FlowResource& flow, const flow::TriggerContext& tc) {}
	void unregister_nodes(const flow::TriggerContext& tc) {}

	unsigned frames() const { return _frames; }

	FlowSwitchboard(const FlowSwitchboard&) = delete;
	FlowSwitchboard& operator=(const FlowSwitchboard&) = delete;

private:
	InputManager& _input;
	unsigned _frames;
};

}  // namespace kelvaron
