#pragma once
// Joints: a frame on each of two actors (a null actor is the world, its frame
// then in world space) that the solver keeps together. The spherical joint
// keeps the frames' origins together and lets the actors turn freely about
// them; with a cone limit, the x axis of the second frame stays inside a cone
// about the x axis of the first, of half angles y_angle (turning about the
// first frame's y axis) and z_angle (about its z axis). A cone, once set,
// limits the joint. Its contact distance is kept and read back; the solver
// enforces the cone at its edge.
//
// A joint is a constraint (constraint.h): break limits, flags and the actors'
// lists of constraints come from there. The type name of joints is "PxJoint".

#include "platform/physics/constraint.h"

namespace platform::physics {

struct JointActorIndex {
	enum Enum : int { ACTOR0 = 0, ACTOR1 = 1 };
};

class Joint : public Constraint {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::SPHERICAL_JOINT; }

	// Takes the joint out of its scene and away from its actors, and destroys it.
	void release() override;
	Constraint* get_constraint() { return this; }
	ConstraintFlags get_constraint_flags() const { return get_flags(); }
	void set_constraint_flag(ConstraintFlag::Enum flag, bool value) { set_flag(flag, value); }

	// A pose that is not valid is reported as an invalid parameter and not applied.
	void set_local_pose(JointActorIndex::Enum actor, const Transform& pose);
	Transform get_local_pose(JointActorIndex::Enum actor) const;

	Transform frame(int index) const override { return _local_poses[index]; }

	void* user_data = nullptr;

protected:
	Joint(ConcreteType::Enum type, Physics& physics, RigidActor* actor0, const Transform& local_frame0,
	      RigidActor* actor1, const Transform& local_frame1);

private:
	Transform _local_poses[2];
};

struct JointLimitCone {
	float y_angle = 1.5707963f;
	float z_angle = 1.5707963f;
	float contact_distance = 0.1f;

	JointLimitCone() = default;
	JointLimitCone(float y, float z, float distance) : y_angle(y), z_angle(z), contact_distance(distance) {}
	// Angles above 0 and below pi, a contact distance of 0 or more.
	bool is_valid() const;
};

class SphericalJoint final : public Joint {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::SPHERICAL_JOINT; }

	// A limit that is not valid is reported as an invalid parameter and not applied.
	void set_limit_cone(const JointLimitCone& limit);
	JointLimitCone get_limit_cone() const { return _limit; }
	// Whether a cone was set.
	bool has_limit_cone() const { return _limited; }

	SphericalJoint(Physics& physics, RigidActor* actor0, const Transform& local_frame0, RigidActor* actor1,
	               const Transform& local_frame1);

protected:
	btTypedConstraint* make_bullet(btRigidBody& body0, btRigidBody& body1, const btTransform& frame0,
	                               const btTransform& frame1) override;

private:
	JointLimitCone _limit;
	bool _limited = false;
};

// A spherical joint between the actors (either may be null for the world,
// not both, and not one actor twice) at the given frames. Null, reported as an
// invalid parameter, when the actors or frames do not do.
SphericalJoint* spherical_joint_create(Physics& physics, RigidActor* actor0, const Transform& local_frame0,
                                       RigidActor* actor1, const Transform& local_frame1);

}  // namespace platform::physics
