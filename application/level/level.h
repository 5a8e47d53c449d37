#pragma once
// A level loaded into a world at a pose: its flow graph, its nested levels and,
// with the level issue, the units, triggers and effects it spawns.
//
// This form has the flow instance, its keyboard nodes and the nesting; its
// resource holds nothing else yet, so spawning adds nothing.

#include "application/flow/flow.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class Unit;
class World;

// The level blob: its flow graph (null: none) and the levels nested in it.
struct LevelResource {
	const FlowResource* flow;
	unsigned num_nested_levels;
	const LevelResource* const* nested_levels;
};

class Level {
public:
	static constexpr unsigned LEVEL_MARKER = 0xA0DB49BAu;

	Level(Allocator& a, const LevelResource& resource, World& world, const Matrix4x4& tm, const IdString64& id);
	~Level();

	// Spawns the contents; null sets admit every object.
	void spawn(const HashSet<IdString32>* object_sets, const HashSet<IdString32>* ignored_object_sets);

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
	World& world() { return _world; }
	const LevelResource& resource() const { return _resource; }
	const Matrix4x4& pose() const { return _pose; }
	IdString64 id() const { return _id; }
	void fill(flow::TriggerContext& tc);

	Level(const Level&) = delete;
	Level& operator=(const Level&) = delete;

private:
	unsigned _marker;
	Allocator& _allocator;
	const LevelResource& _resource;
	World& _world;
	Matrix4x4 _pose;
	IdString64 _id;
	FlowStaticData _flow_static_data;
	FlowDynamicData _flow_dynamic_data;
	Vector<Level*> _nested_levels;
};

}  // namespace kelvaron
