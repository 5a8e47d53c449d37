#pragma once
// Physics actors of entities: each instance is one actor of the world's physics
// world, placed once, at creation, at its entity's world pose. An entity may
// have any number of actors, chained newest first. One per world with physics.

#include "foundation/collection/array.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_map.h"
#include "foundation/entity/instance_data.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class ActorConnector;
class IEntitySpawner;
class IInitialShapeState;
class PhysicsWorld;
class ResourceManager;
class TransformComponent;
class ActorDesc;

class ActorComponent {
public:
	// Record types of shapes in entity data.
	enum ShapeType : unsigned {
		SPHERE_SHAPE = 0,
		BOX_SHAPE = 1,
		CAPSULE_SHAPE = 2,
		MESH_SHAPE = 3,
		CONVEX_SHAPE = 4,
		PLANE_SHAPE = 6,
		NO_SHAPE = 0x10000000
	};

	ActorComponent(ResourceManager& rm, PhysicsWorld& pw, TransformComponent& tc);
	~ActorComponent();

	// The actor is placed at `local_pose` relative to the entity; the physics
	// world takes `state`, made on its allocator, with the actor.
	Instance create(Entity e, const ActorDesc& desc, const Matrix4x4& local_pose, IInitialShapeState* state);
	// Every shape starts as the shape template flags `shape_flags` say.
	Instance create(Entity e, const ActorDesc& desc, const Matrix4x4& local_pose, unsigned shape_flags);
	void instances(Entity e, Array<Instance>& out) const;
	void destroy(Instance i);
	void destroy(Entity e);
	void register_spawner(IEntitySpawner& spawner);

	ActorConnector* actor(Instance i) const { return _data.actor[i.i]; }
	unsigned size() const { return _data.size; }

	struct Internal {
		static void spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
		                  const void* data);
		static void entity_destroyed(void* user, Entity e);
		// The description of the actor record at `record` (its shapes follow
		// it), from the templates of the global physics properties.
		static void fill_actor_desc(ResourceManager& rm, const char* record, ActorDesc& desc);
	};

	ActorComponent(const ActorComponent&) = delete;
	ActorComponent& operator=(const ActorComponent&) = delete;

private:
	struct InstanceData {
		unsigned size;
		unsigned capacity;
		void* buffer;
		Entity* entity;
		ActorConnector** actor;
		Instance* next_component;
	};

	void allocate(unsigned capacity);
	void release(unsigned slot);
	void change_references(Instance slot, Instance last);

	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	PhysicsWorld& _physics_world;
	TransformComponent& _transform_component;
	EntityManager::CallbackHandler _callback_handler;
	EntityMap _map;
	InstanceData _data;
};

}  // namespace kelvaron
