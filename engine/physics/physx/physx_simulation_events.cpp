// The kit's reports of a step, heard inside fetch_results, turned into the
// world's event records: contacts and triggers of actors that asked for them
// by their flow event ids, and wakes of simulated actors, which also keep the
// awake set.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/physics_events.h"
#include "engine/physics/physx/headers.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/shape.h"

#include <cfloat>

namespace kelvaron {

namespace physx_simulation_events_internal {

// The user data of an actor is read as its connector without a check, so nothing else may be
// stored there. It can be null, and the callers test for that.
ActorConnector* connector_of(const px::Actor& a) { return static_cast<ActorConnector*>(a.user_data); }

// False for an actor that is not a rigid dynamic: the cast gives null and the flags are not read.
bool is_kinematic_actor(const px::Actor& a)
{
	const px::RigidDynamic* rd = a.as<px::RigidDynamic>();
	return rd && (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC);
}

}  // namespace physx_simulation_events_internal

using namespace physx_simulation_events_internal;

// Broken joints raise no event.
void PhysxPhysicsWorld::SimulationEventCallback::on_constraint_break(px::ConstraintInfo*, uint32_t) {}

void PhysxPhysicsWorld::SimulationEventCallback::on_wake(px::Actor** actors, uint32_t count)
{
	_world.on_wake(actors, count);
}

void PhysxPhysicsWorld::SimulationEventCallback::on_sleep(px::Actor** actors, uint32_t count)
{
	_world.on_sleep(actors, count);
}

// Filters the pairs of one actor pair down to those whose shapes and actors can still be read,
// then hands them on one at a time.
void PhysxPhysicsWorld::SimulationEventCallback::on_contact(const px::ContactPairHeader& header,
                                                            const px::ContactPair* pairs, uint32_t count)
{
	// A deleted actor makes the whole report unusable, as every pair in it belongs to the same two
	// actors.
	if (header.flags & (px::ContactPairHeaderFlag::DELETED_ACTOR_0 | px::ContactPairHeaderFlag::DELETED_ACTOR_1))
		return;
	for (uint32_t i = 0; i < count; ++i) {
		const px::ContactPair& pair = pairs[i];
		// Tested before the shapes are touched, since a deleted shape's pointer must not be
		// followed.
		if (pair.flags & (px::ContactPairFlag::DELETED_SHAPE_0 | px::ContactPairFlag::DELETED_SHAPE_1))
			continue;
		KV_ASSERT_TEXT(pair.shapes[0] != nullptr, "pair.shapes[0] != nullptr", "");
		KV_ASSERT_TEXT(pair.shapes[1] != nullptr, "pair.shapes[1] != nullptr", "");
		if (!pair.shapes[0] || !pair.shapes[1])
			continue;
		// An actor taken out of its scene since the step has no scene, and its contacts are
		// dropped.
		if (pair.shapes[0]->get_actor().get_scene() && pair.shapes[1]->get_actor().get_scene())
			_world.on_contact(pair);
	}
}

// The same filter as for contacts, but deletion is flagged on each pair, as there is no common
// header.
void PhysxPhysicsWorld::SimulationEventCallback::on_trigger(px::TriggerPair* pairs, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		const px::TriggerPair& pair = pairs[i];
		if (pair.flags & (px::TriggerPairFlag::DELETED_SHAPE_TRIGGER | px::TriggerPairFlag::DELETED_SHAPE_OTHER))
			continue;
		KV_ASSERT_TEXT(pair.trigger_shape != nullptr, "pair.triggerShape != nullptr", "");
		KV_ASSERT_TEXT(pair.other_shape != nullptr, "pair.otherShape != nullptr", "");
		if (!pair.trigger_shape || !pair.other_shape)
			continue;
		if (pair.trigger_shape->get_actor().get_scene() && pair.other_shape->get_actor().get_scene())
			_world.on_trigger(*pair.trigger_shape, *pair.other_shape, pair.status);
	}
}

