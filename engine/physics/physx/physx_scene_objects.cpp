// The world's side of physics scene data: instances deserialized against the
// shared resources the world counts, their actors added to the scene and
// taken out again one by one, their start velocities, and their teardown.

#include "engine/physics/physx/physx_scene_objects.h"

#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_resource_manager.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/physics/physx/simulation_filter.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/collection.h"
#include "platform/physics/joint.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <cstring>

namespace kelvaron {

namespace physx_scene_objects_internal {

// Three things can fail: the index is past the end, the slot is empty, or the object is of another
// kind. Each is reported once, by the first check it fails, and the answer is null, so callers
// must test it.
template <class T>
T* object_of_kind(const physics_scene_objects::Instance& instance, unsigned object_index)
{
	px::Collection& c = physics_scene_objects::collection(instance);
	const bool in_range = object_index < c.get_nb_objects();
	KV_ASSERT_TEXT(in_range, "object_index < collection.getNbObjects()", "Object %u of %u", object_index,
	               c.get_nb_objects());
	px::Base* obj = in_range ? c.get_object(object_index) : nullptr;
	KV_ASSERT_TEXT(!in_range || obj != nullptr, "obj != nullptr", "");
	T* t = obj ? obj->as<T>() : nullptr;
	KV_ASSERT_TEXT(!obj || t != nullptr, "obj->is<PX_SERIALIZABLE>()", "Object %u is a %s", object_index,
	               obj->get_concrete_type_name());
	return t;
}

}  // namespace physx_scene_objects_internal

using physx_scene_objects_internal::object_of_kind;

namespace physics_scene_objects {

Instance create(PhysicsWorld& world, const Array<char>& compiled, const IdString64& name)
{
	KV_ASSERT_TEXT(!compiled.empty(), "!compiled.empty()", "");
	KV_ASSERT_TEXT(memory_utilities::is_aligned(compiled.begin(), physics_scene_data::BLOCK_ALIGNMENT),
	               "memory_utilities::is_aligned(compiled.begin(), physics_scene_data::BLOCK_ALIGNMENT)", "");
	// The tests are repeated after the reports, because a report may return. An empty blob, or one
	// not on a BLOCK_ALIGNMENT boundary, yields an instance that is not instantiated.
	if (compiled.empty() || !memory_utilities::is_aligned(compiled.begin(), physics_scene_data::BLOCK_ALIGNMENT))
		return Instance();
	Instance scene_objects = world.create_scene_objects(compiled, name);
	KV_ASSERT_TEXT(scene_objects.is_instantiated(), "scene_objects.is_instantiated()", "");
	return scene_objects;
}

void destroy(PhysicsWorld& world, Instance& scene_objects)
{
	KV_ASSERT_TEXT(scene_objects.is_instantiated(), "scene_objects.is_instantiated()", "");
	if (scene_objects.is_instantiated())
		world.destroy_scene_objects(scene_objects);
}

// Gives a reference, so there is no null answer: the instance has to be instantiated already.
px::Collection& collection(const Instance& instance)
{
	KV_ASSERT_TEXT(instance.is_instantiated(), "is_instantiated()", "");
	return *static_cast<px::Collection*>(instance.collection);
}

px::RigidActor* actor(const Instance& instance, unsigned actor_index)
{
	// Actors are numbered on their own in the blob, while the collection mixes them with shapes
	// and joints, so the blob's table turns one index into the other.
	const unsigned object_index =
	    physics_scene_data::actor_index_to_collection_object_index(*instance.physics_scene_data, actor_index);
	return object_of_kind<px::RigidActor>(instance, object_index);
}

px::Joint* free_joint(const Instance& instance, unsigned free_joint_index)
{
	const unsigned object_index =
	    physics_scene_data::free_joint_index_to_collection_object_index(*instance.physics_scene_data, free_joint_index);
	return object_of_kind<px::Joint>(instance, object_index);
}

}  // namespace physics_scene_objects

// Takes one use of the shared resources, which the instance holds until destroy_scene_objects
// gives it back. The instance is filled in at the very end, so each early return hands out one
// that is not instantiated.
physics_scene_objects::Instance PhysxPhysicsWorld::create_scene_objects(const Array<char>& blob,
                                                                        const IdString64& name)
{
	physics_scene_objects::Instance instance;
	KV_ASSERT_TEXT(!blob.empty(), "!physics_scene_data.empty()", "");
	if (blob.empty())
		return instance;
	// First, because the scene objects refer to shared materials and geometry through these names.
	px::UserReferences* import_names = resource_manager().retain_shared_resources(blob);
	KV_ASSERT_TEXT(import_names != nullptr, "import_names != nullptr", "");
	if (!import_names)
		return instance;

	DisableNewDeleteAssertScope kit_allocations;
	px::Physics& physics = _physx_sdk.physics();
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	void* memory = _allocator.allocate(h.scene_objects_size, physics_scene_data::BLOCK_ALIGNMENT);
	// Each instance gets its own copy of this section, as its collection lives in the block; the
	// materials and geometry it refers to exist once per world.
	memcpy(memory, blob.begin() + h.scene_objects_offset, h.scene_objects_size);
	px::Collection* collection = physics.create_collection();
	KV_ASSERT_TEXT(collection != nullptr, "collection != nullptr", "");
	const bool success = collection && collection->deserialize(memory, h.scene_objects_size, nullptr, import_names);
	KV_ASSERT_TEXT(success, "success", "The physics scene objects of %s do not deserialize", name.to_string());
	if (!success) {
		// Where the report returns: the unit goes on without its scene.
		if (collection)
			collection->release();
		_allocator.deallocate(memory);
		// Gives back the use taken above; without this the count could not return to zero and the
		// shared resources would stay.
		resource_manager().release_shared_resources(blob);
		return instance;
	}

	// Shape overrides are applied for each new instance, as the shapes are its own; material
	// overrides ran once, at the first retain.
	for (unsigned k = 0, n = physics_scene_data::shape_override_count(blob); k < n; ++k) {
		const physics_scene_data::OverrideTableEntry o = physics_scene_data::shape_override(blob, k);
		const ShapeProperties& sp = physics_properties::global().shape_properties(o.template_name);
		if (sp.flag(ShapeProperties::TRIGGER))
			logging::warning("Physics",
			                 "Shape template \"%s\" used as physics scene shape override in %s specifies the trigger "
			                 "flag. Ignored.",
			                 o.template_name.to_string(), name.to_string());
		const bool in_range = o.object_index < collection->get_nb_objects();
		KV_ASSERT_TEXT(in_range, "shape_override.object_index < collection->getNbObjects()", "");
		px::Base* obj = in_range ? collection->get_object(o.object_index) : nullptr;
		KV_ASSERT_TEXT(!in_range || obj != nullptr, "obj != nullptr", "");
		px::Shape* shape = obj ? obj->as<px::Shape>() : nullptr;
		KV_ASSERT_TEXT(!obj || shape != nullptr, "obj->is<PxShape>()", "");
		if (!shape)
			continue;
		const CollisionFilter& cf = sp.collision_filter;
		const bool sweep = sp.flag(ShapeProperties::SWEEP);
		shape->set_query_filter_data(pxfilterdata_scene_query(cf));
		shape->set_simulation_filter_data(
		    pxfilterdata_simulation(cf, !sp.flag(ShapeProperties::DISABLE_RESPONSE), sweep, false));
		// The same value goes into the filter data and the shape's flag, so the two agree. It is
		// written either way: a template without SWEEP turns swept bounds off.
		shape->set_flag(px::ShapeFlag::USE_SWEPT_BOUNDS, sweep);
		// This flag and the next can turn a use off but not on: without them the shape keeps what
		// it was deserialized with.
		if (sp.flag(ShapeProperties::DISABLE_COLLISION))
			shape->set_flag(px::ShapeFlag::SIMULATION_SHAPE, false);
		if (sp.flag(ShapeProperties::DISABLE_SCENE_QUERIES))
			shape->set_flag(px::ShapeFlag::SCENE_QUERY_SHAPE, false);
		// Set again, so that the shape takes its materials' changed values.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<px::Material*> materials(ta);
		materials.resize(shape->get_nb_materials());
		shape->get_materials(materials.begin(), static_cast<uint16_t>(materials.size()));
		shape->set_materials(materials.begin(), static_cast<uint16_t>(materials.size()));
	}
	instance.collection = collection;
	instance.collection_memory = memory;
	// The address of the blob is kept, not a copy, so the blob must stay loaded and in place until
	// the instance is destroyed.
	instance.physics_scene_data = &blob;
	return instance;
}

// Works in passes: the actors leave the scene, then they are released, then the collection, its
// block and the use of the shared resources go. The order matters, since each step ends something
// that the earlier ones still used.
void PhysxPhysicsWorld::destroy_scene_objects(physics_scene_objects::Instance& instance)
{
	KV_ASSERT_TEXT(instance.is_instantiated(), "scene_objects.is_instantiated()", "");
	KV_ASSERT_TEXT(_scene != nullptr, "_scene != nullptr", "");
	if (!instance.is_instantiated() || !_scene)
		return;
	DisableNewDeleteAssertScope kit_allocations;
	px::Collection& c = physics_scene_objects::collection(instance);
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i) {
		px::RigidActor* actor = c.get_object(i) ? c.get_object(i)->as<px::RigidActor>() : nullptr;
		if (!actor)
			continue;
		// An actor whose connector is still out loses it first: nothing may
		// be left holding the kit actor released below.
		if (actor->user_data) {
			remove_actor(*static_cast<ActorConnector*>(actor->user_data));
			continue;
		}
		if (actor->get_scene()) {
			KV_ASSERT_TEXT(actor->get_scene() == _scene, "actor.getScene() == _scene", "");
			actor->get_scene()->remove_actor(*actor);
		}
	}
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i)
		if (px::Base* obj = c.get_object(i); obj && obj->is<px::RigidActor>())
			obj->release();
	c.release();
	_allocator.deallocate(instance.collection_memory);
	instance.collection = nullptr;
	instance.collection_memory = nullptr;
	KV_ASSERT_TEXT(instance.physics_scene_data != nullptr, "scene_objects.physics_scene_data != nullptr", "");
	// After the actors are gone: their shapes hold uses of the shared materials and geometry, and
	// if this is the last release, destroy expects those counts to be down to one.
	resource_manager().release_shared_resources(*instance.physics_scene_data);
	instance.physics_scene_data = nullptr;
}

