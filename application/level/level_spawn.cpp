// How a level brings its resource into the world: which objects the object
// sets admit, the units between two record indices with their script data,
// lights and level unit nodes, the internal units, the trigger actors and the
// particle effects.

#include "application/level/level.h"

#include "application/level/object_set.h"
#include "application/level/scatter_system.h"
#include "application/particle/particle_world.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/light.h"
#include "engine/scene/light_data.h"
#include "engine/scene/mesh_object.h"
#include "foundation/collection/stream.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

namespace level_spawn_internal {

using Sets = const HashSet<IdString32, idstring_hash>*;
using CountFn = unsigned (*)(const LevelResource&, unsigned);
using NamesFn = const IdString32* (*)(const LevelResource&, unsigned);

// Admitted when one of the object's sets is wanted, or when every one of them
// is ignored; an object in no set is always admitted.
bool should_spawn_object_with_index(CountFn count_fn, NamesFn names_fn, const LevelResource& r, unsigned index,
                                    const HashSet<unsigned>* excluded, Sets sets, Sets ignored)
{
	// Exclusion by index comes before the sets, so it also holds when no sets are given.
	if (excluded && excluded->has(index))
		return false;
	// Without a list of wanted sets there is no filtering, and the names are not looked up.
	if (!sets)
		return true;
	const unsigned n = count_fn(r, index);
	if (n == 0)
		return true;
	const IdString32* names = names_fn(r, index);
	unsigned num_ignored = 0;
	for (unsigned i = 0; i < n; ++i) {
		if (sets->has(names[i]))
			return true;
		if (ignored && ignored->has(names[i]))
			++num_ignored;
	}
	// For an object in A and B with neither wanted, ignoring both gives 2 == 2 and admits it;
	// ignoring just A gives 1 and leaves it out.
	return num_ignored == n;
}

bool should_spawn_unit_with_index(const LevelResource& r, unsigned i, Sets sets, Sets ignored)
{
	return should_spawn_object_with_index(&object_set::num_object_set_names_for_unit,
	                                      &object_set::object_set_names_for_unit, r, i, nullptr, sets, ignored);
}

bool should_spawn_trigger_with_index(const LevelResource& r, unsigned i, Sets sets, Sets ignored)
{
	return should_spawn_object_with_index(&object_set::num_object_set_names_for_trigger,
	                                      &object_set::object_set_names_for_trigger, r, i, nullptr, sets, ignored);
}

bool should_spawn_sound_scape_source_with_index(const LevelResource& r, unsigned i, Sets sets, Sets ignored)
{
	return should_spawn_object_with_index(&object_set::num_object_set_names_for_sound_scape_source,
	                                      &object_set::object_set_names_for_sound_scape_source, r, i, nullptr, sets,
	                                      ignored);
}

bool should_spawn_particle_effect_with_index(const LevelResource& r, unsigned i, Sets sets, Sets ignored)
{
	return should_spawn_object_with_index(&object_set::num_object_set_names_for_particle_effect,
	                                      &object_set::object_set_names_for_particle_effect, r, i, nullptr, sets,
	                                      ignored);
}

// A mesh or an actor of an internal unit is named after the object set it shows.
bool should_spawn_internal_unit_object_set(IdString32 name, Sets sets)
{
	// The reserved name marks parts shown whatever sets are wanted. Ignored sets play no part
	// here, unlike for the records of the level.
	return !sets || name == IdString32("NO_OBJECT_SET_MEMBERSHIP") || sets->has(name);
}

// An actor that does not exist at the moment has no connector, so its name is taken from the
// unit's resource. Without that fallback the caller could not tell whether a missing actor should
// be created. The name is empty when neither source has it.
IdString32 actor_name(Unit& unit, unsigned i)
{
	if (ActorConnector* a = unit.actor(static_cast<int>(i)))
		return a->name();
	const UnitResource* r = unit.resource();
	return r && i < r->actors().size() ? r->actors()[i]->name() : IdString32();
}

// Sets both outcomes explicitly, showing or hiding a mesh and creating or destroying an actor, so
// the result does not depend on the state the unit was in before.
void apply_object_set_visibility_to_internal_unit(Unit& unit, Sets sets)
{
	for (unsigned i = 0; i < unit.num_meshes(); ++i)
		if (MeshObject* m = unit.mesh(static_cast<int>(i)))
			unit.set_mesh_visibility(i, should_spawn_internal_unit_object_set(m->name(), sets), 255);
	for (unsigned i = 0; i < unit.num_actors(); ++i) {
		const IdString32 name = actor_name(unit, i);
		if (should_spawn_internal_unit_object_set(name, sets))
			unit.create_actor_unless_exists(i, 0.0f);
		else
			unit.destroy_actor_if_exists(i);
	}
}

// The light section's record: the unit it belongs to, the light's name and its data.
struct LightRecord {
	uint32_t unit_index;
	IdString32 light_name;
	LightData data;
};
static_assert(sizeof(LightRecord) == 56);

}  // namespace level_spawn_internal

