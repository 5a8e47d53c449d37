/*
 * Gives entities physics actors, kept in parallel arrays that share one buffer and are indexed by
 * slot. Spawning decodes packed records into an actor description, then goes through the same
 * create path as direct callers, which places the actor and links its slot into the entity's
 * chain. The map holds the head of each chain and next_component the rest, with slot 0 as the end
 * mark. Destroying a slot moves the last one into the gap, so slot numbers change while entities
 * lose actors. Entity destruction comes back here through a callback registered with the entity
 * manager.
 */
#include "application/entity/actor_component.h"

#include "application/entity/scene_resource.h"
#include "application/entity/transform_component.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace actor_component_internal {

// The bytes are copied out instead of being read through a cast pointer, so the record needs no
// particular alignment. LocalTransform's memory layout must therefore match what the data holds.
Matrix4x4 read_pose(const char* p)
{
	LocalTransform t;
	memcpy(static_cast<void*>(&t), p, sizeof(t));
	return matrix4x4(t);
}

// One shape record as an actor description holds it, with its material and
// shape template. False for a shape the physics layer cannot make (after the
// report).
bool fill_shape(ResourceManager& rm, const PhysicsProperties& pp, const char* record, ActorDesc::Shape& shape)
{
	const unsigned type = instance_data::read<uint32_t>(record);
	// The type-specific values start at byte 80, after the fields shared by all shapes: type at 0,
	// material name at 4, template name at 8 and pose at 12.
	const char* values = record + 80;
	shape.material = pp.material_properties(IdString32(instance_data::read<uint32_t>(record + 4)));
	shape.shape = pp.shape_properties(IdString32(instance_data::read<uint32_t>(record + 8)));
	shape.local_tm = read_pose(record + 12);
	const auto vector_at = [](const char* p) {
		return Vector3{instance_data::read<float>(p), instance_data::read<float>(p + 4), instance_data::read<float>(p + 8)};
	};
	switch (type) {
	case ActorComponent::SPHERE_SHAPE:
		shape.type = ActorDesc::SPHERE_SHAPE;
		shape.sphere.radius = instance_data::read<float>(values);
		return true;
	case ActorComponent::BOX_SHAPE:
		shape.type = ActorDesc::BOX_SHAPE;
		shape.box.radius = vector_at(values);
		return true;
	case ActorComponent::CAPSULE_SHAPE:
		shape.type = ActorDesc::CAPSULE_SHAPE;
		shape.capsule.radius = instance_data::read<float>(values);
		shape.capsule.height = instance_data::read<float>(values + 4);
		return true;
	case ActorComponent::MESH_SHAPE:
	// Both kinds store a scene name in 8 bytes and then a mesh name in 4, and differ in which of
	// the scene's physics meshes they look up.
	case ActorComponent::CONVEX_SHAPE: {
		IdString64 scene_name(instance_data::read<uint64_t>(values));
		IdString32 mesh_name(instance_data::read<uint32_t>(values + 8));
		// Which packages are loaded is the scripts' choice: the actor is made
		// without this shape, after the report.
		if (!rm.can_get(scene_resource::TYPE, scene_name)) {
			logging::error("ActorComponent", "Scene not found '%s'", scene_name.to_string());
			return false;
		}
		const RuntimeSceneResource& scene = rm.get<RuntimeSceneResource>(scene_resource::TYPE, scene_name);
		void* pm = type == ActorComponent::MESH_SHAPE ? scene_resource::get_physics_triangle_mesh(scene, mesh_name)
		                                                     : scene_resource::get_physics_convex_mesh(scene, mesh_name);
		KV_ASSERT(pm, "Mesh '%s' not found in scene", mesh_name.to_string());
		shape.type = type == ActorComponent::MESH_SHAPE ? ActorDesc::MESH_SHAPE : ActorDesc::CONVEX_SHAPE;
		shape.mesh.mesh = pm;
		// If execution goes on past the assertion, a missing mesh still makes the caller drop this
		// shape.
		return pm != nullptr;
	}
	case ActorComponent::PLANE_SHAPE:
		shape.type = ActorDesc::PLANE_SHAPE;
		shape.plane.normal = vector_at(values);
		return true;
	// The record types have a gap: 5 ends up here, and so does NO_SHAPE.
	default:
		KV_ERROR("Unknown shape");
		return false;
	}
}

