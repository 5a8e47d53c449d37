#pragma once
// A unit: one spawned instance in a world, with its own node hierarchy, flow
// instance and place in the world's moving and linked sets, held from outside
// by its reference.
//
// Units from unit resources (meshes, cameras, lights, physics objects,
// animation) come with the unit issue. This form is a unit without a resource:
// a copy of a given hierarchy and an optional flow graph, enough for the world
// to move, link, reflect, raise flow events on and destroy it.

#include "application/flow/flow.h"
#include "application/world/unit_reference.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/index_set.h"

namespace kelvaron {

class Level;
class World;

class Unit {
public:
	static constexpr int UNIT_MARKER = 432366243;
	enum Movement : unsigned { NO_MOVEMENT = 0, ANIM_MOVEMENT = 1, PHYSICS_MOVEMENT = 2, BOTH_MOVEMENT = 3 };

	// A unit whose hierarchy is a copy of `mold` placed at `pose`, with the flow
	// graph `flow` (null: none); its memory is the world's unit allocator.
	Unit(World& world, const SceneGraph& mold, const Matrix4x4& pose, const FlowResource* flow);
	~Unit();

	// Out of play without being freed: hidden, unlinked, without reference.
	void detach(bool disable_physics);
	// Moves the unit into another parent's child list (null: none).
	void set_parent(Unit* parent);
	void children(Array<Unit*>& out);
	void fill(flow::TriggerContext& tc);
	// Re-registers the unit's flow; its queued flow events are dropped.
	void reload_flow();

	int marker() const { return _marker; }
	SceneGraph& scene_graph() { return _scene_graph; }
	const SceneGraph& scene_graph() const { return _scene_graph; }
	World* world() { return _world; }
	UnitReference reference() const { return _reference; }
	DynamicData& dynamic_data() { return _dynamic_data; }
	Unit* parent() const { return _parent; }
	Level* level() const { return _level; }
	bool belongs_to_level(const Level& level) const { return _level == &level; }
	void set_level(Level& level);
	float get_timescale() const { return _timescale; }
	void set_timescale(float timescale) { _timescale = timescale; }

	// Links, movement and the positions in the world's sets.
	unsigned link_depth() const { return _parent ? 1 + _parent->link_depth() : 0; }
	Index& linked_index() { return _linked_index; }
	Index& moving_dynamic_index() { return _moving_dynamic_index; }
	Index& moving_keyframed_index() { return _moving_keyframed_index; }
	bool is_moving() const;
	// The unit counts as moving by animation until the world's update count
	// passes its current value plus `frames`.
	void set_moving(int frames);
	unsigned check_movement() const;

	// Physics objects: a unit without a resource has none.
	bool has_any_physical_actor() const { return false; }
	void write_physics(SceneFlags& flags) {}
	void destroy_actor_if_exists(unsigned index) {}
	void disable_physics() {}
	void set_unit_visibility(bool visible) {}

	// Flow; each does nothing without a flow graph or with the world's flow off.
	void trigger_flow_event(IdString32 event);
	void trigger_flow_event(const flow_event& e);
	void trigger_flow_unit_spawned();
	// `event_id` packs node and output event; `record` is a whole event record.
	void trigger_physics_event(unsigned event_id, const char* record);

	Unit(const Unit&) = delete;
	Unit& operator=(const Unit&) = delete;

private:
	bool has_flow() const { return _flow != nullptr; }
	void unlink_children();

	int _marker;
	Allocator& _allocator;
	World* _world;
	Level* _level;
	const FlowResource* _flow;
	SceneGraph _scene_graph;
	DynamicData _dynamic_data;
	Index _moving_keyframed_index;
	Index _moving_dynamic_index;
	Index _linked_index;
	unsigned _moving_until;
	float _timescale;
	IdString64 _id;
	Unit* _parent;
	Unit* _first_child;
	Unit* _next_sibling;
	UnitReference _reference;
	FlowStaticData _flow_static_data;
};

// The policies of the world's three sets of units.
struct UnitMovingKeyframedIndex {
	static Index& index(Unit* const& u) { return u->moving_keyframed_index(); }
};
struct UnitMovingDynamicIndex {
	static Index& index(Unit* const& u) { return u->moving_dynamic_index(); }
};
struct UnitLinkedIndex {
	static Index& index(Unit* const& u) { return u->linked_index(); }
};

}  // namespace kelvaron
