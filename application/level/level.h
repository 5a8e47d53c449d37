#pragma once
// A level loaded into a world at a pose: its flow graph, its nested levels and
// what it spawns from its resource.
//
// This form has the flow instance, its keyboard nodes, the nesting and the
// level's scatter; units, triggers and effects are not spawned yet.

#include "application/flow/flow.h"
#include "application/level/level_resource.h"
#include "application/world/unit_reference.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class Unit;
class World;

class Level {
public:
	static constexpr unsigned LEVEL_MARKER = 0xA0DB49BAu;
	static constexpr unsigned NONE = 0xFFFFFFFFu;

	// `parent` is the level this one is nested in: a level may not occur again
	// in its own chain of parents.
	Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id,
	      const Level* parent = nullptr);
	~Level();

	// Spawns the contents; null sets admit every object.
	void spawn(const HashSet<IdString32>* object_sets, const HashSet<IdString32>* ignored_object_sets);
	// Clears the set, then holds the index of every unit record not spawned.
	void get_unspawned_unit_indices(HashSet<unsigned>& unspawned_unit_indices) const;

	// Both act only while the world's flow is enabled; a triggered event then
	// runs the world's immediate flow events.
	void set_event_data(unsigned node, IdString32 name, void* data);
	void trigger_event(flow_event e);

	// Raises the level flow's external event; only while the world's flow is enabled.
	void trigger_external_event(IdString32 event);

	// Rebuilds the flow instance from the resource: every slot returns to its start.
	void reload_flow();
	void reload_unit_flow(Unit* unit) {}
	bool uses_resource(const LevelResource& resource) const;

	unsigned num_nested_levels() const { return _nested_levels.size(); }
	Level* nested_level(unsigned i) { return _nested_levels[i]; }
	unsigned num_unit_indices() const { return _spawned.size(); }
	World& world() { return _world; }
	const LevelResource& resource() const { return _resource; }
	const Matrix4x4& pose() const { return _pose; }
	const Matrix4x4& inverse_tm() const { return _inverse_pose; }
	IdString64 id() const { return _id; }
	// The level's placement in the world's scatter system; NONE without one.
	unsigned scatter() const { return _scatter; }
	void fill(flow::TriggerContext& tc);

	Level(const Level&) = delete;
	Level& operator=(const Level&) = delete;

private:
	void build_flow();
	void make_nested_levels();
	bool in_chain(const LevelResource& resource) const;

	unsigned _marker;
	Allocator& _allocator;
	const LevelResource& _resource;
	World& _world;
	Matrix4x4 _pose;
	Matrix4x4 _inverse_pose;
	IdString64 _id;
	const Level* _parent;
	const FlowResource* _flow_resource;
	FlowStaticData _flow_static_data;
	FlowDynamicData _flow_dynamic_data;
	// One entry per unit record, null until that unit is spawned.
	Vector<UnitReference> _spawned;
	Vector<Level*> _nested_levels;
	unsigned _scatter;
};

}  // namespace kelvaron
