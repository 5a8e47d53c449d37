#pragma once
// A constraint: what the solver sees of a joint. It holds two actors (a null
// actor is the world) together, and is solved while both are in one scene
// (or the one actor is in a scene). A constraint breaks when the force or the
// torque it applied in a step reaches its break limits: it is then marked
// BROKEN after that step, no longer solved, and the scene's event callback
// hears of it. A break limit of 0 breaks it at the next step it is solved in.
// When an actor of a constraint is released the constraint lets go of it
// first and reads BROKEN from then on.
//
// Every constraint here is a joint (joint.h); it is released with its joint.

#include "platform/physics/base.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/math.h"

#include <cfloat>

class btRigidBody;
class btTransform;
class btTypedConstraint;
struct btJointFeedback;

namespace platform::physics {

class Collection;
class Physics;
class RigidActor;
class Scene;

struct ConstraintFlag {
	enum Enum : uint16_t {
		// Read only: set when the constraint broke.
		BROKEN = 0x1,
		// The joined actors collide with each other (by default they do not).
		COLLISION_ENABLED = 0x8,
		// The scene's visualisation draws the constraint.
		VISUALIZATION = 0x10,
	};
};
using ConstraintFlags = uint16_t;

class Constraint : public Base {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t >= ConcreteType::FIRST_EXTENSION; }

	// Either actor may be null: the world.
	void get_actors(RigidActor*& actor0, RigidActor*& actor1) const;
	// The scene it is solved in, or null.
	Scene* get_scene() const;
	// Force (N) and torque (N m) limits, 0 or above; FLT_MAX or infinity never
	// breaks. Reported as an invalid parameter otherwise.
	void set_break_force(float linear, float angular);
	void get_break_force(float& linear, float& angular) const;
	ConstraintFlags get_flags() const { return _flags; }
	// BROKEN cannot be set or cleared.
	void set_flag(ConstraintFlag::Enum flag, bool value);
	void set_flags(ConstraintFlags flags);

	// Kit-internal.
	// An actor entered or left a scene: the constraint is solved when it can be.
	void refresh();
	// The actor is released: the constraint lets go of it and breaks.
	void actor_released(RigidActor& actor);
	// An actor's centre of mass moved: the library's frames follow.
	void refresh_frames();
	// Before a step (on the worker): the forces of the last one are forgotten.
	void clear_feedback();
	// After a step (on the worker): whether the force or torque applied
	// reached the limits; if so the constraint is no longer solved.
	bool exceeded_break_limits();
	// After the step's reports: marks it broken and takes it out of the world.
	void break_now();
	// The joint's frames in its actors' frames (or in the world, for the world).
	virtual Transform frame(int index) const = 0;
	btTypedConstraint* bullet() const { return _bullet; }
	// The scene whose step a write must wait for, or null.
	Scene* busy_scene() const;
	// The collection that made the constraint, told when it goes.
	Collection* collection = nullptr;
	~Constraint() override;

protected:
	Constraint(ConcreteType::Enum type, Physics& physics, RigidActor* actor0, RigidActor* actor1);
	// The library's constraint between the two bodies with the frames in the
	// bodies' frames.
	virtual btTypedConstraint* make_bullet(btRigidBody& body0, btRigidBody& body1, const btTransform& frame0,
	                                       const btTransform& frame1) = 0;
	// Called when what make_bullet makes changed.
	void rebuild();
	// Detaches from both actors and the world; for release.
	void detach();
	Physics& _physics;

private:
	// The scene both actors are in, or null.
	Scene* common_scene() const;
	void enter(Scene& scene);
	void leave();
	btTransform body_frame(int index) const;
	btRigidBody& body(int index);

	RigidActor* _actors[2];
	Scene* _scene = nullptr;
	btTypedConstraint* _bullet = nullptr;
	btRigidBody* _anchor = nullptr;
	btJointFeedback* _feedback = nullptr;
	float _break_force = FLT_MAX;
	float _break_torque = FLT_MAX;
	ConstraintFlags _flags = ConstraintFlag::VISUALIZATION;
};

}  // namespace platform::physics