// Turns one shape pair into at most one contact event: reads the points, works out which kind of
// touch this is, checks that one of the two actors listens for it, then picks one point to stand
// for the contact.
void PhysxPhysicsWorld::on_contact(const px::ContactPair& pair)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<px::ContactPairPoint> contacts(ta);
	contacts.resize(pair.contact_count);
	const unsigned num_contacts = pair.extract_contacts(contacts.begin(), contacts.size());
	KV_ASSERT_TEXT(num_contacts == contacts.size(), "num_contacts == contacts.size()", "");

	ActorConnector* actor0 =
	    pair.flags & px::ContactPairFlag::DELETED_SHAPE_0 ? nullptr : connector_of(pair.shapes[0]->get_actor());
	ActorConnector* actor1 =
	    pair.flags & px::ContactPairFlag::DELETED_SHAPE_1 ? nullptr : connector_of(pair.shapes[1]->get_actor());
	// Actors without a connector are unknown to the world and cannot be referenced in an event.
	if (!actor0 || !actor1)
		return;

	// Start and end are judged per actor pair, not per shape pair. When a second shape of a body
	// lands on a floor the body already touches, the touch is new for the shapes but not for the
	// actors, and no start is posted.
	const bool is_start_touch_event = (pair.events & px::PairFlag::NOTIFY_TOUCH_FOUND) &&
	                                  (pair.flags & px::ContactPairFlag::ACTOR_PAIR_HAS_FIRST_TOUCH);
	const bool is_stay_touching_event = (pair.events & px::PairFlag::NOTIFY_TOUCH_PERSISTS) != 0;
	const bool is_end_touch_event =
	    (pair.events & px::PairFlag::NOTIFY_TOUCH_LOST) && (pair.flags & px::ContactPairFlag::ACTOR_PAIR_LOST_TOUCH);
	// One listening actor is enough. The event names both in the pair's order, so the listener may
	// be either of them.
	const bool is_start_touch_connected =
	    actor0->on_start_touch() != ActorConnector::NO_EVENT || actor1->on_start_touch() != ActorConnector::NO_EVENT;
	const bool is_stay_touching_connected = actor0->on_stay_touching() != ActorConnector::NO_EVENT ||
	                                        actor1->on_stay_touching() != ActorConnector::NO_EVENT;
	const bool is_end_touch_connected =
	    actor0->on_end_touch() != ActorConnector::NO_EVENT || actor1->on_end_touch() != ActorConnector::NO_EVENT;
	// A report is of one kind only; the choice between start and stay at the end relies on this.
	KV_ASSERT(!(is_start_touch_event && is_end_touch_event), "");
	KV_ASSERT(!(is_start_touch_event && is_stay_touching_event), "");
	KV_ASSERT(!(is_end_touch_event && is_stay_touching_event), "");
	const bool start = is_start_touch_event && is_start_touch_connected;
	const bool stay = is_stay_touching_event && is_stay_touching_connected;
	const bool end = is_end_touch_event && is_end_touch_connected;
	if (!start && !stay && !end)
		return;

	// A lost touch comes without points, so its event carries a zero point, separation and force,
	// and a normal along z as a filler. A start or stay without points posts nothing.
	if (num_contacts == 0) {
		if (end)
			post_contact_event(ContactEvent::END_TOUCH, *actor0, *actor1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0.0f,
			                   {0.0f, 0.0f, 0.0f});
		return;
	}
	KV_ASSERT(!is_end_touch_event, "");
	// The least penetrating point; the first of equals.
	float max_separation = -FLT_MAX;
	unsigned chosen = 0;
	bool any = false;
	for (unsigned i = 0; i < num_contacts; ++i) {
		// Strictly greater, so separations of -0.03, -0.01 and -0.01 choose index 1. A NaN never
		// compares greater and is passed over.
		if (contacts[i].separation > max_separation) {
			max_separation = contacts[i].separation;
			chosen = i;
			any = true;
		}
	}
	// Reached when no separation could be compared, for example when all are NaN.
	if (!any)
		return;
	const px::ContactPairPoint& c = contacts[chosen];
	// The reported impulse acted over the step that was fetched: divided by
	// that step's own length (never by a later update's, which may be 0).
	const float step = _simulated_step_duration;
	// An impulse of 2 along z over a step of 0.02 gives a force of 100 along z. A step length of 0
	// gives no force instead of a division by zero.
	const Vector3 impulse_force = step > 0.0f ? vector3(c.impulse) * (1.0f / step) : Vector3{0.0f, 0.0f, 0.0f};
	if (start)
		post_contact_event(ContactEvent::START_TOUCH, *actor0, *actor1, vector3(c.position), vector3(c.normal),
		                   c.separation, impulse_force);
	else if (stay)
		post_contact_event(ContactEvent::STAY_TOUCHING, *actor0, *actor1, vector3(c.position), vector3(c.normal),
		                   c.separation, impulse_force);
}

