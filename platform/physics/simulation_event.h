#pragma once
// What a step reports, delivered to the scene's simulation-event callback
// inside fetch_results on the thread that calls it: wake and sleep changes of
// actors that asked for them, touch reports of shape pairs whose pair flags ask
// for them (with contact points on request), and trigger reports.
//
// A pair of shapes touches while its contact manifold holds a point; a pair
// with a trigger shape touches while the two overlap. Touch found comes with
// the step in which a pair starts touching, persists with every later step in
// which it is simulated and still touches (so not while both actors sleep),
// lost with the step in which it stops, or when either shape or actor leaves
// the scene: then the report carries the deleted flags, and the objects they
// mark may be gone (compare their pointers, do not use them).

#include "platform/physics/filtering.h"
#include "platform/physics/math.h"

namespace platform::physics {

class Actor;
class RigidActor;
class Shape;

struct ContactPairHeaderFlag {
	enum Enum : uint16_t { DELETED_ACTOR_0 = 0x1, DELETED_ACTOR_1 = 0x2 };
};

struct ContactPairHeader {
	RigidActor* actors[2];
	uint16_t flags;
};

struct ContactPairFlag {
	enum Enum : uint16_t {
		DELETED_SHAPE_0 = 0x1,
		DELETED_SHAPE_1 = 0x2,
		// On a touch-found report: no other shape pair of the two actors touched before.
		ACTOR_PAIR_HAS_FIRST_TOUCH = 0x4,
		// On a touch-lost report: no shape pair of the two actors touches any more.
		ACTOR_PAIR_LOST_TOUCH = 0x8,
	};
};

struct ContactPairPoint {
	Vec3 position;
	// Negative when the shapes penetrate.
	float separation;
	// From shape 1 towards shape 0.
	Vec3 normal;
	// The triangle of shape 0 touched, for a mesh or height field (else 0).
	uint32_t internal_face_index0;
	// The impulse the solver applied at the point in this step, along the normal.
	Vec3 impulse;
	uint32_t internal_face_index1;
};

struct ContactPair {
	Shape* shapes[2];
	// The pair's contact points (only with NOTIFY_CONTACT_POINTS in its pair
	// flags, and not on touch lost); valid during the callback.
	const ContactPairPoint* points;
	uint16_t contact_count;
	uint16_t flags;
	// The PairFlag notification of this report: found, persists or lost.
	PairFlags events;

	// Copies up to capacity of the pair's points; returns how many.
	uint32_t extract_contacts(ContactPairPoint* buffer, uint32_t capacity) const;
};

struct TriggerPairFlag {
	enum Enum : uint8_t { DELETED_SHAPE_TRIGGER = 0x1, DELETED_SHAPE_OTHER = 0x2 };
};

struct TriggerPair {
	Shape* trigger_shape;
	RigidActor* trigger_actor;
	Shape* other_shape;
	RigidActor* other_actor;
	// NOTIFY_TOUCH_FOUND, NOTIFY_TOUCH_PERSISTS or NOTIFY_TOUCH_LOST.
	PairFlag::Enum status;
	uint8_t flags;
};

struct ConstraintInfo {
	void* constraint;
	void* external_reference;
	uint32_t type;
};

class SimulationEventCallback {
public:
	virtual ~SimulationEventCallback() = default;
	virtual void on_constraint_break(ConstraintInfo* constraints, uint32_t count) = 0;
	virtual void on_wake(Actor** actors, uint32_t count) = 0;
	virtual void on_sleep(Actor** actors, uint32_t count) = 0;
	// One call per actor pair, with the reports of its shape pairs.
	virtual void on_contact(const ContactPairHeader& header, const ContactPair* pairs, uint32_t count) = 0;
	virtual void on_trigger(TriggerPair* pairs, uint32_t count) = 0;
};

}  // namespace platform::physics