// The shape template flags of each shape of an actor made from a record, in
// the order of its description's shapes. Kept by value: the entity resource
// may be unloaded while the actor lives, and the physics properties are not
// replaced while a world exists.
class RecordShapeState final : public IInitialShapeState {
public:
	// Room for at least one element is requested even when there are no shapes. _flags is sized
	// from _n, so _n must stay declared before it: members are initialised in declaration order.
	RecordShapeState(Allocator& a, const ActorDesc& desc)
	    : _allocator(a), _n(desc.num_shapes()),
	      _flags(static_cast<unsigned*>(a.allocate(sizeof(unsigned) * (_n ? _n : 1), alignof(unsigned))))
	{
		for (unsigned i = 0; i < _n; ++i)
			_flags[i] = desc.shape(i).shape.flags;
	}
	~RecordShapeState() override { _allocator.deallocate(_flags); }
	bool is_trigger_shape(unsigned i) const override { return of(i).is_trigger_shape(i); }
	bool is_simulation_shape(unsigned i) const override { return of(i).is_simulation_shape(i); }
	bool is_scene_query_shape(unsigned i) const override { return of(i).is_scene_query_shape(i); }
	bool is_collision_response_enabled(unsigned i) const override { return of(i).is_collision_response_enabled(i); }

	RecordShapeState(const RecordShapeState&) = delete;
	RecordShapeState& operator=(const RecordShapeState&) = delete;

private:
	// Wraps the flags of one shape in the flag-based state, so both kinds of state read flag bits
	// the same way. An index past the end gets flags of 0.
	ShapeFlagsInitialShapeState of(unsigned i) const { return ShapeFlagsInitialShapeState(i < _n ? _flags[i] : 0u); }

	Allocator& _allocator;
	unsigned _n;
	unsigned* _flags;
};

}  // namespace actor_component_internal

using namespace actor_component_internal;

// The callback handler is registered with this object's address, which is why the component can be
// neither copied nor moved.
ActorComponent::ActorComponent(ResourceManager& rm, PhysicsWorld& pw, TransformComponent& tc)
    : _allocator("ActorComponent", memory_globals::default_allocator(), true), _resource_manager(rm),
      _physics_world(pw), _transform_component(tc), _callback_handler(), _map(_allocator), _data{}
{
	// _data starts zeroed, so this first allocation has no old slots to carry over. Slot 0 is then
	// filled as the nil slot, and the first actor gets slot 1.
	allocate(instance_data::INITIAL_CAPACITY);
	_data.entity[0] = nil_entity();
	_data.actor[0] = nullptr;
	_data.next_component[0] = nil_instance();
	_data.size = 1;
	_callback_handler = entity_manager::get().register_callback_handler(this);
}

ActorComponent::~ActorComponent()
{
	// Starts at 1 to pass over the nil slot. The buffer is freed after the loop because the actor
	// pointers live in it.
	for (unsigned i = 1; i < _data.size; ++i)
		release(i);
	_allocator.deallocate(_data.buffer);
	entity_manager::get().unregister_callback_handler(_callback_handler);
}

// Moves the arrays to a larger buffer and updates the array pointers in _data, so pointers into
// them taken before the call must not be used afterwards.
void ActorComponent::allocate(unsigned capacity)
{
	KV_ASSERT_TEXT(capacity >= _data.size, "sz >= _data.size", "");
	_data.buffer = instance_data::reallocate(_allocator, _data.buffer, _data.size, capacity, _data.entity, _data.actor,
	                                         _data.next_component);
	_data.capacity = capacity;
}

void ActorComponent::release(unsigned slot)
{
	if (_data.actor[slot])
		_physics_world.release_actor(*_data.actor[slot]);
	_data.actor[slot] = nullptr;
}

// The state is made on the physics world's allocator and not on this component's, because the
// physics world takes it over together with the actor.
Instance ActorComponent::create(Entity e, const ActorDesc& desc, const Matrix4x4& local_pose, unsigned shape_flags)
{
	return create(e, desc, local_pose, _physics_world.allocator().make_new<ShapeFlagsInitialShapeState>(shape_flags));
}

Instance ActorComponent::create(Entity e, const ActorDesc& desc, const Matrix4x4& local_pose,
                                IInitialShapeState* state)
{
	// Growth comes before the slot is taken. Doubling keeps the number of reallocations small as
	// actors are added.
	if (_data.size == _data.capacity)
		allocate(_data.capacity * 2);
	Instance transform = _transform_component.create(e);
	// The local pose is applied first and the entity's world pose second. With an unrotated,
	// unscaled entity at x = 10 and a local offset of x = 1, the actor is placed at x = 11.
	const Matrix4x4 pose = local_pose * _transform_component.world(transform);

	ActorConnector* actor = _physics_world.create_actor(desc, state, pose, nullptr, nullptr, IdString32(), IdString64());

	unsigned i = _data.size++;
	_data.entity[i] = e;
	_data.actor[i] = actor;
	instance_chain::push_front(_map, _data.next_component, e, instance(i));
	entity_manager::get().add_destruction_callback(e, _callback_handler, &Internal::entity_destroyed);
	return instance(i);
}

