#include "application/world/unit.h"

#include "application/script/script_interface.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/event/event_stream.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_events.h"
#include "foundation/error/error.h"

namespace kelvaron {

Unit::Unit(World& world, const SceneGraph& mold, const Matrix4x4& pose, const FlowResource* flow)
    : _marker(UNIT_MARKER), _allocator(world.unit_allocator()), _world(&world), _level(nullptr), _flow(flow),
      _scene_graph(0), _dynamic_data(_allocator), _moving_until(0), _timescale(0.0f), _parent(nullptr),
      _first_child(nullptr), _next_sibling(nullptr), _reference(unit_reference::new_reference(this)),
      _flow_static_data(world, nullptr)
{
	_scene_graph = mold;
	// The copy is this unit's own render object, not the mold's.
	_scene_graph.render_handle = RenderStateObject::NOT_INITIALIZED;
	_scene_graph.sri = nullptr;
	_scene_graph.place(pose);
	_world->render_interface().create(_scene_graph);
	_scene_graph.transform_with_external(nullptr);
}

Unit::~Unit()
{
	set_parent(nullptr);
	unlink_children();
	if (_reference != unit_reference::null_reference())
		unit_reference::remove_reference(_reference);
	script_interface::clear_dynamic_data(_dynamic_data);
	_world->render_interface().destroy(_scene_graph);
	_marker = 0;
}

void Unit::detach(bool disable)
{
	set_unit_visibility(false);
	if (disable)
		disable_physics();
	set_parent(nullptr);
	unlink_children();
	unit_reference::remove_reference(_reference);
	_reference = unit_reference::null_reference();
	_marker = 0;
}

void Unit::unlink_children()
{
	while (_first_child)
		_first_child->set_parent(nullptr);
}

void Unit::set_parent(Unit* parent)
{
	if (parent == _parent)
		return;
	if (_parent) {
		Unit** list = &_parent->_first_child;
		while (*list && *list != this)
			list = &(*list)->_next_sibling;
		KV_ASSERT(*list, "");
		if (*list)
			*list = _next_sibling;
		_next_sibling = nullptr;
	}
	_parent = parent;
	if (parent) {
		_next_sibling = parent->_first_child;
		parent->_first_child = this;
	}
}

void Unit::children(Array<Unit*>& out)
{
	for (Unit* c = _first_child; c; c = c->_next_sibling)
		out.push_back(c);
}

void Unit::fill(flow::TriggerContext& tc)
{
	tc.flow = _flow;
	tc.dynamic_data = nullptr;
	tc.static_data = &_flow_static_data;
	tc.unit = this;
}

void Unit::reload_flow() { _world->remove_flow_events_for(this); }

void Unit::set_level(Level& level)
{
	KV_ASSERT(_level == nullptr, "");
	_level = &level;
	_flow_static_data.set_level(&level);
}

bool Unit::is_moving() const
{
	return _moving_dynamic_index.index != Index().index || _moving_keyframed_index.index != Index().index;
}

void Unit::set_moving(int frames) { _moving_until = _world->update_count() + static_cast<unsigned>(frames); }

unsigned Unit::check_movement() const
{
	unsigned m = _parent ? _parent->check_movement() : NO_MOVEMENT;
	if (_moving_until >= _world->update_count())
		m |= ANIM_MOVEMENT;
	return m;
}

void Unit::trigger_flow_event(IdString32 event)
{
	if (!has_flow() || (!_world->flow_enabled() && !_world->editor_flow_enabled()))
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_external_event(tc, event);
	_world->trigger_immediate_flow_events();
}

void Unit::trigger_flow_event(const flow_event& e)
{
	if (!has_flow() || (!_world->flow_enabled() && !_world->editor_flow_enabled()))
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_out_event(tc, e);
	_world->trigger_immediate_flow_events();
}

void Unit::trigger_flow_unit_spawned()
{
	if (!has_flow())
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::set_external_event_data(tc, IdString32("unit_spawned"), IdString32("unit"), this);
	if (_world->flow_enabled())
		trigger_flow_event(IdString32("unit_spawned"));
	if (_world->editor_flow_enabled()) {
		flow::set_external_event_data(tc, IdString32("unit_spawned_editor"), IdString32("unit"), this);
		trigger_flow_event(IdString32("unit_spawned_editor"));
	}
}

void Unit::trigger_physics_event(unsigned event_id, const char* record)
{
	if (!_world->flow_enabled() || !has_flow())
		return;
	const unsigned t = event::type(record);
	if (t == MoverActorCollisionEvent::type || t == ContactEvent::type || t == MoverMoverCollisionEvent::type ||
	    t == TriggerEvent::type) {
		flow::TriggerContext tc;
		fill(tc);
		const flow_event e = make_flow_event(event_id);
		flow::set_event_data(tc, e.node, IdString32(), const_cast<char*>(event::event_pointer(record)));
		flow::trigger_out_event(tc, e);
	}
	_world->trigger_immediate_flow_events();
}

}  // namespace kelvaron
