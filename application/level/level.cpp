#include "application/level/level.h"

#include "application/world/world.h"

namespace kelvaron {

Level::Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id)
    : _marker(LEVEL_MARKER), _allocator(a), _resource(resource), _world(world), _pose(tm), _id(id),
      _flow_static_data(world, this), _nested_levels(a)
{
	for (unsigned i = 0; i < resource.num_nested_levels; ++i)
		_nested_levels.push_back(a.make_new<Level>(a, *resource.nested_levels[i], world, tm, id));
}

Level::~Level()
{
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
	tc.dynamic_data = nullptr;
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
