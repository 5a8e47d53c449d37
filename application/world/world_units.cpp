// How units and levels enter and leave a world and its moving and linked sets:
// spawning, destroying (out of every list at once, freed after the next physics
// step), detaching for pools, deferred removal of physics, links between units,
// and loading and destroying levels.

#include "application/world/world.h"

#include "application/flow/flow.h"
#include "application/level/level.h"
#include "application/particle/particle_world.h"
#include "application/rendering/baked_light_world.h"
#include "application/rendering/decal_world.h"
#include "application/story/story_player.h"
#include "application/world/unit_reference.h"
#include "application/world/unit_resource.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvaron {

Unit* World::spawn_unit(const IdString64& name, const Matrix4x4& tm)
{
	return spawn_unit(name, IdString64(), tm, 0, nullptr, true);
}

Unit* World::spawn_unit(const IdString64& name, const IdString64& material, const Matrix4x4& tm,
                        unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides,
                        bool trigger_flow)
{
	ErrorContext context("While spawning unit:", name);
	if (!can_have(IdString64("unit"), name))
		return nullptr;
	const UnitResource& ur = _resource_manager.get<UnitResource>(IdString64("unit"), name);
	return spawn_unit(ur, material, tm, num_node_overrides, node_overrides, trigger_flow);
}

// What to spawn is named by levels, flow, scatter brushes, peers and scripts,
// and which packages are loaded is the scripts' choice: a resource that is
// neither loaded nor stood in for is reported, and nothing is spawned.
bool World::can_have(const IdString64& type, const IdString64& name) const
{
	if (_resource_manager.can_get(type, name))
		return true;
	const IdString64 stand_in = _resource_manager.missing_resource(type);
	if (stand_in.nonempty() && stand_in != name && _resource_manager.can_get(type, stand_in))
		return true;
	logging::error("World", "Resource not loaded, type: `%s`, name: `%s`: the unit is not spawned", type.to_string(),
	               name.to_string());
	return false;
}

Unit* World::spawn_unit(const UnitResource& ur, const IdString64& material, const Matrix4x4& tm,
                        unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides,
                        bool trigger_flow)
{
	ErrorContext context("While spawning unit:", ur.name());
	KV_ASSERT(ur.valid(), "Unit resource %s was refused when it was loaded", ur.name().to_string());
	if (!ur.valid())
		return nullptr;
	const IdString64 material_type("material");
	const MaterialManager* mm = nullptr;
	if (material.empty()) {
		if (ur.default_material_resource().nonempty() &&
		    _resource_manager.can_get(material_type, ur.default_material_resource()))
			mm = static_cast<const MaterialManager*>(
			    _resource_manager.get_void_ptr(material_type, ur.default_material_resource()));
	} else {
		if (!can_have(material_type, material))
			return nullptr;
		mm = static_cast<const MaterialManager*>(_resource_manager.get_void_ptr(material_type, material));
	}
	if (!has_room_for_unit(ur.name()))
		return nullptr;
	Unit* unit =
	    _unit_allocator.make_new<Unit>(_resource_manager, &ur, mm, this, tm, num_node_overrides, node_overrides);
	return add_spawned(unit, trigger_flow);
}

Unit* World::spawn_unit(const SceneGraph& mold, const Matrix4x4& tm, const FlowResource* flow, bool trigger_flow)
{
	if (!has_room_for_unit(IdString64()))
		return nullptr;
	return add_spawned(_unit_allocator.make_new<Unit>(*this, mold, tm, flow), trigger_flow);
}

// Every unit of every world takes one entry of the one table of unit
// references: when it is full, what asks for another unit (a script, a level,
// a scatter pool, a peer's object) goes without.
bool World::has_room_for_unit(const IdString64& name) const
{
	if (unit_reference::num_units() < unit_reference::MAX_UNITS)
		return true;
	logging::error("World", "Unit %s is not spawned: the engine holds at most %u units", name.to_string(),
	               unit_reference::MAX_UNITS);
	return false;
}

Unit* World::add_spawned(Unit* unit, bool trigger_flow)
{
	_units.push_back(unit);
	if (unit->check_movement() & Unit::ANIM_MOVEMENT)
		set_anim_moving(*unit, 1);
	if (trigger_flow)
		unit->trigger_flow_unit_spawned();
	return unit;
}

