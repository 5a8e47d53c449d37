#pragma once
// A level loaded into a world at a pose: its flow graph, its nested levels and
// what it spawns from its resource (units, its internal prototype and volume
// units, trigger actors, particle effects, scatter and entities), each placed
// at the record's placement times the level's pose.

#include "application/flow/flow.h"
#include "application/level/level_resource.h"
#include "application/world/unit_reference.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/oobb.h"

namespace kelvaron {

namespace story {
struct StoryBlob;
}

class ActorConnector;
struct LevelVolume;
class Unit;
class World;

namespace settings {
// The unit named under "skydome_unit" in the root of a level's settings;
// null when there is none, and after the report when it is no string.
const char* skydome_unit(const DynamicData& level_settings);
}  // namespace settings

class Level {
public:
	static constexpr unsigned LEVEL_MARKER = 0xA0DB49BAu;
	static constexpr unsigned NONE = 0xFFFFFFFFu;
	// Particle effect slots that hold no live effect.
	static constexpr unsigned EXCLUDED_EFFECT = 0xFFFFFFFFu;
	static constexpr unsigned NOT_LIVE_EFFECT = 0xFFFFFFFEu;
	enum ParticleEffectAction { CREATE = 0, DESTROY = 1, STOP_SPAWNING = 2 };

	// `parent` is the level this one is nested in: a level may not occur again
	// in its own chain of parents.
	Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id,
	      const Level* parent = nullptr);
	~Level();

