#include "application/level/level.h"

#include "application/flow/flow_switchboard.h"
#include "application/level/scatter_system.h"
#include "application/world/world.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace level_internal {

// A record's placement: the rotation's axes at unit length, scaled, then the position.
Matrix4x4 placement(const Quaternion& rot, const Vector3& pos, const Vector3& scale)
{
	Matrix4x4 m = matrix4x4(rot, pos);
	axis(m, 0) = normalize(axis(m, 0)) * scale.x;
	axis(m, 1) = normalize(axis(m, 1)) * scale.y;
	axis(m, 2) = normalize(axis(m, 2)) * scale.z;
	return m;
}

float scatter_density()
{
	const RenderSettings* settings = render_globals::render_settings();
	return settings ? (*settings)["lod_scatter_density"] || 1.0f : 1.0f;
}

}  // namespace level_internal

using namespace level_internal;

Level::Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id,
             const Level* parent)
    : _marker(LEVEL_MARKER), _allocator(a), _resource(resource), _world(world), _pose(tm), _inverse_pose(inverse(tm)),
      _id(id), _parent(parent), _flow_resource(level_resource::flow(resource)), _flow_static_data(world, this),
      _flow_dynamic_data(a), _spawned(a), _nested_levels(a), _scatter(NONE)
{
	_spawned.resize(resource.num_units);
	for (UnitReference& r : _spawned)
		r = unit_reference::null_reference();
	if (_flow_resource) {
		build_flow();
		flow::TriggerContext tc;
		fill(tc);
		world.flow_switchboard()->register_nodes(*_flow_resource, tc);
	}
	make_nested_levels();
}

Level::~Level()
{
	if (_flow_resource) {
		flow::TriggerContext tc;
		fill(tc);
		_world.flow_switchboard()->unregister_nodes(tc);
	}
	for (unsigned i = _nested_levels.size(); i-- > 0;)
		_allocator.make_delete(_nested_levels[i]);
	if (_scatter != NONE)
		_world.scatter_system()->unspawn_resource(_scatter);
	_marker = 0;
}

// The instance starts from the level's own image, its subroutine blocks after it.
void Level::build_flow()
{
	const unsigned own = _flow_resource->dynamic_data_size;
	const unsigned subs =
	    _flow_resource->num_flow_subroutines ? flow::flow_subroutine_data_size(_flow_resource, _world.resource_manager()) : 0;
	_flow_dynamic_data.resize(own + subs);
	char* start = _flow_dynamic_data.begin();
	memcpy(start, level_resource::flow_dynamic_data(_resource), own);
	char* write = start + own;
	flow::set_flow_subroutine_dynamic_data(_flow_resource, write, start);
	KV_ASSERT(write == start + own + subs, "");
	flow::set_flow_subroutine_parent_data(_flow_resource, start, &_flow_static_data);
}

bool Level::in_chain(const LevelResource& resource) const
{
	for (const Level* l = this; l; l = l->_parent)
		if (&l->_resource == &resource)
			return true;
	return false;
}

// A level reached again through its own nested levels would nest without end.
void Level::make_nested_levels()
{
	const unsigned n = level_resource::num_nested_levels(_resource);
	_nested_levels.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		const LevelNestedLevelReference& ref = get_nested_level_reference(_resource, i);
		const LevelResource* nested = level_resource::nested_level_resource(_resource, i, _world.resource_manager());
		if (!nested)
			continue;
		if (in_chain(*nested)) {
			logging::error("Level", "Nested level %s refused: it contains itself", ref.level_resource_id.to_string());
			continue;
		}
		const Matrix4x4 tm = placement(ref.rot, ref.pos, ref.scale) * _pose;
		const IdString64 id(_id.id() ^ ref.id.id());
		_nested_levels.push_back(_allocator.make_new<Level>(_allocator, *nested, _world, tm, id, this));
	}
}

void Level::spawn(const HashSet<IdString32>* object_sets, const HashSet<IdString32>* ignored_object_sets)
{
	Profile profile("Level:spawn");
	for (Level* nested : _nested_levels)
		nested->spawn(object_sets, ignored_object_sets);
	if (_resource.scatter_resource_offset && _scatter == NONE) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		HashSet<unsigned> unspawned(ta);
		get_unspawned_unit_indices(unspawned);
		const ScatterResource& bsr = *level_resource::at<ScatterResource>(_resource, _resource.scatter_resource_offset);
		_scatter = _world.scatter_system()->spawn_resource(_pose, bsr, unspawned, scatter_density());
	}
}

void Level::get_unspawned_unit_indices(HashSet<unsigned>& unspawned_unit_indices) const
{
	unspawned_unit_indices.clear();
	for (unsigned i = 0; i < _spawned.size(); ++i)
		if (_spawned[i] == unit_reference::null_reference())
			unspawned_unit_indices.insert(i);
}

void Level::fill(flow::TriggerContext& tc)
{
	tc.flow = _flow_resource;
	tc.dynamic_data = _flow_dynamic_data.begin();
	tc.static_data = &_flow_static_data;
	tc.unit = nullptr;
}

void Level::set_event_data(unsigned node, IdString32 name, void* data)
{
	if (!_world.flow_enabled() || !_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::set_event_data(tc, node, name, data);
}

void Level::trigger_event(flow_event e)
{
	if (!_world.flow_enabled() || !_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_out_event(tc, e);
	_world.trigger_immediate_flow_events();
}

void Level::trigger_external_event(IdString32 event)
{
	if (!_world.flow_enabled() || !_flow_resource)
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
	if (!_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	_world.flow_switchboard()->unregister_nodes(tc);
	build_flow();
	fill(tc);
	_world.flow_switchboard()->register_nodes(*_flow_resource, tc);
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
