/*
 * Creates animation state machines on one allocator, lists them and steps them in list order. A
 * pointer handed out stays owned by the list and goes back through release_machine, which destroys
 * the machine and closes the gap. update passes the same event stream to every machine and does
 * not clear it, so whoever reads events() has to.
 */
#include "engine/animation/animation_state_machines.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

AnimationStateMachines::AnimationStateMachines(ResourceManager& resource_manager)
    : _allocator("animation_state_machines", memory_globals::default_allocator(), false),
      _resource_manager(resource_manager), _machines(_allocator), _events(_allocator), _updates(0)
{
}

AnimationStateMachines::~AnimationStateMachines()
{
	_machines.reset();
	_events.reset();
}

AnimationStateMachine* AnimationStateMachines::new_machine(const AnimationStateMachineResource& resource,
                                                           AnimationBlender& blender, Unit* unit,
                                                           const SceneGraph& scene_graph, const BonesResource& bones)
{
	AnimationStateMachine* m =
	    _allocator.make_new<AnimationStateMachine>(_resource_manager, resource, blender, unit, scene_graph, bones);
	_machines.push_back(m);
	return m;
}

void AnimationStateMachines::release_machine(AnimationStateMachine& machine)
{
	unsigned i = 0;
	while (i < _machines.size() && _machines[i] != &machine)
		++i;
	KV_ASSERT(i < _machines.size(), "The state machine does not belong to this world.");
	// The search ends at size() for a machine that is not listed; if the assert returns, this
	// keeps that index away from the delete and erase below.
	if (i >= _machines.size())
		return;
	_allocator.make_delete(_machines[i]);
	_machines.erase(_machines.begin() + i);
}

void AnimationStateMachines::update(float dt)
{
	Profile profile("animation_state_machines");
	++_updates;
	for (AnimationStateMachine* m : _machines)
		m->update(dt, _events);
}

}  // namespace kelvaron