	// Spawns the contents: nested levels, foreground units, internal units,
	// triggers, effects, scatter and entities. The two sets are both given or
	// both null; null admits every object.
	void spawn(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	// Whether a unit of the background records was spawned already (its slot
	// stays taken once the unit is destroyed): spawn_background would find it.
	bool background_spawned() const;
	// The last `num_background_units` unit records.
	void spawn_background(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	// Unit records start to end - 1 that the sets admit; a record spawned
	// already is reported and left as it is.
	void spawn_units_between(unsigned start, unsigned end, const HashSet<IdString32, idstring_hash>* object_sets,
	                         const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	// Creates the allowed effects that are not live and whose record asks to be started.
	void start_particle_effects();
	// Clears the set, then holds the index of every unit record not spawned.
	void get_unspawned_unit_indices(HashSet<unsigned>& unspawned_unit_indices) const;

	// These act only while the world's flow is enabled; a triggered event
	// (and an external one) then runs the world's immediate flow events.
	void set_event_data(unsigned node, IdString32 name, void* data);
	void trigger_event(flow_event e);
	void trigger_level_loaded();
	void trigger_level_update();
	// Raises the level flow's external event.
	void trigger_external_event(IdString32 event);
	// The slot of the flow's external variable and its script type; null when
	// the flow has none of that name. Also while the world's flow is disabled.
	char* flow_external_variable(IdString32 variable, unsigned& type);

	// Rebuilds the flow instance from the resource: every slot returns to its
	// start; the nested levels' too.
	void reload_flow();
	// Nests the unit's flow again under each level unit node that wraps its
	// record, firing its unit-spawned event each time.
	void reload_unit_flow(Unit* unit);
	bool uses_resource(const LevelResource& resource) const;

	// --- pose, bounds, visibility and effects (level_pose.cpp) ---
	// Everything the level placed, in its own frame; `tm` is its pose. Units
	// spawned into it later are not measured.
	OOBB oobb() const;
	// Moves the level and what follows its pose (nested levels, units, effects,
	// triggers, the navigation mesh, the scatter spawned again, the sound
	// scape spawned again with every source enabled).
	void set_pose(const Matrix4x4& tm);
	// Places the level's sound scape block at the current pose; `enabled` has
	// one flag per source, or is null for all enabled.
	void spawn_sound_scape(const bool* enabled);
	// Shows or hides the units; effects start or stop, the scatter comes or goes.
	void set_visibility(bool visible);
	void stop_particle_effects();
	// CREATE makes an effect that is not live (also one the object sets left
	// out); DESTROY and STOP_SPAWNING act on a live one. An index past the
	// records is reported and does nothing.
	void particle_effect_action(unsigned i, ParticleEffectAction action);
	void set_sound_source_state(unsigned i, unsigned state);

	// --- splines, stories, lookups (level_lookups.cpp) ---
	unsigned num_splines() const;
	// The first spline of the name, or the one at the index; null and 0 for none.
	void spline(IdString32 name, Vector3** points, int* count) const;
	void spline_by_index(unsigned wanted_index, Vector3** points, int* count) const;
	unsigned num_stories() const;
	// Null when the level has no story of that name.
	const story::StoryBlob* get_story(IdString32 name) const;
	// Starts story i on the level's units; NONE (after a report) for an index
	// past the stories, NONE without a report when the level has none.
	unsigned play_story(unsigned i);
	// A record's unit is found before a live-spawned one of the same id; dead
	// live-spawned references are dropped on the way.
	Unit* unit_by_id(IdString64 id);
	// A unit of the resource `name` at the world pose `tm`, found by unit_by_id
	// but neither measured, moved nor shown with the level.
	void live_spawn_unit(IdString64 unit_id, IdString64 name, const Matrix4x4& tm, IdString64 material);
	Unit* unit_by_index(unsigned i) const { return spawned_unit(i); }

	// The unit record index of a spawned unit, or NONE (also once the unit is gone).
	unsigned unit_index(const Unit* unit) const;
	// The unit of record i; null when it is not spawned or was destroyed.
	Unit* spawned_unit(unsigned i) const;

	unsigned num_nested_levels() const { return _nested_levels.size(); }
	Level* nested_level(unsigned i) { return _nested_levels[i]; }
	unsigned num_unit_indices() const { return _spawned.size(); }
	unsigned num_volume_units() const { return _volume_units.size(); }
	// Null once destroyed.
	Unit* volume_unit(unsigned i) const;
	Unit* prototype_unit() const;
	// One slot per trigger record; null for a trigger the object sets left out.
	unsigned num_trigger_slots() const { return _triggers.size(); }
	ActorConnector* trigger_actor(unsigned i) const { return _triggers[i]; }

	// --- trigger queries (level_triggers.cpp) ---
	// For each trigger a sphere swept from `from` to `to` meets first (through
	// the physics world, filtered by the named collision filter) without
	// touching it at either end, pushes an enter and a leave event with the
	// trigger as the actor and `actor` as the other. A filter name that is not
	// registered is reported and the sweep is not made.
	void sphere_sweep_level_triggers(ActorConnector& actor, IdString32 collision_filter, const Vector3& from,
	                                 const Vector3& to, float sphere_radius);
	// The same for every trigger box a ray from `from` to `to` passes through
	// without either end inside it, tested against the boxes themselves; the
	// number of them, or 0xFFFFFFFF for a level without triggers.
	unsigned raycast_level_triggers(ActorConnector& actor, const Vector3& from, const Vector3& to);
	unsigned num_particle_effect_slots() const { return _particle_effects.size(); }
	unsigned particle_effect_slot(unsigned i) const { return _particle_effects[i]; }
	static bool is_active_particle_effect(unsigned id) { return id != EXCLUDED_EFFECT && id != NOT_LIVE_EFFECT; }
	// Whether a level of `resource` spawned with the two sets (null: every
	// object) starts its particle effect record i.
	static bool starts_particle_effect(const LevelResource& resource, unsigned i,
	                                   const HashSet<IdString32, idstring_hash>* object_sets,
	                                   const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	World& world() { return _world; }
	const LevelResource& resource() const { return _resource; }
	const Matrix4x4& pose() const { return _pose; }
	const Matrix4x4& inverse_tm() const { return _inverse_pose; }
	IdString64 id() const { return _id; }
	DynamicData& settings() { return _level_settings; }
	navigation::Mesh& navigation_mesh() { return _navmesh; }
	// The level's placement in the world's scatter system; NONE without one.
	unsigned scatter() const { return _scatter; }
	// The level's block in the world's sound scape; NONE without one.
	unsigned sound_scape() const { return _sound_scape; }
	bool is_level() const { return _marker == LEVEL_MARKER; }
	// Appends, in blob order, every volume named `name`.
	void volumes(IdString32 name, Array<const LevelVolume*>& volumes) const;
	void fill(flow::TriggerContext& tc);

	Level(const Level&) = delete;
	Level& operator=(const Level&) = delete;

private:
	void build_flow();
	void reload_own_flow();
	void make_nested_levels();
	bool in_chain(const LevelResource& resource) const;
	Unit* spawn_internal_unit(const UnitResource& resource, const char* material,
	                          const HashSet<IdString32, idstring_hash>* object_sets);
	void spawn_triggers(const HashSet<IdString32, idstring_hash>* object_sets, const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	void spawn_particle_effects(const HashSet<IdString32, idstring_hash>* object_sets,
	                            const HashSet<IdString32, idstring_hash>* ignored_object_sets);
	void destroy_spawned();
	void spawn_scatter();
	const story::StoryBlob* story(unsigned i) const;

	unsigned _marker;
	Allocator& _allocator;
	const LevelResource& _resource;
	World& _world;
	Matrix4x4 _pose;
	Matrix4x4 _inverse_pose;
	IdString64 _id;
	const Level* _parent;
	const FlowResource* _flow_resource;
	DynamicData _level_settings;
	// One slot per trigger record, null for the records left out.
	Vector<ActorConnector*> _triggers;
	unsigned _frame;
	FlowStaticData _flow_static_data;
	FlowDynamicData _flow_dynamic_data;
	// One entry per unit record, null until that unit is spawned.
	Vector<UnitReference> _spawned;
	Vector<UnitReference> _live_spawned;
	HashMap<const Unit*, unsigned, pointer_hash> _unit_index;
	UnitReference _prototype_unit;
	Array<UnitReference> _volume_units;
	Array<unsigned> _particle_effects;
	Vector<Level*> _nested_levels;
	// The nested-level reference each nested level was made from.
	Vector<unsigned> _nested_reference;
	navigation::Mesh _navmesh;
	unsigned _scatter;
	unsigned _sound_scape;
	bool _spawned_once;
};

// Whether f holds for the level or one nested in it, at any depth.
template <class F>
bool any_level_in(Level& level, const F& f)
{
	if (f(level))
		return true;
	for (unsigned i = 0; i < level.num_nested_levels(); ++i)
		if (any_level_in(*level.nested_level(i), f))
			return true;
	return false;
}

}  // namespace kelvaron