void World::destroy_unit(Unit& unit)
{
	Unit** listed = listed_at(unit);
	if (!listed)
		return;
	_particle_world->remove_scene_graph(unit.scene_graph());
	take_out(unit, listed);
	unit.detach(false);
	_units_to_delete.insert(&unit);
}

void World::detach_unit(Unit& unit)
{
	Unit** listed = listed_at(unit);
	if (!listed)
		return;
	take_out(unit, listed);
	unit.detach(true);
}

// A pool detaches a frame's worth of units at once: removing each from the
// middle of the unit list would move the list's tail once a unit. One sweep
// keeps the list's order, and each unit is then detached as detach_unit would,
// in the order given.
void World::detach_units(Unit* const* units, unsigned count)
{
	if (count == 0)
		return;
	if (count == 1) {
		detach_unit(*units[0]);
		return;
	}
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Array<Unit*> sorted(ta);
	sorted.resize(count);
	memcpy(sorted.begin(), units, sizeof(Unit*) * count);
	std::sort(sorted.begin(), sorted.end());
	Array<bool> listed(ta);
	listed.resize(count);
	for (bool& b : listed)
		b = false;
	// A bit per hash of the batch's units passes most of the list without a search.
	uint64_t filter[64] = {};
	const auto bit = [](const Unit* u) {
		return static_cast<unsigned>((reinterpret_cast<uintptr_t>(u) >> 4) * 0x9E3779B97F4A7C15ull >> 52);
	};
	for (const Unit* u : sorted)
		filter[bit(u) / 64] |= uint64_t(1) << (bit(u) % 64);
	Unit** out = _units.begin();
	for (Unit* u : _units) {
		if (!(filter[bit(u) / 64] >> (bit(u) % 64) & 1)) {
			*out++ = u;
			continue;
		}
		Unit* const* at = std::lower_bound(sorted.begin(), sorted.end(), u);
		if (at != sorted.end() && *at == u)
			listed[static_cast<unsigned>(at - sorted.begin())] = true;
		else
			*out++ = u;
	}
	_units.resize(static_cast<unsigned>(out - _units.begin()));
	for (unsigned i = 0; i < count; ++i) {
		bool& was_listed = listed[static_cast<unsigned>(std::lower_bound(sorted.begin(), sorted.end(), units[i]) -
		                                                sorted.begin())];
		KV_ASSERT_TEXT(was_listed, "it != end()", "Trying to remove nonexisting value in vector.");
		if (!was_listed)
			continue;
		// The same unit twice in the batch is refused the second time, as a second detach_unit would be.
		was_listed = false;
		take_out_of_sets(*units[i]);
		units[i]->detach(true);
	}
}

// A unit destroyed or detached before is no longer listed; it is refused before
// its reference or its memory are touched a second time. The unit's place in
// the list, found once for the check and the removal.
Unit** World::listed_at(Unit& unit)
{
	Unit** it = _units.find(&unit);
	const bool listed = it != _units.end();
	KV_ASSERT_TEXT(listed, "it != end()", "Trying to remove nonexisting value in vector.");
	return listed ? it : nullptr;
}

// `listed` is the unit's place in _units, which the decal and baked-light
// worlds leave alone.
void World::take_out(Unit& unit, Unit** listed)
{
	_units.erase(listed);
	take_out_of_sets(unit);
}

void World::take_out_of_sets(Unit& unit)
{
	if (_decal_world)
		_decal_world->remove_unit(unit);
	if (_baked_light_world)
		_baked_light_world->remove_unit(unit);
	_moving_keyframed.erase(&unit);
	_moving_dynamic.erase(&unit);
	_linked.erase(&unit);
}

void World::recycle_unit(Unit& unit, const Matrix4x4& tm)
{
	unit.recycle(tm);
	_units.push_back(&unit);
	set_anim_moving(unit, 1);
}

void World::reload_units(const UnitResource* old_resource, const UnitResource* new_resource)
{
	_particle_world->reload_unit(*old_resource);
	for (Unit* unit : _units)
		if (unit->resource() == old_resource)
			unit->reload(new_resource);
}

void World::destroy_detached_unit(Unit& unit) { _unit_allocator.make_delete(&unit); }

