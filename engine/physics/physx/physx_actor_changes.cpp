// Changes to existing actors that touch the world's own bookkeeping: their
// collision filter, their kinematic state, ownership, removal and release, and
// the two versions that removal and refiltering advance.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/physics_events.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

namespace kelvaron {

// Each shape carries two filter words, one read by queries and one by the simulation. Both are
// read, given the new group bits and written back, so that what a ray meets and what a body
// collides with stay in step.
void PhysxPhysicsWorld::set_actor_collision_filter(ActorConnector& connector, const CollisionFilter& filter)
{
	const KitShapes shapes(connector.internal_actor());
	for (unsigned i = 0; i < shapes.size(); ++i) {
		// Only the group bits change: the switches a shape was made with stay.
		px::FilterData query = shapes[i].get_query_filter_data();
		set_is_bits(query, static_cast<uint64_t>(filter.is));
		set_collides_with_bits(query, static_cast<uint64_t>(filter.collides_with));
		px::FilterData simulation = shapes[i].get_simulation_filter_data();
		set_is_bits(simulation, static_cast<uint64_t>(filter.is));
		set_collides_with_bits(simulation, static_cast<uint64_t>(filter.collides_with));
		shapes[i].set_query_filter_data(query);
		shapes[i].set_simulation_filter_data(simulation);
	}
	// Only static actors count here: refiltering a dynamic one leaves the version as it was.
	if (connector.is_static())
		++_static_world_version;
}

void PhysxPhysicsWorld::set_actor_kinematic(ActorConnector& a, bool kinematic)
{
	px::RigidDynamic* rd = a.internal_actor().as<px::RigidDynamic>();
	KV_ASSERT(rd != nullptr, "Actor must be a rigid dynamic.");
	if (!rd)
		return;
	// Without this return, asking a sleeping dynamic actor to be dynamic would list it as awake
	// and post a wake event for nothing.
	const bool is_kinematic = (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC) != 0;
	if (is_kinematic == kinematic)
		return;
	if (kinematic) {
		// Out of one set before into the other: a connector stands in at most one of the two awake
		// sets.
		_awake_dynamic_connectors.erase(&a);
		_awake_kinematic_connectors.insert(&a);
	} else {
		_awake_kinematic_connectors.erase(&a);
		_awake_dynamic_connectors.insert(&a);
		// Only the turn to dynamic is announced. The event carries a reference, not a pointer, and
		// is resolved when it is read.
		ActorWakeEvent e;
		e.actor = _connectors.reference(&a);
		push_event(&e, ActorWakeEvent::type, sizeof(ActorWakeEvent));
	}
	rd->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, kinematic);
}

// Owning twice would release twice: refused.
void PhysxPhysicsWorld::take_ownership(ActorConnector& actor)
{
	// remove_actor erases just the first match, so a second entry would outlive its connector.
	for (ActorConnector* a : _owned_actors) {
		KV_ASSERT_TEXT(a != &actor, "!is_owned(actor)", "Actor is already owned by the physics world.");
		if (a == &actor)
			return;
	}
	_owned_actors.push_back(&actor);
}

bool PhysxPhysicsWorld::owns(const ActorConnector& actor) const
{
	for (unsigned i = 0; i < _owned_actors.size(); ++i)
		if (_owned_actors[i] == &actor)
			return true;
	return false;
}

// Drops the entry and nothing else: actor and connector live on, and releasing them is the
// caller's task again.
void PhysxPhysicsWorld::relinquish_ownership(ActorConnector& actor)
{
	for (unsigned i = 0; i < _owned_actors.size(); ++i) {
		if (_owned_actors[i] == &actor) {
			_owned_actors.erase(_owned_actors.begin() + i);
			return;
		}
	}
	KV_ASSERT_TEXT(false, "it != end()", "Trying to remove nonexisting value in vector.");
}

// Takes the actor out of the scene and destroys its connector, but hands the kit actor back
// unreleased. The caller's connector reference is dead afterwards, and the returned actor is the
// caller's to release.
px::RigidActor* PhysxPhysicsWorld::remove_actor(ActorConnector& actor_connector)
{
	++_cache_version;
	if (actor_connector.is_static())
		++_static_world_version;
	px::RigidActor& actor = actor_connector.internal_actor();
	px::Scene* owning_scene = actor.get_scene();
	KV_ASSERT_TEXT(owning_scene == _scene || owning_scene == nullptr,
	               "owning_scene == _scene || owning_scene == nullptr", "");
	KV_ASSERT_TEXT(actor.user_data == &actor_connector, "actor.userData == &actor_connector", "");
	// An actor that create_actor left without shapes was never added to the scene, so there is
	// nothing to take it out of.
	if (owning_scene == _scene)
		_scene->remove_actor(actor);
	// Queries find connectors through user_data, so the link is cut before the connector is
	// deleted.
	actor.user_data = nullptr;
	// The sets hold plain pointers. Both are told to let go, without asking which one has it.
	_awake_dynamic_connectors.erase(&actor_connector);
	_awake_kinematic_connectors.erase(&actor_connector);
	// An owned actor released by hand leaves the list, so that the world's
	// destructor does not release it again.
	for (unsigned i = 0; i < _owned_actors.size(); ++i)
		if (_owned_actors[i] == &actor_connector) {
			_owned_actors.erase(_owned_actors.begin() + i);
			break;
		}
	// Last, since the steps above still need the connector. The kit actor is a separate object and
	// survives it.
	_connectors.make_delete(&actor_connector);
	return &actor;
}

void PhysxPhysicsWorld::release_actor(ActorConnector& actor_connector)
{
	DisableNewDeleteAssertScope kit_allocations;
	px::RigidActor* actor = remove_actor(actor_connector);
	KV_ASSERT_TEXT(actor != nullptr, "actor != nullptr", "");
	if (actor)
		actor->release();
}

}  // namespace kelvaron
