#pragma once
// Positions of entities: a local transform, an always up-to-date world matrix,
// a parent in a hierarchy of entities and, for drawn entities, a one-node scene
// graph through which the render side learns the pose. One per world.

#include "foundation/collection/array.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_map.h"
#include "foundation/entity/instance_data.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class IEntitySpawner;
class SceneGraph;
class WorldRenderInterface;

class TransformComponent {
public:
	explicit TransformComponent(WorldRenderInterface& wri);
	~TransformComponent();

	Instance lookup(Entity e) const { return instance(_map.get(e, 0u)); }
	// The entity's instance, made when it has none. The nil entity gets none.
	Instance create(Entity e);

	const LocalTransform& local(Instance i) const { return _data.local[i.i]; }
	const Matrix4x4& world(Instance i) const { return _data.world[i.i]; }
	Entity parent(Instance i) const { return _data.entity[_data.parent[i.i].i]; }
	// Children linked later come first.
	void children(Instance i, Array<Entity>& out) const;

	// Updates the world matrices of the instance and its subtree.
	void set_local(Instance i, const LocalTransform& local);
	// A nil parent, the instance itself or one of its descendants as parent
	// would leave the hierarchy without a root: the instance is then only given
	// the local transform, as a root.
	void set_parent(Instance child, Instance parent, const LocalTransform& local);
	// Makes the instance a root that keeps its world pose.
	void clear_parent(Instance i);
	// Made on first request.
	SceneGraph& scene_graph(Instance i);

	// Sends the pending scene graphs to the render side.
	void reflect();
	// Reclaims instances of dead entities found by random probes.
	void gc();
	void register_spawner(IEntitySpawner& spawner);

	// Slots in use, counting the nil slot 0.
	unsigned size() const { return _data.size; }
	unsigned num_pending_reflections() const { return _reflect.size(); }

	struct Internal {
		static void spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
		                  const void* data);
		static void set_parent(void* user, const Entity* entities, unsigned n, const uint32_t* parents);
	};

	TransformComponent(const TransformComponent&) = delete;
	TransformComponent& operator=(const TransformComponent&) = delete;

private:
	struct InstanceData {
		unsigned size;
		unsigned capacity;
		void* buffer;
		Entity* entity;
		LocalTransform* local;
		Matrix4x4* world;
		Instance* parent;
		Instance* first_child;
		Instance* next_sibling;
		SceneGraph** scene_graph;
	};

	void allocate(unsigned capacity);
	// The next slot filled as a new instance of e, not yet in the map.
	Instance fill_new_slot(Entity e);
	void transform(Instance i);
	void internal_link(Instance child, Instance parent);
	void internal_unlink(Instance i);
	bool is_in_subtree(Instance candidate, Instance root) const;
	void destroy(Instance i);
	// Starts loading every field of the instance.
	void prefetch(Instance i) const;
	void change_references(Instance slot, Instance last);
	void assign_data(Instance slot, Instance last);

	TraceAllocator _allocator;
	WorldRenderInterface& _world_render_interface;
	EntityMap _map;
	InstanceData _data;
	Array<Instance> _reflect;
};

}  // namespace kelvaron
