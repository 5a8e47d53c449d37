#pragma once
// The world's animation state machines, in creation order. Each frame the
// world updates them before the blenders run: every machine advances and
// drives its blender, and writes what happened (triggers for the units' flow,
// beats logged for the tools) into one event stream that the world walks and
// clears.

#include "engine/animation/animation_state_machine.h"
#include "engine/event/event_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class BonesResource;
class ResourceManager;
class SceneGraph;
class Unit;

class AnimationStateMachines {
public:
	explicit AnimationStateMachines(ResourceManager& resource_manager);
	// Machines still listed are not destroyed: their units release them first.
	~AnimationStateMachines();

	AnimationStateMachine* new_machine(const AnimationStateMachineResource& resource, AnimationBlender& blender,
	                                   Unit* unit, const SceneGraph& scene_graph, const BonesResource& bones);
	// Keeps the order of the others.
	void release_machine(AnimationStateMachine& machine);

	// Steps every machine, collecting its records in events().
	void update(float dt);
	EventStream& events() { return _events; }

	unsigned num_machines() const { return _machines.size(); }
	AnimationStateMachine* machine(unsigned i) { return _machines[i]; }
	// How many updates ran, for tests of the world's frame.
	unsigned updates() const { return _updates; }

	AnimationStateMachines(const AnimationStateMachines&) = delete;
	AnimationStateMachines& operator=(const AnimationStateMachines&) = delete;

private:
	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	Vector<AnimationStateMachine*> _machines;
	EventStream _events;
	unsigned _updates;
};

}  // namespace kelvaron