using namespace level_spawn_internal;

// Brings in everything but the background units, which wait for spawn_background(). Both set
// pointers are null or neither is; null means that nothing is filtered.
void Level::spawn(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	Profile profile("Level:spawn");
	KV_ASSERT((object_sets == nullptr) == (ignored_object_sets == nullptr), "");
	// A second call would spawn every object again on top of the first.
	if (_spawned_once)
		return;
	// Set before any work, so a call that comes back into this level while it is spawning returns
	// at once.
	_spawned_once = true;
	// Nested levels come first and get the same sets, so one choice of sets governs the whole
	// tree.
	for (Level* nested : _nested_levels)
		nested->spawn(object_sets, ignored_object_sets);

	const char* settings = level_settings(_resource);
	uint32_t num_items;
	// Unpacking moves the pointer past the count, and each item below moves it on to the next.
	stream::unpack(settings, num_items);
	for (uint32_t i = 0; i < num_items; ++i)
		level_resource::unpack_dynamic_data(settings, &_level_settings);

	// Background units are the last records. With 10 units of which 3 are background, this call
	// takes 0 to 6 and spawn_background() takes 7 to 9.
	const unsigned num_foreground = _resource.num_units - _resource.num_background_units;
	// An empty range would trip the asserts in spawn_units_between(), so a level with background
	// units alone skips the call.
	if (num_foreground)
		spawn_units_between(0, num_foreground, object_sets, ignored_object_sets);

	if (Unit* u = spawn_internal_unit(*_resource.prototype_unit_resource, "core/editor_slave/prototype", object_sets))
		_prototype_unit = u->reference();
	else
		_prototype_unit = unit_reference::null_reference();
	_volume_units.reserve(_resource.num_volume_unit_resources);
	for (unsigned i = 0; i < _resource.num_volume_unit_resources; ++i) {
		Unit* u = spawn_internal_unit(*_resource.volume_unit_resources[i], "core/editor_slave/volume", object_sets);
		// A unit that failed to spawn still gets a null entry, which keeps the positions here
		// equal to those in volume_unit_resources.
		_volume_units.push_back(u ? u->reference() : unit_reference::null_reference());
	}

	spawn_triggers(object_sets, ignored_object_sets);
	spawn_particle_effects(object_sets, ignored_object_sets);

	// Scatter, like the sound scape below, is spawned just when the level does not already hold
	// one.
	if (_scatter == NONE)
		spawn_scatter();

	if (_resource.sound_scape_resource_offset && _sound_scape == NONE) {
		const auto& ssr = *level_resource::at<SoundScapeResource>(_resource, _resource.sound_scape_resource_offset);
		const unsigned n = SoundScape::num_sources(ssr);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<bool> enabled(ta);
		enabled.resize(n);
		for (unsigned i = 0; i < n; ++i)
			enabled[i] = should_spawn_sound_scape_source_with_index(_resource, i, object_sets, ignored_object_sets);
		// The flags are indexed like the sources in the resource. With no sources there is no
		// first element to point at, so null is passed.
		spawn_sound_scape(n ? enabled.begin() : nullptr);
	}

	if (_resource.entities_resource_offset && _world.entity_spawner())
		_world.entity_spawner()->spawn(
		    *level_resource::at<EntityResource>(_resource, _resource.entities_resource_offset), this);
}

bool Level::background_spawned() const
{
	// The smaller of the two sizes is the limit, so an array of references that is still empty
	// gives n = 0 and the answer false.
	const unsigned n = _resource.num_units < _spawned.size() ? _resource.num_units : _spawned.size();
	const unsigned start = n > _resource.num_background_units ? n - _resource.num_background_units : 0;
	// Answers from the live references, not from a flag: if the sets admitted none of the
	// background units, this is still false after spawn_background().
	for (unsigned i = start; i < n; ++i)
		if (_spawned[i] != unit_reference::null_reference())
			return true;
	return false;
}

void Level::spawn_background(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	if (_resource.num_background_units)
		spawn_units_between(_resource.num_units - _resource.num_background_units, _resource.num_units, object_sets,
		                    ignored_object_sets);
}