void PhysxPhysicsWorld::post_contact_event(unsigned evt, ActorConnector& a_actor, ActorConnector& b_actor,
                                           const Vector3& point, const Vector3& normal, float separation,
                                           const Vector3& impulse_force)
{
	KV_ASSERT(evt == ContactEvent::START_TOUCH || evt == ContactEvent::STAY_TOUCHING || evt == ContactEvent::END_TOUCH,
	          "");
	ContactEvent e;
	// The record holds references obtained from the connector table, not the connector pointers
	// themselves.
	e.actors[0] = _connectors.reference(&a_actor);
	e.actors[1] = _connectors.reference(&b_actor);
	e.point = point;
	e.normal = normal;
	e.separation = separation;
	e.impulse_force = impulse_force;
	e.event = evt;
	// The record is a local, so push_event has to take its contents before it returns.
	push_event(&e, ContactEvent::type, sizeof(ContactEvent));
}

// Posts for the trigger's side first, then with the roles swapped if the other shape is a trigger
// too. A trigger without a connector is asserted, while another actor without one is simply
// ignored.
void PhysxPhysicsWorld::on_trigger(const px::Shape& trigger_shape, const px::Shape& other_shape,
                                   px::PairFlag::Enum status)
{
	KV_ASSERT_TEXT(trigger_shape.get_actor().get_scene() != nullptr, "trigger_shape.getActor().getScene() != nullptr",
	               "");
	KV_ASSERT_TEXT(other_shape.get_actor().get_scene() != nullptr, "other_shape.getActor().getScene() != nullptr",
	               "");
	ActorConnector* trigger_actor = connector_of(trigger_shape.get_actor());
	ActorConnector* other_actor = connector_of(other_shape.get_actor());
	KV_ASSERT_TEXT(trigger_actor != nullptr, "trigger_actor != nullptr", "");
	if (!trigger_actor || !other_actor)
		return;
	generate_trigger_callback(status, trigger_actor, other_actor);
	// Each of two overlapping triggers reports the other.
	if (other_shape.get_flags() & px::ShapeFlag::TRIGGER_SHAPE)
		generate_trigger_callback(status, other_actor, trigger_actor);
}

// Only the actor in the trigger role is asked whether it wants the event; what the other actor
// listens for plays no part.
void PhysxPhysicsWorld::generate_trigger_callback(px::PairFlag::Enum status, ActorConnector* trigger_actor,
                                                  ActorConnector* other_actor)
{
	// Stays at NO_EVENT when the trigger does not listen for this status, which ends the call
	// before a record is built.
	unsigned posted = ActorConnector::NO_EVENT;
	// The status is compared as a single value, not as a mask, so a combination of flags would
	// land in the default case.
	switch (status) {
	case px::PairFlag::NOTIFY_TOUCH_FOUND:
		if (trigger_actor->on_trigger_enter() != ActorConnector::NO_EVENT)
			posted = TriggerEvent::ENTER;
		break;
	case px::PairFlag::NOTIFY_TOUCH_LOST:
		if (trigger_actor->on_trigger_leave() != ActorConnector::NO_EVENT)
			posted = TriggerEvent::LEAVE;
		break;
	case px::PairFlag::NOTIFY_TOUCH_PERSISTS:
		if (trigger_actor->on_trigger_stay() != ActorConnector::NO_EVENT)
			posted = TriggerEvent::STAY;
		break;
	default: KV_ERROR("Unsupported event from trigger."); return;
	}
	if (posted == ActorConnector::NO_EVENT)
		return;
	TriggerEvent e;
	e.trigger_actor = _connectors.reference(trigger_actor);
	e.other_actor = _connectors.reference(other_actor);
	e.event = posted;
	push_event(&e, TriggerEvent::type, sizeof(TriggerEvent));
}

// Unlike contacts and triggers, a wake is posted without asking the actor for a flow event id.
void PhysxPhysicsWorld::on_wake(px::Actor** actors, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		ActorConnector* ac = connector_of(*actors[i]);
		// Kinematic actors are moved by the game and not by forces, so they stay out of the awake
		// set, which the wind pass walks to choose the bodies it pushes.
		if (is_kinematic_actor(*actors[i]) || !ac)
			continue;
		_awake_dynamic_connectors.insert(ac);
		ActorWakeEvent e;
		e.actor = _connectors.reference(ac);
		push_event(&e, ActorWakeEvent::type, sizeof(ActorWakeEvent));
	}
}

// The counterpart of on_wake with the same filter, so that whatever was inserted there can be
// removed here. It posts no event.
void PhysxPhysicsWorld::on_sleep(px::Actor** actors, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		ActorConnector* ac = connector_of(*actors[i]);
		if (is_kinematic_actor(*actors[i]) || !ac)
			continue;
		// From here on wind no longer reaches this actor, until a wake puts it back.
		_awake_dynamic_connectors.erase(ac);
	}
}

}  // namespace kelvaron
