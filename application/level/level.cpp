/*
 * Runs a level from construction to destruction, apart from spawning its contents. The constructor
 * prepares null unit slots, builds the flow block and registers its nodes, then makes the nested
 * levels, which do the same in turn. Code that enters the flow has fill point a TriggerContext at
 * the current block, so a context from before build_flow must be filled again after it. The
 * destructor unregisters the flow first, then deletes nested levels, then releases what this level
 * itself spawned.
 */
#include "application/level/level.h"

#include "application/flow/flow_switchboard.h"
#include "application/level/scatter_system.h"
#include "application/particle/particle_world.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/physics/physics_world.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/script_type_markers.h"

#include <cstring>

namespace kelvaron {

// A level without a navigation mesh gets the shared empty one, so navigation_mesh() can return a
// reference in either case.
Level::Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id,
             const Level* parent)
    : _marker(LEVEL_MARKER), _allocator(a), _resource(resource), _world(world), _pose(tm), _inverse_pose(inverse(tm)),
      _id(id), _parent(parent), _flow_resource(level_resource::flow(resource)), _level_settings(a), _triggers(a),
      _frame(1), _flow_static_data(world, this), _flow_dynamic_data(a), _spawned(a), _live_spawned(a),
      _unit_index(a), _prototype_unit(), _volume_units(a), _particle_effects(a), _nested_levels(a), _nested_reference(a),
      _navmesh(a, tm, kelvaron::navigation_mesh(resource) ? kelvaron::navigation_mesh(resource) : &navigation::_empty_mesh_resource),
      _scatter(NONE), _sound_scape(NONE), _spawned_once(false)
{
	// One slot per unit record, so a record's index is also its slot. The null reference means
	// "never spawned", which get_unspawned_unit_indices relies on.
	_spawned.resize(resource.num_units);
	for (UnitReference& r : _spawned)
		r = unit_reference::null_reference();
	if (_flow_resource) {
		// The block must exist before fill, which takes its address.
		build_flow();
		flow::TriggerContext tc;
		fill(tc);
		world.flow_switchboard()->register_nodes(*_flow_resource, tc);
	}
	make_nested_levels();
}

Level::~Level()
{
	// The context points into the dynamic block, which is still there: members are freed only
	// after this body has run.
	if (_flow_resource) {
		flow::TriggerContext tc;
		fill(tc);
		_world.flow_switchboard()->unregister_nodes(tc);
	}
	for (unsigned i = _nested_levels.size(); i-- > 0;) {
		_allocator.make_delete(_nested_levels[i]);
		_nested_levels.pop_back();
	}
	destroy_spawned();
	if (_scatter != NONE)
		_world.scatter_system()->unspawn_resource(_scatter);
	if (_sound_scape != NONE) {
		// The world may have no sound scape left by now; then there is no block to give back.
		if (SoundScape* scape = _world.zozazed()->sound_scape())
			scape->unspawn_resource(_sound_scape);
	}
	if (_resource.entities_resource_offset && entity_manager::is_inited())
		entity_manager::get().destroy_owned(this);
	script_type_markers::clear(_marker);
}

// Units already destroyed elsewhere read as null and are skipped.
void Level::destroy_spawned()
{
	if (Unit* u = prototype_unit()) {
		KV_ASSERT_TEXT(u->belongs_to_level(*this), "prototype_unit->belongs_to_level(*this)", "");
		_world.destroy_unit(*u);
	}
	for (UnitReference r : _volume_units)
		if (Unit* u = unit_reference::dereference(r)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "volume_unit->belongs_to_level(*this)", "");
			_world.destroy_unit(*u);
		}
	for (UnitReference r : _spawned)
		if (Unit* u = unit_reference::dereference(r)) {
			KV_ASSERT_TEXT(u->belongs_to_level(*this), "unit->belongs_to_level(*this)", "");
			_world.destroy_unit(*u);
		}
	for (ActorConnector* a : _triggers)
		if (a)
			_world.physics_world()->release_actor(*a);
	_triggers.resize(0);
	for (unsigned id : _particle_effects)
		if (is_active_particle_effect(id))
			_world.particle_world()->destroy(id);
	_particle_effects.resize(0);
}

Unit* Level::prototype_unit() const
{
	// Until the first spawn the member holds no reference taken from a real unit, so it is not
	// dereferenced before then.
	return _spawned_once ? unit_reference::dereference(_prototype_unit) : nullptr;
}

Unit* Level::volume_unit(unsigned i) const { return unit_reference::dereference(_volume_units[i]); }

Unit* Level::spawned_unit(unsigned i) const { return unit_reference::dereference(_spawned[i]); }

unsigned Level::unit_index(const Unit* unit) const
{
	// The map is keyed by address and may still hold a destroyed unit. The slot must therefore
	// dereference to this very unit before the index is believed.
	const unsigned i = _unit_index.get(unit, NONE);
	return i != NONE && i < _spawned.size() && spawned_unit(i) == unit ? i : NONE;
}

