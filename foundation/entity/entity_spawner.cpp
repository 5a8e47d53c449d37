/*
 * Walks a checked entity blob and turns it into live entities. All of the blob's entities are
 * created first, then its component blocks are handed in blob order to functions found by type in
 * a map. Those functions must therefore be registered before a blob that uses them is spawned.
 */
#include "foundation/entity/entity_spawner.h"

#include "foundation/collection/array.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

// The map allocates from _allocator, which must stay declared before it so that it is built first
// and destroyed last.
EntitySpawner::EntitySpawner()
    : _allocator("entity_spawner", memory_globals::default_allocator(), true), _component_spawners(_allocator)
{
}

void EntitySpawner::register_component_spawner(const char* name, SpawnFunction f, SetParentFunction set_parent_f,
                                               void* user_data)
{
	SpawnerData& sd = _component_spawners[IdString32(name)];
	sd.f = f;
	sd.set_parent_f = set_parent_f;
	sd.user_data = user_data;
}

void EntitySpawner::spawn_component(const ComponentTypeResource& c, const Entity* entities, unsigned n,
                                    const uint32_t* parents)
{
	SpawnerData none;
	const SpawnerData& sd = _component_spawners.get(IdString32(c.type), none);
	KV_ASSERT(sd.f != nullptr, "Cannot spawn component type '#ID[%08x]'", c.type);
	// An assertion can return to its caller, so this check keeps a null function from being
	// called; the block is skipped and later blocks still spawn.
	if (!sd.f)
		return;
	sd.f(sd.user_data, entities, c.num_instances, entity_resource::entity_indices(&c),
	     entity_resource::component_data(&c));
	// Parents are listed per entity, not per instance: with three entities and one instance, the
	// call above gets a count of 1 and this one gets 3.
	if (sd.set_parent_f)
		sd.set_parent_f(sd.user_data, entities, n, parents);
}

Entity EntitySpawner::spawn(const EntityResource& resource, const void* owner)
{
	KV_ASSERT(memcmp(resource.entity_identifier, ENTITY_IDENTIFIER, ENTITY_IDENTIFIER_SIZE) == 0, "");
	KV_ASSERT(resource.entity_version == entity_resource::VERSION, "");
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<Entity> entities(ta);
	entities.reserve(resource.num_entities);
	EntityManager& em = entity_manager::get();
	// Every entity must exist before the first block, since entity indices and parents may name
	// any of them.
	for (unsigned i = 0; i < resource.num_entities; ++i)
		entities.push_back(em.create(owner));
	KV_ASSERT(entities.size() > 0, "");
	// A refused blob has no entities and ends here with the nil entity when the assertion returns.
	if (entities.empty())
		return nil_entity();
	const ComponentTypeResource* c = entity_resource::first_component(resource);
	for (unsigned t = 0; t < resource.num_component_types; ++t, c = entity_resource::next_component(c))
		spawn_component(*c, entities.begin(), entities.size(), entity_resource::parents(resource));
	return entities[0];
}

IdString32 EntitySpawner::unspawnable_component(const EntityResource& resource) const
{
	SpawnerData none;
	const ComponentTypeResource* c = entity_resource::first_component(resource);
	// Takes the same walk as spawn but creates nothing, so a caller can ask before any entity
	// exists.
	for (unsigned t = 0; t < resource.num_component_types; ++t, c = entity_resource::next_component(c))
		if (!_component_spawners.get(IdString32(c->type), none).f)
			return IdString32(c->type);
	return IdString32();
}

IEntitySpawner* make_entity_spawner(Allocator& a)
{
	return a.make_new<EntitySpawner>();
}

void destroy_entity_spawner(Allocator& a, IEntitySpawner* spawner)
{
	a.make_delete(spawner);
}

}  // namespace kelvaron
