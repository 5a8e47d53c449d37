#pragma once
// Turns an "entity" blob into live entities: creates them through the entity
// manager and hands each block of component data to the component registered
// under the block's type name. It knows nothing of any component.

#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

// Creates the `k` instances of one block: instance i belongs to
// entities[entity_indices[i]].
using SpawnFunction = void (*)(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
                               const void* data);
// Links parents after a block was spawned: parents[i] is the blob index of
// entity i's parent, or entity_resource::NO_PARENT.
using SetParentFunction = void (*)(void* user, const Entity* entities, unsigned n, const uint32_t* parents);

class IEntitySpawner {
public:
	virtual ~IEntitySpawner() {}
	// The blob's root entity (its first).
	virtual Entity spawn(const EntityResource& resource, const void* owner) = 0;
	// The first component type of the blob that nothing is registered to
	// spawn, or the empty name when every one is: a spawn of such a blob
	// stops on it.
	virtual IdString32 unspawnable_component(const EntityResource& resource) const = 0;
	// A second registration under the same name replaces the first.
	virtual void register_component_spawner(const char* name, SpawnFunction f, SetParentFunction set_parent_f,
	                                        void* user_data) = 0;
};

class EntitySpawner final : public IEntitySpawner {
public:
	struct SpawnerData {
		SpawnFunction f = nullptr;
		SetParentFunction set_parent_f = nullptr;
		void* user_data = nullptr;
	};

	EntitySpawner();
	Entity spawn(const EntityResource& resource, const void* owner) override;
	IdString32 unspawnable_component(const EntityResource& resource) const override;
	void register_component_spawner(const char* name, SpawnFunction f, SetParentFunction set_parent_f,
	                                void* user_data) override;

private:
	void spawn_component(const ComponentTypeResource& c, const Entity* entities, unsigned n, const uint32_t* parents);

	TraceAllocator _allocator;
	HashMap<IdString32, SpawnerData, idstring_hash> _component_spawners;
};

IEntitySpawner* make_entity_spawner(Allocator& a);
void destroy_entity_spawner(Allocator& a, IEntitySpawner* spawner);

}  // namespace kelvaron