// Works in passes over the range: create the units, then give them script data, lights and flow
// links, and finally fire their spawned events. The end index is exclusive. The events must stay
// last, so that flow reacting to one unit finds the others of the call complete.
void Level::spawn_units_between(unsigned start, unsigned end, const HashSet<IdString32, idstring_hash>* object_sets,
                                const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	const unsigned n = _resource.num_units;
	if (!(start < n && end > start && end <= n)) {
		KV_ASSERT_TEXT(start < n, "start_unit_index < _level.num_units", "");
		KV_ASSERT_TEXT(end > start, "end_unit_index > start_unit_index", "");
		KV_ASSERT_TEXT(end > 0, "end_unit_index > 0", "");
		KV_ASSERT_TEXT(end <= n, "end_unit_index <= _level.num_units", "");
		return;
	}
	flow::TriggerContext tc;
	fill(tc);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// Only the units of this call, by record index.
	Vector<Unit*> spawned(ta);
	// Sized for all the records, not just the range, because light and node records name units by
	// their index in the whole level.
	spawned.resize(n);
	memset(spawned.begin(), 0, sizeof(Unit*) * n);

	// Room for every record of the range at once, as the set's reserve makes it.
	const unsigned wanted = static_cast<unsigned>(static_cast<float>(_unit_index.size() + end - start) * 1.37f);
	// An empty index and a range of 100 units give 137 wanted buckets, so a table with fewer is
	// rehashed once here.
	if (wanted > 26 && _unit_index.num_buckets() < wanted)
		_unit_index.rehash(wanted);
	const LevelUnitResource* records = units(_resource);
	for (unsigned i = start; i < end; ++i) {
		if (!should_spawn_unit_with_index(_resource, i, object_sets, ignored_object_sets))
			continue;
		if (_spawned[i] != unit_reference::null_reference()) {
			KV_ASSERT_TEXT(false, "_spawned[i] == unit_reference::null_reference()", "Unit was already spawned.");
			// The existing unit keeps its reference, and its slot in `spawned` stays null, so the
			// later passes neither set it up again nor fire its event a second time.
			continue;
		}
		const LevelUnitResource& u = records[i];
		// The record's placement is relative to the level, and multiplying by the pose on the
		// right takes it into the world.
		const Matrix4x4 tm = level_resource::placement(u.rot, u.pos, u.scale) * _pose;
		Unit* unit = _world.spawn_unit(u.type, u.material, tm, u.num_node_overrides,
		                               level_resource::node_overrides(_resource, u), false);
		// A failed spawn leaves null in both arrays, and the passes below skip the record.
		if (!unit)
			continue;
		// Mixing in the level's id gives the same record different ids in levels with different
		// ids, while the result stays the same each time for one level.
		unit->set_id(IdString64(_id.id() ^ u.id.id()));
		unit->set_level(*this);
		spawned[i] = unit;
		_spawned[i] = unit->reference();
		_unit_index[unit] = i;
	}

	for (unsigned i = start; i < end; ++i) {
		if (!spawned[i])
			continue;
		const char* p = level_resource::dynamic_data_for_unit(_resource, i);
		if (!p)
			continue;
		uint32_t num_items;
		stream::unpack(p, num_items);
		for (uint32_t k = 0; k < num_items; ++k)
			level_resource::unpack_dynamic_data(p, &spawned[i]->dynamic_data());
	}

	const char* lights = level_resource::light_data(_resource);
	uint32_t num_lights;
	stream::unpack(lights, num_lights);
	for (uint32_t k = 0; k < num_lights; ++k) {
		LightRecord lr;
		memcpy(&lr, lights + sizeof(LightRecord) * k, sizeof(lr));
		// All the lights of the level are walked in each call; those whose unit lies outside the
		// range, was refused or failed find null here and are passed over.
		Unit* unit = lr.unit_index < n ? spawned[lr.unit_index] : nullptr;
		if (!unit)
			continue;
		const unsigned light = unit->find_light(lr.light_name);
		if (light == NONE)
			continue;
		Light& l = *unit->light(static_cast<int>(light));
		l.set_light_data(lr.data);
		// An empty material leaves the light with the one it already has.
		if (lr.data.material.nonempty())
			unit->set_light_material(l, lr.data.material);
	}

	const LevelUnitNodeData* nodes = level_resource::level_unit_nodes(_resource);
	// Without a flow there are no nodes to bind to, so the condition ends the loop before its
	// first step.
	for (unsigned k = 0; k < _resource.num_level_unit_nodes && _flow_resource; ++k) {
		Unit* unit = nodes[k].unit_index < n ? spawned[nodes[k].unit_index] : nullptr;
		if (!unit)
			continue;
		// The unit is stored in its node before the unit learns of its parent flow, and both
		// happen before the spawned events below.
		flow::set_event_data(tc, nodes[k].node, IdString32("unit"), unit);
		unit->set_parent_flow(tc.flow, tc.dynamic_data, tc.static_data, nodes[k].node);
	}

	for (unsigned i = start; i < end; ++i)
		if (spawned[i])
			spawned[i]->trigger_flow_unit_spawned();
}