// An entity without actors is missing from the map, so the lookup gives 0, the nil slot, and
// nothing is appended.
void ActorComponent::instances(Entity e, Array<Instance>& out) const
{
	for (Instance i = instance(_map.get(e, 0u)); is_valid(i); i = _data.next_component[i.i])
		out.push_back(i);
}

// Keeps the slots dense. With size 5, destroying slot 2 moves slot 4 into it and leaves size 4. An
// Instance held for slot 4 is then out of date, so callers must not keep instances across a
// destroy. Nil and out-of-range instances are ignored.
void ActorComponent::destroy(Instance i)
{
	if (!is_valid(i) || i.i >= _data.size)
		return;
	instance_chain::unlink(_map, _data.next_component, _data.entity[i.i], i);
	// The actor has to be released before the last slot's pointer overwrites this one.
	release(i.i);
	Instance last = instance(_data.size - 1);
	if (i != last) {
		change_references(i, last);
		_data.entity[i.i] = _data.entity[last.i];
		_data.actor[i.i] = _data.actor[last.i];
		_data.next_component[i.i] = _data.next_component[last.i];
	}
	--_data.size;
}

// Makes the link that leads to `last` in its entity's chain lead to `slot`, ahead of the move
// itself.
void ActorComponent::change_references(Instance slot, Instance last)
{
	instance_chain::redirect(_map, _data.next_component, _data.entity[last.i], slot, last);
}

void ActorComponent::destroy(Entity e)
{
	// The head is read from the map again each time, since a destroy can move the next slot. With
	// size 5 and the chain 2 then 4, destroying 2 moves 4 into slot 2; a saved 4 would now be out
	// of range and its actor would remain.
	for (Instance i = instance(_map.get(e, 0u)); is_valid(i); i = instance(_map.get(e, 0u)))
		destroy(i);
}

void ActorComponent::register_spawner(IEntitySpawner& spawner)
{
	spawner.register_component_spawner("actor", &Internal::spawn, nullptr, this);
}

// Removes all the entity's actors at once. A further call for the same entity finds no chain and
// does nothing.
void ActorComponent::Internal::entity_destroyed(void* user, Entity e)
{
	static_cast<ActorComponent*>(user)->destroy(e);
}

// The k records lie back to back and vary in length with their shape counts, so they can be read
// only in order. Record i belongs to entities[entity_indices[i]].
void ActorComponent::Internal::spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
                                     const void* data)
{
	ActorComponent& c = *static_cast<ActorComponent*>(user);
	const char* record = static_cast<const char*>(data);
	for (unsigned i = 0; i < k; ++i) {
		const unsigned num_shapes = instance_data::read<uint32_t>(record + 76);
		const Matrix4x4 local_pose = read_pose(record + 12);
		const char* shape_records = record + entity_resource::ACTOR_RECORD_BYTES;

		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		ActorDesc desc(ta);
		fill_actor_desc(c._resource_manager, record, desc);
		// Advanced before the check that may skip this actor, and by the count in the record
		// instead of the shapes kept: a record of 3 shapes with 1 left out is still 3 shape
		// records long.
		record = shape_records + entity_resource::ACTOR_SHAPE_BYTES * num_shapes;
		// Every shape of the record was left out after its report (a scene
		// that is not loaded): the kit takes no actor without shapes, so the
		// entity spawns without this actor.
		if (desc._shapes.empty() && num_shapes > 0)
			continue;
		// Built from the finished description, so that flag indices match the shapes the actor
		// really has and not those in the record.
		IInitialShapeState* state = c._physics_world.allocator().make_new<RecordShapeState>(c._physics_world.allocator(), desc);
		c.create(entities[entity_indices[i]], desc, local_pose, state);
	}
}

void ActorComponent::Internal::fill_actor_desc(ResourceManager& rm, const char* record, ActorDesc& desc)
{
	const PhysicsProperties& pp = physics_properties::global();
	desc._actor = pp.actor_properties(IdString32(instance_data::read<uint32_t>(record + 4)));
	const unsigned num_shapes = instance_data::read<uint32_t>(record + 76);
	const char* shape_records = record + entity_resource::ACTOR_RECORD_BYTES;
	for (unsigned s = 0; s < num_shapes; ++s) {
		ActorDesc::Shape shape;
		// A shape that cannot be made is left out and later ones move down: if the second of 3
		// fails, the third becomes shape 1.
		if (fill_shape(rm, pp, shape_records + entity_resource::ACTOR_SHAPE_BYTES * s, shape))
			desc._shapes.push_back(shape);
	}
	desc._enabled = true;
	// A mass of 0 in the record means that the actor template's mass stands; another value, such
	// as 12.5, replaces it.
	const float mass = instance_data::read<float>(record + 8);
	if (mass != 0.0f)
		desc._actor.mass = mass;
}

}  // namespace kelvaron