void World::destroy_unit_actor(Unit& unit, unsigned index) { _actors_to_delete.push_back(UnitActor{&unit, index}); }

void World::destroy_unit_physics(Unit& unit) { _physics_to_delete.insert(&unit); }

void World::destroy_deferred_units()
{
	const bool any = !_actors_to_delete.empty() || !_physics_to_delete.empty() || !_units_to_delete.empty();
	for (const UnitActor& a : _actors_to_delete)
		a.unit->destroy_actor_if_exists(a.index);
	for (Unit* unit : _physics_to_delete)
		unit->disable_physics();
	for (Unit* unit : _units_to_delete)
		destroy_detached_unit(*unit);
	if (_physics_world && any)
		_physics_world->flush();
	_actors_to_delete.resize(0);
	_physics_to_delete.clear();
	_units_to_delete.clear();
}

// A unit freed outside destroy_deferred_units has removed its physics with
// itself: nothing queued may name it afterwards.
void World::forget_pending_removals_of(Unit* unit)
{
	for (unsigned i = 0; i < _actors_to_delete.size();) {
		if (_actors_to_delete[i].unit == unit)
			_actors_to_delete.erase(_actors_to_delete.begin() + i);
		else
			++i;
	}
	if (_physics_to_delete.has(unit))
		_physics_to_delete.erase(unit);
}

void World::set_anim_moving(Unit& unit, int frames)
{
	unit.set_moving(frames);
	if (!_moving_keyframed.has(&unit)) {
		CriticalSectionHolder hold(_moving_cs);
		_moving_keyframed.insert(&unit);
	}
}

void World::set_physics_moving(Unit& unit)
{
	if (!_moving_dynamic.has(&unit)) {
		CriticalSectionHolder hold(_moving_cs);
		_moving_dynamic.insert(&unit);
	}
}

void World::link(Unit& child, int child_node, Unit& parent, int parent_node)
{
	_linked.insert(&child);
	child.scene_graph().set_local(child_node, local_transform_identity());
	child.scene_graph().link_external(child_node, parent.scene_graph(), parent_node);
	child.set_parent(&parent);
}

void World::unlink(Unit& child)
{
	_linked.erase(&child);
	child.scene_graph().unlink_external();
	child.set_parent(nullptr);
}

Level* World::load_level(const LevelResource* resource, const Matrix4x4& tm, const IdString64& level_id)
{
	Level* level = _allocator.make_new<Level>(_allocator, *resource, *this, tm, level_id);
	_levels.push_back(level);
	level->spawn(nullptr, nullptr);
	return level;
}

Level* World::load_level_with_object_sets(const LevelResource* resource, const Matrix4x4& tm,
                                          const IdString64& level_id, const HashSet<IdString32, idstring_hash>& object_sets,
                                          const HashSet<IdString32, idstring_hash>& ignored_object_sets)
{
	Level* level = _allocator.make_new<Level>(_allocator, *resource, *this, tm, level_id);
	_levels.push_back(level);
	level->spawn(&object_sets, &ignored_object_sets);
	return level;
}

bool World::has_level(const Level& level) const
{
	for (const Level* l : _levels)
		if (l == &level)
			return true;
	return false;
}

void World::destroy_level(Level& level)
{
	KV_ASSERT(has_level(level), "");
	if (!has_level(level))
		return;
	_levels.erase(&level);
	_story_player->stop_all_from_level(&level);
	if (delete_flow_events_recursively(level))
		rebuild_delayed_heap();
	// A level destroyed from a script that its own flow or the world's update
	// called is still being run there: it leaves the world now and is freed
	// at the next scene update, once nothing runs it.
	if (flow::flow_recursion_depth() > 0 || is_updating()) {
		_levels_to_delete.push_back(&level);
		return;
	}
	delete_level(level);
}

void World::delete_level(Level& level)
{
	_allocator.make_delete(&level);
	if (_zozazed)
		_zozazed->check_for_destroyed_units();
}

void World::delete_deferred_levels()
{
	// A level's destruction destroys units, which edits nothing here.
	for (Level* level : _levels_to_delete)
		delete_level(*level);
	_levels_to_delete.resize(0);
}

}  // namespace kelvaron