// Brings one deserialized actor to life for a node: pose, free joints, connector, scale, then the
// scene. The kit actor stays the instance's, and null comes back when the actor cannot be used.
ActorConnector* PhysxPhysicsWorld::add_actor_from_scene_objects(physics_scene_objects::Instance& instance,
                                                                unsigned actor_index, SceneGraph& scene_graph,
                                                                Level* level, Unit* unit)
{
	KV_ASSERT_TEXT(instance.is_instantiated(), "scene_objects.is_instantiated()", "");
	if (!instance.is_instantiated())
		return nullptr;
	px::RigidActor* kit_actor = physics_scene_objects::actor(instance, actor_index);
	if (!kit_actor)
		return nullptr;
	px::RigidActor& actor = *kit_actor;
	KV_ASSERT_TEXT(actor.get_scene() == nullptr, "actor.getScene() == nullptr", "");
	KV_ASSERT_TEXT(actor.user_data == nullptr, "actor.userData == nullptr", "");
	// An actor can be in use once at a time: it must be taken out with remove_scene_object_actor
	// before it is added again.
	if (actor.get_scene() || actor.user_data)
		return nullptr;

	DisableNewDeleteAssertScope kit_allocations;
	const Array<char>& blob = *instance.physics_scene_data;
	const IdString32 name = physics_scene_data::actor_name(blob, actor_index);
	// The unit resource's check at load makes sure the node exists.
	const SceneGraphHandle node = scene_graph.handle(physics_scene_data::actor_node_name(blob, actor_index));
	const Matrix4x4 tm = node.world();
	const Vector3 node_scale = scale(tm);
	// A kit pose holds a position and a rotation but no scale, so the node's scale is split off
	// here and reaches the shapes through scale_actor below.
	actor.set_global_pose(safe_pxtransform_without_scale(tm, name), false);

	// A free joint has this actor at one end and nothing at the other. The free end is fixed in
	// the world, so it has to be placed to match where the scene graph's root now stands.
	for (unsigned j = 0, n = physics_scene_data::actor_free_joint_count(blob, actor_index); j < n; ++j) {
		const unsigned free_joint_index = physics_scene_data::actor_free_joint_index(blob, actor_index, j);
		if (free_joint_index >= physics_scene_data::free_joint_count(blob))
			continue;
		px::Joint* joint = physics_scene_objects::free_joint(instance, free_joint_index);
		if (!joint)
			continue;
		KV_ASSERT_TEXT(joint->get_scene() == nullptr, "free_joint.getScene() == nullptr", "");
		px::RigidActor* actor0;
		px::RigidActor* actor1;
		joint->get_actors(actor0, actor1);
		const bool one_free_end = actor0 == nullptr || actor1 == nullptr;
		const bool on_this_actor = actor0 == &actor || actor1 == &actor;
		KV_ASSERT_TEXT(one_free_end, "actor0 == nullptr || actor1 == nullptr", "Free joint %u of actor %s",
		               free_joint_index, name.to_string());
		KV_ASSERT_TEXT(on_this_actor, "actor0 == &actor || actor1 == &actor", "Free joint %u of actor %s",
		               free_joint_index, name.to_string());
		KV_ASSERT_TEXT(scene_graph.num_nodes() != 0, "scene_graph.num_nodes() != 0", "");
		if (!one_free_end || !on_this_actor || scene_graph.num_nodes() == 0)
			continue;
		// Read from left to right: the pose in scene space, then to the root point, then to the
		// world by node 0. Without rotation or scale, an end at x = 2, a root offset of 1 and a
		// root node at x = 10 give x = 13.
		const Matrix4x4 free_end_tm = physics_scene_data::free_joint_unattached_end_pose(blob, free_joint_index) *
		                              physics_scene_data::scene_to_root_point_tm(blob) * scene_graph.world(0);
		// The empty end is the one to set. With no actor there, its local pose counts as a world
		// pose.
		joint->set_local_pose(actor0 == nullptr ? px::JointActorIndex::ACTOR0 : px::JointActorIndex::ACTOR1,
		                      safe_pxtransform_without_scale(free_end_tm, name));
	}

	KV_ASSERT_TEXT(instance.physics_scene_data != nullptr, "scene_objects.physics_scene_data != nullptr", "");
	IInitialShapeState* state = _allocator.make_new<physics_scene_data::InitialShapeState>(blob, actor_index);
	ActorConnector* connector = _connectors.make_new(ActorConnectorInit(*this, actor, level, unit, name, state));
	KV_ASSERT_TEXT(connector != nullptr, "actor_connector != nullptr", "");
	connector->set_handle(node);
	// Kept so that remove_scene_object_actor can undo it.
	connector->set_scale(node_scale);
	// Linked before the actor enters the scene, so whoever reaches it through the scene finds its
	// connector; destroy_scene_objects looks here to tell whether one is still out.
	actor.user_data = connector;

	KV_ASSERT_TEXT(actor.get_nb_shapes() > 0, "actor.getNbShapes() > 0", "");
	scale_actor(actor, node_scale);
	// The kit takes no actor without shapes: one left by a report that
	// returned stays outside the scene.
	if (actor.get_nb_shapes() > 0)
		_scene->add_actor(actor);
	// A new body counts as awake without asking the kit, in the set for its kind; a static actor
	// goes in neither.
	if (px::RigidDynamic* rd = actor.as<px::RigidDynamic>()) {
		if (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC)
			_awake_kinematic_connectors.insert(connector);
		else
			_awake_dynamic_connectors.insert(connector);
	}
	const physics_scene_data::EventData events = physics_scene_data::actor_event_data(blob, actor_index);
	connector->on_start_touch() = events.on_start_touch;
	connector->on_stay_touching() = events.on_stay_touching;
	connector->on_end_touch() = events.on_end_touch;
	connector->on_trigger_enter() = events.on_trigger_enter;
	connector->on_trigger_leave() = events.on_trigger_leave;
	connector->on_trigger_stay() = events.on_trigger_stay;
	return connector;
}

