#include "application/level/level.h"

#include "application/flow/flow_switchboard.h"
#include "application/world/world.h"

namespace kelvaron {

Level::Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id)
    : _marker(LEVEL_MARKER), _allocator(a), _resource(resource), _world(world), _pose(tm), _id(id),
      _flow_static_data(world, this), _flow_dynamic_data(a), _nested_levels(a)
{
	if (_resource.flow) {
		flow::build_instance(_resource.flow, _flow_dynamic_data, &_flow_static_data, world.resource_manager());
		flow::TriggerContext tc;
		fill(tc);
		world.flow_switchboard()->register_nodes(*_resource.flow, tc);
	}
	for (unsigned i = 0; i < resource.num_nested_levels; ++i)
		_nested_levels.push_back(a.make_new<Level>(a, *resource.nested_levels[i], world, tm, id));
}

Level::~Level()
{
	if (_resource.flow) {
		flow::TriggerContext tc;
		fill(tc);
		_world.flow_switchboard()->unregister_nodes(tc);
	}
	for (unsigned i = _nested_levels.size(); i-- > 0;)
		_allocator.make_delete(_nested_levels[i]);
	_marker = 0;
}

void Level::spawn(const HashSet<IdString32>* object_sets, const HashSet<IdString32>* ignored_object_sets)
{
	for (Level* nested : _nested_levels)
		nested->spawn(object_sets, ignored_object_sets);
}

void Level::fill(flow::TriggerContext& tc)
{
	tc.flow = _resource.flow;
	tc.dynamic_data = _flow_dynamic_data.begin();
	tc.static_data = &_flow_static_data;
	tc.unit = nullptr;
}

void Level::set_event_data(unsigned node, IdString32 name, void* data)
{
	if (!_world.flow_enabled() || !_resource.flow)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::set_event_data(tc, node, name, data);
}

void Level::trigger_event(flow_event e)
{
	if (!_world.flow_enabled() || !_resource.flow)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_out_event(tc, e);
	_world.trigger_immediate_flow_events();
}

void Level::trigger_external_event(IdString32 event)
{
	if (!_world.flow_enabled() || !_resource.flow)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_external_event(tc, event);
	_world.trigger_immediate_flow_events();
}

void Level::reload_flow()
{
	for (Level* nested : _nested_levels)
		nested->reload_flow();
	if (!_resource.flow)
		return;
	flow::TriggerContext tc;
	fill(tc);
	_world.flow_switchboard()->unregister_nodes(tc);
	flow::build_instance(_resource.flow, _flow_dynamic_data, &_flow_static_data, _world.resource_manager());
	fill(tc);
	_world.flow_switchboard()->register_nodes(*_resource.flow, tc);
}

bool Level::uses_resource(const LevelResource& resource) const
{
	if (&_resource == &resource)
		return true;
	for (const Level* nested : _nested_levels)
		if (nested->uses_resource(resource))
			return true;
	return false;
}

}  // namespace kelvaron