// For units that belong to the level but have no record in it. They stand at the level's pose
// without node overrides and are not entered in _spawned or _unit_index, so the caller must keep
// the reference. Returns null when the world does not spawn the unit.
Unit* Level::spawn_internal_unit(const UnitResource& resource, const char* material,
                                 const HashSet<IdString32, idstring_hash>* object_sets)
{
	Unit* unit = _world.spawn_unit(resource, IdString64(material), _pose, 0, nullptr, true);
	if (!unit)
		return nullptr;
	unit->set_level(*this);
	apply_object_set_visibility_to_internal_unit(*unit, object_sets);
	return unit;
}

void Level::spawn_triggers(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	const unsigned n = _resource.num_triggers;
	// Sized and cleared before the early return, so _triggers has a slot for each record even in a
	// world without physics, and a null slot means no actor.
	_triggers.resize(n);
	for (ActorConnector*& a : _triggers)
		a = nullptr;
	if (!n || !_world.has_physics())
		return;
	flow::TriggerContext tc;
	fill(tc);
	PhysicsWorld& pw = *_world.physics_world();
	const PhysicsProperties& properties = physics_properties::global();
	const LevelTrigger* records = level_resource::triggers(_resource);
	for (unsigned i = 0; i < n; ++i) {
		if (!should_spawn_trigger_with_index(_resource, i, object_sets, ignored_object_sets))
			continue;
		const LevelTrigger& t = records[i];
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		ActorDesc desc(ta);
		desc.actor() = properties.actor_properties(IdString32(t.actor_template));
		const ShapeProperties& shape = properties.shape_properties(IdString32(t.shape_template));
		desc.add_box(t.radius, properties.material_properties(IdString32("default")), shape);
		// The node goes in the upper half and the kind of event in the lowest bit: node 5 gives
		// 327680 for enter and 327681 for leave.
		desc._on_trigger_enter = (t.node << 16) | 0;
		desc._on_trigger_leave = (t.node << 16) | 1;
		Matrix4x4 record_tm;
		memcpy(record_tm.v, t.tm, sizeof(record_tm.v));
		const Matrix4x4 tm = record_tm * _pose;
		IInitialShapeState* state = pw.allocator().make_new<ShapeFlagsInitialShapeState>(shape.flags);
		ActorConnector* actor = pw.create_actor(desc, state, tm, this, nullptr, IdString32(t.shape_template),
		                                        IdString64("level trigger"));
		actor->set_level_trigger();
		_triggers[i] = actor;
		// Makes the actor available at its flow node; a level without a flow still gets its
		// trigger actors.
		if (_flow_resource)
			flow::set_event_data(tc, t.node, IdString32("trigger_actor"), actor);
	}
}

// Answers from the resource alone, without a spawned level. An index past the end gives false, and
// the range test must stay first because it guards the record read.
bool Level::starts_particle_effect(const LevelResource& resource, unsigned i,
                                   const HashSet<IdString32, idstring_hash>* object_sets,
                                   const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	return i < resource.num_particle_effects && level_resource::particle_effects(resource)[i].spawn &&
	       should_spawn_particle_effect_with_index(resource, i, object_sets, ignored_object_sets);
}

void Level::spawn_particle_effects(const HashSet<IdString32, idstring_hash>* object_sets,
                                   const HashSet<IdString32, idstring_hash>* ignored_object_sets)
{
	KV_ASSERT_TEXT(_particle_effects.empty(), "_particle_effects.empty()", "");
	_particle_effects.resize(_resource.num_particle_effects);
	// Records the choice of the sets once for each effect: an excluded one is never started, while
	// one marked as not live may be started by start_particle_effects(), which has no access to
	// the sets.
	for (unsigned i = 0; i < _resource.num_particle_effects; ++i)
		_particle_effects[i] = should_spawn_particle_effect_with_index(_resource, i, object_sets, ignored_object_sets)
		                           ? NOT_LIVE_EFFECT
		                           : EXCLUDED_EFFECT;
	start_particle_effects();
}

void Level::start_particle_effects()
{
	const LevelParticleEffect* records = level_resource::particle_effects(_resource);
	for (unsigned i = 0; i < _particle_effects.size(); ++i) {
		const LevelParticleEffect& e = records[i];
		// Effects that already have a handle are passed over, so a repeated call does not start
		// them twice. Records without the spawn flag stay marked as not live.
		if (_particle_effects[i] != NOT_LIVE_EFFECT || !e.spawn)
			continue;
		_particle_effects[i] =
		    _world.particle_world()->create(e.effect, level_resource::placement(e.rot, e.pos, e.scale) * _pose);
	}
}

}  // namespace kelvaron