// The kit actor stays in the instance's collection, which releases it. Its
// shapes lose the node's scale they were given, so that adding it again does
// not scale them twice.
void PhysxPhysicsWorld::remove_scene_object_actor(ActorConnector& actor_connector)
{
	// Read before remove_actor, so that nothing is asked of the connector after its actor is gone.
	const Vector3 s = actor_connector.scale();
	px::RigidActor* actor = remove_actor(actor_connector);
	KV_ASSERT_TEXT(actor != nullptr, "actor != nullptr", "");
	// A zero component has no inverse; the shapes then keep the scale they have.
	if (actor && s.x != 0.0f && s.y != 0.0f && s.z != 0.0f) {
		DisableNewDeleteAssertScope kit_allocations;
		// A scale of (2, 1, 4) is undone by (0.5, 1, 0.25), so the product is 1 on each axis.
		scale_actor(*actor, Vector3{1.0f / s.x, 1.0f / s.y, 1.0f / s.z});
	}
}

void PhysxPhysicsWorld::apply_initial_velocity_to_scene_object_actor(physics_scene_objects::Instance& instance,
                                                                     unsigned actor_index, const Matrix4x4& tm,
                                                                     bool wake)
{
	px::RigidActor* actor = physics_scene_objects::actor(instance, actor_index);
	if (!actor)
		return;
	KV_ASSERT_TEXT(actor->get_scene() != nullptr, "actor.getScene() != nullptr", "");
	ActorConnector* connector = static_cast<ActorConnector*>(actor->user_data);
	KV_ASSERT_TEXT(connector != nullptr, "actor_connector != nullptr", "");
	px::RigidDynamic* rd = actor->as<px::RigidDynamic>();
	// Start velocities are for simulated bodies: a static actor has no velocity, and a kinematic
	// one is moved by its targets.
	if (!connector || !actor->get_scene() || !rd || (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC))
		return;
	const Array<char>& blob = *instance.physics_scene_data;
	// Stored velocities are transformed by tm but not shifted: a unit placed at x = 100 gains no
	// speed from its place.
	const Vector3 linear = transform_without_translation(tm, physics_scene_data::actor_initial_linear_velocity(blob, actor_index));
	const Vector3 angular =
	    transform_without_translation(tm, physics_scene_data::actor_initial_angular_velocity(blob, actor_index));
	// Read before the velocities are set, since setting them can wake the body. The connector
	// joins the awake set just when the body went from asleep to awake.
	const bool was_sleeping = rd->is_sleeping();
	rd->set_linear_velocity(pxvec3(linear), wake);
	rd->set_angular_velocity(pxvec3(angular), wake);
	if (was_sleeping && !rd->is_sleeping())
		_awake_dynamic_connectors.insert(connector);
}

void PhysxPhysicsWorld::break_joints(physics_scene_objects::Instance& a, unsigned actor_a,
                                     physics_scene_objects::Instance& b, unsigned actor_b)
{
	// The two actors may come from one instance or from two. If either is missing, nothing is
	// broken.
	px::RigidActor* first = physics_scene_objects::actor(a, actor_a);
	px::RigidActor* second = physics_scene_objects::actor(b, actor_b);
	if (first && second)
		do_break_joints(*first, *second);
}

}  // namespace kelvaron