// The instance starts from the level's own image, its subroutine blocks after it.
void Level::build_flow()
{
	const unsigned own = _flow_resource->dynamic_data_size;
	const unsigned subs =
	    _flow_resource->num_flow_subroutines ? flow::flow_subroutine_data_size(_flow_resource, _world.resource_manager()) : 0;
	// Resizing may move the block, so its start is read only afterwards. With 64 own bytes and 32
	// for subroutines, the block is 96 bytes: the level's image fills 0 to 63, the subroutines
	// start at 64, and write must end at 96.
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
	// The walk starts at this level and goes up, so only ancestors count: if A nests B and B nests
	// A, the second A is refused while B is being made, but two siblings may share one resource.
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
		// _pose already includes the parents' poses, so the product is a world pose.
		const Matrix4x4 tm = level_resource::placement(ref.rot, ref.pos, ref.scale) * _pose;
		// Mixing in the parent's id keeps one reference apart under different parents: reference
		// 0x3 gives 0x6 under 0x5 and 0xA under 0x9.
		const IdString64 id(_id.id() ^ ref.id.id());
		// The nested constructor already reads this level's _resource and _parent through
		// in_chain; both are set before the body runs.
		_nested_levels.push_back(_allocator.make_new<Level>(_allocator, *nested, _world, tm, id, this));
		// Skipped references leave no gap, so the indices can differ: if reference 1 of three is
		// refused, this holds 0 and 2.
		_nested_reference.push_back(i);
	}
}

void Level::get_unspawned_unit_indices(HashSet<unsigned>& unspawned_unit_indices) const
{
	unspawned_unit_indices.clear();
	// Compares the reference itself rather than dereferencing it, so a record whose unit was
	// destroyed still counts as spawned.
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
	// Runs the immediate events now, before returning to the caller.
	_world.trigger_immediate_flow_events();
}

// Unlike trigger_event, this does not run the world's immediate flow events afterwards;
// trigger_level_update does not either.
void Level::trigger_level_loaded()
{
	if (!_world.flow_enabled() || !_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_external_event(tc, IdString32("level_loaded"));
}

void Level::trigger_level_update()
{
	if (!_world.flow_enabled() || !_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	flow::trigger_external_event(tc, IdString32("level_update"));
}

char* Level::flow_external_variable(IdString32 variable, unsigned& type)
{
	if (!_flow_resource) {
		type = 0;
		return nullptr;
	}
	flow::TriggerContext tc;
	fill(tc);
	return flow::external_variable(tc, variable, type);
}

void Level::reload_unit_flow(Unit* unit)
{
	const unsigned index = unit_index(unit);
	if (index == NONE || !_flow_resource)
		return;
	flow::TriggerContext tc;
	fill(tc);
	const LevelUnitNodeData* nodes = level_resource::level_unit_nodes(_resource);
	// No early exit: several nodes may wrap the same record.
	for (unsigned k = 0; k < _resource.num_level_unit_nodes; ++k) {
		if (nodes[k].unit_index != index)
			continue;
		unit->set_parent_flow(tc.flow, tc.dynamic_data, tc.static_data, nodes[k].node);
		unit->trigger_flow_unit_spawned();
	}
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

// The level's own flow first, then its nested levels', in order: their
// keyboard nodes come back in the order the levels registered them at first.
void Level::reload_flow()
{
	if (_flow_resource)
		reload_own_flow();
	for (Level* nested : _nested_levels)
		nested->reload_flow();
}

void Level::reload_own_flow()
{
	flow::TriggerContext tc;
	fill(tc);
	// Must come before build_flow, while the context still names the old block.
	_world.flow_switchboard()->unregister_nodes(tc);
	build_flow();
	fill(tc);
	// The units' flows nested in the level's still name the block just
	// freed: they are linked to the new one, and their nodes get them back.
	const LevelUnitNodeData* nodes = level_resource::level_unit_nodes(_resource);
	for (unsigned k = 0; k < _resource.num_level_unit_nodes; ++k) {
		// Null for an index past the records, a unit not spawned and one since destroyed; such
		// nodes are skipped.
		Unit* unit = nodes[k].unit_index < _spawned.size() ? spawned_unit(nodes[k].unit_index) : nullptr;
		if (!unit)
			continue;
		// The fresh image has overwritten the unit this node held.
		flow::set_event_data(tc, nodes[k].node, IdString32("unit"), unit);
		unit->set_parent_flow(tc.flow, tc.dynamic_data, tc.static_data, nodes[k].node);
	}
	_world.flow_switchboard()->register_nodes(*_flow_resource, tc);
}

bool Level::uses_resource(const LevelResource& resource) const
{
	// Matches by address, like in_chain, but down through the nested levels that were really made.
	if (&_resource == &resource)
		return true;
	for (const Level* nested : _nested_levels)
		if (nested->uses_resource(resource))
			return true;
	return false;
}

}  // namespace kelvaron
