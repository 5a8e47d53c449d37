/*
 * Sets up one actor's engine-side state from its init struct and owns the array of shape copies,
 * which is taken from the world's allocator and given back on destruction.
 */
#include "engine/physics/actor_connector.h"

#include "engine/physics/physics_world.h"

#include <new>

namespace kelvaron {

ActorConnector::ActorConnector(const ActorConnectorInit& init)
    : _marker(MARKER), _world(&init.world), _name(init.name), _level(init.level), _unit(init.unit),
      _on_start_touch(NO_EVENT), _on_stay_touching(NO_EVENT), _on_end_touch(NO_EVENT),
      _on_trigger_enter(NO_EVENT), _on_trigger_leave(NO_EVENT), _on_trigger_stay(NO_EVENT), _level_trigger(false),
      _dynamic(init.dynamic), _kinematic(init.kinematic), _collision(init.collision), _sleeping(false), _teleports(0),
      _pose(init.pose), _velocity{0.0f, 0.0f, 0.0f}, _angular_velocity{0.0f, 0.0f, 0.0f}, _shapes(nullptr),
      _num_shapes(init.num_shapes)
{
	// Without shapes, _shapes stays null and the destructor skips the deallocation.
	if (_num_shapes == 0)
		return;
	_shapes = static_cast<ActorShape*>(
	    _world->allocator().allocate(sizeof(ActorShape) * _num_shapes, alignof(ActorShape)));
	// The allocation is raw memory, so each shape is copy-constructed in place.
	for (unsigned i = 0; i < _num_shapes; ++i)
		new (_shapes + i) ActorShape(init.shapes[i]);
}

ActorConnector::~ActorConnector()
{
	_marker = 0;
	if (_shapes)
		_world->allocator().deallocate(_shapes);
}

}  // namespace kelvaron
