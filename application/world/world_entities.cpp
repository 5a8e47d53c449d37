// The world's entity components and spawner, and spawning entity resources.

#include "application/world/world.h"

#include "application/entity/actor_component.h"
#include "application/entity/mesh_component.h"
#include "application/entity/transform_component.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/math/local_transform.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace world_entities_internal {

const IdString64 ENTITY_TYPE("entity");

}  // namespace world_entities_internal

using namespace world_entities_internal;

void World::create_entity_components()
{
	// Teardown asks for the entity manager as well, through entity_manager::get(), so it has to
	// outlive the world's components and not just exist here.
	KV_ASSERT(entity_manager::is_inited(), "Worlds need the entity manager");
	// Made first because the mesh and actor components are both constructed with a reference to
	// it.
	_transform_component = _allocator.make_new<TransformComponent>(_render_interface);
	_mesh_component = _allocator.make_new<MeshComponent>(_render_interface, _resource_manager, *_transform_component);
	if (_physics_world)
		_actor_component = _allocator.make_new<ActorComponent>(_resource_manager, *_physics_world, *_transform_component);
	// The application's debug names register themselves on the spawner when it
	// hands the world out.
	_entity_spawner = make_entity_spawner(_allocator);
	_mesh_component->register_spawner(*_entity_spawner);
	_transform_component->register_spawner(*_entity_spawner);
	if (_actor_component)
		_actor_component->register_spawner(*_entity_spawner);
}

void World::destroy_entity_components()
{
	// The spawner goes first, since the components registered themselves on it. The transform
	// component goes last of the three because the other two were built on a reference to it,
	// which would dangle if it were deleted earlier.
	destroy_entity_spawner(_allocator, _entity_spawner);
	_entity_spawner = nullptr;
	_allocator.make_delete(_mesh_component);
	_mesh_component = nullptr;
	_allocator.make_delete(_actor_component);
	_actor_component = nullptr;
	_allocator.make_delete(_transform_component);
	_transform_component = nullptr;
	// spawn_entity() passes this world to the spawner along with the resource; entities still
	// owned by it are cleared up here, after the components.
	entity_manager::get().destroy_owned(this);
}

void World::update_entity_transforms()
{
	_transform_component->reflect();
	_transform_component->gc();
}

Entity World::spawn_entity(const IdString64& name, const Matrix4x4& tm)
{
	ErrorContext context("While spawning entity:", name);
	const EntityResource& resource = _resource_manager.get<EntityResource>(ENTITY_TYPE, name);
	// A refused resource ends here with a nil entity before the spawner is touched, so callers
	// must expect one.
	if (entity_resource::refused(resource))
		return nil_entity();
	Entity root = _entity_spawner->spawn(resource, this);
	Instance i = _transform_component->lookup(root);
	// A root without a transform is still spawned and returned; tm then has no effect.
	if (is_valid(i))
		_transform_component->set_local(i, local_transform(tm));
	return root;
}

}  // namespace kelvaron
