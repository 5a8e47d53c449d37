// What happens to a unit after it was built: recycling a detached unit at a
// new pose, rebuilding it from a reloaded resource, re-registering its flow,
// and the per-unit state of movement and identity the world keeps.

#include "application/world/unit.h"

#include "application/flow/flow_switchboard.h"
#include "application/level/level.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/animation/simple_animation_player.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

void Unit::recycle(const Matrix4x4& tm)
{
	Profile profile("Unit::recycle");
	_reference = unit_reference::new_reference(this);
	_marker = UNIT_MARKER;
	const LocalTransform ltm = local_transform(tm);
	_scene_graph.set_local(0, ltm);
	const SceneGraph& mold = _resource->scene_graph();
	SceneGraphData& d = _scene_graph.data();
	// World poses are the mold's carried over by tm: if tm only translates by (10, 0, 0), a node
	// whose mold world position is (1, 0, 0) lands at (11, 0, 0).
	for (unsigned i = 0; i < mold.num_nodes(); ++i) {
		d._world[i] = mold.world(static_cast<int>(i)) * tm;
		d._local[i] = mold.local(static_cast<int>(i));
		// An internal child follows its parent, so its mold local holds as it is. Applying ltm to
		// it as well would count the new pose twice.
		if (d._parent[i].type != SceneGraphData::Parent::INTERNAL)
			d._local[i] = d._local[i] * ltm;
	}
	_scene_graph.fill_dirty();
	// Actors take their start poses from the graph's world transforms and the mover starts at node
	// 0, so the poses must be final by now. The unit must also arrive without actors, joints or
	// mover, or enable_physics refuses.
	enable_physics();
	create_animation();
	set_unit_visibility(true);
}

void Unit::reload(const UnitResource* resource)
{
	// These states and the root pose are read before destroy_objects takes the unit apart, and are
	// put back on the rebuilt unit. What counts is the actor slots, not live actors: an array of
	// null slots still means physics is enabled.
	const bool physics_disabled = _actors.empty() && _mover == nullptr;
	const bool state_machine_disabled = _animation_state_machine == nullptr;
	bool immobilized = true;
	for (const ActorConnector* a : _actors)
		if (a && a->is_physical())
			immobilized = false;
	const Matrix4x4 tm = _scene_graph.world(0);

	destroy_objects();
	const UnitResource* old = _resource;
	_resource = resource;
	_flow = resource->has_flow() ? resource->flow() : nullptr;
	create_objects(tm, 0, nullptr);
	if (physics_disabled)
		disable_physics();
	if (state_machine_disabled)
		disable_animation_state_machine();
	if (immobilized)
		for (ActorConnector* a : _actors)
			if (a && a->is_physical())
				a->set_kinematic(true);
	reload_flow();
	reload_script_data(old);
}

void Unit::reload_flow()
{
	if (_resource && _resource->has_flow()) {
		flow::TriggerContext tc;
		fill(tc);
		_world->flow_switchboard()->unregister_nodes(tc);
	}
	_world->remove_flow_events_for(this);
	if (!_resource)
		return;
	if (_resource->has_flow()) {
		_flow_dynamic_data.resize(_resource->flow_dynamic_data_size());
		if (_flow_dynamic_data.size())
			memcpy(_flow_dynamic_data.begin(), _resource->flow_dynamic_data(), _flow_dynamic_data.size());
		// This has to follow the memcpy, which would otherwise overwrite whatever is set up in the
		// dynamic data here.
		if (_resource->flow()->num_flow_subroutines)
			flow::set_flow_subroutine_parent_data(_resource->flow(), _flow_dynamic_data.begin(), &_flow_static_data);
		flow::TriggerContext tc;
		fill(tc);
		flow::set_external_event_data(tc, IdString32("unit_spawned"), IdString32("unit"), this);
	} else {
		_flow_dynamic_data.resize(0);
	}
	if (_level)
		_level->reload_unit_flow(this);
	if (_resource->has_flow()) {
		flow::TriggerContext tc;
		fill(tc);
		_world->flow_switchboard()->register_nodes(*_resource->flow(), tc);
	}
}

void Unit::reload_script_data(const UnitResource* old_resource)
{
	dynamic_data_ns::merge(old_resource->dynamic_data(), _resource->dynamic_data(), _dynamic_data);
}

bool Unit::is_moving() const
{
	return _moving_dynamic_index.index != Index().index || _moving_keyframed_index.index != Index().index;
}

// The end is inclusive, since check_movement compares with >=. At update 100, three frames give
// 103, so updates 100 to 103 all report movement, and zero frames still cover the current one. A
// later call replaces the earlier end, even with a nearer one.
void Unit::set_moving(int frames) { _moving_until = _world->update_count() + static_cast<unsigned>(frames); }

unsigned Unit::check_movement() const
{
	unsigned m = _parent ? _parent->check_movement() : NO_MOVEMENT;
	if (_moving_until >= _world->update_count() || _animation_blender)
		m |= ANIM_MOVEMENT;
	else if (_resource && _resource->has_simple_animation() && _world->simple_animation_player() &&
	         _world->simple_animation_player()->is_any_playing(const_cast<SceneGraph*>(&_scene_graph)))
		m |= ANIM_MOVEMENT;
	// One awake dynamic actor settles the answer, so the search stops there.
	for (const ActorConnector* a : _actors)
		if (a && a->is_dynamic() && !a->is_sleeping()) {
			m |= PHYSICS_MOVEMENT;
			break;
		}
	return m;
}

IdString64 Unit::id() const
{
	KV_ASSERT(_id.nonempty(), "");
	return _id;
}

void Unit::set_id(const IdString64& id)
{
	// An id is given once. Where the assertion returns, a second call leaves the first id in
	// place.
	KV_ASSERT(_id.empty(), "");
	if (_id.empty())
		_id = id;
}

void Unit::set_level(Level& level)
{
	KV_ASSERT(_level == nullptr, "");
	if (_level != nullptr)
		return;
	_level = &level;
	_flow_static_data.set_level(&level);
}

}  // namespace kelvaron
